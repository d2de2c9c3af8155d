// A whole experiment: a grid of 100 cells (2 metrics x 2 values of k x 25
// seeds) on generated tables (TRN of `objects` objects, TST and TST valid of
// a third as many each, 10 attributes, three classes), run as
// `tolvanek-batch experiment --jobs N` runs it: each cell a search run in a
// process of its own, N at a time, the evaluation inside a cell on the cores
// the other cells leave. Reports cells per second of wall time, and the CPU
// time a cell's process takes (user and system), which on a machine busy
// with other work tells the work from the waiting.
//
//   jobs     cells at a time (the speed-up of 2 over 1 is the figure asked
//            for on two cores; with 1 the cell's evaluation has both cores)
//   objects  the training objects, which set the work of a cell
//
// Each repetition starts in a fresh folder, so every cell runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_data.hpp"
#include "bench/experiment_round.hpp"
#include "cli/experiment/experiment.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"

namespace {

using namespace tolvanek;
namespace fs = std::filesystem;

constexpr int kAttributes = 10;
constexpr int kCells = 100;

// The data folder and the plan, made once per size.
fs::path MakeExperiment(int objects) {
  std::string tmpl = (fs::temp_directory_path() / "tolvanek-experiment-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  fs::create_directories(dir / "data");
  std::mt19937 gen(2024);
  Form f;
  const struct {
    const char* name;
    int objects;
  } tables[] = {{"TRN.txt", objects}, {"TST.txt", objects / 3}, {"TSTvalid.txt", objects / 3}};
  for (const auto& t : tables) {
    Table table;
    bench::Generate(table, t.objects, kAttributes, gen);
    TableToBuffer(table, f.Memo1);
    f.Memo1.SaveToFile(dir / "data" / t.name);
  }
  WriteFileAtomically(dir / "plan.toml",
                      "data = [\"data\"]\nmetrics = [\"Euklidesa\", \"Manhattan\"]\nk = [1, 5]\nseeds = \"1..25\"\n");
  return dir;
}

void BM_Experiment(benchmark::State& state) {
  // The tables hold '.' as their decimal separator.
  setenv("LC_ALL", "C", 1);
  const fs::path dir = MakeExperiment(static_cast<int>(state.range(1)));
  int round = 0;
  const auto children_cpu = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = children_cpu();
  for (auto _ : state) {
    const fs::path out = bench::RunExperimentRound(dir, ++round, state.range(0));
    if (out.empty()) {
      state.SkipWithError("the experiment failed");
      break;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["cells_per_second"] =
      benchmark::Counter(static_cast<double>(kCells), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cell_cpu_ms"] =
      benchmark::Counter((children_cpu() - cpu_before) * 1000 / static_cast<double>(kCells * state.iterations()));
  state.counters["cores"] = experiment::AvailableCores();
}

BENCHMARK(BM_Experiment)
    ->ArgNames({"jobs", "objects"})
    ->Args({1, 300})
    ->Args({2, 300})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
