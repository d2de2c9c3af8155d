#include "ui/settings_for_this_run.hpp"

#include <QDir>
#include <QSettings>

namespace tolvanek::ui {

SettingsForThisRun::SettingsForThisRun()
    : dir_(QDir::tempPath() + QStringLiteral("/tolvanek-XXXXXX")),
      // Without a temporary folder, a folder that can never be made (below a
      // file): the settings are then kept nowhere, never in the user's home.
      folder_(dir_.isValid() ? dir_.path() : QStringLiteral("/dev/null/tolvanek")) {
  // On Linux both formats are the same files; the user's scope only (the
  // system's defaults are read, never written).
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_);
}

}  // namespace tolvanek::ui
