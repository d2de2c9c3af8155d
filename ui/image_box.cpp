#include "ui/image_box.hpp"

#include <QPainter>

namespace tolvanek::ui {

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {}

void ImageBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!Picture.isNull()) p.drawImage(0, 0, Picture);
}

}  // namespace tolvanek::ui
