// The filter of the evaluation: the SIMD kernel on every instruction set this
// machine runs, the error bounds, and the check mode, which computes every
// pair both ways, on generated tables with decimals, negatives, huge and
// tiny values, ties and constant columns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "knn/bounds.hpp"
#include "knn/check.hpp"
#include "knn/distance.hpp"
#include "knn/kernel.hpp"
#include "knn_test_util.hpp"

using namespace tolvanek;
using tolvanek::test::FillObjects;
using tolvanek::test::Objects;

namespace {

// Runs `body` once on every instruction set the kernel can use here, the
// portable one included; the name goes to the test's trace.
template <class Body>
void OnEveryTarget(const Body& body) {
  const std::vector<std::string> targets = KernelTargets();
  ASSERT_FALSE(targets.empty());
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    UseKernelTarget(target);
    ASSERT_EQ(KernelTarget(), target);
    body();
  }
  UseKernelTarget("");
}

// ---- The kernel ---------------------------------------------------------------------

double Reference(int32_t metric, const double* x, const double* y, int64_t stride, int32_t j, int32_t n) {
  double a = 0;
  for (int32_t c = 0; c < n; ++c) {
    const double d = x[c] - y[c * stride + j];
    switch (metric) {
      case kManhattan: a += std::fabs(d); break;
      case kCzebyszewa: a = std::max(a, std::fabs(d)); break;
      case kCamberra: a += std::fabs(d / (x[c] + y[c * stride + j])); break;
      default: a += d * d; break;
    }
  }
  return a;
}

TEST(FilterKernel, QuickValuesAndSelectionOnEveryTarget) {
  // A run of training objects whose length is no multiple of any vector,
  // one to four test objects, and limits that select some pairs, none, all.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-50, 50);
  const int32_t n = 7;
  const int32_t count = 45;
  const int64_t stride = 48;
  std::vector<double> y(static_cast<size_t>(stride * n));
  for (auto& v : y) v = value(rng);
  std::vector<double> x(kKernelTests * n);
  for (auto& v : x) v = value(rng);
  OnEveryTarget([&] {
    for (int32_t metric : {kManhattan, kEuklidesa, kCzebyszewa, kCamberra}) {
      for (int32_t tests = 1; tests <= kKernelTests; ++tests) {
        SCOPED_TRACE(::testing::Message() << "metric " << metric << ", " << tests << " tests");
        std::vector<int32_t> index[kKernelTests];
        std::vector<double> quick[kKernelTests];
        double limit[kKernelTests];
        for (int t = 0; t < kKernelTests; ++t) {
          index[t].assign(count, -1);
          quick[t].assign(count, 0);
        }
        // Limits: the reference value of pair 20 (ties select it), none, all.
        const double limits[] = {Reference(metric, x.data(), y.data(), stride, 20, n), -1.0,
                                 std::numeric_limits<double>::infinity()};
        for (double l : limits) {
          QuickBlock b;
          b.metric = metric;
          b.n = n;
          b.x = x.data();
          b.tests = tests;
          b.y = y.data();
          b.y_stride = stride;
          b.count = count;
          for (int t = 0; t < kKernelTests; ++t) {
            limit[t] = l;
            b.index[t] = index[t].data();
            b.value[t] = quick[t].data();
          }
          b.limit = limit;
          QuickSelect(b);
          for (int t = 0; t < tests; ++t) {
            const double* xt = x.data() + t * n;
            int32_t expected = 0;
            for (int32_t j = 0; j < count; ++j) {
              const double want = Reference(metric, xt, y.data(), stride, j, n);
              // The order of the additions is the columns', as here; only the
              // squares may be fused into the sum on some targets.
              const double got_bound = metric == kEuklidesa ? 1e-13 * want : 0.0;
              if (expected < b.selected[t] && index[t][static_cast<size_t>(expected)] == j) {
                EXPECT_NEAR(quick[t][static_cast<size_t>(expected)], want, got_bound) << j;
                ++expected;
              } else if (metric != kEuklidesa) {
                EXPECT_GT(want, l) << j;  // not selected: above the limit
              }
            }
            EXPECT_EQ(expected, b.selected[t]);
            if (std::isinf(l)) {
              EXPECT_EQ(b.selected[t], count);
            }
            if (l < 0) {
              EXPECT_EQ(b.selected[t], 0);
            }
          }
        }
      }
    }
  });
}

