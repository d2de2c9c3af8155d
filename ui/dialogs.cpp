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
QString AskFileName(QWidget* parent, const QString& filter, const QString& last, QFileDialog::AcceptMode mode) {
  QFileDialog dialog(parent, QString(), QString(), filter);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (!last.isEmpty()) dialog.selectFile(last);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}
}  // namespace

QString Dialogs::OpenFileName(QWidget* parent, const QString& filter, const QString& last) {
  return AskFileName(parent, filter, last, QFileDialog::AcceptOpen);
}

QString Dialogs::SaveFileName(QWidget* parent, const QString& filter, const QString& last) {
  return AskFileName(parent, filter, last, QFileDialog::AcceptSave);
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
