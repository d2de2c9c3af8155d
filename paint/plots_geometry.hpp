// What the experiment report's plots draw and where, as a list of drawing
// operations, without touching any surface (like the accuracy chart's
// geometry, paint/chart_geometry.hpp); paint/plots.hpp paints them. They use
// the chart's colours: its light blue background, black axes and texts, red
// for TST and green for TST valid.
//
// Two plots:
// - bands: one panel per configuration, each curve a median per series with
//   a band (its quartiles, say) around it; the panels share their axes.
// - boxes: one box per configuration: quartiles, median, whiskers, and the
//   points beyond the whiskers; a dashed line marks zero.
// Coordinates are pixels from the top-left corner, y downward; the plan
// chooses the picture's size.
#pragma once

#include <cstdint>
#include <string>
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

// The band plot of the panels, in a grid of about as many columns as rows,
// under `title`, with a legend of the first panel's curves and `note` below
// it. Appends the operations and returns the picture's size.
PlotSize PlanBandPlot(const std::string& title, const std::string& note, const std::vector<BandPanel>& panels,
                      std::vector<PlotOp>& ops);

struct Box {
  std::vector<std::string> label;  // lines under the box
  double low_whisker = 0, q1 = 0, median = 0, q3 = 0, high_whisker = 0;
  std::vector<double> outliers;
};

// The box plot of the boxes, left to right, under `title`, the values on a
// vertical axis named `axis`, with `note` below the title.
PlotSize PlanBoxPlot(const std::string& title, const std::string& axis, const std::string& note,
                     const std::vector<Box>& boxes, std::vector<PlotOp>& ops);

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