// ---- The bounds -----------------------------------------------------------------------

TEST(FilterBounds, OrderedIncreasingAndExactWhereTheGridSaysSo) {
  for (int32_t metric : {kManhattan, kEuklidesa, kCzebyszewa, kCamberra}) {
    for (int32_t n : {1, 9, 64, 1000}) {
      const ErrorBounds b(metric, n, false);
      double previous = -1;
      for (double a : {0.0, 1e-80, 0.5, 1.0, 3.0, 1e10, 1e80}) {
        const double leftover = metric == kCamberra ? 0.0 : 1e-17 * a;
        EXPECT_LE(b.Lower(a, leftover), b.Upper(a, leftover));
        EXPECT_GT(b.Upper(a, leftover), previous);
        previous = b.Upper(a, leftover);
        // A pair at quick value a may lie at Upper(a): kept up to there.
        EXPECT_GE(b.KeepUpTo(b.Upper(a, leftover), leftover), a);
      }
    }
  }
  EXPECT_TRUE(ErrorBounds(kManhattan, 9, true).Identity());
  EXPECT_FALSE(ErrorBounds(kEuklidesa, 9, true).Identity());
  EXPECT_TRUE(ErrorBounds(kEuklidesa, 9, true).DistanceOfQuick());

  // Integers up to a few thousand: exact; a value with a finer fraction
  // widens the grid; beyond 2^53 units, not exact.
  ValueGrid g;
  g.doubles = true;
  for (double v : {0.0, 3.0, -1200.0, 7.0}) JoinGrid(g, v);
  EXPECT_EQ(g.exponent, 0);
  EXPECT_TRUE(Exactness(kEuklidesa, 9, g));
  JoinGrid(g, 0.25);
  EXPECT_EQ(g.exponent, -2);
  EXPECT_TRUE(Exactness(kManhattan, 9, g));
  JoinGrid(g, 0x1p40);
  EXPECT_TRUE(Exactness(kCzebyszewa, 9, g));
  EXPECT_FALSE(Exactness(kEuklidesa, 9, g));
  EXPECT_FALSE(Exactness(kManhattan, 1 << 12, g));
  EXPECT_FALSE(Exactness(kCamberra, 9, g));

  // The finest power of two of a single value, across the whole range.
  const std::pair<double, int32_t> finest[] = {
      {1.0, 0},         {-3.0, 0},          {6.0, 1},
      {0.1, -55},       {0x1p-1022, -1022}, {0x1p-1074, -1074},
      {3 * 0x1p-1074, -1074}, {0x1.8p-1040, -1041}, {0x1.fffffffffffffp1023, 971}};
  for (const auto& [v, exponent] : finest) {
    ValueGrid one;
    JoinGrid(one, v);
    EXPECT_EQ(one.exponent, exponent) << v;
    EXPECT_EQ(one.largest, std::fabs(v)) << v;
  }
}

// ---- The check mode ----------------------------------------------------------------------

struct Kind {
  const char* name;
  std::string (*cell)(std::mt19937_64& rng, int column);
};

