#include "ui/dialogs.hpp"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace tolvanek::ui {

namespace {
// A file dialog without a title, a starting folder or a default extension; it
// offers the file chosen last, and takes any name without a question: the
// open dialog also the name of a file that does not exist (the load then
// reports it), the save dialog that of a file that does.
// Qt's own dialog: what it remembers (the folders visited, the view) goes to
// Qt's settings, which this program keeps for one run (SettingsForThisRun);
// a desktop's dialog would keep it in the desktop's settings.
QString AskFileName(QWidget* parent, const QString& filter, const QString& last, QFileDialog::AcceptMode mode,
                    QString* chosen_filter) {
  QFileDialog dialog(parent, QString(), QString(), filter);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (chosen_filter != nullptr && !chosen_filter->isEmpty()) dialog.selectNameFilter(*chosen_filter);
  if (!last.isEmpty()) dialog.selectFile(last);
  if (dialog.exec() != QDialog::Accepted) return {};
  if (chosen_filter != nullptr) *chosen_filter = dialog.selectedNameFilter();
  return dialog.selectedFiles().value(0);
}
}  // namespace

QString Dialogs::OpenFileName(QWidget* parent, const QString& filter, const QString& last) {
  return AskFileName(parent, filter, last, QFileDialog::AcceptOpen, nullptr);
}

QString Dialogs::SaveFileName(QWidget* parent, const QString& filter, const QString& last, QString& chosen_filter) {
  return AskFileName(parent, filter, last, QFileDialog::AcceptSave, &chosen_filter);
}

void Dialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, ProgramTitle(), text, QMessageBox::Ok, parent);
  box.exec();
}

bool Dialogs::AskYesNo(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information, ProgramTitle(), text, QMessageBox::Yes | QMessageBox::No, parent);
  return box.exec() != QMessageBox::No;
}

void Dialogs::ShowModal(QDialog* dialog) { dialog->exec(); }

QString ProgramTitle() { return QStringLiteral("Tolvanek"); }

namespace {
Dialogs g_real;
Dialogs* g_current = &g_real;
}  // namespace

Dialogs& CurrentDialogs() { return *g_current; }
void SetDialogs(Dialogs* dialogs) { g_current = dialogs != nullptr ? dialogs : &g_real; }

}  // namespace tolvanek::ui
