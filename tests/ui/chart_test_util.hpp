// Helpers for the chart tests: Acc tables, readable drawing operations and
// looking at pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <initializer_list>
#include <ostream>
#include <set>
#include <utility>

#include "program/form.hpp"
#include "tables/table.hpp"
#include "paint/chart_geometry.hpp"

namespace tolvanek::paint {

// An Acc table with its headings and labels and one series row per pair
// (TST accuracy, TST valid accuracy); "" leaves a cell empty.
inline Table MakeAcc(std::initializer_list<std::pair<const char*, const char*>> series) {
  Table acc(3, static_cast<int32_t>(series.size()) + 1);
  WriteLabels(acc, true);
  int32_t r = 1;
  for (const auto& [tst, valid] : series) {
    acc.SetCell(1, r, tst);
    acc.SetCell(2, r, valid);
    ++r;
  }
  return acc;
}

inline std::ostream& operator<<(std::ostream& os, ChartColour c) {
  return os << "rgb(" << int(c.red) << "," << int(c.green) << "," << int(c.blue) << ")";
}

namespace chart_op {
inline void PrintTo(const Fill& f, std::ostream* os) {
  *os << "Fill(" << f.left << "," << f.top << " .. " << f.right << "," << f.bottom << " "
      << f.colour << ")";
}
inline void PrintTo(const Line& l, std::ostream* os) {
  *os << "Line(" << l.x1 << "," << l.y1 << " -> " << l.x2 << "," << l.y2 << " " << l.colour
      << " w" << l.width << ")";
}
inline void PrintTo(const Pixels& p, std::ostream* os) {
  *os << "Pixels(" << p.x1 << "," << p.y1 << " .. " << p.x2 << "," << p.y2 << " " << p.colour
      << ")";
}
inline void PrintTo(const Text& t, std::ostream* os) {
  *os << "Text(" << t.x << "," << t.y << " \"" << t.text << "\")";
}
}  // namespace chart_op

inline const QColor kBg(220, 240, 255);
inline const QColor kBlack(0, 0, 0);
inline const QColor kRed(255, 0, 0);
inline const QColor kGreen(0, 128, 0);

inline bool Is(const QImage& img, int x, int y, const QColor& c) {
  return x >= 0 && y >= 0 && x < img.width() && y < img.height() &&
         QColor(img.pixel(x, y)).rgb() == c.rgb();
}

// The colour is at (x, y) or one of its eight neighbours (a wide line's
// exact pixels are the surface's business).
inline bool Near(const QImage& img, int x, int y, const QColor& c) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (Is(img, x + dx, y + dy, c)) return true;
    }
  }
  return false;
}

// The rows of column x that have the colour.
inline std::set<int> RowsOf(const QImage& img, int x, const QColor& c) {
  std::set<int> rows;
  for (int y = 0; y < img.height(); ++y) {
    if (Is(img, x, y, c)) rows.insert(y);
  }
  return rows;
}

inline int CountOf(const QImage& img, const QColor& c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) n += Is(img, x, y, c) ? 1 : 0;
  }
  return n;
}

// Something dark (the ink of a text) inside the rectangle.
inline bool InkIn(const QImage& img, int left, int top, int width, int height) {
  for (int y = std::max(top, 0); y < std::min(top + height, img.height()); ++y) {
    for (int x = std::max(left, 0); x < std::min(left + width, img.width()); ++x) {
      if (QColor(img.pixel(x, y)).red() < 128) return true;
    }
  }
  return false;
}

}  // namespace tolvanek::paint
