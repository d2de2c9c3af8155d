// The genetic operators on TRN1 and the random source they draw from.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "search/search.hpp"
#include "program/form.hpp"
#include "test_util.hpp"

using namespace tolvanek;
using tolvanek::test::RowText;

namespace {

// A TRN1 of `cols` columns and `objects` object rows, labelled, with a
// distinct text in every data cell (some of them awkward: empty, spaced, not
// numbers), and marker texts just outside the table.
void FillTrn1(Form& f, int32_t cols, int32_t objects) {
  Table& t = f.StringGrid5;
  t.SetColCount(cols);
  t.SetRowCount(objects + 1);
  f.macierz_opis(5);
  for (int32_t r = 1; r <= objects; ++r) {
    for (int32_t c = 1; c < cols; ++c) {
      std::string text = std::to_string(c) + "." + std::to_string(r);
      if (c == cols - 1) text = (r % 3 == 0) ? "Iris setosa" : (r % 3 == 1 ? "B" : "");
      if (c == 1 && r == 2) text = "";
      if (c == 1 && r == 3) text = "n/a";
      t.SetCell(c, r, text);
    }
  }
  for (int32_t r = 0; r <= objects + 1; ++r) t.SetCell(cols, r, "outside");
  for (int32_t c = 0; c <= cols; ++c) t.SetCell(c, objects + 1, "outside");
}

std::vector<std::string> Column(const Table& t, int32_t c) {
  std::vector<std::string> v;
  for (int32_t r = 1; r < t.RowCount(); ++r) v.push_back(t.Cell(c, r));
  return v;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Operators, KeepEveryColumnsTextsLabelsCountsAndClassCounts) {
  struct Shape {
    int32_t cols, objects;
  };
  // From the degenerate (one column, no object, one object) to a usual table.
  const Shape shapes[] = {{1, 4}, {2, 5}, {3, 6}, {4, 1}, {5, 0}, {8, 9}, {9, 7}, {21, 30}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE("cols " + std::to_string(s.cols) + ", objects " + std::to_string(s.objects));
    Form f;
    f.random.Seed(1234);
    FillTrn1(f, s.cols, s.objects);
    const Table before = f.StringGrid5;
    for (int round = 0; round < 50; ++round) {
      krzyzowania_start(f, 7);
      mutacje_start(f, 11);
    }
    const Table& t = f.StringGrid5;
    EXPECT_EQ(t.ColCount(), s.cols);
    EXPECT_EQ(t.RowCount(), s.objects + 1);
    EXPECT_EQ(RowText(t, 0, 0, s.cols - 1), RowText(before, 0, 0, s.cols - 1));  // labels
    EXPECT_EQ(Column(t, 0), Column(before, 0));
    for (int32_t c = 1; c < s.cols; ++c) {
      EXPECT_EQ(Sorted(Column(t, c)), Sorted(Column(before, c))) << "column " << c;
    }
    // Nothing outside the table is written, nor any new cell stored.
    for (int32_t r = 0; r <= s.objects + 1; ++r) {
      EXPECT_EQ(t.Cell(s.cols, r), "outside");
      EXPECT_EQ(t.StoredCells(r), before.StoredCells(r)) << "row " << r;
    }
    EXPECT_EQ(RowText(t, s.objects + 1, 0, s.cols), RowText(before, s.objects + 1, 0, s.cols));
  }
}

TEST(Operators, ZeroOrNegativeCountDrawsNothingAndChangesNothing) {
  for (int32_t n : {0, -1, -2147483647 - 1}) {
    Form f;
    f.random.Seed(5);
    FillTrn1(f, 8, 6);
    const uint64_t version = f.StringGrid5.Version();
    krzyzowania_start(f, n);
    mutacje_start(f, n);
    EXPECT_EQ(f.random.draws, 0u) << n;
    EXPECT_EQ(f.StringGrid5.Version(), version) << n;
  }
}

// Two draws per crossover, three per mutation, in the order a, b (, c): a
// model replaying the same seed must predict every exchange.
TEST(Operators, DrawOrderAndTheColumnsEachOperatorExchanges) {
  struct Case {
    int32_t cols;
    int32_t first_crossed;  // first column a crossover exchanges
  };
  const Case cases[] = {{2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 4}, {9, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE("cols " + std::to_string(k.cols));
    Form f;
    FillTrn1(f, k.cols, 5);
    Table model = f.StringGrid5;
    f.random.Seed(99);
    RandomSource replay;
    replay.Seed(99);
    auto swap = [&](int32_t c, int32_t a, int32_t b) {
      std::string x = model.Cell(c, a), y = model.Cell(c, b);
      model.SetCell(c, a, y);
      model.SetCell(c, b, x);
    };
    for (int step = 0; step < 20; ++step) {
      krzyzowania_start(f, 1);
      int32_t a = 1 + replay.Below(5), b = 1 + replay.Below(5);
      for (int32_t c = k.first_crossed; c < k.cols; ++c) swap(c, a, b);
      mutacje_start(f, 1);
      a = 1 + replay.Below(5);
      b = 1 + replay.Below(5);
      const int32_t c = 1 + replay.Below(k.cols - 2);  // no attribute: column 1
      swap(c, a, b);
      for (int32_t r = 1; r <= 5; ++r) {
        ASSERT_EQ(RowText(f.StringGrid5, r, 0, k.cols - 1), RowText(model, r, 0, k.cols - 1))
            << "step " << step << ", row " << r;
      }
    }
    EXPECT_EQ(f.random.draws, 20u * 5u);
  }
}

TEST(Operators, CrossoverOfThreeColumnsSwapsWholeObjectsButNotTheirLabels) {
  Form f;
  FillTrn1(f, 3, 2);
  f.random.Seed(3);
  const std::string row1 = RowText(f.StringGrid5, 1, 1, 2), row2 = RowText(f.StringGrid5, 2, 1, 2);
  int swapped = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string now1 = RowText(f.StringGrid5, 1, 1, 2);
    krzyzowania_start(f, 1);
    if (RowText(f.StringGrid5, 1, 1, 2) != now1) ++swapped;
    const std::string a = RowText(f.StringGrid5, 1, 1, 2), b = RowText(f.StringGrid5, 2, 1, 2);
    EXPECT_TRUE((a == row1 && b == row2) || (a == row2 && b == row1));
    EXPECT_EQ(f.StringGrid5.Cell(0, 1), "y1");
    EXPECT_EQ(f.StringGrid5.Cell(0, 2), "y2");
  }
  EXPECT_GT(swapped, 0);
}

TEST(Operators, MutationNeverTouchesTheDecisionAndChangesOneColumnAtMost) {
  Form f;
  FillTrn1(f, 8, 2);
  f.random.Seed(11);
  const std::string decisions = RowText(f.StringGrid5, 1, 7, 7) + RowText(f.StringGrid5, 2, 7, 7);
  int changed = 0;
  for (int i = 0; i < 60; ++i) {
    const Table before = f.StringGrid5;
    mutacje_start(f, 1);
    int columns = 0;
    for (int32_t c = 1; c <= 7; ++c) {
      if (f.StringGrid5.Cell(c, 1) != before.Cell(c, 1)) {
        ++columns;
        EXPECT_EQ(f.StringGrid5.Cell(c, 1), before.Cell(c, 2));
        EXPECT_EQ(f.StringGrid5.Cell(c, 2), before.Cell(c, 1));
      }
    }
    EXPECT_LE(columns, 1);
    changed += columns;
  }
  EXPECT_GT(changed, 0);
  EXPECT_EQ(RowText(f.StringGrid5, 1, 7, 7) + RowText(f.StringGrid5, 2, 7, 7), decisions);
}

TEST(Operators, SingleColumnTableMutationDoesNothing) {
  Form f;
  FillTrn1(f, 1, 4);
  f.random.Seed(1);
  const uint64_t version = f.StringGrid5.Version();
  mutacje_start(f, 10);
  EXPECT_EQ(f.random.draws, 0u);
  krzyzowania_start(f, 10);  // draws its rows, but has no column to exchange
  EXPECT_EQ(f.random.draws, 20u);
  EXPECT_EQ(f.StringGrid5.Version(), version);
}

TEST(RandomSource, BelowIsUniformOverItsRangeAndZeroForNoRange) {
  RandomSource r;
  r.Seed(2024);
  EXPECT_EQ(r.Below(0), 0);
  EXPECT_EQ(r.Below(-1), 0);
  EXPECT_EQ(r.Below(-2147483647 - 1), 0);
  EXPECT_EQ(r.Below(1), 0);
  std::map<int32_t, int> counts;
  const int n = 60000;
  for (int i = 0; i < n; ++i) ++counts[r.Below(6)];
  ASSERT_EQ(counts.size(), 6u);
  EXPECT_EQ(counts.begin()->first, 0);
  EXPECT_EQ(counts.rbegin()->first, 5);
  for (const auto& [value, count] : counts) EXPECT_NEAR(count, n / 6, n / 60) << value;
}

TEST(RandomSource, StartSeedingUsesTheFixedSeedWhenSet) {
  RandomSource a, b;
  a.fixed_seed = 77;
  EXPECT_EQ(a.SeedForStart(), 77u);
  a.Below(10);
  EXPECT_EQ(a.SeedForStart(), 77u);  // every Start seeds again
  EXPECT_EQ(a.draws, 0u);
  b.Seed(77);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.Below(1000), b.Below(1000));
}

}  // namespace
