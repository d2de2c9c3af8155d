// What the chart draws and where, read from the drawing operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "chart_test_util.hpp"
#include "paint/chart_geometry.hpp"

namespace tolvanek::paint {
namespace {

using chart_op::Fill;
using chart_op::Line;
using chart_op::Pixels;
using chart_op::Text;

constexpr ChartColour kB = kChartBlack;

std::vector<ChartOp> Plan(const Table& acc, int w, int h, char sep = '.') {
  std::vector<ChartOp> ops;
  PlanChart(acc, w, h, sep, ops);
  return ops;
}

template <class T>
std::vector<T> OpsOf(const std::vector<ChartOp>& ops) {
  std::vector<T> out;
  for (const auto& op : ops) {
    if (const T* p = std::get_if<T>(&op)) out.push_back(*p);
  }
  return out;
}

// Four series with the lowest value in TST of series 0 and 1, the highest in
// TST valid of the same two, written as "%.12f" with a decimal comma.
Table WorkedExample() {
  return MakeAcc({{"0,200000000000", "0,800000000000"},
                  {"0,200000000000", "0,800000000000"},
                  {"0,500000000000", "0,440000000000"},
                  {"0,800000000000", "0,280000000000"}});
}

TEST(ChartGeometry, WorkedExample600x240FiveRows) {
  // step = 540 div 5 = 108, d = 210 div 7 = 30, span 150, scale 0.6 / 150.
  const std::vector<ChartOp> expected = {
      Fill{0, 0, 600, 240, kChartBackground},
      Line{10, 220, 590, 220, kB, 1},
      Line{40, 230, 40, 10, kB, 1},
      Pixels{148, 222, 148, 218, kB}, Text{145, 225, "0"},
      Pixels{256, 222, 256, 218, kB}, Text{253, 225, "1"},
      Pixels{364, 222, 364, 218, kB}, Text{361, 225, "2"},
      Pixels{472, 222, 472, 218, kB}, Text{469, 225, "3"},
      Text{570, 225, "Seria"},
      Pixels{38, 190, 42, 190, kB}, Text{0, 183, "0,2000"},
      Pixels{38, 160, 42, 160, kB}, Text{0, 153, "0,3200"},
      Pixels{38, 130, 42, 130, kB}, Text{0, 123, "0,4400"},
      Pixels{38, 100, 42, 100, kB}, Text{0, 93, "0,5600"},
      Pixels{38, 70, 42, 70, kB}, Text{0, 63, "0,6800"},
      Pixels{38, 40, 42, 40, kB}, Text{0, 33, "0,8000"},
      Text{10, 3, "Acc"},
      // min at 190, max at 40; 0.5 -> 115, 0.44 -> 130, 0.28 -> 170.
      Line{148, 190, 256, 190, kChartRed, 2}, Line{148, 40, 256, 40, kChartGreen, 2},
      Line{256, 190, 364, 115, kChartRed, 2}, Line{256, 40, 364, 130, kChartGreen, 2},
      Line{364, 115, 472, 40, kChartRed, 2}, Line{364, 130, 472, 170, kChartGreen, 2},
  };
  EXPECT_EQ(Plan(WorkedExample(), 600, 240, ','), expected);
}

TEST(ChartGeometry, SpanNotAMultipleOfSevenPutsMaxAboveTopTick) {
  // H = 245: d stays 30, the ticks move down by 5, the span grows to 155, so
  // max is drawn at 40, five pixels above tick 6 at 45.
  const auto ops = Plan(WorkedExample(), 600, 245, ',');
  std::vector<int64_t> tick_rows;
  for (const auto& p : OpsOf<Pixels>(ops)) {
    if (p.x1 == 38) tick_rows.push_back(p.y1);
  }
  EXPECT_EQ(tick_rows, (std::vector<int64_t>{195, 165, 135, 105, 75, 45}));
  const auto lines = OpsOf<Line>(ops);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], (Line{148, 195, 256, 195, kChartRed, 2}));   // min
  EXPECT_EQ(lines[3], (Line{148, 40, 256, 40, kChartGreen, 2}));   // max
  EXPECT_EQ(OpsOf<Text>(ops).back(), (Text{10, 8, "Acc"}));
}

TEST(ChartGeometry, StartOfRunShowsAxesOneTickAndSeriaOnly) {
  // N = 2, empty cells: step = 540 div 2 = 270.
  const std::vector<ChartOp> expected = {
      Fill{0, 0, 600, 240, kChartBackground},
      Line{10, 220, 590, 220, kB, 1},
      Line{40, 230, 40, 10, kB, 1},
      Pixels{310, 222, 310, 218, kB},
      Text{307, 225, "0"},
      Text{570, 225, "Seria"},
  };
  EXPECT_EQ(Plan(MakeAcc({{"", ""}}), 600, 240), expected);
}

TEST(ChartGeometry, OneSeriesOrEqualValuesGiveLabelsButNoCurve) {
  for (const auto& [tst, valid, low, high] :
       {std::tuple{"0.5", "0.75", "0.5000", "0.7500"}, std::tuple{"0.5", "0.5", "0.5000", "0.5000"}}) {
    const auto ops = Plan(MakeAcc({{tst, valid}}), 600, 240);
    EXPECT_TRUE(OpsOf<Line>(ops).size() == 2u) << tst << " " << valid;  // the axes only
    const auto texts = OpsOf<Text>(ops);
    ASSERT_EQ(texts.size(), 9u);  // "0", "Seria", six labels, "Acc"
    EXPECT_EQ(texts[2].text, low);
    EXPECT_EQ(texts[7].text, high);
    EXPECT_EQ(texts[8], (Text{10, 3, "Acc"}));
  }
}

