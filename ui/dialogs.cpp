#include "ui/dialogs.hpp"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace tolvanek::ui {

QString Dialogs::OpenFileName(QWidget* parent, const QString& filter, const QString& last) {
  return QFileDialog::getOpenFileName(parent, QString(), last, filter, nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

QString Dialogs::SaveFileName(QWidget* parent, const QString& filter, const QString& last) {
  return QFileDialog::getSaveFileName(parent, QString(), last, filter, nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

void Dialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, parent);
  box.exec();
}

bool Dialogs::AskYesNo(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Yes | QMessageBox::No, parent);
  return box.exec() != QMessageBox::No;
}

void Dialogs::ShowModal(QDialog* dialog) { dialog->exec(); }

namespace {
Dialogs g_real;
Dialogs* g_current = &g_real;
}  // namespace

Dialogs& CurrentDialogs() { return *g_current; }
void SetDialogs(Dialogs* dialogs) { g_current = dialogs != nullptr ? dialogs : &g_real; }

}  // namespace tolvanek::ui
