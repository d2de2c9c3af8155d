// A whole search run on generated tables: TRN of 2,000 or 10,000 objects,
// TST and TST valid of 1,000 each, 20 attributes, three classes, "Manhattan",
// k = 5, the window's default parameters and a fixed seed. Reports trials and
// series per second of wall time, the evaluations of series 0 included.
//
//   objects  the training objects;
//   stop     Edit5: 1, the window's default, ends the run at the first fall
//            of the TST valid accuracy; -1 never (the run goes on until a
//            series uses up its 10 trials);
//   kept     0: every distance of every evaluation computed and stored, on
//            one thread (the plain path); 1: the nearest training objects
//            per test object and class kept from the evaluation before and
//            brought up to date from the changed objects, on every core.
//            Both runs are the same run, trial for trial.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <random>
#include <string>

#include "bench/bench_data.hpp"
#include "common/window.hpp"
#include "search/search.hpp"
#include "program/form.hpp"

namespace {

using namespace tolvanek;

constexpr int kAttributes = 20;

// The k-nn evaluation, counting the trials (TST evaluations of TRN1).
class CountingEvaluation : public Evaluation {
 public:
  int64_t trials = 0;
  void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption) override {
    KnnEvaluation().licz_confuzion(f, R, T, caption);
  }
  void licz_global(Form& f, Table& R, Table& T, int col, int row) override {
    if (col == 1 && row >= 2) ++trials;
    KnnEvaluation().licz_global(f, R, T, col, row);
  }
};

void BM_SearchRun(benchmark::State& state) {
  int64_t trials = 0;
  int64_t series = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Form f;
    bench::QuietWindow w;
    w.edits[5] = std::to_string(state.range(1));
    f.window = &w;
    f.decimal_separator = '.';
    const bool kept = state.range(2) != 0;
    f.odleglosci.options.reuse = kept;
    f.odleglosci.options.threads = kept ? 0 : 1;
    std::mt19937 gen(2024);
    bench::Generate(f.StringGrid1, static_cast<int>(state.range(0)), kAttributes, gen);
    bench::Generate(f.StringGrid2, 1000, kAttributes, gen);
    bench::Generate(f.StringGrid3, 1000, kAttributes, gen);
    for (int n = 1; n <= 3; ++n) f.macierz_opis(n);
    f.random.fixed_seed = 12345;
    CountingEvaluation eval;
    state.ResumeTiming();

    try {
      Button2Click(f, eval);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }

    trials += eval.trials;
    series += f.StringGrid4.RowCount() - 2;  // series 1 on, the last one included
  }
  state.counters["trials"] = benchmark::Counter(static_cast<double>(trials), benchmark::Counter::kAvgIterations);
  state.counters["series"] = benchmark::Counter(static_cast<double>(series), benchmark::Counter::kAvgIterations);
  state.counters["trials_per_s"] = benchmark::Counter(static_cast<double>(trials), benchmark::Counter::kIsRate);
  state.counters["series_per_s"] = benchmark::Counter(static_cast<double>(series), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchRun)
    ->ArgNames({"objects", "stop", "kept"})
    ->ArgsProduct({{2000, 10000}, {1, -1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
