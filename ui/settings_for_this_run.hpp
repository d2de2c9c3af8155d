// The program stores nothing from one start to the next. Qt's file dialogs
// keep their state (the folders visited, the last folder, the view, the
// sidebar) in Qt's own settings file, by default in the user's configuration
// folder (~/.config/QtProject.conf). While an object of this class lives,
// those settings go to a temporary folder of this run instead: the dialogs
// remember what they did within the run, and the folder goes when the
// object does. Made before any dialog is shown, kept until the last is gone.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tolvanek::ui {

class SettingsForThisRun {
 public:
  SettingsForThisRun();
  SettingsForThisRun(const SettingsForThisRun&) = delete;
  SettingsForThisRun& operator=(const SettingsForThisRun&) = delete;

  // Where Qt's settings go meanwhile.
  QString Folder() const { return folder_; }

 private:
  QTemporaryDir dir_;
  QString folder_;
};

}  // namespace tolvanek::ui
