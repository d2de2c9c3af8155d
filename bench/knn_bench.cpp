// One whole evaluation (licz_confuzion, then licz_global) of a generated TST
// of 1,000 objects against a TRN of 2,000 objects with 64 attributes, under
// each metric, in these ways:
//   EachUse converting every cell's text at each use, pair by pair (the
//           distance loop as the definition reads); run on a TST of
//           kEachUseTests objects only, since it is slow: its rate does not
//           depend on the number of test objects;
//   Ours    licz_confuzion itself, with the tables' converted numbers kept
//           beside their texts (warm: as in a search run, where TST and the
//           unchanged cells of TRN1 keep theirs from trial to trial), and
//           nothing kept from the evaluation before (the matrix's kept lists
//           are forgotten before each);
//   OursCold the same on freshly loaded tables, every cell converted once;
//   Bare    a bare loop over pre-converted long double arrays, one pair at a
//           time, with the same arithmetic: the arithmetic bound;
//   BareBlocked the same with eight training objects at a time, so that
//           their add chains overlap: the bound for a loop written for
//           throughput.
// Each reports pair_columns/s: test objects x training objects x attributes
// per second. The vote (licz_global) is part of every way.
//
//   build/bin/knn_bench --benchmark_min_time=0.1
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_data.hpp"
#include "common/numbers.hpp"
#include "knn/distance.hpp"
#include "knn/knn.hpp"
#include "program/form.hpp"

