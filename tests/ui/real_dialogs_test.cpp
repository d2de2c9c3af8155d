// The real file dialog and message boxes, answered as a user would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "tests/ui/window_fixture.hpp"
#include "ui/dialogs.hpp"
#include "ui/tform1.hpp"

namespace tolvanek::ui {
namespace {

using testing::OnModal;

TEST(RealDialogs, OpenDialogTakesAMissingNameAndTheErrorBoxReportsIt) {
  SetDialogs(nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir.path());
  TForm1 w;
  QDir::setCurrent(old);
  w.show();
  const QString missing = dir.filePath("brak.txt");
  QStringList filters;
  QString first_filter, error_text, error_title;
  QStringList dialog_texts;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  OnModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return ADD_FAILURE() << "not a file dialog";
    filters = dialog->nameFilters();
    first_filter = dialog->selectedNameFilter();
    // Qt's own words in the dialog: Polish, like the window.
    dialog_texts << dialog->windowTitle();
    for (QLabel* label : dialog->findChildren<QLabel*>()) dialog_texts << label->text();
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) dialog_texts << b->text();
    dialog->selectFile(missing);
    OnModal([&](QWidget* modal) {  // the error box, once the dialog has closed
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) return ADD_FAILURE() << "not a message box";
      error_text = box->text();
      error_title = box->windowTitle();
      icon = box->icon();
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      box->button(QMessageBox::Ok)->click();
    });
    QMetaObject::invokeMethod(dialog, "accept");  // the "Open" button
  });
  w.WczytajTST1->trigger();
  EXPECT_EQ(filters, (QStringList{"Tekstowy (*.txt)", "Wszystko (*.*)"}));
  EXPECT_EQ(first_filter, "Tekstowy (*.txt)");
  EXPECT_EQ(error_text, "Cannot open file \"" + missing + "\". No such file or directory.");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(error_title, "Tolvanek");
  EXPECT_TRUE(dialog_texts.contains(QString::fromUtf8("Otwórz"))) << dialog_texts.join("|").toStdString();
  EXPECT_TRUE(dialog_texts.contains(QString::fromUtf8("Szukaj w:"))) << dialog_texts.join("|").toStdString();
  EXPECT_TRUE(dialog_texts.contains(QString::fromUtf8("Anuluj"))) << dialog_texts.join("|").toStdString();
  EXPECT_FALSE(dialog_texts.contains("Cancel"));
  EXPECT_EQ(w.form().StringGrid2.RowCount(), 9);  // TST as it was

  // The question box: Yes and No.
  bool answered_no = false;
  OnModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return ADD_FAILURE() << "not a message box";
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->text(), QString::fromUtf8("Parametr k jest za duży. Kontynuować?"));
    EXPECT_EQ(box->windowTitle(), "Tolvanek");
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "&Tak");
    EXPECT_EQ(box->button(QMessageBox::No)->text(), "&Nie");
    box->button(QMessageBox::No)->click();
    answered_no = true;
  });
  EXPECT_FALSE(w.AskYesNo("Parametr k jest za duży. Kontynuować?"));
  EXPECT_TRUE(answered_no);
}

}  // namespace
}  // namespace tolvanek::ui
