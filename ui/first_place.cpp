#include "ui/first_place.hpp"

#include <algorithm>

namespace tolvanek::ui {

Place FirstPlace(QSize wanted, QSize minimum, QMargins frame, const QRect& available) {
  const QSize frame_extra(frame.left() + frame.right(), frame.top() + frame.bottom());
  const QSize size = wanted.boundedTo(available.size() - frame_extra).expandedTo(minimum);
  const QSize outer = size + frame_extra;
  const auto start = [](int low, int length, int room) { return low + std::max(0, (room - length) / 2); };
  return {QPoint(start(available.left(), outer.width(), available.width()),
                 start(available.top(), outer.height(), available.height())),
          size};
}

}  // namespace tolvanek::ui
