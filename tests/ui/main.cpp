// Runs the window tests without a screen.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/qt_texts.hpp"

int main(int argc, char** argv) {
  // The window tests run without a screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // As the program does: Qt's own texts in Polish.
  tolvanek::ui::InstallPolishQtTexts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

