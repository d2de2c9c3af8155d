// What the experiment report's plots draw and where, as a list of drawing
// operations, without touching any surface (like the accuracy chart's
// geometry, paint/chart_geometry.hpp); paint/plots.hpp paints them. They are
// made for print: a white background, black axes and texts at 11 pixels (8 pt
// at 96 pixels an inch), the chart's red for TST and green for TST valid, and
// a width of one column (88 mm) or two (180 mm) of a journal page, long titles
// and notes wrapped into lines, many panels or boxes wrapped into rows.
//
// Three plots:
// - bands: one panel per configuration, each curve a median per series with
//   a band (its quartiles, say) around it; the panels share their axes.
// - boxes: one box per configuration: quartiles, median, whiskers, and the
//   every value as a point over it, circles round the points beyond the
//   whiskers; a dashed line marks zero.
// - critical difference: methods on an axis of average ranks, bars joining
//   those a test does not separate.
// Coordinates are pixels from the top-left corner, y downward; the plan
// chooses the picture's size.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "paint/chart_geometry.hpp"

namespace tolvanek::paint {

struct PlotColour {
  ChartColour rgb;
  uint8_t alpha = 255;
  friend bool operator==(const PlotColour&, const PlotColour&) = default;
};

struct PlotPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PlotPoint&, const PlotPoint&) = default;
};

namespace plot_op {
// A rectangle filled, and outlined when `outline` is not transparent.
struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
  PlotColour fill;
  PlotColour outline;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Line {
  PlotPoint from, to;
  PlotColour colour;
  double width = 1;
  bool dashed = false;
  friend bool operator==(const Line&, const Line&) = default;
};
struct Polyline {
  std::vector<PlotPoint> points;
  PlotColour colour;
  double width = 1;
  friend bool operator==(const Polyline&, const Polyline&) = default;
};
// A closed area filled with the colour.
struct Polygon {
  std::vector<PlotPoint> points;
  PlotColour fill;
  friend bool operator==(const Polygon&, const Polygon&) = default;
};
// An outlined circle.
struct Circle {
  PlotPoint centre;
  double radius = 1;
  PlotColour colour;
  bool filled = false;
  friend bool operator==(const Circle&, const Circle&) = default;
};
// A text in black in the chart's font, placed by its anchor: horizontally
// its left end, centre or right end; vertically its top, middle or bottom.
enum class Align { kStart, kCentre, kEnd };
struct Text {
  PlotPoint at;
  std::string text;
  Align horizontal = Align::kStart;
  Align vertical = Align::kStart;
  bool bold = false;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace plot_op

using PlotOp = std::variant<plot_op::Rect, plot_op::Line, plot_op::Polyline, plot_op::Polygon, plot_op::Circle,
                            plot_op::Text>;

struct PlotSize {
  int width = 0;
  int height = 0;
};

// One curve of a band panel: for each series 0, 1, ... its low end, middle
// and high end (NaN: none at that series).
struct BandCurve {
  std::string label;
  ChartColour colour;
  std::vector<double> low, middle, high;
};

struct BandPanel {
  std::string title;
  std::vector<BandCurve> curves;
};

// The picture's width in pixels (96 an inch) for a figure `mm` wide.
double FigureWidthPixels(int mm);
inline constexpr double kOneColumn = 88 / 25.4 * 96;

// The band plot of the panels, as many side by side as the width holds,
// under `title`, with a legend of the first panel's curves and `note` below
// it. Appends the operations and returns the picture's size.
PlotSize PlanBandPlot(const std::string& title, const std::string& note, const std::vector<BandPanel>& panels,
                      double width, std::vector<PlotOp>& ops);

struct Box {
  std::vector<std::string> label;  // lines under the box
  double low_whisker = 0, q1 = 0, median = 0, q3 = 0, high_whisker = 0;
  std::vector<double> outliers;
  std::vector<double> points;  // every value, drawn over the box
  size_t failed = 0;           // runs of the configuration that failed
};

// The box plot of the boxes, left to right in rows as the width holds them,
// under `title`, the values on a vertical axis named `axis`, with `note`
// below the title and the `footnotes` (failed configurations, say) under
// the boxes.
PlotSize PlanBoxPlot(const std::string& title, const std::string& axis, const std::string& note,
                     const std::vector<Box>& boxes, const std::vector<std::string>& footnotes, double width,
                     std::vector<PlotOp>& ops);

struct RankedMethod {
  std::string name;
  double rank = 0;  // average rank, 1 the best
};

// The critical-difference diagram: the methods (sorted by rank, best first)
// on an axis from 1 to their count, the better half named on the left, the
// rest on the right; each clique (first and last index into `methods`) a
// thick bar under the axis.
PlotSize PlanCdDiagram(const std::string& title, const std::string& note, const std::vector<RankedMethod>& methods,
                       const std::vector<std::pair<size_t, size_t>>& cliques, double width, std::vector<PlotOp>& ops);

// The text cut into lines of at most `width` pixels at the plots' font (an
// estimate: it is measured where it is painted), at spaces.
std::vector<std::string> WrapText(const std::string& text, double width);

// The ticks of an axis from `low` to `high`: round values 1, 2 or 5 times a
// power of ten apart (the one nearest to an even spread of `count` ticks),
// and the decimals their labels need. They cover low .. high and may reach
// beyond it; a range of one value is widened around it.
struct AxisTicks {
  double first = 0;
  double step = 1;
  int count = 0;
  int decimals = 0;
};
AxisTicks NiceTicks(double low, double high, int count);

}  // namespace tolvanek::paint
