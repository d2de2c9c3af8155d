// One trial of the search, and one whole evaluation, on the search's largest
// case: a generated TRN of 10,000 objects and TST of 1,000, 20 attributes,
// three classes, "Manhattan", k = 5, 40 crossovers and 40 mutations.
//
//   FullEvaluation/reuse:r/threads:t  licz_confuzion and licz_global of TRN1
//           against TST, nothing kept from the call before, on t threads (0:
//           one per core); r = 1 through the filter and the nearest lists,
//           r = 0 the plain path (every distance computed and stored).
//   Confuzion/reuse:r/threads:t and Vote/reuse:r/threads:t  the two halves
//           of it.
//   OneTestObject/pairs:p/threads:t  the distances of one test object to p
//           training objects (ComputePairs), on t threads however few the
//           pairs: where threads start to pay for themselves.
//   Trial/reuse:r  one trial as the run makes it: TRN1 restored from
//           StringGrid6, crossovers and mutations, licz_confuzion and
//           licz_global; with r = 1 the nearest lists of the last accepted
//           table are brought up to date from the changed objects, with r = 0
//           every distance is computed. On every core.
//
//   build/bin/trial_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/bench_data.hpp"
#include "common/window.hpp"
#include "knn/distance.hpp"
#include "knn/knn.hpp"
#include "knn/parallel.hpp"
#include "search/search.hpp"
#include "program/form.hpp"

namespace {

using namespace tolvanek;

constexpr int kAttributes = 20;

struct Setup {
  bench::QuietWindow w;
  Form f;
  explicit Setup(bool reuse, int32_t threads) {
    f.window = &w;
    f.decimal_separator = '.';
    f.uruchomiony = true;
    f.odleglosci.options.reuse = reuse;
    f.odleglosci.options.threads = threads;
    std::mt19937 gen(2024);
    bench::Generate(f.StringGrid1, 10000, kAttributes, gen);
    bench::Generate(f.StringGrid2, 1000, kAttributes, gen);
    bench::Generate(f.StringGrid3, 1000, kAttributes, gen);
    for (int n = 1; n <= 3; ++n) f.macierz_opis(n);
    kopiuj_TRN(f.StringGrid1, f.StringGrid5);
    kopiuj_TRN(f.StringGrid1, f.StringGrid6);
    f.random.Seed(5);
    f.odleglosci.SetLength(f.StringGrid2.RowCount(), f.StringGrid5.RowCount());
  }
};

// Nothing kept from the call before: a cell written from outside makes the
// matrix forget it.
void Forget(benchmark::State& state, Form& f) {
  state.PauseTiming();
  f.odleglosci.At(0, 0) = 0;
  state.ResumeTiming();
}

void BM_FullEvaluation(benchmark::State& state) {
  Setup s(state.range(0) != 0, static_cast<int32_t>(state.range(1)));
  Form& f = s.f;
  for (auto _ : state) {
    Forget(state, f);
    licz_confuzion(f, f.StringGrid5, f.StringGrid2, "Seria1 TST 1");
    licz_global(f, f.StringGrid5, f.StringGrid2, 1, 1);
  }
}

void BM_Confuzion(benchmark::State& state) {
  Setup s(state.range(0) != 0, static_cast<int32_t>(state.range(1)));
  Form& f = s.f;
  for (auto _ : state) {
    Forget(state, f);
    licz_confuzion(f, f.StringGrid5, f.StringGrid2, "Seria1 TST 1");
  }
}

void BM_Vote(benchmark::State& state) {
  Setup s(state.range(0) != 0, static_cast<int32_t>(state.range(1)));
  Form& f = s.f;
  licz_confuzion(f, f.StringGrid5, f.StringGrid2, "Seria1 TST 1");
  for (auto _ : state) licz_global(f, f.StringGrid5, f.StringGrid2, 1, 1);
}

void BM_OneTestObject(benchmark::State& state) {
  Setup s(false, 1);
  Form& f = s.f;
  const auto pairs = static_cast<int32_t>(state.range(0));
  EvaluationOptions options;
  options.threads = static_cast<int32_t>(state.range(1));
  options.parallel_work = 0;
  std::vector<ObjectValues> objects;
  objects.reserve(static_cast<size_t>(pairs));
  for (int32_t s = 1; s <= pairs; ++s) objects.push_back(ReadObject(f.StringGrid1, s, kManhattan, kAttributes, '.'));
  std::vector<const ObjectValues*> ys;
  for (const auto& o : objects) ys.push_back(&o);
  const ObjectValues x = ReadObject(f.StringGrid2, 1, kManhattan, kAttributes, '.');
  std::vector<double> out(static_cast<size_t>(pairs));
  for (auto _ : state) {
    std::exception_ptr error;
    benchmark::DoNotOptimize(ComputePairs(options, kManhattan, x, ys.data(), pairs, kAttributes, out.data(), error));
  }
}

void BM_Trial(benchmark::State& state) {
  Setup s(state.range(0) != 0, 0);
  Form& f = s.f;
  // The first trial computes every distance; the ones measured follow it.
  licz_confuzion(f, f.StringGrid5, f.StringGrid2, "Seria1 TST 1");
  int64_t computed = 0;
  for (auto _ : state) {
    kopiuj_TRN(f.StringGrid6, f.StringGrid5);
    krzyzowania_start(f, 40);
    mutacje_start(f, 40);
    licz_confuzion(f, f.StringGrid5, f.StringGrid2, "Seria1 TST 2");
    licz_global(f, f.StringGrid5, f.StringGrid2, 1, 1);
    computed += f.odleglosci.counters.pairs_computed;
  }
  state.counters["pairs_computed"] =
      benchmark::Counter(static_cast<double>(computed), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_FullEvaluation)
    ->ArgNames({"reuse", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Confuzion)->ArgNames({"reuse", "threads"})->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vote)->ArgNames({"reuse", "threads"})->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneTestObject)
    ->ArgNames({"pairs", "threads"})
    ->ArgsProduct({{100, 300, 1000, 3000, 10000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Trial)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
