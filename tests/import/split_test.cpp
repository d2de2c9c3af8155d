// Stratified splits and folds, and the fixed algorithm of the shuffle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "import/split.hpp"

using namespace tolvanek::import;

namespace {

// The draws are pinned: the same seed gives the same tables on every
// platform and with every standard library.
TEST(Shuffler, DrawsAndShufflesArePinned) {
  // The engine's own sequence is fixed by the C++ standard (its 10000th
  // output from the default seed).
  std::mt19937_64 engine;
  engine.discard(9999);
  EXPECT_EQ(engine(), 9981545732273789042ull);

  Shuffler s(42);
  std::vector<uint64_t> draws;
  for (uint64_t m : {10, 10, 3, 1000000007, 2, 1, 0}) draws.push_back(s.Below(m));
  EXPECT_EQ(draws, (std::vector<uint64_t>{6, 4, 1, 608644555, 1, 0, 0}));

  Shuffler t(7);
  std::vector<size_t> items(10);
  std::iota(items.begin(), items.end(), 0);
  t.Shuffle(items);
  EXPECT_EQ(items, (std::vector<size_t>{0, 7, 4, 9, 3, 1, 2, 8, 6, 5}));
}

TEST(Shuffler, DrawsBelowTheBound) {
  Shuffler s(1);
  // A bound just over half the range rejects almost half the outputs.
  const uint64_t big = (uint64_t{1} << 63) + 5;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(s.Below(big), big);
    EXPECT_LT(s.Below(7), 7u);
  }
  std::vector<int> seen(5, 0);
  for (int i = 0; i < 5000; ++i) ++seen[s.Below(5)];
  for (int n : seen) EXPECT_GT(n, 800);
}

TEST(SizesFromShares, LargestRemainders) {
  struct Case {
    size_t n;
    std::vector<long double> shares;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {150, {0.5L, 0.25L, 0.25L}, {75, 38, 37}},
      {3, {0.5L, 0.25L, 0.25L}, {1, 1, 1}},
      {10, {1, 0, 0}, {10, 0, 0}},
      {7, {0.75L, 0.25L}, {5, 2}},  // 5.25 and 1.75: the larger remainder wins
      {0, {0.5L, 0.25L, 0.25L}, {0, 0, 0}},
      {10, {0.1L, 0.2L, 0.7L}, {1, 2, 7}},  // shares not exact in binary
      {1, {1.0L / 3, 1.0L / 3, 1.0L / 3}, {1, 0, 0}},  // a tie goes to the earlier table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SizesFromShares(c.n, c.shares), c.sizes);
  }
}

// Every table gets its total, and every class gives each table the whole
// part of its exact share or one more (one more only where the share is not
// whole): checked on many class sizes, including the awkward ones (many
// classes of one row, shares that are thirds).
void ExpectFairCounts(const std::vector<size_t>& sizes, const std::vector<size_t>& totals) {
  const auto counts = StratifiedCounts(sizes, totals);
  const uint64_t n = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
  ASSERT_EQ(counts.size(), sizes.size());
  std::vector<size_t> got(totals.size(), 0);
  for (size_t c = 0; c < sizes.size(); ++c) {
    size_t row_sum = 0;
    for (size_t i = 0; i < totals.size(); ++i) {
      const uint64_t product = static_cast<uint64_t>(sizes[c]) * totals[i];
      const uint64_t whole = product / n;
      const bool exact = product % n == 0;
      EXPECT_TRUE(counts[c][i] == whole || (!exact && counts[c][i] == whole + 1))
          << "class " << c << " table " << i << ": " << counts[c][i] << " for " << sizes[c] << " * " << totals[i]
          << " / " << n;
      got[i] += counts[c][i];
      row_sum += counts[c][i];
    }
    EXPECT_EQ(row_sum, sizes[c]) << "class " << c;
  }
  EXPECT_EQ(got, totals);
}

TEST(StratifiedCounts, EveryTotalMetAndEveryClassWithinOne) {
  ExpectFairCounts({50, 50, 50}, {75, 38, 37});
  ExpectFairCounts({1, 1, 1, 1, 1, 1, 1}, {3, 2, 2});
  ExpectFairCounts({2, 2, 2, 2, 2}, {4, 3, 3});
  ExpectFairCounts({100}, {50, 25, 25});
  ExpectFairCounts({3, 0, 4}, {0, 7, 0});
  ExpectFairCounts({1, 2}, {1, 1, 1});
  std::mt19937_64 gen(5);
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t classes = 1 + gen() % 12;
    std::vector<size_t> sizes(classes);
    size_t n = 0;
    for (auto& s : sizes) n += s = gen() % (trial % 3 == 0 ? 3 : 40);
    if (n == 0) continue;
    const size_t k = 2 + gen() % 2;
    std::vector<size_t> totals(k, 0);
    for (size_t j = 0; j < n; ++j) ++totals[gen() % k];
    SCOPED_TRACE("trial " + std::to_string(trial));
    ExpectFairCounts(sizes, totals);
    if (HasFailure()) break;
  }
}

// Rows of 3 classes in an order that is not sorted by class.
struct Labelled {
  std::vector<size_t> rows;
  std::vector<uint32_t> class_of;
};
Labelled MakeRows(size_t n) {
  Labelled l;
  for (size_t r = 0; r < n; ++r) {
    l.rows.push_back(r);
    l.class_of.push_back(static_cast<uint32_t>((r * 7 + r / 5) % 3));
  }
  return l;
}

TEST(StratifiedSplit, EveryRowOnceInOrderAndClassesShared) {
  const Labelled l = MakeRows(101);
  Shuffler s(3);
  const auto tables = StratifiedSplit(l.rows, l.class_of, 3, {51, 25, 25}, s);
  std::vector<size_t> all;
  for (size_t t = 0; t < 3; ++t) {
    EXPECT_TRUE(std::is_sorted(tables[t].begin(), tables[t].end()));
    all.insert(all.end(), tables[t].begin(), tables[t].end());
  }
  EXPECT_EQ(tables[0].size(), 51u);
  EXPECT_EQ(tables[1].size(), 25u);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, l.rows);
  // Another seed picks other rows for the same counts.
  Shuffler other(4);
  EXPECT_NE(StratifiedSplit(l.rows, l.class_of, 3, {51, 25, 25}, other), tables);
}

TEST(StratifiedFolds, EveryRowInOneFoldAndFoldsWithinOne) {
  const Labelled l = MakeRows(103);
  std::vector<size_t> per_class(3, 0);
  for (auto c : l.class_of) ++per_class[c];
  for (size_t k : {2u, 5u, 10u, 103u}) {
    SCOPED_TRACE(k);
    Shuffler s(9);
    const auto folds = StratifiedFolds(l.rows, l.class_of, 3, k, s);
    ASSERT_EQ(folds.size(), k);
    std::vector<size_t> all;
    for (const auto& f : folds) {
      EXPECT_TRUE(f.size() == 103 / k || f.size() == 103 / k + 1);
      std::vector<size_t> in(3, 0);
      for (size_t r : f) ++in[l.class_of[r]];
      for (size_t c = 0; c < 3; ++c) EXPECT_LE(std::abs(static_cast<double>(in[c]) - static_cast<double>(per_class[c]) / static_cast<double>(k)), 1.0);
      all.insert(all.end(), f.begin(), f.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, l.rows);
  }
}

}  // namespace
