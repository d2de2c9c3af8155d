// The chart area Image1: shows its picture from the top-left corner; the
// picture keeps the size it was drawn at until it is drawn again.
#pragma once

#include <QImage>
#include <QWidget>

namespace tolvanek::ui {

class ImageBox : public QWidget {
  Q_OBJECT
 public:
  explicit ImageBox(QWidget* parent = nullptr);
  QImage Picture;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolvanek::ui
