// Placeholder until the chart lands; replaced by the real one.
#include "ui/chart.hpp"

namespace tolvanek::ui {
void rysuj_wykres(const Table&, QImage& picture, int width, int height, char) {
  picture = QImage(width > 0 ? width : 1, height > 0 ? height : 1, QImage::Format_RGB32);
  picture.fill(QColor(220, 240, 255));
}
}  // namespace tolvanek::ui
