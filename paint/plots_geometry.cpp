/*
 * Turns report data into lists of drawing operations for three print plots: a band plot, a box
 * plot and a critical-difference diagram. Each planner appends to the caller's vector and returns
 * the picture's size. It first pushes a white background rectangle whose height is not yet known,
 * then the wrapped title and note, then axes built from NiceTicks and drawn by ValueAxis, then the
 * data, and finally patches the background's bottom through the index it saved. Text widths are
 * only estimated from an average character width, counted in UTF-8 code points, and non-finite
 * values are left out of both the axis ranges and the drawing.
 */
#include "paint/plots_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/numbers.hpp"

namespace tolvanek::paint {

namespace {

constexpr ChartColour kPaper{255, 255, 255};
constexpr PlotColour kTransparent{kPaper, 0};
constexpr PlotColour kBlack{kChartBlack, 255};
constexpr PlotColour kWhite{kPaper, 255};
constexpr PlotColour kGrey{{110, 110, 110}, 255};
// Alpha of the translucent fills (bands, boxes, single-series marks), so that overlapping curves
// stay visible through one another.
constexpr uint8_t kBandAlpha = 56;
constexpr double kTick = 4;
constexpr double kLine = 14;      // a line of text
constexpr double kMargin = 8;     // around the picture
constexpr double kCharWidth = 6;  // an average character at 11 pixels, for wrapping

// A band panel: the margins around its plot area for the labels.
constexpr double kPanelMinWidth = 300;
constexpr double kPanelPlotHeight = 150;
constexpr double kPanelLeft = 44;
constexpr double kPanelTop = 34;
constexpr double kPanelRight = 12;
constexpr double kPanelBottom = 36;

// The box plot.
constexpr double kBoxSlot = 80;
constexpr double kBoxWidth = 36;
constexpr double kBoxPlotHeight = 160;
constexpr double kBoxLeft = 48;
constexpr double kBoxRight = 10;

PlotColour Solid(ChartColour c) { return PlotColour{c, 255}; }
PlotColour Faint(ChartColour c) { return PlotColour{c, kBandAlpha}; }

plot_op::Text Label(double x, double y, std::string text, plot_op::Align h, plot_op::Align v, bool bold = false) {
  return plot_op::Text{PlotPoint{x, y}, std::move(text), h, v, bold};
}

std::string TickText(double value, const AxisTicks& ticks) {
  // Rounding error can leave a tick a hair off zero, such as -1e-17. Any value within a millionth
  // of a step is snapped to zero before formatting.
  if (std::fabs(value) < ticks.step * 1e-6) value = 0;  // never "-0.00"
  return FormatFixed(value, ticks.decimals, '.');
}

// A vertical value axis at x = `left` over the plot area from `top` to
// `bottom`, with its ticks and labels; returns the value-to-y mapping's
// range (the first and the last tick).
std::pair<double, double> ValueAxis(const AxisTicks& ticks, double left, double top, double bottom,
                                    std::vector<PlotOp>& ops) {
  // The mapping spans the first to the last tick rather than the data's own range, so the data
  // always lies inside the drawn axis.
  const double lo = ticks.first;
  const double hi = ticks.first + ticks.step * (ticks.count - 1);
  ops.push_back(plot_op::Line{{left, top}, {left, bottom}, kBlack, 1, false});
  for (int i = 0; i < ticks.count; ++i) {
    const double v = lo + ticks.step * i;
    // Linear map with y growing downward: the first tick lands on `bottom` and the last on `top`.
    const double y = bottom - (v - lo) / (hi - lo) * (bottom - top);
    ops.push_back(plot_op::Line{{left - kTick, y}, {left, y}, kBlack, 1, false});
    ops.push_back(Label(left - kTick - 3, y, TickText(v, ticks), plot_op::Align::kEnd, plot_op::Align::kCentre));
  }
  return {lo, hi};
}

// Running minimum and maximum of finite values only; it starts inverted (low +inf, high -inf), so
// it stays Empty until a finite value arrives.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  bool Empty() const { return low > high; }
};

// Wrapped lines of text from `y` down, each `kLine` apart; returns the y
// below them.
double TextLines(const std::string& text, double x, double y, double width, bool bold, std::vector<PlotOp>& ops) {
  // Empty text yields no lines and no extra height, so a missing title or note takes no room.
  if (text.empty()) return y;
  for (const std::string& line : WrapText(text, width)) {
    ops.push_back(Label(x, y, line, plot_op::Align::kStart, plot_op::Align::kStart, bold));
    y += kLine;
  }
  return y;
}

size_t Characters(const std::string& text) {
  size_t n = 0;
  // Counts UTF-8 code points: continuation bytes (10xxxxxx) are skipped, so "é" (two bytes) counts
  // as one character for wrapping and legend widths.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& text, double width) {
  // At least eight characters per line. For example, width 120 gives 120 / 6 = 20 characters.
  const size_t fits = std::max<size_t>(8, static_cast<size_t>(width / kCharWidth));
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  // The `<=` lets a final word after the last space, or with no space at all, go through the loop
  // once; `start` then passes the end and the loop stops.
  while (start <= text.size()) {
    size_t space = text.find(' ', start);
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(start, space - start);
    // Breaks only when the line already holds a word, so a word longer than `fits` still goes onto
    // a line of its own and is never split.
    if (!line.empty() && Characters(line) + 1 + Characters(word) > fits) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = space + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Example: 88 mm is 88 / 25.4 * 96 = 332.6 pixels, rounded to 333.
double FigureWidthPixels(int mm) { return std::round(mm / 25.4 * 96); }

AxisTicks NiceTicks(double low, double high, int count) {
  if (!std::isfinite(low) || !std::isfinite(high) || low > high) {
    low = 0;
    high = 1;
  }
  // A single value, such as low = high = 0, is widened to 0 ± max(5% of |low|, 0.01), so the step
  // below is never computed from a zero span.
  if (high - low < 1e-12) {
    const double pad = std::max(std::fabs(low) * 0.05, 0.01);
    low -= pad;
    high += pad;
  }
  // Example for 0.12 .. 0.93 with count 5: raw = 0.2025, magnitude 0.1, norm 2.025, so nice = 2
  // and step = 0.2.
  const double raw = (high - low) / std::max(count - 1, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double nice = norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10;
  AxisTicks t;
  t.step = nice * magnitude;
  // The ±1e-9 nudges keep values already on a tick from being pushed out by floating error.
  // Continuing the example: first = 0, last = ceil(4.65) * 0.2 = 1.0, count = 6.
  t.first = std::floor(low / t.step + 1e-9) * t.step;
  const double last = std::ceil(high / t.step - 1e-9) * t.step;
  t.count = static_cast<int>(std::lround((last - t.first) / t.step)) + 1;
  // Decimals follow from the step's power of ten: log10(0.2) = -0.70 gives 1 decimal, while steps
  // of 1 or more give 0.
  t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(t.step) + 1e-9)));
  return t;
}

PlotSize PlanBandPlot(const std::string& title, const std::string& note, const std::vector<BandPanel>& panels,
                      double width, std::vector<PlotOp>& ops) {
  const int count = std::max<int>(static_cast<int>(panels.size()), 1);
  // As many columns as fit at least 300 pixels each, between one and the number of panels.
  // Example: width 680 gives (680 - 16) / 300 = 2 columns.
  const int columns = std::clamp(static_cast<int>((width - 2 * kMargin) / kPanelMinWidth), 1, count);
  const int rows = (count + columns - 1) / columns;
  const double panel_width = (width - 2 * kMargin) / columns;
  const double plot_width = panel_width - kPanelLeft - kPanelRight;
  const double panel_height = kPanelTop + kPanelPlotHeight + kPanelBottom;

  // Kept as an index, not a reference, because the pushes below may reallocate `ops`. The
  // rectangle's bottom is set once the height is known.
  const size_t background = ops.size();
  ops.push_back(plot_op::Rect{0, 0, width, 0, kWhite, kTransparent});
  double y = TextLines(title, kMargin, kMargin, width - 2 * kMargin, true, ops) + 4;
  double x = kMargin;
  // The legend comes from the first panel's curves only, laid out in a single line with each
  // entry's advance estimated from its label's character count.
  if (!panels.empty()) {
    for (const BandCurve& c : panels[0].curves) {
      const double middle = y + kLine / 2;
      ops.push_back(plot_op::Rect{x, middle - 5, x + 22, middle + 5, Faint(c.colour), kTransparent});
      ops.push_back(plot_op::Line{{x, middle}, {x + 22, middle}, Solid(c.colour), 2, false});
      ops.push_back(Label(x + 28, middle, c.label, plot_op::Align::kStart, plot_op::Align::kCentre));
      x += 28 + kCharWidth * static_cast<double>(Characters(c.label)) + 16;
    }
    y += kLine + 4;
  }
  y = TextLines(note, kMargin, y, width - 2 * kMargin, false, ops);
  const double header = y;

  // Shared axes: every series any curve reaches, every value any band holds.
  Range values;
  // Starts at 1 so that an empty input still has one series. It counts the longest of any curve's
  // three lists, including entries that are NaN.
  size_t series = 1;
  for (const BandPanel& p : panels) {
    for (const BandCurve& c : p.curves) {
      series = std::max({series, c.low.size(), c.middle.size(), c.high.size()});
      for (const auto* list : {&c.low, &c.middle, &c.high}) {
        for (double v : *list) values.Add(v);
      }
    }
  }
  const AxisTicks y_ticks = values.Empty() ? NiceTicks(0, 1, 5) : NiceTicks(values.low, values.high, 5);
  // Example with 4 series: NiceTicks(0, 3, 6) gives a step of 0.5, which the next line replaces by
  // one tick per series (0, 1, 2, 3).
  AxisTicks x_ticks = NiceTicks(0, static_cast<double>(series - 1), 6);
  if (x_ticks.step < 1) x_ticks = AxisTicks{0, 1, static_cast<int>(series), 0};
  // With one series the widened range would give several ticks around 0; only the tick at 0 is
  // kept.
  if (series == 1) x_ticks.count = 1;

  for (size_t i = 0; i < panels.size(); ++i) {
    const BandPanel& p = panels[i];
    // Panels fill rows left to right; panel i sits in column i % columns and row i / columns.
    const double left = kMargin + static_cast<double>(i % columns) * panel_width + kPanelLeft;
    const double top = header + static_cast<double>(i / columns) * panel_height + kPanelTop;
    const double right = left + plot_width;
    const double bottom = top + kPanelPlotHeight;
    ops.push_back(Label((left + right) / 2, top - 18, p.title, plot_op::Align::kCentre, plot_op::Align::kEnd, true));
    const std::pair<double, double> range = ValueAxis(y_ticks, left, top, bottom, ops);
    const double lo = range.first, hi = range.second;
    ops.push_back(plot_op::Line{{left, bottom}, {right, bottom}, kBlack, 1, false});
    // With a single series there is no span to divide by, so that series is drawn at the plot's
    // horizontal centre.
    const auto X = [&](double s) {
      return series > 1 ? left + s / static_cast<double>(series - 1) * plot_width : (left + right) / 2;
    };
    const auto Y = [&](double v) { return bottom - (v - lo) / (hi - lo) * kPanelPlotHeight; };
    for (int t = 0; t < x_ticks.count; ++t) {
      const double s = x_ticks.first + x_ticks.step * t;
      // Nice ticks may reach past the last series. For example, with 12 series the ticks run 0, 2,
      // ..., 12, and 12 is skipped because it is beyond series 11.
      if (s > static_cast<double>(series - 1) + 1e-9) break;
      ops.push_back(plot_op::Line{{X(s), bottom}, {X(s), bottom + kTick}, kBlack, 1, false});
      ops.push_back(Label(X(s), bottom + kTick + 2, TickText(s, x_ticks), plot_op::Align::kCentre,
                          plot_op::Align::kStart));
    }
    ops.push_back(Label((left + right) / 2, bottom + 20, "Accepted series", plot_op::Align::kCentre,
                        plot_op::Align::kStart));
    ops.push_back(Label(left - kPanelLeft + 4, top - 4, "Accuracy", plot_op::Align::kStart, plot_op::Align::kEnd));

    for (const BandCurve& c : p.curves) {
      // Each stretch of series with a value: the band, then its middle.
      const size_t n = std::min({c.low.size(), c.middle.size(), c.high.size()});
      size_t s = 0;
      // Only the first min-length entries of the three lists are drawn. Each pass skips incomplete
      // series, then takes the next run of series whose three values are all finite.
      while (s < n) {
        while (s < n && !(std::isfinite(c.low[s]) && std::isfinite(c.middle[s]) && std::isfinite(c.high[s]))) ++s;
        size_t end = s;
        while (end < n && std::isfinite(c.low[end]) && std::isfinite(c.middle[end]) && std::isfinite(c.high[end])) {
          ++end;
        }
        if (end == s) break;
        // The band's outline runs along the high values left to right, then back along the low
        // values right to left, closing the area between them.
        plot_op::Polygon band{{}, Faint(c.colour)};
        plot_op::Polyline middle{{}, Solid(c.colour), 2};
        for (size_t j = s; j < end; ++j) {
          band.points.push_back({X(static_cast<double>(j)), Y(c.high[j])});
          middle.points.push_back({X(static_cast<double>(j)), Y(c.middle[j])});
        }
        for (size_t j = end; j-- > s;) band.points.push_back({X(static_cast<double>(j)), Y(c.low[j])});
        // A one-series run would give a polygon with no area and a one-point line. Instead it gets
        // a thick faint vertical bar from low to high and an 8-pixel horizontal middle mark.
        if (end - s == 1) {
          // A single series: a short mark, so that it shows.
          const PlotPoint at = middle.points[0];
          middle.points = {{at.x - 4, at.y}, {at.x + 4, at.y}};
          ops.push_back(plot_op::Line{{at.x, Y(c.low[s])}, {at.x, Y(c.high[s])}, Faint(c.colour), 6, false});
        } else {
          ops.emplace_back(std::in_place_type<plot_op::Polygon>, std::move(band));
        }
        ops.emplace_back(std::in_place_type<plot_op::Polyline>, std::move(middle));
        s = end;
      }
    }
  }
  PlotSize size;
  size.width = static_cast<int>(std::ceil(width));
  size.height = static_cast<int>(std::ceil(header + rows * panel_height + kMargin));
  // Only now is the picture's height known, so the background stretches to the full picture.
  std::get<plot_op::Rect>(ops[background]).bottom = size.height;
  return size;
}

PlotSize PlanBoxPlot(const std::string& title, const std::string& axis, const std::string& note,
                     const std::vector<Box>& boxes, const std::vector<std::string>& footnotes, double width,
                     std::vector<PlotOp>& ops) {
  // The tallest label, counting the extra "(n failed)" line, sets the same label height for every
  // row.
  size_t label_lines = 1;
  for (const Box& b : boxes) label_lines = std::max(label_lines, b.label.size() + (b.failed > 0 ? 1 : 0));
  // Slots of 80 pixels fit between the axis margin and the right margin, with at least one slot
  // per row.
  const size_t per_row =
      std::max<size_t>(1, static_cast<size_t>((width - 2 * kMargin - kBoxLeft - kBoxRight) / kBoxSlot));
  const size_t rows = std::max<size_t>(1, (boxes.size() + per_row - 1) / per_row);
  // Each row is 20 pixels above the plot for the axis name, the plot itself, then 8 pixels, the
  // label lines and 8 more pixels.
  const double row_height = 20 + kBoxPlotHeight + 8 + kLine * static_cast<double>(label_lines) + 8;

  const size_t background = ops.size();
  ops.push_back(plot_op::Rect{0, 0, width, 0, kWhite, kTransparent});
  double y = TextLines(title, kMargin, kMargin, width - 2 * kMargin, true, ops) + 2;
  y = TextLines(note, kMargin, y, width - 2 * kMargin, false, ops);

  Range values;
  values.Add(0);  // zero, the line of no gain, is always in sight
  for (const Box& b : boxes) {
    for (double v : {b.low_whisker, b.q1, b.median, b.q3, b.high_whisker}) values.Add(v);
    for (double v : b.outliers) values.Add(v);
    for (double v : b.points) values.Add(v);
  }
  const AxisTicks ticks = NiceTicks(values.low, values.high, 5);
  for (size_t row = 0; row < rows; ++row) {
    const size_t first = row * per_row;
    // The last row takes only the boxes that remain. With no boxes at all, one empty row is still
    // drawn.
    const size_t count = std::min(per_row, boxes.size() - std::min(first, boxes.size()));
    const double left = kMargin + kBoxLeft;
    const double top = y + static_cast<double>(row) * row_height + 20;
    // At least one slot wide, so an empty row still has an axis to draw.
    const double right = left + static_cast<double>(std::max<size_t>(count, 1)) * kBoxSlot;
    const double bottom = top + kBoxPlotHeight;
    const std::pair<double, double> range = ValueAxis(ticks, left, top, bottom, ops);
    const double lo = range.first, hi = range.second;
    const auto Y = [&](double v) { return bottom - (v - lo) / (hi - lo) * (bottom - top); };
    ops.push_back(plot_op::Line{{left, bottom}, {right, bottom}, kBlack, 1, false});
    ops.push_back(Label(kMargin, top - 6, axis, plot_op::Align::kStart, plot_op::Align::kEnd));
    // Zero is always within the ticks, because it was added to `values`, so this dashed line is
    // always inside the plot.
    ops.push_back(plot_op::Line{{left, Y(0)}, {right, Y(0)}, kGrey, 1, true});

    for (size_t i = first; i < first + count; ++i) {
      const Box& b = boxes[i];
      const double centre = left + (static_cast<double>(i - first) + 0.5) * kBoxSlot;
      std::vector<std::string> label = b.label;
      if (b.failed > 0) label.push_back("(" + std::to_string(b.failed) + " failed)");
      for (size_t line = 0; line < label.size(); ++line) {
        ops.push_back(Label(centre, bottom + 6 + kLine * static_cast<double>(line), label[line],
                            plot_op::Align::kCentre, plot_op::Align::kStart));
      }
      // A box without finite statistics keeps its label, but nothing else is drawn for it, not
      // even its points.
      if (!(std::isfinite(b.q1) && std::isfinite(b.q3) && std::isfinite(b.median) && std::isfinite(b.low_whisker) &&
            std::isfinite(b.high_whisker))) {
        continue;
      }
      const double half = kBoxWidth / 2;
      const PlotColour green = Solid(kChartGreen);
      ops.push_back(plot_op::Line{{centre, Y(b.q3)}, {centre, Y(b.high_whisker)}, green, 1, false});
      ops.push_back(plot_op::Line{{centre, Y(b.q1)}, {centre, Y(b.low_whisker)}, green, 1, false});
      ops.push_back(plot_op::Line{{centre - half / 2, Y(b.high_whisker)}, {centre + half / 2, Y(b.high_whisker)},
                                  green, 1, false});
      ops.push_back(plot_op::Line{{centre - half / 2, Y(b.low_whisker)}, {centre + half / 2, Y(b.low_whisker)},
                                  green, 1, false});
      ops.push_back(plot_op::Rect{centre - half, Y(b.q3), centre + half, Y(b.q1), Faint(kChartGreen), green});
      ops.push_back(plot_op::Line{{centre - half, Y(b.median)}, {centre + half, Y(b.median)}, kBlack, 2, false});
      for (double v : b.outliers) {
        if (std::isfinite(v)) ops.push_back(plot_op::Circle{{centre, Y(v)}, 3.5, green, false});
      }
      // Every run as a dot, spread across the box by a fixed pattern so that
      // equal values stay apart.
      for (size_t j = 0; j < b.points.size(); ++j) {
        if (!std::isfinite(b.points[j])) continue;
        // Multiples of this constant taken modulo 1 differ for every j, giving offsets in -0.5 ..
        // 0.5 that do not repeat in step. Example: j = 0 gives -0.5, j = 1 gives 0.118 and j = 2
        // gives -0.264, each times 80% of the box width.
        const double spread = std::fmod(static_cast<double>(j) * 0.618033988749895, 1.0) - 0.5;
        ops.push_back(plot_op::Circle{{centre + spread * kBoxWidth * 0.8, Y(b.points[j])}, 1.6,
                                      PlotColour{kChartBlack, 150}, true});
      }
    }
  }
  // Footnotes start below all the rows, whether or not the rows hold boxes.
  y += static_cast<double>(rows) * row_height;
  for (const std::string& f : footnotes) y = TextLines(f, kMargin, y, width - 2 * kMargin, false, ops);
  PlotSize size;
  size.width = static_cast<int>(std::ceil(width));
  size.height = static_cast<int>(std::ceil(y + kMargin));
  std::get<plot_op::Rect>(ops[background]).bottom = size.height;
  return size;
}

PlotSize PlanCdDiagram(const std::string& title, const std::string& note, const std::vector<RankedMethod>& methods,
                       const std::vector<std::pair<size_t, size_t>>& cliques, double width,
                       std::vector<PlotOp>& ops) {
  const size_t background = ops.size();
  ops.push_back(plot_op::Rect{0, 0, width, 0, kWhite, kTransparent});
  double y = TextLines(title, kMargin, kMargin, width - 2 * kMargin, true, ops) + 2;
  y = TextLines(note, kMargin, y, width - 2 * kMargin, false, ops) + 8;

  // At least 2, so the rank axis always runs from 1 to at least 2 and `k - 1` in X is never zero.
  const size_t k = std::max<size_t>(methods.size(), 2);
  // Room for the names at both ends: the longest name with its rank.
  size_t longest = 0;
  for (const RankedMethod& m : methods) longest = std::max(longest, Characters(m.name) + 7);
  // The room reserved at each end covers the longest name plus seven characters for a suffix such
  // as " (2.50)", plus 14 pixels, but never more than a third of the width.
  const double text_room = std::min(kCharWidth * static_cast<double>(longest) + 14, width / 3);
  const double left = kMargin + text_room;
  const double right = width - kMargin - text_room;
  const double axis_y = y + kLine + kTick + 2;
  // Rank 1 maps to `left` and rank k to `right`. Ranks between integers fall in between.
  const auto X = [&](double rank) { return left + (rank - 1) / static_cast<double>(k - 1) * (right - left); };
  ops.push_back(plot_op::Line{{left, axis_y}, {right, axis_y}, kBlack, 1, false});
  for (size_t r = 1; r <= k; ++r) {
    const double x = X(static_cast<double>(r));
    ops.push_back(plot_op::Line{{x, axis_y - kTick}, {x, axis_y}, kBlack, 1, false});
    ops.push_back(Label(x, axis_y - kTick - 1, std::to_string(r), plot_op::Align::kCentre, plot_op::Align::kEnd));
  }
  ops.push_back(Label(left - 6, axis_y, "rank", plot_op::Align::kEnd, plot_op::Align::kCentre));
  // The cliques, each a bar a little beyond its ends.
  double bar_y = axis_y + 8;
  for (const auto& [a, b] : cliques) {
    // A clique whose index lies outside `methods` is skipped. Each drawn bar sits 7 pixels below
    // the previous one, so the bars never overlap.
    if (a >= methods.size() || b >= methods.size()) continue;
    ops.push_back(plot_op::Line{{X(methods[a].rank) - 4, bar_y}, {X(methods[b].rank) + 4, bar_y}, kBlack, 3, false});
    bar_y += 7;
  }
  // The names: the better half to the left, the rest to the right.
  const size_t half = (methods.size() + 1) / 2;
  double name_y = bar_y + 8;
  double lowest = name_y;
  for (size_t i = 0; i < methods.size(); ++i) {
    const bool on_left = i < half;
    // The left half is listed top-down from the best method. The right half counts up from the
    // end, so the worst method is on the top row. Example with 5 methods: the left side has i = 0,
    // 1, 2 on rows 0, 1, 2, and the right side has i = 4 on row 0 and i = 3 on row 1.
    const size_t row = on_left ? i : methods.size() - 1 - i;
    const double line_y = name_y + kLine * static_cast<double>(row) + kLine / 2;
    const double x = X(methods[i].rank);
    const double end = on_left ? left - 6 : right + 6;
    ops.push_back(plot_op::Polyline{{{x, axis_y}, {x, line_y}, {end, line_y}}, kBlack, 1});
    const std::string text = methods[i].name + " (" + FormatFixed(methods[i].rank, 2, '.') + ")";
    ops.push_back(Label(on_left ? end - 3 : end + 3, line_y, text, on_left ? plot_op::Align::kEnd : plot_op::Align::kStart,
                        plot_op::Align::kCentre));
    // The deepest row of either side sets the picture's height. With no methods it stays at the
    // top of the name area.
    lowest = std::max(lowest, line_y + kLine / 2);
  }
  PlotSize size;
  size.width = static_cast<int>(std::ceil(width));
  size.height = static_cast<int>(std::ceil(lowest + kMargin));
  // As in the other planners, the background is resized last through its saved index.
  std::get<plot_op::Rect>(ops[background]).bottom = size.height;
  return size;
}

}  // namespace tolvanek::paint
