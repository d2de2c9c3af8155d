// The chart as painted: pixels of the picture rysuj_wykres draws.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "chart_test_util.hpp"
#include "common/error.hpp"
#include "paint/chart.hpp"

namespace tolvanek::paint {
namespace {

Table WorkedExample() {
  return MakeAcc({{"0.200000000000", "0.800000000000"},
                  {"0.200000000000", "0.800000000000"},
                  {"0.500000000000", "0.440000000000"},
                  {"0.800000000000", "0.280000000000"}});
}

QImage Draw(const Table& acc, int w, int h) {
  QImage picture;
  rysuj_wykres(acc, picture, w, h, '.');
  return picture;
}

// A point a share t of the way along a segment.
QPoint Along(QPoint from, QPoint to, double t) {
  return QPoint(static_cast<int>(from.x() + t * (to.x() - from.x()) + 0.5),
                static_cast<int>(from.y() + t * (to.y() - from.y()) + 0.5));
}

TEST(ChartPixels, WorkedExample600x240) {
  const QImage img = Draw(WorkedExample(), 600, 240);
  ASSERT_EQ(img.size(), QSize(600, 240));

  // Axes.
  EXPECT_TRUE(Is(img, 300, 220, kBlack));
  EXPECT_TRUE(Is(img, 300, 219, kBg));
  EXPECT_TRUE(Is(img, 300, 221, kBg));
  EXPECT_TRUE(Is(img, 40, 120, kBlack));
  EXPECT_TRUE(Is(img, 39, 120, kBg));
  EXPECT_TRUE(Is(img, 41, 120, kBg));

  // Series ticks: five pixels from 218 to 222.
  for (int x : {148, 256, 364, 472}) {
    for (int y = 218; y <= 222; ++y) EXPECT_TRUE(Is(img, x, y, kBlack)) << x << "," << y;
    EXPECT_TRUE(Is(img, x, 217, kBg)) << x;
    EXPECT_TRUE(Is(img, x, 223, kBg)) << x;
    EXPECT_TRUE(Is(img, x - 1, 218, kBg)) << x;
    EXPECT_TRUE(Is(img, x + 1, 222, kBg)) << x;
  }
  // Value ticks from x = 38 to 42 (the labels end left of them).
  for (int y : {190, 160, 130, 100, 70, 40}) {
    EXPECT_TRUE(Is(img, 41, y, kBlack)) << y;
    EXPECT_TRUE(Is(img, 42, y, kBlack)) << y;
    EXPECT_TRUE(Is(img, 43, y, kBg)) << y;
    EXPECT_TRUE(Is(img, 42, y - 1, kBg)) << y;
    EXPECT_TRUE(Is(img, 42, y + 1, kBg)) << y;
  }
  // Texts: the series numbers, "Seria", the labels, "Acc".
  EXPECT_TRUE(InkIn(img, 145, 225, 8, 13));
  EXPECT_TRUE(InkIn(img, 570, 225, 30, 13));
  EXPECT_TRUE(InkIn(img, 0, 183, 38, 13));
  EXPECT_TRUE(InkIn(img, 10, 3, 25, 13));

  // min (series 0 and 1 of TST) lies on row 190 and max (the same of TST
  // valid) on row 40: the width-2 pen covers the row and the one above.
  EXPECT_EQ(RowsOf(img, 200, kRed), (std::set<int>{189, 190}));
  EXPECT_EQ(RowsOf(img, 200, kGreen), (std::set<int>{39, 40}));

  // The sloped segments in their colours.
  const QPoint red[] = {{256, 190}, {364, 115}, {472, 40}};
  const QPoint green[] = {{256, 40}, {364, 130}, {472, 170}};
  for (int s = 0; s < 2; ++s) {
    for (double t : {0.2, 0.5, 0.8}) {
      if (s == 0 && t > 0.7) continue;  // the two cross near the end
      const QPoint r = Along(red[s], red[s + 1], t);
      const QPoint g = Along(green[s], green[s + 1], t);
      EXPECT_TRUE(Near(img, r.x(), r.y(), kRed)) << s << " " << t;
      EXPECT_TRUE(Near(img, g.x(), g.y(), kGreen)) << s << " " << t;
    }
  }
  // Background away from everything.
  for (QPoint p : {QPoint(300, 205), QPoint(550, 120), QPoint(100, 100), QPoint(590, 5)}) {
    EXPECT_TRUE(Is(img, p.x(), p.y(), kBg)) << p.x() << "," << p.y();
  }
}

TEST(ChartPixels, HeightNotSevenStepsAboveThirtyLeavesMaxAboveTick6) {
  const QImage img = Draw(WorkedExample(), 600, 245);
  EXPECT_TRUE(Is(img, 42, 45, kBlack));  // tick 6
  EXPECT_TRUE(Is(img, 42, 40, kBg));
  EXPECT_EQ(RowsOf(img, 200, kGreen), (std::set<int>{39, 40}));  // max
  EXPECT_EQ(RowsOf(img, 200, kRed), (std::set<int>{194, 195}));  // min on tick 1
  EXPECT_TRUE(Is(img, 42, 195, kBlack));
}

TEST(ChartPixels, StartOfRunHasNothingButAxesOneTickAndSeria) {
  const QImage img = Draw(MakeAcc({{"", ""}}), 600, 240);
  // Above the series ticks: only the vertical axis.
  for (int y = 0; y < 218; ++y) {
    for (int x = 0; x < 600; ++x) {
      if (x == 40) continue;
      ASSERT_TRUE(Is(img, x, y, kBg)) << x << "," << y;
    }
  }
  for (int y = 218; y <= 222; ++y) EXPECT_TRUE(Is(img, 310, y, kBlack)) << y;
  EXPECT_TRUE(InkIn(img, 307, 225, 8, 13));  // "0"
  EXPECT_TRUE(InkIn(img, 570, 225, 30, 13)); // "Seria"
  // Below: the horizontal axis, the tick, the two texts and nothing else.
  for (int y = 218; y < 240; ++y) {
    for (int x = 0; x < 600; ++x) {
      const bool known = x == 40 || y == 220 || x == 310 || (x >= 307 && y >= 225 && x < 320) ||
                         (x >= 570 && y >= 225);
      if (!known) {
        ASSERT_TRUE(Is(img, x, y, kBg)) << x << "," << y;
      }
    }
  }
}

TEST(ChartPixels, TstValidIsDrawnOverTst) {
  const QImage img = Draw(MakeAcc({{"0.2", "0.2"}, {"0.8", "0.8"}}), 600, 240);
  EXPECT_EQ(CountOf(img, kRed), 0);
  EXPECT_TRUE(Near(img, 310, 115, kGreen));  // half way from (220, 190) to (400, 40)
}

TEST(ChartPixels, QuotientOfTwoAndAHalfIsDrawnTwoPixelsAboveMin) {
  // H = 86: min 0 on row 58, scale 0.125; 0.3125 gives 2.5, rounded to 2.
  const QImage img = Draw(MakeAcc({{"0.3125", "5"}, {"0.3125", "0"}}), 600, 86);
  EXPECT_TRUE(Is(img, 42, 58, kBlack));  // tick 1, the row of min
  EXPECT_EQ(RowsOf(img, 250, kRed), (std::set<int>{55, 56}));
}

TEST(ChartPixels, TenAndNineDrawUpsideDownWithoutError) {
  QImage img;
  ASSERT_NO_THROW(rysuj_wykres(MakeAcc({{"10", "9"}, {"9", "10"}}), img, 600, 240, '.'));
  // TST from 10 at the bottom to 9 at the top, TST valid the other way.
  EXPECT_TRUE(Near(img, 240, 173, kRed));
  EXPECT_TRUE(Near(img, 380, 57, kRed));
  EXPECT_TRUE(Near(img, 240, 57, kGreen));
  EXPECT_TRUE(Near(img, 380, 173, kGreen));
}

TEST(ChartPixels, TextsCoverWhatLiesUnderThemWithTheBackground) {
  // W = 60: step 0, so "Seria" stands at (30, 225) across the vertical axis,
  // which shows above the text but not under its top rows.
  const QImage img = Draw(MakeAcc({{"", ""}}), 60, 240);
  EXPECT_TRUE(Is(img, 40, 223, kBlack));
  EXPECT_TRUE(Is(img, 40, 225, kBg));
  EXPECT_TRUE(Is(img, 40, 226, kBg));
}

TEST(ChartPixels, AValueFarOffTheChartLeavesThePicture) {
  // "10000000000000000" sorts between "1" and "2": it lies some 1.5e18
  // pixels above the top; the segment leaves the picture straight up.
  const QImage img = Draw(MakeAcc({{"1", "2"}, {"10000000000000000", "2"}}), 600, 240);
  for (int y : {185, 120, 20, 0}) EXPECT_TRUE(Near(img, 220, y, kRed)) << y;
  EXPECT_TRUE(Is(img, 230, 120, kBg));
}

// Each failing call leaves the picture as drawn up to the error: the earlier,
// complete chart is gone, the axes stand, the value ticks only when the error
// came after them, no curve.
TEST(ChartPixels, AnErrorKeepsWhatWasDrawnBeforeIt) {
  struct Case {
    const char* name;
    Table acc;
    int height;
    std::string message;
    bool value_ticks;
  };
  const Case cases[] = {
      {"max not a number", MakeAcc({{"abc", "0.5"}}), 240, msg::NotAFloat("abc"), false},
      {"empty cell of a segment", MakeAcc({{"0.5", "0.6"}, {"", "0.7"}}), 240, msg::NotAFloat(""),
       true},
      {"max = min", MakeAcc({{"0.5", "0.5"}, {"0.5", "0.5"}}), 240,
       std::string(msg::kInvalidOperation), true},
      {"H = 30", MakeAcc({{"0.2", "0.8"}, {"0.4", "0.6"}}), 30, std::string(msg::kDivisionByZero),
       true},
  };
  for (const Case& c : cases) {
    QImage picture;
    rysuj_wykres(WorkedExample(), picture, 600, 240, '.');
    ASSERT_GT(CountOf(picture, kRed), 0);
    try {
      rysuj_wykres(c.acc, picture, 600, c.height, '.');
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    ASSERT_EQ(picture.size(), QSize(600, c.height)) << c.name;
    EXPECT_TRUE(Is(picture, 300, c.height - 20, kBlack)) << c.name;
    const int d = (c.height - 30) / 7;
    EXPECT_EQ(Is(picture, 42, c.height - d - 20, kBlack), c.value_ticks) << c.name;
    EXPECT_EQ(CountOf(picture, kRed), 0) << c.name;
    EXPECT_EQ(CountOf(picture, kGreen), 0) << c.name;
  }
}

TEST(ChartPixels, SegmentsBeforeAFailingOneStay) {
  QImage picture;
  EXPECT_THROW(rysuj_wykres(MakeAcc({{"0.2", "0.3"}, {"0.5", "0.6"}, {"0.8", ""}}), picture, 600, 240,
                            '.'),
               Error);
  // step 135: the first segment runs from 175 to 310, the failing one beyond.
  EXPECT_TRUE(Near(picture, 240, 154, kRed));
  EXPECT_GT(CountOf(picture, kGreen), 0);
  for (int x = 320; x < 600; ++x) {
    EXPECT_TRUE(RowsOf(picture, x, kRed).empty() && RowsOf(picture, x, kGreen).empty()) << x;
  }
}

// No size breaks the chart: a width or height of 0 or less gives the null
// picture, any other the exact size; the only errors are the data's.
TEST(ChartPixels, AtARatioOfTwoTheSameChartHasTwiceThePixelsAndSharperTexts) {
  const QImage one = Draw(WorkedExample(), 600, 240);
  QImage two;
  rysuj_wykres(WorkedExample(), two, 600, 240, '.', 2.0);
  ASSERT_EQ(two.size(), QSize(1200, 480));
  EXPECT_EQ(two.devicePixelRatio(), 2.0);
  EXPECT_EQ(two.deviceIndependentSize(), QSizeF(600, 240));

  // Every place of the chart is where it is at a ratio of 1, in logical
  // pixels: a series tick's five pixels are ten device rows two wide.
  for (int x : {148, 256, 364, 472}) {
    for (int y = 2 * 218; y <= 2 * 222 + 1; ++y) {
      EXPECT_TRUE(Is(two, 2 * x, y, kBlack) && Is(two, 2 * x + 1, y, kBlack)) << x << "," << y;
    }
    EXPECT_TRUE(Is(two, 2 * x, 2 * 217 + 1, kBg)) << x;
    EXPECT_TRUE(Is(two, 2 * x, 2 * 223, kBg)) << x;
  }
  EXPECT_TRUE(Is(two, 2 * 300, 2 * 220, kBlack));  // the axes
  EXPECT_TRUE(Is(two, 2 * 40, 2 * 120, kBlack));
  // Wherever the picture at a ratio of 1 is plain background, so is the
  // larger one; and its curves are where those of the small one are.
  for (int y = 0; y < 240; y += 3) {
    for (int x = 0; x < 600; x += 3) {
      const QColor small = one.pixel(x, y);
      if (small == kBg && Is(one, x + 1, y, kBg) && Is(one, x, y + 1, kBg) && Is(one, x - 1, y, kBg) &&
          Is(one, x, y - 1, kBg)) {
        EXPECT_TRUE(Is(two, 2 * x, 2 * y, kBg)) << x << "," << y;
      }
      if (small == kRed) {
        EXPECT_TRUE(Near(two, 2 * x, 2 * y, kRed) || Near(two, 2 * x, 2 * y, kGreen)) << x << "," << y;
      }
    }
  }
  // The texts are drawn at the full resolution, not made of doubled pixels:
  // "Seria" at (570, 225) has ink that a 2 x 2 block does not repeat.
  bool finer = false;
  for (int y = 2 * 225; y < 2 * 240 && !finer; y += 2) {
    for (int x = 2 * 570; x < 1200 && !finer; x += 2) {
      const QRgb p = two.pixel(x, y);
      finer = p != two.pixel(x + 1, y) || p != two.pixel(x, y + 1) || p != two.pixel(x + 1, y + 1);
    }
  }
  EXPECT_TRUE(finer);
  EXPECT_TRUE(InkIn(two, 2 * 570, 2 * 225, 2 * 30, 2 * 14));
}

TEST(ChartPixels, AnySizeIsDrawnOrLeftEmptyWithoutCrashing) {
  const Table tables[] = {MakeAcc({}), MakeAcc({{"", ""}}), WorkedExample()};
  for (const Table& acc : tables) {
    for (int w : {-5, 0, 1, 2, 39, 41, 50, 61}) {
      for (int h : {-5, 0, 1, 10, 29, 30, 31, 37, 60}) {
        QImage picture = Draw(WorkedExample(), 100, 100);
        try {
          rysuj_wykres(acc, picture, w, h, '.');
        } catch (const Error& e) {
          EXPECT_TRUE(h == 30 && acc.RowCount() == 5) << w << "x" << h << ": " << e.what();
        }
        if (w <= 0 || h <= 0) {
          EXPECT_TRUE(picture.isNull()) << w << "x" << h;
        } else {
          EXPECT_EQ(picture.size(), QSize(w, h));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvanek::paint
