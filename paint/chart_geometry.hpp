// What the accuracy chart draws and where: the Acc table turned into a list of
// drawing operations, in drawing order, without touching any surface. The
// painter (paint/chart.hpp) carries them out on a picture: Image1 of the
// window, or a file.
//
// N is the Acc row count, W x H the picture. With
//   step = (W - 60) div N,  d = (H - 30) div 7   (integer division toward zero)
//   X(r) = r*step + 40                            (Acc row r, series r - 1)
//   scale = (max - min) / (H - 2d - 30)
//   Y(v) = H - d - 20 - round((v - min) / scale)  (halves to even)
// the chart is, in order: the background, both axes, a tick and its number for
// every series, "Seria"; then, when any accuracy cell is filled, six value
// ticks labelled min .. max with "%.4f", "Acc", and the TST curve (red) and the
// TST valid curve (green) with a pen of width 2, one segment per pair of
// neighbouring series. min and max come from the first and the last text of
// the filled accuracy cells ordered as text by the user's collation ignoring
// case, so for texts that do not sort as numbers ("10" before "9") min may
// exceed max and the chart runs upside down.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tables/table.hpp"

class QCollator;

namespace tolvanek::paint {

struct ChartColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const ChartColour&, const ChartColour&) = default;
};

inline constexpr ChartColour kChartBackground{220, 240, 255};
inline constexpr ChartColour kChartBlack{0, 0, 0};
inline constexpr ChartColour kChartRed{255, 0, 0};
inline constexpr ChartColour kChartGreen{0, 128, 0};

// Coordinates are pixels of the picture, origin top-left, y downward. They may
// lie outside the picture (a narrow chart puts series ticks left of the axis,
// a value far outside min .. max puts a curve off the picture).
namespace chart_op {
// The rectangle from (left, top) to (right, bottom), right and bottom edges
// excluded, filled with the colour.
struct Fill {
  int64_t left, top, right, bottom;
  ChartColour colour;
  friend bool operator==(const Fill&, const Fill&) = default;
};
// A line from (x1, y1) to (x2, y2) with a pen of the colour and width.
struct Line {
  int64_t x1, y1, x2, y2;
  ChartColour colour;
  int width;
  friend bool operator==(const Line&, const Line&) = default;
};
// The pixels from (x1, y1) to (x2, y2), both included, along one row or one
// column, set to the colour.
struct Pixels {
  int64_t x1, y1, x2, y2;
  ChartColour colour;
  friend bool operator==(const Pixels&, const Pixels&) = default;
};
// A text in black with its top-left corner at (x, y), on the background
// colour.
struct Text {
  int64_t x, y;
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace chart_op

using ChartOp = std::variant<chart_op::Fill, chart_op::Line, chart_op::Pixels, chart_op::Text>;

// Appends the chart of the Acc table for a W x H picture to `ops`, in drawing
// order. The value list is ordered by the collation of the user's locale,
// ignoring case. Raises tolvanek::Error where the chart cannot go on:
//   - a text that is not a number: the last or the first text of the value
//     list (max, then min), or any accuracy cell of a curve segment, the
//     empty text included ("'%s' is not a valid floating point value");
//   - a zero divisor: the data span H - 2d - 30 (H = 30) or the scale
//     (max = min with two or more series): "Floating point division by zero",
//     or "Invalid floating point operation" for 0 / 0;
//   - a number or a position beyond what can be held: "Floating point
//     overflow".
// The operations appended before the error stand: the caller paints them.
void PlanChart(const Table& acc, int64_t width, int64_t height, char decimal_separator,
               std::vector<ChartOp>& ops);
// The same with the given collation for the value list (its case setting is
// used as it is).
void PlanChart(const Table& acc, int64_t width, int64_t height, char decimal_separator,
               const QCollator& collation, std::vector<ChartOp>& ops);

}  // namespace tolvanek::paint
