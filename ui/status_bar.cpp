#include "ui/status_bar.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tolvanek::ui {

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {}

void StatusBar::SetPanelText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update(PanelRect(0));
}

QRect StatusBar::PanelRect(int panel) const {
  const int h = height();
  if (panel == 0) return QRect(0, 1, kPanel0Width, h - 1);
  return QRect(kPanel0Width + 2, 1, width() - kPanel0Width - 2, h - 1);
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r0 = PanelRect(0);
  const QRect r1 = PanelRect(1);
  // Thin sunken edges around both panels.
  for (const QRect& r : {r0, r1}) {
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
  }
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(r0.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
             fontMetrics().elidedText(text_, Qt::ElideRight, r0.width() - 5));
  if (panel1_owner_drawn) AskOwner();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  if (panel1_owner_drawn) AskOwner();
}

void StatusBar::showEvent(QShowEvent* event) {
  QStatusBar::showEvent(event);
  if (panel1_owner_drawn) AskOwner();
}

void StatusBar::RedrawPanel1() {
  last_panel1_ = QRect();
  AskOwner();
}

void StatusBar::AskOwner() {
  // The owner places a child in the panel; ask only when the panel moved, so
  // that placing it does not paint the bar again and again.
  const QRect r1 = PanelRect(1);
  if (r1 == last_panel1_) return;
  last_panel1_ = r1;
  emit drawPanel(1, r1);
}

}  // namespace tolvanek::ui
