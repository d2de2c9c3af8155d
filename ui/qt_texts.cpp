#include "ui/qt_texts.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tolvanek::ui {

bool InstallPolishQtTexts() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  auto* qt = new QTranslator(app);
  if (!qt->load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qt;
    return false;
  }
  return QCoreApplication::installTranslator(qt);
}

}  // namespace tolvanek::ui