std::string Text(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

const Kind kKinds[] = {
    {"three decimals",
     [](std::mt19937_64& rng, int) { return Text("%.3f", std::normal_distribution<double>(10, 8)(rng)); }},
    {"small integers with ties",
     [](std::mt19937_64& rng, int) { return std::to_string(1 + static_cast<int>(rng() % 7)); }},
    {"constant columns and negatives",
     [](std::mt19937_64& rng, int c) {
       return c % 3 == 0 ? std::string("-2.5") : Text("%.2f", std::uniform_real_distribution<double>(-9, 9)(rng));
     }},
    {"huge and tiny within the filter's range",
     [](std::mt19937_64& rng, int c) {
       const double m = std::uniform_real_distribution<double>(1, 10)(rng);
       return Text(c % 2 == 0 ? "%.6e" : "-%.6e", m * std::pow(10.0, static_cast<double>(rng() % 161) - 80));
     }},
    {"values beyond the filter's range",
     [](std::mt19937_64& rng, int) {
       static const char* const kOdd[] = {"1e95", "-1e93", "1e-95", "0", "2.5", "-7"};
       return std::string(kOdd[rng() % 6]);
     }},
    {"halves and quarters",
     [](std::mt19937_64& rng, int) { return Text("%.2f", static_cast<double>(rng() % 400) / 4.0 - 50); }},
    {"extended values, no doubles",
     [](std::mt19937_64& rng, int) {
       return std::to_string(rng() % 1000) + ".1234567890123456789" + std::to_string(rng() % 10);
     }},
};

// A table of `objects` objects and `attributes` values of one kind, a tenth
// of them copies of others (ties), in classes "a".."c" ("A" is "a" for the
// vote, and its training objects are not members of "a").
void Generated(Table& t, std::mt19937_64& rng, const Kind& kind, int objects, int attributes) {
  Objects rows;
  for (int r = 0; r < objects; ++r) {
    if (!rows.empty() && rng() % 10 == 0) {
      rows.push_back(rows[rng() % rows.size()]);
      continue;
    }
    std::vector<std::string> row;
    for (int c = 0; c < attributes; ++c) row.push_back(kind.cell(rng, c));
    static const char* const kClasses[] = {"a", "b", "c", "b", "A"};
    row.push_back(kClasses[rng() % 5]);
    rows.push_back(row);
  }
  FillObjects(t, rows);
}

TEST(FilterCheck, EveryPairBothWaysOnEveryTarget) {
  std::mt19937_64 rng(424242);
  OnEveryTarget([&] {
    for (const Kind& kind : kKinds) {
      for (int32_t metric = kEuklidesa; metric <= kBwkPearsona; ++metric) {
        for (int32_t k : {1, 3, 5}) {
          SCOPED_TRACE(::testing::Message() << kind.name << ", metric " << metric << ", k " << k);
          Table R, T;
          const int attributes = 1 + static_cast<int>(rng() % 9);
          Generated(R, rng, kind, 60 + static_cast<int>(rng() % 80), attributes);
          Generated(T, rng, kind, 25, attributes);
          const CheckReport report = CheckEvaluation(R, T, metric, k, '.');
          EXPECT_TRUE(report.Passed()) << report.first;
          EXPECT_GT(report.lists, 0);
          if (metric != kBwkPearsona && std::string(kind.name) != "values beyond the filter's range" &&
              (metric != kCamberra || std::string(kind.name) == "small integers with ties")) {
            EXPECT_GT(report.pairs, 0);  // the filter took these pairs
          }
        }
      }
    }
  });
}

TEST(FilterCheck, ClassesLargerThanTheRoomAndLongRunsOfMembers) {
  // Classes of thousands of members: the scan runs over several chunks and
  // the lists cut classes at their room.
  std::mt19937_64 rng(7);
  for (const Kind& kind : {kKinds[0], kKinds[1], kKinds[6]}) {
    for (int32_t metric : {kManhattan, kEuklidesa, kCzebyszewa}) {
      SCOPED_TRACE(::testing::Message() << kind.name << ", metric " << metric);
      Table R, T;
      Generated(R, rng, kind, 3000, 4);
      Generated(T, rng, kind, 12, 4);
      const CheckReport report = CheckEvaluation(R, T, metric, 5, '.');
      EXPECT_TRUE(report.Passed()) << report.first;
      EXPECT_GT(report.pairs, 12 * 3000 / 2);  // most training objects belong to a class of the vote
    }
  }
}

}  // namespace
