// Runs the window tests without a screen, and without touching the home of
// whoever runs them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/ui/private_home.hpp"
#include "ui/qt_texts.hpp"
#include "ui/settings_for_this_run.hpp"

int main(int argc, char** argv) {
  // HOME and the XDG folders point into a folder of this run, set before Qt
  // reads them: nothing a test does can reach the real ones, and
  // NothingStored.* checks that the window leaves these empty.
  QTemporaryDir home_root;
  if (!home_root.isValid()) return 2;
  for (const tolvanek::ui::testing::PrivateFolder& f : tolvanek::ui::testing::kPrivateFolders) {
    const QString path = home_root.filePath(QString::fromLatin1(f.name));
    QDir().mkpath(path);
    qputenv(f.variable, QFile::encodeName(path));
  }
  // The window tests run without a screen: the offscreen one, 1600 x 1000
  // pixels (800 x 500 at QT_SCALE_FACTOR=2), with a frame around windows.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
    const QString config = home_root.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"windowFrameMargins": true, "screens": [{"name": "OffscreenScreen", "x": 0, "y": 0,
                  "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
  }
  // As the program does: Qt's settings kept for this run only.
  const tolvanek::ui::SettingsForThisRun settings;
  QApplication app(argc, argv);
  // As the program does: Qt's own texts in Polish.
  tolvanek::ui::InstallPolishQtTexts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
