// Every file dialog and message box of the window goes through here, so tests
// can answer them without a human.
#pragma once

#include <QString>

class QWidget;
class QDialog;

namespace tolvanek::ui {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A file name, or the empty text when the user cancels. `filter` is in Qt's
  // form ("Tekstowy (*.txt);;Wszystko (*.*)"); `last` is the file chosen last.
  // The save dialog shows `chosen_filter` selected (the first when empty)
  // and, when a name is chosen, puts the filter then selected into it.
  // Qt's own dialogs, never the desktop's: those keep what they were shown
  // in the desktop's settings.
  virtual QString OpenFileName(QWidget* parent, const QString& filter, const QString& last);
  virtual QString SaveFileName(QWidget* parent, const QString& filter, const QString& last,
                               QString& chosen_filter);
  // An error box with an error icon and OK.
  virtual void ShowError(QWidget* parent, const QString& text);
  // A question of the information kind with Yes and No; true unless No.
  virtual bool AskYesNo(QWidget* parent, const QString& text);
  // Shows a window modally and waits until it is closed.
  virtual void ShowModal(QDialog* dialog);
};

// The program's title: the main window's caption, and that of its message
// boxes.
QString ProgramTitle();

// The dialogs in use; tests put in their own.
Dialogs& CurrentDialogs();
// Replaces the dialogs in use (nullptr: the real ones again).
void SetDialogs(Dialogs* dialogs);

}  // namespace tolvanek::ui