namespace {

using namespace tolvanek;

// Sizes of the generated tables: kTrain training and kTests test objects, each with kAttributes
// attribute columns. BareBlocked needs kTrain to be a multiple of kK.
constexpr int kTrain = 2000;
constexpr int kTests = 1000;
constexpr int kAttributes = 64;
// 20 test objects give EachUse 20 × 2000 × 64 = 2,560,000 pair columns per iteration, against
// 128,000,000 for the full TST.
constexpr int kEachUseTests = 20;

// Fills t with objects rows of random texts. Row 0 is left to WriteLabels, columns 1 to
// kAttributes hold values printed with four decimals, and column kAttributes + 1 holds a class 0,
// 1 or 2. A fixed seed gives the same table each time, so every way and metric sees identical TRN
// (seed 1) and TST (seed 2).
void Generate(Table& t, int objects, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Values lie in [0.5, 100.5), so every attribute is positive and the Camberra denominator x + y
  // is never zero.
  std::uniform_real_distribution<double> value(0.5, 100.5);
  t.SetColCount(kAttributes + 2);
  t.SetRowCount(objects + 1);
  WriteLabels(t, false);
  char text[32];
  for (int r = 1; r <= objects; ++r) {
    for (int c = 1; c <= kAttributes; ++c) {
      std::snprintf(text, sizeof text, "%.4f", value(rng));
      t.SetCell(c, r, text);
    }
    t.SetCell(kAttributes + 1, r, std::to_string(rng() % 3));
  }
}

// Builds a Form with a quiet window, '.' as separator and the chosen metric, generates both
// tables, and sizes the distance matrix as TST rows by TRN rows, row 0 included. Every benchmark
// below starts from one of these.
struct Setup {
  bench::QuietWindow window;
  Form form;
  Setup(int tests, int32_t metric) {
    form.window = &window;
    form.decimal_separator = '.';
    form.uruchomiony = true;
    window.metric = metric;
    Generate(form.StringGrid1, kTrain, 1);
    Generate(form.StringGrid2, tests, 2);
    form.odleglosci.SetLength(form.StringGrid2.RowCount(), form.StringGrid1.RowCount());
  }
};

// kIsIterationInvariantRate multiplies the per-iteration count by the iterations and divides by
// the time. With kTests = 1000 an iteration counts 1000 × 2000 × 64 = 128,000,000 pair columns.
void Report(benchmark::State& state, int tests) {
  state.counters["pair_columns/s"] = benchmark::Counter(static_cast<double>(tests) * kTrain * kAttributes,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

// ---- EachUse: every cell converted at each use ----------------------------------

long double Cell(const Table& t, int c, int r) { return TextToFloat(t.Cell(c, r), '.'); }

// Distance between test object q of T and training object s of R over attributes 1 to n. Cell, and
// so TextToFloat, is called for every operand at each use, so the Pearson branch converts each
// cell of both objects three times.
double EachUseDistance(int metric, const Table& T, int q, const Table& R, int s, int n) {
  double acc = 0.0;
  switch (metric) {
    case kEuklidesa:
      for (int c = 1; c <= n; ++c) {
        const long double d = Cell(T, c, q) - Cell(R, c, s);
        // The running sum stays a double, rounded after each long double step, the same steps
        // BareDistance takes.
        acc = static_cast<double>(acc + d * d);
      }
      // A zero sum is returned without calling pow; otherwise the root is taken in long double.
      return acc == 0 ? 0.0 : static_cast<double>(std::pow(static_cast<long double>(acc), 0.5L));
    case kCamberra:
      for (int c = 1; c <= n; ++c) {
        const long double x = Cell(T, c, q);
        const long double y = Cell(R, c, s);
        acc = static_cast<double>(acc + std::fabs((x - y) / (x + y)));
      }
      return acc;
    case kCzebyszewa: {
      // The maximum starts from attribute 1's difference, so the loop's first pass, which sees
      // that attribute again, cannot change it.
      double m = static_cast<double>(std::fabs(Cell(T, 1, q) - Cell(R, 1, s)));
      for (int c = 1; c <= n; ++c) {
        const double t = static_cast<double>(std::fabs(Cell(T, c, q) - Cell(R, c, s)));
        if (t > m) m = t;
      }
      return m;
    }
    case kManhattan:
      for (int c = 1; c <= n; ++c) acc = static_cast<double>(acc + std::fabs(Cell(T, c, q) - Cell(R, c, s)));
      return acc;
    // Any metric number other than the four named ones lands here. The distance is 1 − |r|, where
    // r is the mean product of the two objects' values, each standardized by its mean and
    // population spread. For r = 0.8 or r = −0.8 the distance is 0.2.
    default: {
      double mx = 0, my = 0, sx = 0, sy = 0;
      for (int c = 1; c <= n; ++c) {
        mx = static_cast<double>(mx + Cell(T, c, q));
        my = static_cast<double>(my + Cell(R, c, s));
      }
      mx = static_cast<double>(mx / static_cast<long double>(n));
      my = static_cast<double>(my / static_cast<long double>(n));
      for (int c = 1; c <= n; ++c) {
        const long double dx = Cell(T, c, q) - mx;
        sx = static_cast<double>(sx + dx * dx);
        const long double dy = Cell(R, c, s) - my;
        sy = static_cast<double>(sy + dy * dy);
      }
      sx = static_cast<double>(std::pow(sx / static_cast<long double>(n), 0.5L));
      sy = static_cast<double>(std::pow(sy / static_cast<long double>(n), 0.5L));
      // A spread of zero (all attributes of one object equal) would divide by zero below, so the
      // pair gets kPearsonFailedDistance instead.
      if (sx == 0 || sy == 0) return kPearsonFailedDistance;
      for (int c = 1; c <= n; ++c) {
        const long double a = (Cell(T, c, q) - mx) / sx;
        const long double b = (Cell(R, c, s) - my) / sy;
        acc = static_cast<double>(acc + a * b);
      }
      const double r = static_cast<double>(acc / static_cast<long double>(n));
      return static_cast<double>(1.0L - std::fabs(static_cast<long double>(r)));
    }
  }
}

// Fills the matrix pair by pair straight from the texts, then runs the vote on it.
void BM_EachUse(benchmark::State& state) {
  const auto metric = static_cast<int32_t>(state.range(0));
  Setup s(kEachUseTests, metric);
  Form& f = s.form;
  for (auto _ : state) {
    const Table& R = f.StringGrid1;
    const Table& T = f.StringGrid2;
    // Rows 1 to RowCount − 1 are objects. n = ColCount − 2 = 64 leaves out column 0 and the class
    // column.
    for (int q = 1; q < T.RowCount(); ++q) {
      for (int r = 1; r < R.RowCount(); ++r) {
        f.odleglosci.At(q, r) = EachUseDistance(metric, T, q, R, r, T.ColCount() - 2);
      }
    }
    licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1);
  }
  Report(state, kEachUseTests);
}

// ---- Ours ---------------------------------------------------------------------

void BM_Ours(benchmark::State& state) {
  const auto metric = static_cast<int32_t>(state.range(0));
  Setup s(kTests, metric);
  Form& f = s.form;
  for (auto _ : state) {
    // Pausing keeps the write below outside the measured time, while it still happens before each
    // timed evaluation.
    state.PauseTiming();
    f.odleglosci.At(0, 0) = 0;  // a cell written from outside: nothing kept is used
    state.ResumeTiming();
    licz_confuzion(f, f.StringGrid1, f.StringGrid2, "Seria0 TST");
    licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1);
  }
  Report(state, kTests);
}

// Copies both tables before each evaluation with timing paused. The measured evaluation therefore
// pays for converting every cell once, but not for the copying.
void BM_OursCold(benchmark::State& state) {
  const auto metric = static_cast<int32_t>(state.range(0));
  Setup s(kTests, metric);
  Form& f = s.form;
  for (auto _ : state) {
    state.PauseTiming();
    auto R = std::make_unique<Table>();
    auto T = std::make_unique<Table>();
    kopiuj_TRN(f.StringGrid1, *R);  // the same texts, no converted numbers yet
    kopiuj_TRN(f.StringGrid2, *T);
    state.ResumeTiming();
    licz_confuzion(f, *R, *T, "Seria0 TST");
    licz_global(f, *R, *T, 1, 1);
  }
  Report(state, kTests);
}

// ---- Bare: pre-converted arrays, one pair at a time -------------------------------

double BareDistance(int metric, const long double* x, const long double* y, int n) {
  double acc = 0.0;
  switch (metric) {
    case kEuklidesa:
      for (int c = 0; c < n; ++c) {
        const long double d = x[c] - y[c];
        acc = static_cast<double>(acc + d * d);
      }
      // Unlike EachUse, a zero sum also goes through PowerHalf.
      return PowerHalf(acc);
    case kCamberra:
      for (int c = 0; c < n; ++c) acc = static_cast<double>(acc + std::fabs((x[c] - y[c]) / (x[c] + y[c])));
      return acc;
    case kCzebyszewa: {
      double m = static_cast<double>(std::fabs(x[0] - y[0]));
      for (int c = 0; c < n; ++c) {
        const double t = static_cast<double>(std::fabs(x[c] - y[c]));
        if (t > m) m = t;
      }
      return m;
    }
    case kManhattan:
      for (int c = 0; c < n; ++c) acc = static_cast<double>(acc + std::fabs(x[c] - y[c]));
      return acc;
    default: {
      double mx = 0, my = 0, sx = 0, sy = 0;
      for (int c = 0; c < n; ++c) {
        mx = static_cast<double>(mx + x[c]);
        my = static_cast<double>(my + y[c]);
      }
      mx = static_cast<double>(mx / static_cast<long double>(n));
      my = static_cast<double>(my / static_cast<long double>(n));
      for (int c = 0; c < n; ++c) {
        const long double dx = x[c] - mx;
        sx = static_cast<double>(sx + dx * dx);
        const long double dy = y[c] - my;
        sy = static_cast<double>(sy + dy * dy);
      }
      // The spread is the root of the population variance, the sum divided by n rather than n − 1.
      sx = PowerHalf(sx / static_cast<long double>(n));
      sy = PowerHalf(sy / static_cast<long double>(n));
      if (sx == 0 || sy == 0) return kPearsonFailedDistance;
      for (int c = 0; c < n; ++c) {
        const long double a = (x[c] - mx) / sx;
        const long double b = (y[c] - my) / sy;
        acc = static_cast<double>(acc + a * b);
      }
      const double r = static_cast<double>(acc / static_cast<long double>(n));
      return static_cast<double>(1.0L - std::fabs(static_cast<long double>(r)));
    }
  }
}

// Flattens the table's objects row by row into kAttributes numbers each, converting each text
// once. Object r starts at index (r − 1) × 64, so object 3 starts at 128.
std::vector<long double> Converted(const Table& t) {
  std::vector<long double> v;
  for (int r = 1; r < t.RowCount(); ++r) {
    for (int c = 1; c <= kAttributes; ++c) v.push_back(TextToFloat(t.Cell(c, r), '.'));
  }
  return v;
}

void BM_Bare(benchmark::State& state) {
  const auto metric = static_cast<int32_t>(state.range(0));
  Setup s(kTests, metric);
  Form& f = s.form;
  // Conversion happens before the timing loop, so Bare measures only the arithmetic and the vote.
  const std::vector<long double> train = Converted(f.StringGrid1);
  const std::vector<long double> test = Converted(f.StringGrid2);
  for (auto _ : state) {
    for (int q = 1; q <= kTests; ++q) {
      const long double* x = test.data() + static_cast<size_t>(q - 1) * kAttributes;
      // Row(q) points at row q of the matrix. out[r] with r from 1 uses the training object's row
      // number in TRN, as At(q, r) does in EachUse.
      double* out = f.odleglosci.Row(q);
      for (int r = 1; r <= kTrain; ++r) {
        out[r] = BareDistance(metric, x, train.data() + static_cast<size_t>(r - 1) * kAttributes, kAttributes);
      }
    }
    licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1);
  }
  Report(state, kTests);
}

