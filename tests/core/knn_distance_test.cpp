// The distance matrix: licz_confuzion and the per-pair distance.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/numbers.hpp"
#include "fake_window.hpp"
#include "knn/distance.hpp"
#include "knn/knn.hpp"
#include "knn_test_util.hpp"

using namespace tolvanek;
using tolvanek::test::FakeWindow;
using tolvanek::test::FillObjects;
using tolvanek::test::Objects;

namespace {

constexpr double kUntouched = -7.0;  // what every matrix cell holds before a call

const std::string kOnePlus2ToMinus63 = "1.000000000000000000108420217248550443400745280086994171142578125";
const std::string k2ToMinus54 = "5.5511151231257827021181583404541015625E-17";

class Confuzion : public ::testing::Test {
 protected:
  Form f;
  FakeWindow w{f};
  Table& R = f.StringGrid1;
  Table& T = f.StringGrid2;

  void SetUp() override {
    f.decimal_separator = '.';
    f.uruchomiony = true;
  }
  // Sizes the matrix for T and R as the search run does, every cell kUntouched.
  void SizeMatrix() {
    f.odleglosci.SetLength(T.RowCount(), R.RowCount());
    Fill(kUntouched);
  }
  void Fill(double v) {
    for (int q = 0; q < f.odleglosci.Rows(); ++q) {
      for (int s = 0; s < f.odleglosci.Cols(); ++s) f.odleglosci.At(q, s) = v;
    }
  }
  // One call under `metric` on a freshly sized matrix; the error text or "".
  std::string Run(int32_t metric, bool size = true) {
    w.metric = metric;
    if (size) SizeMatrix();
    try {
      licz_confuzion(f, R, T, "Seria0 TST");
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  double D(int q, int s) const { return f.odleglosci.At(q, s); }
};

// ---- Values ----------------------------------------------------------------

TEST_F(Confuzion, FiveMetricsOnExactValues) {
  // x = (1, 2, 4); y1 = (3, 2, 0); y2 = x. All terms are exact binary values.
  FillObjects(T, {{"1", "2", "4", "a"}});
  FillObjects(R, {{"3", "2", "0", "a"}, {"1", "2", "4", "b"}});
  struct Case {
    int32_t metric;
    double to_y1;
  };
  const Case cases[] = {
      {kEuklidesa, std::sqrt(20.0)},  // 4 + 0 + 16
      {kCamberra, 1.5},               // |-2/4| + |0/4| + |4/4|
      {kCzebyszewa, 4.0},
      {kManhattan, 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metric);
    EXPECT_EQ(Run(c.metric), "");
    EXPECT_EQ(D(1, 1), c.to_y1);
    EXPECT_EQ(D(1, 2), 0.0);
    EXPECT_EQ(D(0, 0), kUntouched);  // row 0 and cell 0 are never written
    EXPECT_EQ(D(0, 1), kUntouched);
    EXPECT_EQ(D(1, 0), kUntouched);
  }
}

TEST_F(Confuzion, PearsonDistances) {
  FillObjects(T, {{"1", "3", "1", "3", "a"}});
  FillObjects(R, {
                     {"1", "1", "3", "3", "a"},     // product sum exactly 0: 1 - |0| = 1
                     {"2", "6", "2", "6", "a"},     // r = 1
                     {"9", "7", "9", "7", "a"},     // r = -1
                     {"5", "5", "5", "5", "a"},     // all equal: the pair fails
                     {"1", "3", "1", "3.5", "a"},   // r = 1.125 / sqrt(1.296875)
                 });
  EXPECT_EQ(Run(kBwkPearsona), "");
  EXPECT_EQ(D(1, 1), 1.0);
  EXPECT_EQ(D(1, 2), 0.0);
  EXPECT_EQ(D(1, 3), 0.0);
  EXPECT_EQ(D(1, 4), kPearsonFailedDistance);
  EXPECT_NEAR(D(1, 5), 1 - 1.125 / std::sqrt(1.296875), 1e-15);
}

TEST_F(Confuzion, PearsonFailedPairIsUncorrelatedNotNearest) {
  // A test object whose values are all equal used to come out at distance 0
  // from everything, the nearest neighbour of all; it is now 1 from each.
  FillObjects(T, {{"4", "4", "4", "x"}, {"1", "2", "3", "y"}});
  FillObjects(R, {{"1", "2", "3", "y"}, {"7", "7", "7", "x"}});
  EXPECT_EQ(Run(kBwkPearsona), "");
  EXPECT_EQ(D(1, 1), 1.0);
  EXPECT_EQ(D(1, 2), 1.0);
  EXPECT_EQ(D(2, 1), 0.0);
  EXPECT_EQ(D(2, 2), 1.0);  // and the computation went on after the failed pairs
}

TEST_F(Confuzion, ExtendedPrecisionRuns) {
  // 1 + 2^-63 is exact as an extended value but is 1 as a double: a plain
  // double computation gives 0 where the extended one gives 2^-63.
  FillObjects(T, {{kOnePlus2ToMinus63, "a"}});
  FillObjects(R, {{"1", "a"}});
  const double tiny = std::ldexp(1.0, -63);
  for (int32_t metric : {kEuklidesa, kCzebyszewa, kManhattan}) {
    EXPECT_EQ(Run(metric), "");
    EXPECT_EQ(D(1, 1), tiny) << metric;
  }
  EXPECT_EQ(Run(kCamberra), "");
  EXPECT_EQ(D(1, 1), static_cast<double>(std::ldexp(1.0L, -63) / (2 + std::ldexp(1.0L, -63))));
  EXPECT_NE(D(1, 1), 0.0);
}

TEST_F(Confuzion, EachAdditionIsRoundedToDouble) {
  // 1 + 2^-54 rounds back to 1 at every step; summed in extended precision
  // and rounded once, four such terms would give 1 + 2^-52.
  FillObjects(T, {{"1", k2ToMinus54, k2ToMinus54, k2ToMinus54, k2ToMinus54, "a"}});
  FillObjects(R, {{"0", "0", "0", "0", "0", "a"}});
  EXPECT_EQ(Run(kManhattan), "");
  EXPECT_EQ(D(1, 1), 1.0);
}

TEST_F(Confuzion, FewAttributeColumns) {
  // ColCount 2: n = 0. Czebyszewa still reads column 1, here the decisions.
  FillObjects(T, {{"5"}});
  FillObjects(R, {{"2"}, {"9"}});
  for (int32_t metric : {kEuklidesa, kCamberra, kManhattan}) {
    EXPECT_EQ(Run(metric), "");
    EXPECT_EQ(D(1, 1), 0.0);
  }
  EXPECT_EQ(Run(kCzebyszewa), "");
  EXPECT_EQ(D(1, 1), 3.0);
  EXPECT_EQ(D(1, 2), 4.0);
  EXPECT_EQ(Run(kBwkPearsona), msg::kInvalidOperation);  // the means are 0 / 0
  // ColCount 1: column 1 lies outside the test table and reads as empty.
  T.SetColCount(1);
  EXPECT_EQ(Run(kCzebyszewa), "'' is not a valid floating point value");
}

TEST_F(Confuzion, NarrowerTrainingTableReadsEmptyCellsBeyondItsColumns) {
  FillObjects(T, {{"1", "2", "3", "a"}});
  FillObjects(R, {{"1", "2", "b"}});
  EXPECT_EQ(Run(kManhattan), "'b' is not a valid floating point value");  // R's decision as attribute 3
  R.SetColCount(3);  // "b" now lies outside R's columns and is not read
  EXPECT_EQ(Run(kManhattan), "'' is not a valid floating point value");
}

// ---- Errors ----------------------------------------------------------------

struct ErrorCase {
  const char* what;
  int32_t metric;
  Objects test, train;
  std::string message;
  int stored;  // pairs stored before the failing one, in row order
};

TEST_F(Confuzion, ErrorsEndTheCallAtTheirPair) {
  const ErrorCase cases[] = {
      {"Camberra 0/0", kCamberra, {{"1", "0", "a"}}, {{"1", "5", "a"}, {"2", "0", "a"}}, std::string(msg::kInvalidOperation), 1},
      {"Camberra x = -y", kCamberra, {{"3", "a"}}, {{"1", "a"}, {"-3", "a"}, {"2", "a"}}, std::string(msg::kDivisionByZero), 1},
      {"Camberra opposite signs", kCamberra, {{"3", "a"}}, {{"-1", "a"}, {"x", "a"}}, "'x' is not a valid floating point value", 1},
      {"running sum beyond double", kManhattan, {{"1e308", "1e308", "a"}}, {{"0", "0", "a"}}, std::string(msg::kOverflow), 0},
      {"square beyond double", kEuklidesa, {{"1", "a"}}, {{"2", "a"}, {"1e200", "a"}}, std::string(msg::kOverflow), 1},
      {"sum beyond extended", kCamberra, {{"1e4932", "a"}}, {{"1e4931", "a"}, {"1e4932", "a"}}, std::string(msg::kOverflow), 1},
      {"difference beyond double", kCzebyszewa, {{"1e4000", "a"}}, {{"0", "a"}}, std::string(msg::kOverflow), 0},
      {"Pearson mean overflows", kBwkPearsona, {{"1", "2", "a"}}, {{"1", "3", "a"}, {"1.5e308", "1.5e308", "a"}}, std::string(msg::kOverflow), 1},
      {"test cell before training cell", kManhattan, {{"1", "t?", "a"}}, {{"1", "r?", "a"}}, "'t?' is not a valid floating point value", 0},
      {"arithmetic in column 1 before text in column 2", kCamberra, {{"0", "2", "a"}}, {{"0", "r?", "a"}}, std::string(msg::kInvalidOperation), 0},
      {"text in column 1 before arithmetic in column 2", kCamberra, {{"1", "0", "a"}}, {{"r?", "0", "a"}}, "'r?' is not a valid floating point value", 0},
      {"Pearson text before overflow", kBwkPearsona, {{"1", "1e308", "a"}}, {{"r?", "1e308", "a"}}, "'r?' is not a valid floating point value", 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    FillObjects(T, c.test);
    FillObjects(R, c.train);
    w.progress.clear();
    EXPECT_EQ(Run(c.metric), c.message);
    const int per_row = R.RowCount() - 1;
    for (int q = 1; q < T.RowCount(); ++q) {
      for (int s = 1; s < R.RowCount(); ++s) {
        const int index = (q - 1) * per_row + (s - 1);
        if (index < c.stored) {
          EXPECT_NE(D(q, s), kUntouched) << q << "," << s;
        } else {
          EXPECT_EQ(D(q, s), kUntouched) << q << "," << s;
        }
      }
    }
    EXPECT_EQ(w.LastProgress(), 0);  // no test object completed
    EXPECT_EQ(w.LastStatus(), "Seria0 TST");
  }
}

TEST_F(Confuzion, ErrorAfterCompleteObjectsKeepsTheirRows) {
  FillObjects(T, {{"1", "a"}, {"2", "a"}, {"3", "a"}});
  FillObjects(R, {{"1", "a"}, {"2", "a"}, {"3", "a"}});
  T.SetCell(1, 2, "-2");  // object 2 against training object 2: 2/0
  EXPECT_EQ(Run(kCamberra), msg::kDivisionByZero);
  EXPECT_EQ(D(1, 3), 0.5);
  EXPECT_EQ(D(2, 1), 3.0);       // |-3 / -1|
  EXPECT_EQ(D(2, 2), kUntouched);
  EXPECT_EQ(D(3, 1), kUntouched);
  EXPECT_EQ(w.LastProgress(), 1);
}

// ---- The window ------------------------------------------------------------

TEST_F(Confuzion, StatusProgressAndEvents) {
  FillObjects(T, {{"1", "a"}, {"2", "a"}, {"3", "a"}});
  FillObjects(R, {{"1", "a"}});
  EXPECT_EQ(Run(kManhattan), "");
  EXPECT_EQ(w.status, std::vector<std::string>{"Seria0 TST"});
  EXPECT_EQ(w.progress, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(w.events, 4);
}

TEST_F(Confuzion, MetricOutsideTheItemsOnlySetsTheStatus) {
  FillObjects(T, {{"1", "a"}});
  FillObjects(R, {{"1", "a"}});
  for (int32_t metric : {-1, 5}) {
    EXPECT_EQ(Run(metric), "");
    EXPECT_EQ(D(1, 1), kUntouched);
  }
  EXPECT_EQ(w.status.size(), 2u);
  EXPECT_TRUE(w.progress.empty());
  EXPECT_EQ(w.events, 0);
}

TEST_F(Confuzion, EmptyTables) {
  FillObjects(T, {});
  FillObjects(R, {{"1", "a"}});
  EXPECT_EQ(Run(kManhattan), "");
  EXPECT_EQ(w.progress, std::vector<int32_t>{0});
  EXPECT_EQ(w.events, 1);

  // No training objects: nothing is written, the progress still steps, and a
  // cleared flag still ends the call.
  FillObjects(T, {{"x", "a"}, {"x", "a"}, {"x", "a"}});
  FillObjects(R, {});
  w.progress.clear();
  w.on_events = [&](int count) {
    if (count == 3) f.uruchomiony = false;
  };
  w.events = 0;
  EXPECT_EQ(Run(kManhattan), "");
  EXPECT_EQ(w.progress, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(Confuzion, StopAfterAnObjectKeepsLaterRows) {
  FillObjects(T, {{"1", "a"}, {"2", "a"}, {"3", "a"}, {"4", "a"}});
  FillObjects(R, {{"0", "a"}, {"10", "a"}});
  w.on_events = [&](int count) {
    if (count == 3) f.uruchomiony = false;  // after test object 2
  };
  EXPECT_EQ(Run(kManhattan), "");
  EXPECT_EQ(D(1, 1), 1.0);
  EXPECT_EQ(D(2, 2), 8.0);
  EXPECT_EQ(D(3, 1), kUntouched);
  EXPECT_EQ(D(4, 2), kUntouched);
  EXPECT_EQ(w.LastProgress(), 2);
}

TEST_F(Confuzion, MetricChangedDuringABranch) {
  FillObjects(T, {{"1", "5", "a"}, {"2", "2", "a"}});
  FillObjects(R, {{"4", "1", "a"}});
  // To a later metric: its branch runs after the current one and its
  // distances are the ones left.
  w.on_events = [&](int count) {
    if (count == 2) w.metric = kManhattan;
  };
  EXPECT_EQ(Run(kEuklidesa), "");
  EXPECT_EQ(D(1, 1), 7.0);
  EXPECT_EQ(D(2, 1), 3.0);
  EXPECT_EQ(w.progress, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
  // To an earlier metric: it takes effect at the next call.
  w.on_events = [&](int count) {
    if (count == 2) w.metric = kEuklidesa;
  };
  w.events = 0;
  EXPECT_EQ(Run(kManhattan), "");
  EXPECT_EQ(D(1, 1), 7.0);
  EXPECT_EQ(w.metric, kEuklidesa);
  // A stop ends the call: the later metric's branch does not run either.
  w.on_events = [&](int count) {
    if (count == 2) {
      w.metric = kManhattan;
      f.uruchomiony = false;
    }
  };
  w.events = 0;
  w.progress.clear();
  EXPECT_EQ(Run(kEuklidesa), "");
  EXPECT_EQ(D(1, 1), 5.0);
  EXPECT_EQ(D(2, 1), kUntouched);
  EXPECT_EQ(w.progress, (std::vector<int32_t>{0, 1}));
}

// ---- Tables and matrix changed while window events run -----------------------

TEST_F(Confuzion, CellEditedDuringTheCallIsReadAtItsNextUse) {
  FillObjects(T, {{"1", "a"}, {"1", "a"}, {"1", "a"}});
  FillObjects(R, {{"2", "a"}, {"3", "a"}});
  w.on_events = [&](int count) {
    if (count == 2) R.SetCell(1, 2, "5");     // after test object 1
    if (count == 3) T.SetCell(1, 3, "10");    // after test object 2
    if (count == 3) R.SetCell(1, 1, "bad");   // and a bad text, met at object 3
  };
  EXPECT_EQ(Run(kManhattan), "'bad' is not a valid floating point value");
  EXPECT_EQ(D(1, 2), 2.0);
  EXPECT_EQ(D(2, 2), 4.0);
  EXPECT_EQ(D(3, 1), kUntouched);

  R.SetCell(1, 1, "2");
  w.on_events = [&](int count) {
    if (count == 3) T.SetColCount(1);  // n becomes -1: no attribute is read
  };
  w.events = 0;
  EXPECT_EQ(Run(kManhattan), "");
  EXPECT_EQ(D(3, 1), 0.0);
}

TEST_F(Confuzion, TablesGrowingOrMatrixShrinkingNeverLeaveTheMatrix) {
  FillObjects(T, {{"1", "a"}, {"2", "a"}, {"3", "a"}});
  FillObjects(R, {{"0", "a"}, {"0", "a"}});
  // Training objects added during the call: the matrix has no room for
  // them, so the first pair beyond it ends the call, the pairs inside stored.
  w.on_events = [&](int count) {
    if (count == 2) {
      R.SetRowCount(5);
      for (int s = 3; s <= 4; ++s) R.SetCell(1, s, "7");
    }
  };
  EXPECT_EQ(Run(kManhattan), msg::kRangeCheck);
  EXPECT_EQ(D(2, 2), 2.0);
  EXPECT_EQ(f.odleglosci.Cols(), 3);

  // The matrix made smaller (a nested run sized it for other tables).
  FillObjects(R, {{"0", "a"}, {"0", "a"}});
  w.on_events = [&](int count) {
    if (count == 2) f.odleglosci.SetLength(2, 3);
  };
  w.events = 0;
  EXPECT_EQ(Run(kManhattan), msg::kRangeCheck);
  EXPECT_EQ(D(1, 2), 1.0);
}

TEST_F(Confuzion, TestTableShrunkDuringTheCall) {
  // The bound of test objects is read when the branch starts; objects no
  // longer in the table read as empty texts.
  FillObjects(T, {{"1", "a"}, {"2", "a"}, {"3", "a"}});
  FillObjects(R, {{"0", "a"}});
  w.on_events = [&](int count) {
    if (count == 2) T.SetRowCount(2);
  };
  EXPECT_EQ(Run(kManhattan), "'' is not a valid floating point value");
  EXPECT_EQ(D(1, 1), 1.0);
  EXPECT_EQ(D(2, 1), kUntouched);
}

TEST_F(Confuzion, MatrixTooLargeToAllocate) {
  const int32_t big = 2'000'000'000;
  f.odleglosci.SetLength(2, 2);
  f.odleglosci.At(1, 1) = 4.0;
  try {
    f.odleglosci.SetLength(big, big);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Out of memory");
  }
  EXPECT_EQ(f.odleglosci.Rows(), 2);
  EXPECT_EQ(f.odleglosci.At(1, 1), 4.0);
}

TEST_F(Confuzion, NoRoomForTheEvaluationsOwnStorage) {
  // The rows of the matrix, and the objects and lists of an evaluation,
  // beyond the memory an evaluation may have: "Out of memory", nothing
  // written; with room again, the same evaluation as ever.
  FillObjects(T, {{"1", "2", "a"}, {"3", "4", "b"}});
  FillObjects(R, {{"1", "1", "a"}, {"2", "2", "b"}, {"3", "3", "a"}});
  SizeMatrix();
  f.odleglosci.options.memory_limit = 512;
  EXPECT_EQ(Run(kManhattan, false), msg::kOutOfMemory);
  EXPECT_EQ(D(1, 1), kUntouched);
  EXPECT_EQ(w.LastProgress(), 0);
  try {
    f.odleglosci.SetLength(100, 100);
    ADD_FAILURE() << "a matrix beyond the limit was sized";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), msg::kOutOfMemory);
  }
  EXPECT_EQ(f.odleglosci.Rows(), 3);
  f.odleglosci.options.memory_limit = 0;
  EXPECT_EQ(Run(kManhattan, false), "");
  EXPECT_EQ(D(2, 3), 1.0);
}

// ---- The fast path against the definition ------------------------------------
//
// Random tables, with extreme values, zeros, opposite values, equal rows and
// texts that are not numbers, evaluated by licz_confuzion and by a plain
// computation that converts every cell at each use and checks every step.
// Both must leave bit-identical matrices and the same error.

long double RefCell(const Table& t, int c, int r) {
  const bool inside = c < t.ColCount() && r < t.RowCount();
  return TextToFloat(inside ? t.Cell(c, r) : std::string(), '.');
}
long double RefExtended(long double v) {
  if (std::isnan(v)) Raise(msg::kInvalidOperation);
  if (std::isinf(v)) Raise(msg::kOverflow);
  return v;
}
double RefDouble(long double v) { return static_cast<double>(RefExtended(static_cast<double>(v))); }
double RefRoot(long double v) { return v == 0 ? 0.0 : static_cast<double>(std::pow(v, 0.5L)); }

double RefDistance(int32_t metric, const Table& T, int q, const Table& R, int s) {
  const int n = T.ColCount() - 2;
  double acc = 0.0;
  switch (metric) {
    case kEuklidesa:
      for (int c = 1; c <= n; ++c) {
        const long double x = RefCell(T, c, q);
        const long double d = RefExtended(x - RefCell(R, c, s));
        acc = RefDouble(acc + RefExtended(d * d));
      }
      return RefRoot(acc);
    case kCamberra:
      for (int c = 1; c <= n; ++c) {
        const long double x = RefCell(T, c, q);
        const long double y = RefCell(R, c, s);
        const long double num = RefExtended(x - y);
        const long double den = RefExtended(x + y);
        if (den == 0) Raise(num == 0 ? msg::kInvalidOperation : msg::kDivisionByZero);
        acc = RefDouble(acc + std::fabs(RefExtended(num / den)));
      }
      return acc;
    case kCzebyszewa: {
      const long double x1 = RefCell(T, 1, q);
      double m = RefDouble(RefExtended(std::fabs(x1 - RefCell(R, 1, s))));
      for (int c = 1; c <= n; ++c) {
        const long double x = RefCell(T, c, q);
        const double t = RefDouble(RefExtended(std::fabs(x - RefCell(R, c, s))));
        if (t > m) m = t;
      }
      return m;
    }
    case kManhattan:
      for (int c = 1; c <= n; ++c) {
        const long double x = RefCell(T, c, q);
        acc = RefDouble(acc + std::fabs(RefExtended(x - RefCell(R, c, s))));
      }
      return acc;
    default: {
      double mx = 0, my = 0, sx = 0, sy = 0;
      for (int c = 1; c <= n; ++c) {
        mx = RefDouble(mx + RefCell(T, c, q));
        my = RefDouble(my + RefCell(R, c, s));
      }
      if (n == 0) Raise(msg::kInvalidOperation);
      mx = RefDouble(mx / static_cast<long double>(n));
      my = RefDouble(my / static_cast<long double>(n));
      for (int c = 1; c <= n; ++c) {
        const long double dx = RefCell(T, c, q) - mx;
        sx = RefDouble(sx + dx * dx);
        const long double dy = RefCell(R, c, s) - my;
        sy = RefDouble(sy + dy * dy);
      }
      sx = RefRoot(sx / static_cast<long double>(n));
      sy = RefRoot(sy / static_cast<long double>(n));
      bool failed = false;
      for (int c = 1; c <= n; ++c) {
        try {
          const long double x = RefCell(T, c, q);
          if (sx == 0) Raise(x - mx == 0 ? msg::kInvalidOperation : msg::kDivisionByZero);
          const long double a = RefExtended((x - mx) / sx);
          const long double y = RefCell(R, c, s);
          if (sy == 0) Raise(y - my == 0 ? msg::kInvalidOperation : msg::kDivisionByZero);
          const long double b = RefExtended((y - my) / sy);
          acc = RefDouble(acc + RefExtended(a * b));
        } catch (const Error&) {
          failed = true;
        }
      }
      if (failed) return kPearsonFailedDistance;
      const double r = RefDouble(acc / static_cast<long double>(n));
      return RefDouble(1.0L - std::fabs(static_cast<long double>(r)));
    }
  }
}

std::string RandomCell(std::mt19937_64& rng) {
  static const char* const kSpecial[] = {"0",     "1",       "-1",     "2.5",   "-2.5",  "1e308", "-1e308",
                                         "1e200", "-1e200",  "1e-300", "1e4000", "-1e4000", "1.5e308", "0.1",
                                         "-0.1",  "1e-4950", "x",      "", "1e4932", "-1e4932"};
  const auto pick = rng() % 100;
  if (pick < 12) return kSpecial[rng() % (sizeof kSpecial / sizeof *kSpecial)];
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", static_cast<int>(rng() % 5), std::uniform_real_distribution<double>(-50, 50)(rng));
  return text;
}

void RandomTable(std::mt19937_64& rng, Table& t, int objects, int cols) {
  Objects rows;
  for (int r = 0; r < objects; ++r) {
    std::vector<std::string> row;
    const bool constant = rng() % 8 == 0;
    const std::string same = RandomCell(rng);
    for (int c = 1; c < cols - 1; ++c) row.push_back(constant ? same : RandomCell(rng));
    row.push_back(std::to_string(rng() % 3));
    rows.push_back(row);
  }
  FillObjects(t, rows, cols);
}

TEST_F(Confuzion, SameResultsAsTheDefinitionOnRandomTables) {
  std::mt19937_64 rng(20240611);
  int errors = 0, pairs = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int cols = 1 + static_cast<int>(rng() % 10);  // n from -1 to 8
    RandomTable(rng, T, 1 + static_cast<int>(rng() % 4), cols);
    const int train_cols = rng() % 6 == 0 ? std::max(1, cols - 1 - static_cast<int>(rng() % 2)) : cols;
    RandomTable(rng, R, static_cast<int>(rng() % 22), train_cols);
    for (int32_t metric = kEuklidesa; metric <= kBwkPearsona; ++metric) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " metric " << metric);
      // The definition, pair by pair into a copy.
      SizeMatrix();
      std::string expected_error;
      std::vector<double> expected;
      try {
        for (int q = 1; q < T.RowCount(); ++q) {
          for (int s = 1; s < R.RowCount(); ++s) f.odleglosci.At(q, s) = RefDistance(metric, T, q, R, s);
        }
      } catch (const Error& e) {
        expected_error = e.what();
      }
      for (int q = 0; q < T.RowCount(); ++q) {
        for (int s = 0; s < R.RowCount(); ++s) expected.push_back(f.odleglosci.At(q, s));
      }
      EXPECT_EQ(Run(metric), expected_error);
      size_t i = 0;
      for (int q = 0; q < T.RowCount(); ++q) {
        for (int s = 0; s < R.RowCount(); ++s, ++i) {
          ASSERT_EQ(std::bit_cast<uint64_t>(D(q, s)), std::bit_cast<uint64_t>(expected[i]))
              << q << "," << s << ": " << D(q, s) << " vs " << expected[i];
        }
      }
      errors += !expected_error.empty();
      pairs += (T.RowCount() - 1) * (R.RowCount() - 1);
    }
  }
  // The tables must exercise both ways out.
  EXPECT_GT(errors, 200);
  EXPECT_LT(errors, 1300);
  EXPECT_GT(pairs, 10000);
}

// ---- The power 0.5 --------------------------------------------------------------

TEST(PowerHalf, EqualsThePowerRoundedToDouble) {
  std::mt19937_64 rng(7);
  auto check = [](long double v) {
    ASSERT_EQ(std::bit_cast<uint64_t>(PowerHalf(v)), std::bit_cast<uint64_t>(static_cast<double>(std::pow(v, 0.5L))))
        << static_cast<double>(v);
  };
  check(0x1p-1074L);
  check(1.0L);
  check(2.0L);
  check(static_cast<long double>(1.7976931348623157e308));
  for (int i = 0; i < 100000; ++i) {
    // Random doubles over the whole range, and extended values whose roots lie
    // right at a halfway point between two doubles, where the root and the
    // power may round differently.
    const double d = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng), static_cast<int>(rng() % 2000) - 1000);
    check(d);
    const long double halfway = std::nextafter(d, 2 * d) / 2.0L + d / 2.0L;
    check(halfway * halfway);
  }
  EXPECT_EQ(PowerHalf(0.0L), 0.0);
  EXPECT_FALSE(std::signbit(PowerHalf(-0.0L)));
}

}  // namespace
