#include "paint/plots_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/numbers.hpp"

namespace tolvanek::paint {

namespace {

constexpr PlotColour kTransparent{kChartBackground, 0};
constexpr PlotColour kBlack{kChartBlack, 255};
constexpr PlotColour kBackground{kChartBackground, 255};
constexpr uint8_t kBandAlpha = 56;
constexpr double kTick = 4;

// The place of the texts above the panels or the boxes.
constexpr double kTitleY = 8;
constexpr double kLegendY = 30;
constexpr double kHeader = 54;

// A band panel: its plot area and the margins around it for the labels.
constexpr double kPanelPlotWidth = 300;
constexpr double kPanelPlotHeight = 180;
constexpr double kPanelLeft = 56;
constexpr double kPanelTop = 24;
constexpr double kPanelRight = 16;
constexpr double kPanelBottom = 38;

// The box plot.
constexpr double kBoxSlot = 96;
constexpr double kBoxWidth = 44;
constexpr double kBoxPlotHeight = 260;
constexpr double kBoxLeft = 64;
constexpr double kBoxRight = 16;
constexpr double kLabelLine = 14;

PlotColour Solid(ChartColour c) { return PlotColour{c, 255}; }
PlotColour Faint(ChartColour c) { return PlotColour{c, kBandAlpha}; }

plot_op::Text Label(double x, double y, std::string text, plot_op::Align h, plot_op::Align v, bool bold = false) {
  return plot_op::Text{PlotPoint{x, y}, std::move(text), h, v, bold};
}

std::string TickText(double value, const AxisTicks& ticks) {
  if (std::fabs(value) < ticks.step * 1e-6) value = 0;  // never "-0.00"
  return FormatFixed(value, ticks.decimals, '.');
}

// A vertical value axis at x = `left` over the plot area from `top` to
// `bottom`, with its ticks and labels; returns the value-to-y mapping's
// range (the first and the last tick).
std::pair<double, double> ValueAxis(const AxisTicks& ticks, double left, double top, double bottom,
                                    std::vector<PlotOp>& ops) {
  const double lo = ticks.first;
  const double hi = ticks.first + ticks.step * (ticks.count - 1);
  ops.push_back(plot_op::Line{{left, top}, {left, bottom}, kBlack, 1, false});
  for (int i = 0; i < ticks.count; ++i) {
    const double v = lo + ticks.step * i;
    const double y = bottom - (v - lo) / (hi - lo) * (bottom - top);
    ops.push_back(plot_op::Line{{left - kTick, y}, {left, y}, kBlack, 1, false});
    ops.push_back(Label(left - kTick - 3, y, TickText(v, ticks), plot_op::Align::kEnd, plot_op::Align::kCentre));
  }
  return {lo, hi};
}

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

}  // namespace

AxisTicks NiceTicks(double low, double high, int count) {
  if (!std::isfinite(low) || !std::isfinite(high) || low > high) {
    low = 0;
    high = 1;
  }
  if (high - low < 1e-12) {
    const double pad = std::max(std::fabs(low) * 0.05, 0.01);
    low -= pad;
    high += pad;
  }
  const double raw = (high - low) / std::max(count - 1, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double nice = norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10;
  AxisTicks t;
  t.step = nice * magnitude;
  t.first = std::floor(low / t.step + 1e-9) * t.step;
  const double last = std::ceil(high / t.step - 1e-9) * t.step;
  t.count = static_cast<int>(std::lround((last - t.first) / t.step)) + 1;
  t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(t.step) + 1e-9)));
  return t;
}

