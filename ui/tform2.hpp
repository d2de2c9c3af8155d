// The About window "Info".
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

namespace tolvanek::ui {

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

  QTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;

  // "Zamknij": closes the window.
  void Button1Click();
};

}  // namespace tolvanek::ui
