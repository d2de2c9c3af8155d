// The report's plots: where their parts go, and that they paint alike on a
// picture at any device pixel ratio and into SVG.
#include <gtest/gtest.h>

#include <QPainter>
#include <QImage>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cli/report/painting/painting.hpp"
#include "paint/plots.hpp"
#include "paint/plots_geometry.hpp"

namespace tolvanek::paint {
namespace {

template <class T>
std::vector<T> OpsOf(const std::vector<PlotOp>& ops) {
  std::vector<T> out;
  for (const PlotOp& op : ops) {
    if (const T* t = std::get_if<T>(&op)) out.push_back(*t);
  }
  return out;
}

const plot_op::Text* TextOf(const std::vector<PlotOp>& ops, const std::string& text) {
  for (const PlotOp& op : ops) {
    if (const auto* t = std::get_if<plot_op::Text>(&op); t != nullptr && t->text == text) return t;
  }
  return nullptr;
}

TEST(Plots, TicksAreRoundAndCoverTheRange) {
  struct Case {
    double low, high;
    int count;
    double first, step;
    int ticks, decimals;
  };
  const Case cases[] = {
      {0.9, 1.0, 5, 0.9, 0.02, 6, 2},
      {-0.03, 0.085, 6, -0.04, 0.02, 8, 2},
      {0, 7, 6, 0, 1, 8, 0},
      {0, 70, 6, 0, 10, 8, 0},
      {0.95, 0.95, 5, 0.9, 0.02, 6, 2},           // widened by 5 % of the value
      {0.5, 0.5000000000001, 5, 0.47, 0.01, 7, 2},
      {0, 0, 6, -0.01, 0.005, 5, 3},              // widened by 0.01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
    const AxisTicks t = NiceTicks(c.low, c.high, c.count);
    EXPECT_NEAR(t.first, c.first, 1e-12);
    EXPECT_NEAR(t.step, c.step, 1e-12);
    EXPECT_EQ(t.count, c.ticks);
    EXPECT_EQ(t.decimals, c.decimals);
    EXPECT_LE(t.first, c.low + 1e-12);
    EXPECT_GE(t.first + t.step * (t.count - 1), c.high - 1e-12);
  }
  const AxisTicks nothing = NiceTicks(std::nan(""), 1, 5);
  EXPECT_EQ(nothing.first, 0);
  EXPECT_GE(nothing.first + nothing.step * (nothing.count - 1), 1);
}

TEST(Plots, ABandPanelPutsTheMedianOnItsScaleAndTheBandAroundIt) {
  BandPanel panel{"Manhattan, k 5", {{"TST valid", kChartGreen, {0.90, 0.92}, {0.90, 0.94}, {0.90, 0.96}}}};
  std::vector<PlotOp> ops;
  const PlotSize size = PlanBandPlot("iris", "note", {panel}, ops);
  EXPECT_EQ(size.width, 480);
  EXPECT_EQ(size.height, 54 + 24 + 180 + 38 + 8);
  // Ticks 0.90 .. 0.96 by 0.02 over the 180 pixels from y 258 up to 78.
  const plot_op::Text* low = TextOf(ops, "0.90");
  const plot_op::Text* high = TextOf(ops, "0.96");
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  EXPECT_DOUBLE_EQ(low->at.y, 258);
  EXPECT_NEAR(high->at.y, 78, 1e-9);
  EXPECT_EQ(TextOf(ops, "0.98"), nullptr);
  const auto lines = OpsOf<plot_op::Polyline>(ops);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(lines[0].points[0].x, 56);        // series 0 on the axis
  EXPECT_DOUBLE_EQ(lines[0].points[1].x, 56 + 300);  // the last series at the right end
  EXPECT_NEAR(lines[0].points[0].y, 258, 1e-9);
  EXPECT_NEAR(lines[0].points[1].y, 138, 1e-9);  // 0.94
  EXPECT_EQ(lines[0].colour, (PlotColour{kChartGreen, 255}));
  const auto bands = OpsOf<plot_op::Polygon>(ops);
  ASSERT_EQ(bands.size(), 1u);
  ASSERT_EQ(bands[0].points.size(), 4u);  // along the high ends, back along the low ones
  EXPECT_NEAR(bands[0].points[1].y, 78, 1e-9);   // 0.96
  EXPECT_NEAR(bands[0].points[2].y, 198, 1e-9);  // 0.92
  EXPECT_LT(bands[0].fill.alpha, 255);
  EXPECT_NE(TextOf(ops, "Seria"), nullptr);
  EXPECT_NE(TextOf(ops, "Acc"), nullptr);
}

TEST(Plots, ABoxPlotMarksZeroAndTheOutliers) {
  Box box;
  box.label = {"Euklidesa", "k 1"};
  box.low_whisker = -0.02, box.q1 = 0, box.median = 0.01, box.q3 = 0.03, box.high_whisker = 0.05;
  box.outliers = {0.2};
  Box empty;
  empty.label = {"Manhattan", "k 1"};
  empty.low_whisker = empty.q1 = empty.median = empty.q3 = empty.high_whisker = std::nan("");
  std::vector<PlotOp> ops;
  PlanBoxPlot("iris", "gain", "note", {box, empty}, ops);
  const auto dashed = OpsOf<plot_op::Line>(ops);
  const auto zero = std::find_if(dashed.begin(), dashed.end(), [](const plot_op::Line& l) { return l.dashed; });
  ASSERT_NE(zero, dashed.end());
  const auto circles = OpsOf<plot_op::Circle>(ops);
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_LT(circles[0].centre.y, zero->from.y);  // 0.2 above zero
  const auto boxes = OpsOf<plot_op::Rect>(ops);
  ASSERT_EQ(boxes.size(), 2u);  // the background and the one box with values
  EXPECT_DOUBLE_EQ(boxes[1].bottom, zero->from.y);  // q1 = 0
  EXPECT_DOUBLE_EQ((boxes[1].left + boxes[1].right) / 2, 64 + 48);
  EXPECT_NE(TextOf(ops, "Manhattan"), nullptr);  // a configuration without runs keeps its place
}

// The same plot on a picture at twice the pixels and in SVG: one painter for
// both surfaces, the colours the chart's.
TEST(Plots, TheSamePaintingOnAPictureAndInSvg) {
  report::EnsureGuiApplication();
  BandPanel panel{"Euklidesa, k 1", {{"TST", kChartRed, {0.9, 0.95}, {0.92, 0.97}, {0.94, 0.99}}}};
  std::vector<PlotOp> ops;
  const PlotSize size = PlanBandPlot("iris", "", {panel}, ops);
  QImage picture(size.width * 2, size.height * 2, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(2);
  picture.fill(Qt::white);
  PaintPlot(ops, picture);
  EXPECT_EQ(picture.pixelColor(4, 4), QColor(220, 240, 255));  // the chart's background
  // Half way between series 0 and 1 the median is 0.945, on an axis from
  // 0.90 to 1.00: y 177, in device pixels 354.
  const double y = 354;
  EXPECT_EQ(picture.pixelColor((56 + 150) * 2, static_cast<int>(y)), QColor(255, 0, 0));

  const QByteArray svg = QByteArray::fromStdString(report::PlotSvg(ops, size, "iris"));
  QSvgRenderer renderer(svg);
  ASSERT_TRUE(renderer.isValid());
  QImage rendered(size.width * 2, size.height * 2, QImage::Format_ARGB32_Premultiplied);
  rendered.fill(Qt::white);
  QPainter p(&rendered);
  renderer.render(&p);
  p.end();
  EXPECT_EQ(rendered.pixelColor((56 + 150) * 2, static_cast<int>(y)), QColor(255, 0, 0));
  EXPECT_TRUE(svg.contains("Euklidesa, k 1"));
  EXPECT_TRUE(svg.contains("<title>iris</title>"));
}

}  // namespace
}  // namespace tolvanek::paint