PlotSize PlanBandPlot(const std::string& title, const std::string& note, const std::vector<BandPanel>& panels,
                      std::vector<PlotOp>& ops) {
  const int count = std::max<int>(static_cast<int>(panels.size()), 1);
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  const int rows = (count + columns - 1) / columns;
  const double panel_width = kPanelLeft + kPanelPlotWidth + kPanelRight;
  const double panel_height = kPanelTop + kPanelPlotHeight + kPanelBottom;
  PlotSize size;
  size.width = static_cast<int>(std::max(columns * panel_width, 480.0));
  size.height = static_cast<int>(kHeader + rows * panel_height + 8);

  ops.push_back(plot_op::Rect{0, 0, static_cast<double>(size.width), static_cast<double>(size.height), kBackground,
                              kTransparent});
  ops.push_back(Label(10, kTitleY, title, plot_op::Align::kStart, plot_op::Align::kStart, true));
  double x = 10;
  if (!panels.empty()) {
    for (const BandCurve& c : panels[0].curves) {
      ops.push_back(plot_op::Rect{x, kLegendY - 5, x + 22, kLegendY + 5, Faint(c.colour), kTransparent});
      ops.push_back(plot_op::Line{{x, kLegendY}, {x + 22, kLegendY}, Solid(c.colour), 2, false});
      ops.push_back(Label(x + 28, kLegendY, c.label, plot_op::Align::kStart, plot_op::Align::kCentre));
      x += 28 + 8.0 * static_cast<double>(c.label.size()) + 16;
    }
  }
  ops.push_back(Label(x + 8, kLegendY, note, plot_op::Align::kStart, plot_op::Align::kCentre));

  // Shared axes: every series any curve reaches, every value any band holds.
  Range values;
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
  AxisTicks x_ticks = NiceTicks(0, static_cast<double>(series - 1), 6);
  if (x_ticks.step < 1) x_ticks = AxisTicks{0, 1, static_cast<int>(series), 0};
  if (series == 1) x_ticks.count = 1;

  for (size_t i = 0; i < panels.size(); ++i) {
    const BandPanel& p = panels[i];
    const double left = static_cast<double>(i % columns) * panel_width + kPanelLeft;
    const double top = kHeader + static_cast<double>(i / columns) * panel_height + kPanelTop;
    const double right = left + kPanelPlotWidth;
    const double bottom = top + kPanelPlotHeight;
    ops.push_back(Label((left + right) / 2, top - 6, p.title, plot_op::Align::kCentre, plot_op::Align::kEnd, true));
    const std::pair<double, double> range = ValueAxis(y_ticks, left, top, bottom, ops);
    const double lo = range.first, hi = range.second;
    ops.push_back(plot_op::Line{{left, bottom}, {right, bottom}, kBlack, 1, false});
    const auto X = [&](double s) {
      return series > 1 ? left + s / static_cast<double>(series - 1) * kPanelPlotWidth : (left + right) / 2;
    };
    const auto Y = [&](double v) { return bottom - (v - lo) / (hi - lo) * kPanelPlotHeight; };
    for (int t = 0; t < x_ticks.count; ++t) {
      const double s = x_ticks.first + x_ticks.step * t;
      if (s > static_cast<double>(series - 1) + 1e-9) break;
      ops.push_back(plot_op::Line{{X(s), bottom}, {X(s), bottom + kTick}, kBlack, 1, false});
      ops.push_back(Label(X(s), bottom + kTick + 2, TickText(s, x_ticks), plot_op::Align::kCentre,
                          plot_op::Align::kStart));
    }
    ops.push_back(Label(right, bottom + 22, "Seria", plot_op::Align::kEnd, plot_op::Align::kStart));
    ops.push_back(Label(left - 6, top - 6, "Acc", plot_op::Align::kEnd, plot_op::Align::kEnd));

    for (const BandCurve& c : p.curves) {
      // Each stretch of series with a value: the band, then its middle.
      const size_t n = std::min({c.low.size(), c.middle.size(), c.high.size()});
      size_t s = 0;
      while (s < n) {
        while (s < n && !(std::isfinite(c.low[s]) && std::isfinite(c.middle[s]) && std::isfinite(c.high[s]))) ++s;
        size_t end = s;
        while (end < n && std::isfinite(c.low[end]) && std::isfinite(c.middle[end]) && std::isfinite(c.high[end])) {
          ++end;
        }
        if (end == s) break;
        plot_op::Polygon band{{}, Faint(c.colour)};
        plot_op::Polyline middle{{}, Solid(c.colour), 2};
        for (size_t j = s; j < end; ++j) {
          band.points.push_back({X(static_cast<double>(j)), Y(c.high[j])});
          middle.points.push_back({X(static_cast<double>(j)), Y(c.middle[j])});
        }
        for (size_t j = end; j-- > s;) band.points.push_back({X(static_cast<double>(j)), Y(c.low[j])});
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
  return size;
}

PlotSize PlanBoxPlot(const std::string& title, const std::string& axis, const std::string& note,
                     const std::vector<Box>& boxes, std::vector<PlotOp>& ops) {
  size_t label_lines = 1;
  for (const Box& b : boxes) label_lines = std::max(label_lines, b.label.size());
  const double left = kBoxLeft;
  const double top = kHeader + 20;
  const double right = left + std::max<double>(static_cast<double>(boxes.size()), 1) * kBoxSlot;
  const double bottom = top + kBoxPlotHeight;
  PlotSize size;
  size.width = static_cast<int>(std::max(right + kBoxRight, 480.0));
  size.height = static_cast<int>(bottom + 10 + kLabelLine * static_cast<double>(label_lines) + 10);

  ops.push_back(plot_op::Rect{0, 0, static_cast<double>(size.width), static_cast<double>(size.height), kBackground,
                              kTransparent});
  ops.push_back(Label(10, kTitleY, title, plot_op::Align::kStart, plot_op::Align::kStart, true));
  ops.push_back(Label(10, kLegendY, note, plot_op::Align::kStart, plot_op::Align::kCentre));

  Range values;
  values.Add(0);  // zero, the line of no gain, is always in sight
  for (const Box& b : boxes) {
    for (double v : {b.low_whisker, b.q1, b.median, b.q3, b.high_whisker}) values.Add(v);
    for (double v : b.outliers) values.Add(v);
  }
  const AxisTicks ticks = NiceTicks(values.low, values.high, 6);
  const std::pair<double, double> range = ValueAxis(ticks, left, top, bottom, ops);
  const double lo = range.first, hi = range.second;
  const auto Y = [&](double v) { return bottom - (v - lo) / (hi - lo) * (bottom - top); };
  ops.push_back(plot_op::Line{{left, bottom}, {right, bottom}, kBlack, 1, false});
  ops.push_back(Label(left - 6, top - 8, axis, plot_op::Align::kStart, plot_op::Align::kEnd));
  ops.push_back(plot_op::Line{{left, Y(0)}, {right, Y(0)}, Solid(kChartRed), 1, true});

  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    const double centre = left + (static_cast<double>(i) + 0.5) * kBoxSlot;
    for (size_t line = 0; line < b.label.size(); ++line) {
      ops.push_back(Label(centre, bottom + 6 + kLabelLine * static_cast<double>(line), b.label[line],
                          plot_op::Align::kCentre, plot_op::Align::kStart));
    }
    if (!(std::isfinite(b.q1) && std::isfinite(b.q3) && std::isfinite(b.median) && std::isfinite(b.low_whisker) &&
          std::isfinite(b.high_whisker))) {
      continue;
    }
    const double half = kBoxWidth / 2;
    const PlotColour green = Solid(kChartGreen);
    ops.push_back(plot_op::Line{{centre, Y(b.q3)}, {centre, Y(b.high_whisker)}, green, 1, false});
    ops.push_back(plot_op::Line{{centre, Y(b.q1)}, {centre, Y(b.low_whisker)}, green, 1, false});
    ops.push_back(plot_op::Line{{centre - half / 2, Y(b.high_whisker)}, {centre + half / 2, Y(b.high_whisker)}, green,
                                1, false});
    ops.push_back(plot_op::Line{{centre - half / 2, Y(b.low_whisker)}, {centre + half / 2, Y(b.low_whisker)}, green,
                                1, false});
    ops.push_back(plot_op::Rect{centre - half, Y(b.q3), centre + half, Y(b.q1), Faint(kChartGreen), green});
    ops.push_back(plot_op::Line{{centre - half, Y(b.median)}, {centre + half, Y(b.median)}, kBlack, 2, false});
    for (double v : b.outliers) {
      if (std::isfinite(v)) ops.push_back(plot_op::Circle{{centre, Y(v)}, 3, green});
    }
  }
  return size;
}

}  // namespace tolvanek::paint