TEST(ChartGeometry, TextOrderPutsTenBeforeNineAndTheChartRunsUpsideDown) {
  // "10" sorts before "9": min = 10, max = 9, negative label step and scale.
  const auto ops = Plan(MakeAcc({{"10", "9"}, {"9", "10"}}), 600, 240);
  std::vector<std::string> labels;
  for (const auto& t : OpsOf<Text>(ops)) {
    if (t.x == 0) labels.push_back(t.text);
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"10.0000", "9.8000", "9.6000", "9.4000", "9.2000", "9.0000"}));
  // step = 180: series at 220 and 400; 10 at the bottom (190), 9 at the top (40).
  const auto lines = OpsOf<Line>(ops);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], (Line{220, 190, 400, 40, kChartRed, 2}));
  EXPECT_EQ(lines[3], (Line{220, 40, 400, 190, kChartGreen, 2}));
}

TEST(ChartGeometry, QuotientHalvesRoundToEven) {
  // H = 86: d = 8, span 40, min 0 at y 58, max 5: scale 0.125 exactly.
  struct Case {
    const char* value;
    int64_t y;  // 58 - round(value / 0.125)
  };
  for (const Case& c : {Case{"0.0625", 58},    // 0.5 -> 0
                        Case{"0.1875", 56},    // 1.5 -> 2
                        Case{"0.3125", 56},    // 2.5 -> 2, not 3
                        Case{"0.4375", 54},    // 3.5 -> 4
                        Case{"0.33", 55}}) {   // 2.64 -> 3
    const auto lines = OpsOf<Line>(Plan(MakeAcc({{"0", "5"}, {c.value, c.value}}), 600, 86));
    ASSERT_EQ(lines.size(), 4u) << c.value;
    EXPECT_EQ(lines[2].y1, 58) << c.value;
    EXPECT_EQ(lines[2].y2, c.y) << c.value;
  }
}

TEST(ChartGeometry, NarrowChartTruncatesStepTowardZero) {
  // W = 50, N = 3: step = -10 div 3 = -3, so the ticks lie left of the axis.
  const auto ops = Plan(MakeAcc({{"", ""}, {"", ""}}), 50, 240);
  const auto ticks = OpsOf<Pixels>(ops);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].x1, 37);
  EXPECT_EQ(ticks[1].x1, 34);
  EXPECT_EQ(OpsOf<Text>(ops).back(), (Text{21, 225, "Seria"}));
}

// Each error stops the plan where the chart says; the operations before it
// stand.
TEST(ChartGeometry, ErrorsStopThePlanWhereTheyArise) {
  struct Case {
    const char* name;
    Table acc;
    int height;
    std::string message;
    std::string last_text;  // the last text planned before the error
  };
  const Case cases[] = {
      {"max not a number", MakeAcc({{"abc", "0.5"}}), 240, msg::NotAFloat("abc"), "Seria"},
      {"min not a number", MakeAcc({{"0.5", "+"}}), 240, msg::NotAFloat("+"), "Seria"},
      {"max beyond double", MakeAcc({{"1e400", "0.5"}}), 240, std::string(msg::kOverflow), "Seria"},
      {"empty cell of a segment", MakeAcc({{"0.5", "0.6"}, {"0.7", ""}}), 240, msg::NotAFloat(""),
       "Acc"},
      {"inner text not a number", MakeAcc({{"0.5", "0.6"}, {"0.55x", "0.58"}}), 240,
       msg::NotAFloat("0.55x"), "Acc"},
      {"max = min, value = min", MakeAcc({{"0.5", "0.5"}, {"0.5", "0.5"}}), 240,
       std::string(msg::kInvalidOperation), "Acc"},
      // " 0.5" sorts first, "0.5" last: min = max = 0.5, but the first value
      // is 0.7.
      {"max = min, value apart", MakeAcc({{" 0.7", " 0.5"}, {"0.5", "0.5"}}), 240,
       std::string(msg::kDivisionByZero), "Acc"},
      {"H = 30", MakeAcc({{"0.2", "0.8"}}), 30, std::string(msg::kDivisionByZero), "Acc"},
      {"H = 30, max = min", MakeAcc({{"0.5", "0.5"}}), 30, std::string(msg::kInvalidOperation),
       "Acc"},
      // Sorted as text between "1" and "1.000000001": about 1.5e311 pixels
      // away, no position any more.
      {"position beyond reach", MakeAcc({{"1", "1.000000001"}, {"1.0000000001e300", "1"}}), 240,
       std::string(msg::kOverflow), "Acc"},
  };
  for (const Case& c : cases) {
    std::vector<ChartOp> ops;
    try {
      PlanChart(c.acc, 600, c.height, '.', ops);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    ASSERT_FALSE(OpsOf<Text>(ops).empty()) << c.name;
    EXPECT_EQ(OpsOf<Text>(ops).back().text, c.last_text) << c.name;
    EXPECT_EQ(OpsOf<Line>(ops).size(), 2u) << c.name;  // no curve
  }
}

TEST(ChartGeometry, AnErrorInALaterSegmentKeepsTheEarlierOnes) {
  std::vector<ChartOp> ops;
  EXPECT_THROW(PlanChart(MakeAcc({{"0.2", "0.3"}, {"0.5", "0.6"}, {"0.8", ""}}), 600, 240, '.', ops),
               Error);
  const auto lines = OpsOf<Line>(ops);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].colour, kChartRed);
  EXPECT_EQ(lines[3].colour, kChartGreen);
}

}  // namespace
}  // namespace tolvanek::paint
