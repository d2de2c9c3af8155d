#include "ui/pictures.hpp"

#include <QPainter>
#include <QPolygonF>

namespace tolvanek::ui {

namespace {

const QColor kArrowFill(30, 80, 220);
const QColor kArrowEdge(0, 30, 130);

// The arrow is drawn pointing down; `up` mirrors it.
QPixmap Arrow(bool up) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (up) {
    p.translate(0, 16);
    p.scale(1, -1);
  }
  QPolygonF shape;
  shape << QPointF(5.5, 1.5) << QPointF(10.5, 1.5) << QPointF(10.5, 7.5) << QPointF(14.5, 7.5)
        << QPointF(8.0, 14.5) << QPointF(1.5, 7.5) << QPointF(5.5, 7.5);
  p.setPen(QPen(kArrowEdge, 1.0));
  p.setBrush(kArrowFill);
  p.drawPolygon(shape);
  return picture;
}

}  // namespace

QPixmap ArrowDownPicture() { return Arrow(false); }
QPixmap ArrowUpPicture() { return Arrow(true); }

QPixmap InfoPicture() {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(kArrowEdge, 1.0));
  p.setBrush(kArrowFill);
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(6.75, 3.0, 2.5, 2.5));
  p.drawRect(QRectF(6.9, 6.5, 2.2, 6.5));
  return picture;
}

}  // namespace tolvanek::ui
