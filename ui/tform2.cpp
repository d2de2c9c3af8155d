#include "ui/tform2.hpp"

#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "ui/return_key.hpp"

namespace tolvanek::ui {

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Info"));
  // A thin tool-window frame with a close box only, on top of other windows.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setFixedSize(482, 146);
  setModal(true);

  Memo1 = new QTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(8, 8, 466, 99);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QTextEdit::NoWrap);
  QFont memo_font = Memo1->font();
  memo_font.setPointSize(10);
  Memo1->setFont(memo_font);
  QPalette memo_palette = Memo1->palette();
  memo_palette.setColor(QPalette::Base, palette().color(QPalette::Button));
  Memo1->setPalette(memo_palette);
  Memo1->setPlainText(QStringLiteral("Tolvanek\n\n\n"));
  // Every line centred.
  QTextCursor cursor(Memo1->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(centred);

  Button1 = new QPushButton(QStringLiteral("Zamknij"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(208, 116, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  PressButtonsOnReturn(this);
}

void TForm2::Button1Click() { close(); }

}  // namespace tolvanek::ui