// ---- BareBlocked: pre-converted arrays, eight training objects at a time -----------

constexpr int kK = 8;

// Runs step over every attribute for eight training objects at once, each with its own
// accumulator, so the eight dependent chains interleave; results go to out[0..7]. Every
// accumulator starts at 0, which also suits the Czebyszewa maximum because each absolute
// difference is at least 0.
template <class Step>
void Block(const long double* x, const long double* const* y, double* out, Step step) {
  double a[kK] = {};
  for (int c = 0; c < kAttributes; ++c) {
    const long double xc = x[c];
#pragma GCC unroll 8
    for (int j = 0; j < kK; ++j) a[j] = step(a[j], xc, y[j][c]);
  }
  for (int j = 0; j < kK; ++j) out[j] = a[j];
}

// Same correlation as BareDistance, for eight training objects at once. The test object's mean and
// spread are computed once and shared; the training means, spreads and products are kept in
// eight-wide arrays.
void PearsonBlock(const long double* x, const long double* const* y, double* out) {
  const auto n = static_cast<long double>(kAttributes);
  double mx = 0, sx = 0, my[kK] = {}, sy[kK] = {}, acc[kK] = {};
  for (int c = 0; c < kAttributes; ++c) mx = static_cast<double>(mx + x[c]);
  mx = static_cast<double>(mx / n);
  for (int c = 0; c < kAttributes; ++c) {
    const long double d = x[c] - mx;
    sx = static_cast<double>(sx + d * d);
  }
  sx = PowerHalf(sx / n);
  for (int c = 0; c < kAttributes; ++c) {
    for (int j = 0; j < kK; ++j) my[j] = static_cast<double>(my[j] + y[j][c]);
  }
  for (int j = 0; j < kK; ++j) my[j] = static_cast<double>(my[j] / n);
  for (int c = 0; c < kAttributes; ++c) {
    for (int j = 0; j < kK; ++j) {
      const long double d = y[j][c] - my[j];
      sy[j] = static_cast<double>(sy[j] + d * d);
    }
  }
  for (int j = 0; j < kK; ++j) sy[j] = PowerHalf(sy[j] / n);
  for (int c = 0; c < kAttributes; ++c) {
    const long double a = (x[c] - mx) / sx;
    for (int j = 0; j < kK; ++j) acc[j] = static_cast<double>(acc[j] + a * ((y[j][c] - my[j]) / sy[j]));
  }
  // The failed value is chosen only here, so a zero spread replaces whatever its divisions left in
  // acc[j].
  for (int j = 0; j < kK; ++j) {
    const double r = static_cast<double>(acc[j] / n);
    out[j] = (sx == 0 || sy[j] == 0) ? kPearsonFailedDistance
                                      : static_cast<double>(1.0L - std::fabs(static_cast<long double>(r)));
  }
}

