// The experiment's protocol at the size of a study: the five methods
// (search, none, random, enn, cnn) x 10 folds x 10 seeds on a generated set
// of 5,000 objects (10 attributes, three classes), each fold's tenth held
// out as TSTholdout and the rest split into TRN, TST and TST valid (half, a
// quarter, a quarter), run as `tolvanek-batch experiment --jobs N` runs it.
// Reports cells per second of wall time and each method's share of it.
//
//   jobs     cells at a time (1, or 2 on two cores)
//
// TOLVANEK_PROTOCOL_FOLDS and TOLVANEK_PROTOCOL_SEEDS make the grid smaller
// for a quick run (default 10 and 10); TOLVANEK_PROTOCOL_OBJECTS the set.
// Each repetition starts in a fresh folder, so every cell runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "bench/bench_data.hpp"
#include "bench/experiment_round.hpp"
#include "cli/experiment/experiment.hpp"
#include "cli/experiment/results.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"

namespace {

using namespace tolvanek;
namespace fs = std::filesystem;

constexpr int kAttributes = 10;

int Setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The folds and the plan, made once.
fs::path MakeStudy(int objects, int folds, int seeds) {
  std::string tmpl = (fs::temp_directory_path() / "tolvanek-protocol-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  std::mt19937 gen(2025);
  Table all;
  bench::Generate(all, objects, kAttributes, gen);
  Form f;
  for (int fold = 1; fold <= folds; ++fold) {
    const fs::path folder = dir / "data" / ("fold" + std::to_string(fold));
    fs::create_directories(folder);
    Table tables[4];  // TRN, TST, TST valid, holdout
    for (Table& t : tables) t.SetColCount(kAttributes + 2);
    int rest = 0;
    for (int r = 1; r <= objects; ++r) {
      Table* to = nullptr;
      if ((r - 1) % 10 == fold - 1) {
        to = &tables[3];
      } else {
        const int place = rest++ % 4;
        to = &tables[place < 2 ? 0 : place - 1];
      }
      const int32_t row = to->RowCount();
      to->SetRowCount(row + 1);
      for (int c = 1; c <= kAttributes + 1; ++c) to->SetCell(c, row, all.CellView(c, r));
    }
    const char* names[4] = {"TRN.txt", "TST.txt", "TSTvalid.txt", "TSTholdout.txt"};
    for (int i = 0; i < 4; ++i) {
      TableToBuffer(tables[i], f.Memo1);
      f.Memo1.SaveToFile(folder / names[i]);
    }
  }
  WriteFileAtomically(dir / "plan.toml", "data = [\"data/fold*\"]\nmetrics = [\"Manhattan\"]\nk = [5]\nseeds = \"1.." +
                                             std::to_string(seeds) +
                                             "\"\nmethods = [\"search\", \"none\", \"random\", \"enn\", \"cnn\"]\n");
  return dir;
}

void BM_Protocol(benchmark::State& state) {
  setenv("LC_ALL", "C", 1);
  const int objects = Setting("TOLVANEK_PROTOCOL_OBJECTS", 5000);
  const int folds = Setting("TOLVANEK_PROTOCOL_FOLDS", 10);
  const int seeds = Setting("TOLVANEK_PROTOCOL_SEEDS", 10);
  const fs::path dir = MakeStudy(objects, std::min(folds, 10), seeds);
  const int cells = 5 * std::min(folds, 10) * seeds;
  int round = 0;
  std::map<std::string, double> seconds;
  for (auto _ : state) {
    const fs::path out = bench::RunExperimentRound(dir, ++round, state.range(0));
    if (out.empty()) {
      state.SkipWithError("the experiment failed");
      break;
    }
    for (const auto& row : experiment::ReadResults(out / "results.tsv")) seconds[row.key.method] += row.seconds;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["cells"] = cells;
  state.counters["cells_per_second"] =
      benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate);
  // The mean time of one cell of each method, in its own process.
  for (const auto& [method, s] : seconds) {
    state.counters[method + "_cell_s"] = s / (static_cast<double>(cells) / 5 * static_cast<double>(state.iterations()));
  }
}

BENCHMARK(BM_Protocol)->ArgNames({"jobs"})->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