void BM_BareBlocked(benchmark::State& state) {
  const auto metric = static_cast<int32_t>(state.range(0));
  Setup s(kTests, metric);
  Form& f = s.form;
  const std::vector<long double> train = Converted(f.StringGrid1);
  const std::vector<long double> test = Converted(f.StringGrid2);
  for (auto _ : state) {
    for (int q = 1; q <= kTests; ++q) {
      const long double* x = test.data() + static_cast<size_t>(q - 1) * kAttributes;
      double* out = f.odleglosci.Row(q);
      // r steps by 8, so with kTrain = 2000 the last block covers objects 1993 to 2000. A count
      // not divisible by kK would read past the training array.
      for (int r = 1; r <= kTrain; r += kK) {
        const long double* y[kK];
        for (int j = 0; j < kK; ++j) y[j] = train.data() + static_cast<size_t>(r - 1 + j) * kAttributes;
        switch (metric) {
          case kEuklidesa:
            Block(x, y, out + r, [](double a, long double xc, long double yc) {
              const long double d = xc - yc;
              return static_cast<double>(a + d * d);
            });
            // The block left squared sums; the root is taken afterwards for each of the eight.
            for (int j = 0; j < kK; ++j) out[r + j] = PowerHalf(out[r + j]);
            break;
          case kCamberra:
            Block(x, y, out + r, [](double a, long double xc, long double yc) {
              return static_cast<double>(a + std::fabs((xc - yc) / (xc + yc)));
            });
            break;
          case kCzebyszewa:
            Block(x, y, out + r, [](double m, long double xc, long double yc) {
              const double t = static_cast<double>(std::fabs(xc - yc));
              return t > m ? t : m;
            });
            break;
          case kManhattan:
            Block(x, y, out + r, [](double a, long double xc, long double yc) {
              return static_cast<double>(a + std::fabs(xc - yc));
            });
            break;
          default: PearsonBlock(x, y, out + r); break;
        }
      }
    }
    licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1);
  }
  Report(state, kTests);
}

// Registers metric numbers 0 to 4 as the argument, reported in milliseconds, so the five
// registrations below give 25 runs.
void Metrics(benchmark::internal::Benchmark* b) {
  b->ArgName("metric")->Unit(benchmark::kMillisecond);
  for (int m = 0; m <= 4; ++m) b->Arg(m);
}

BENCHMARK(BM_EachUse)->Apply(Metrics);
BENCHMARK(BM_Ours)->Apply(Metrics);
BENCHMARK(BM_OursCold)->Apply(Metrics);
BENCHMARK(BM_Bare)->Apply(Metrics);
BENCHMARK(BM_BareBlocked)->Apply(Metrics);

}  // namespace

BENCHMARK_MAIN();
