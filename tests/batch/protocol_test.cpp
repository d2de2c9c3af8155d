// The experiment's protocol: a held-out table nothing in a run reads, the
// best series, the baselines in the same grid, and results that say where
// every figure came from. Every figure is measured again here by
// `tolvanek-batch evaluate` on the table the cell saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch_process.hpp"
#include "cli/experiment/cell.hpp"
#include "cli/experiment/plan.hpp"
#include "cli/experiment/results.hpp"
#include "common/sha256.hpp"
#include "core/test_util.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::experiment {
namespace {

namespace fs = std::filesystem;
using test::Finished;
using test::RunBatch;
using test::Slurp;
using test::TempDir;
using test::WriteBytes;

const std::string kIris = std::string(TOLVANEK_EXAMPLES_DIR) + "/iris";

// data/iris: the example's three tables and, as the held-out table, the
// first 30 objects of its TST moved out of TST.
void WriteIrisWithHoldout(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(kIris + "/TRN.txt", folder / "TRN.txt", fs::copy_options::overwrite_existing);
  fs::copy_file(kIris + "/TSTvalid.txt", folder / "TSTvalid.txt", fs::copy_options::overwrite_existing);
  const std::vector<std::string> lines = CutLines(Slurp(kIris + "/TST.txt"));
  std::string tst, hold;
  for (size_t i = 0; i < lines.size(); ++i) (i % 3 == 0 ? hold : tst) += lines[i] + "\r\n";
  WriteBytes(folder / "TST.txt", tst);
  WriteBytes(folder / "TSTholdout.txt", hold);
}

// The numbers `evaluate` prints: TST, TST valid and holdout accuracy.
std::vector<std::string> Evaluate(const TempDir& tmp, const fs::path& data, const Cell& cell, const fs::path& trn) {
  const Finished e = RunBatch({"evaluate", data.string(), "--trn", trn.string(), "--metric", std::to_string(cell.metric),
                               "-k", std::to_string(cell.k)},
                              tmp.path());
  EXPECT_EQ(e.status, 0) << e.err;
  std::vector<std::string> out;
  const std::vector<std::string> lines = CutLines(e.out);
  for (auto t : CutTokens(lines.at(0))) out.emplace_back(t);
  return out;
}

TEST(Protocol, EveryMethodsFiguresAreThoseOfItsSavedTableAndSearchCellsAreTheSearchCommands) {
  TempDir tmp;
  WriteIrisWithHoldout(tmp / "data/iris");
  WriteBytes(tmp / "plan.toml",
             "data = [\"data/iris\"]\nmetrics = [\"Euklidesa\", 3]\nk = [1, 3]\nseeds = [4, 5]\ntrials = [4]\n"
             "methods = [\"search\", \"none\", \"random\", \"enn\", \"cnn\"]\n");
  const Finished run = RunBatch({"experiment", "plan.toml", "--out", "out", "--jobs", "2", "--quiet"}, tmp.path(), {},
                                tmp.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const Plan plan = ReadPlan(tmp / "plan.toml");
  const std::vector<ResultRow> rows = ReadResults(tmp / "out/results.tsv");
  ASSERT_EQ(rows.size(), plan.CellCount());
  ASSERT_EQ(rows.size(), 40u);

  std::string hashed;
  for (const char* name : {"TRN.txt", "TST.txt", "TSTvalid.txt", "TSTholdout.txt"}) {
    const std::string bytes = Slurp(tmp / "data/iris" / name);
    hashed += std::string(name) + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  }
  const std::string sha = Sha256Hex(hashed);

  std::map<std::vector<int64_t>, int32_t> search_series;  // metric, k, seed
  for (const ResultRow& row : rows) {
    if (row.key.method == "search") search_series[{row.key.metric, row.key.k, int64_t(row.key.seed)}] = row.series;
  }
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(FormatRow(row));
    EXPECT_TRUE(row.error.empty());
    EXPECT_EQ(row.data_sha256, sha);
    const Cell cell = plan.CellAt(*CellIndex(plan, row.key));
    const fs::path folder = CellFolder(tmp / "out", plan, cell);
    EXPECT_EQ(fs::path(row.run_dir), folder.lexically_relative(tmp / "out"));
    const fs::path data = tmp / "data/iris";
    EXPECT_EQ(Evaluate(tmp, data, cell, data / "TRN.txt"), (std::vector<std::string>{row.tst0, row.valid0, row.hold0}));
    EXPECT_EQ(Evaluate(tmp, data, cell, folder / "TRN1.txt"), (std::vector<std::string>{row.tst, row.valid, row.hold}));
    const std::string trn1 = Slurp(folder / "TRN1.txt");
    const auto objects = static_cast<int64_t>(CutLines(trn1).size());
    if (row.key.method == "search") {
      // The best series: the highest TST valid accuracy of the complete Acc
      // rows, the earliest among equals.
      int32_t best = -1;
      std::string best_valid;
      const std::vector<std::string> acc = CutLines(Slurp(folder / "Acc.txt"));
      for (size_t r = 0; r < acc.size(); ++r) {
        const std::vector<std::string_view> values = CutTokens(acc[r]);
        if (values.size() == 2 && (best < 0 || std::stod(std::string(values[1])) > std::stod(best_valid))) {
          best = static_cast<int32_t>(r);
          best_valid = std::string(values[1]);
        }
      }
      EXPECT_EQ(row.best_series, std::to_string(best));
      EXPECT_EQ(row.best_valid, best_valid);
      EXPECT_EQ(Evaluate(tmp, data, cell, folder / "TRN1best.txt")[1], row.best_valid);
      EXPECT_EQ(Evaluate(tmp, data, cell, folder / "TRN1best.txt")[2], row.best_hold);
      const Finished search = RunBatch(
          {"search", data.string(), "--metric", std::to_string(cell.metric), "-k", std::to_string(cell.k), "--trials",
           "4", "--seed", std::to_string(cell.seed), "--acc", (tmp / "Acc.txt").string(), "--trn1",
           (tmp / "TRN1.txt").string(), "--best-trn1", (tmp / "best.txt").string()},
          tmp.path());
      ASSERT_EQ(search.status, 0) << search.err;
      EXPECT_EQ(Slurp(folder / "Acc.txt"), Slurp(tmp / "Acc.txt"));
      EXPECT_EQ(trn1, Slurp(tmp / "TRN1.txt"));
      EXPECT_EQ(Slurp(folder / "TRN1best.txt"), Slurp(tmp / "best.txt"));
      // The summary names the same holdout figures.
      EXPECT_NE(search.err.find("holdout accuracy: series 0 " + row.hold0 + ", final TRN1 (series " +
                                std::to_string(row.series) + ") " + row.hold + ", best TRN1 (series " + row.best_series +
                                ") " + row.best_hold),
                std::string::npos)
          << search.err;
    } else {
      EXPECT_TRUE(row.best_series.empty() && row.best_valid.empty() && row.best_hold.empty());
      EXPECT_TRUE(row.end.empty());
    }
    if (row.key.method == "none") {
      EXPECT_EQ(trn1, Slurp(data / "TRN.txt"));
    }
    if (row.key.method == "none" || row.key.method == "random" || row.key.method == "search") {
      EXPECT_EQ(objects, static_cast<int64_t>(CutLines(Slurp(data / "TRN.txt")).size()));
      EXPECT_TRUE(row.kept_objects.empty());
      EXPECT_FALSE(row.changed_cells.empty());
    }
    if (row.key.method == "random") {
      EXPECT_EQ(row.series, (search_series[{row.key.metric, row.key.k, int64_t(row.key.seed)}]));
      EXPECT_EQ(row.changed_cells != "0", row.series > 0);
    }
    if (row.key.method == "enn" || row.key.method == "cnn") {
      EXPECT_EQ(row.kept_objects, std::to_string(objects));
      EXPECT_TRUE(row.changed_cells.empty());
    }
  }

  // Started again: nothing to run, nothing changed.
  const std::string before = Slurp(tmp / "out/results.tsv");
  const Finished again = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("40 done before, 0 to run"), std::string::npos) << again.err;
  EXPECT_EQ(Slurp(tmp / "out/results.tsv"), before);

  // The data changed: refused, naming the folder.
  WriteBytes(tmp / "data/iris/TSTholdout.txt", Slurp(tmp / "data/iris/TSTholdout.txt") + "5.0 3.0 1.5 0.2 Iris-setosa\r\n");
  const Finished changed = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("the data in the folder 'data/iris' changed"), std::string::npos) << changed.err;
  EXPECT_EQ(Slurp(tmp / "out/results.tsv"), before);
}

TEST(Protocol, BadPlansAreRefusedWithTheirPlaceAndNothingIsWritten) {
  TempDir tmp;
  WriteIrisWithHoldout(tmp / "data/iris");
  struct Case {
    std::string keys;
    std::string message;
  };
  const Case cases[] = {
      {"k = [1, 0]\n", "plan.toml:2: k: 0 is below 1"},
      {"trials = [4, -1]\nstop = [1,\n  -2]\n", "plan.toml:4: stop: -2 together with trials -1 makes a run that may never end"},
      {"methods = [\"search\", \"knn\"]\n", "plan.toml:2: methods: unknown method 'knn'"},
      {"methods = [\"enn\", \"enn\"]\n", "plan.toml:2: methods: 'enn' is listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    WriteBytes(tmp / "plan.toml", "data = [\"data/iris\"]\n" + c.keys + "seeds = [1]\n");
    const Finished f = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    EXPECT_FALSE(fs::exists(tmp / "out"));
  }
  // A data folder whose TRN cannot be read is named, and nothing runs.
  fs::create_directories(tmp / "data/broken");
  for (const char* name : {"TRN.txt", "TST.txt", "TSTvalid.txt"}) fs::create_directory(tmp / "data/broken" / name);
  WriteBytes(tmp / "plan.toml", "data = [\"data/broken\"]\nseeds = [1]\n");
  const Finished f = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.err.find("data/broken"), std::string::npos) << f.err;
  EXPECT_FALSE(fs::exists(tmp / "out/results.tsv"));
}

TEST(Protocol, AFailingCellKeepsItsErrorAndIsNotRunAgain) {
  TempDir tmp;
  // Camberra on a column of zeros: 0/0 in every pair.
  fs::create_directories(tmp / "data/zero");
  for (const char* name : {"TRN.txt", "TST.txt", "TSTvalid.txt"}) {
    WriteBytes(tmp / "data/zero" / name, "0 1 a\r\n0 2 b\r\n0 3 a\r\n0 4 b\r\n");
  }
  WriteBytes(tmp / "plan.toml", "data = [\"data/zero\"]\nmetrics = [1, 3]\nk = 1\nseeds = [1]\nmethods = [\"search\", \"enn\"]\n");
  const Finished f = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
  EXPECT_EQ(f.status, 1) << f.err;
  const std::vector<ResultRow> rows = ReadResults(tmp / "out/results.tsv");
  ASSERT_EQ(rows.size(), 4u);
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(FormatRow(row));
    if (row.key.metric == 1 || row.key.method == "enn") {
      // Camberra's 0/0; every object's vote against the others is wrong,
      // so Wilson's editing keeps none.
      EXPECT_EQ(row.error, row.key.metric == 1 ? "Invalid floating point operation" : "enn: no training object is left");
      EXPECT_TRUE(row.tst0.empty() && row.valid.empty() && row.hold.empty() && row.unclassified_tst.empty());
      EXPECT_FALSE(row.data_sha256.empty());
    } else {
      EXPECT_TRUE(row.error.empty());
    }
  }
  const Finished again = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("4 done before, 0 to run"), std::string::npos) << again.err;

  // A cell past the time limit is ended and recorded so.
  WriteIrisWithHoldout(tmp / "data/iris");
  WriteBytes(tmp / "slow.toml", "data = [\"data/iris\"]\nk = 1\ntrials = 1000000\nstop = -1\nseeds = [1]\n");
  const Finished slow =
      RunBatch({"experiment", "slow.toml", "--out", "slow", "--cell-time-limit", "1"}, tmp.path(), {}, tmp.path());
  EXPECT_EQ(slow.status, 1);
  const std::vector<ResultRow> timed = ReadResults(tmp / "slow/results.tsv");
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].error, "ran longer than the cell time limit of 1 s");
}

TEST(Protocol, OlderResultsAreReadAndAGridMayGrow) {
  TempDir tmp;
  WriteIrisWithHoldout(tmp / "data/iris");
  WriteBytes(tmp / "plan.toml", "data = [\"data/iris\"]\nseeds = [1]\n");
  ASSERT_EQ(RunBatch({"experiment", "plan.toml", "--out", "out", "--quiet"}, tmp.path(), {}, tmp.path()).status, 0);
  // The same line in the former columns: read as a search cell, not run again.
  const std::vector<std::string> lines = CutLines(Slurp(tmp / "out/results.tsv"));
  ASSERT_EQ(lines.size(), 2u);
  std::string former = std::string(kFormerResultsHeader) + "\n";
  former += lines[1].substr(0, lines[1].find("\tsearch\t")) + "\n";
  WriteBytes(tmp / "out/results.tsv", former);
  ASSERT_EQ(ReadResults(tmp / "out/results.tsv").at(0).key.method, "search");

  // More seeds and another method: the finished cell is kept.
  WriteBytes(tmp / "plan.toml", "data = [\"data/iris\"]\nseeds = [1, 2]\nmethods = [\"none\", \"search\"]\n");
  const Finished grown = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
  ASSERT_EQ(grown.status, 0) << grown.err;
  EXPECT_NE(grown.err.find("4 cells, 1 done before, 3 to run"), std::string::npos) << grown.err;
  const std::vector<ResultRow> rows = ReadResults(tmp / "out/results.tsv");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].data_sha256.empty());  // the former line, as it was
  EXPECT_EQ(ReadPlan(tmp / "out/plan.toml", PlanSource::kStored).methods, (std::vector<std::string>{"search", "none"}));
  // A grid that leaves out a finished value is refused as before.
  WriteBytes(tmp / "plan.toml", "data = [\"data/iris\"]\nseeds = [2]\n");
  const Finished smaller = RunBatch({"experiment", "plan.toml", "--out", "out"}, tmp.path(), {}, tmp.path());
  EXPECT_EQ(smaller.status, 1);
  EXPECT_NE(smaller.err.find("seeds: was [1, 2], now [2]"), std::string::npos) << smaller.err;

  // Under a Polish locale the example's points are read as points.
  WriteBytes(tmp / "pl.toml", "data = [\"data/iris\"]\nseeds = [1]\nmethods = [\"none\"]\n");
  const Finished pl = RunBatch({"experiment", "pl.toml", "--out", "pl", "--quiet"}, tmp.path(), {{"LC_ALL", "pl_PL.UTF-8"}},
                               tmp.path());
  ASSERT_EQ(pl.status, 0) << pl.err;
  EXPECT_EQ(ReadResults(tmp / "pl/results.tsv").at(0).tst0, rows[1].tst0);
  // k beyond the smallest class is named before anything runs.
  WriteBytes(tmp / "k.toml", "data = [\"data/iris\"]\nk = 40\nseeds = [1]\nmethods = [\"none\"]\n");
  const Finished k = RunBatch({"experiment", "k.toml", "--out", "k"}, tmp.path(), {}, tmp.path());
  EXPECT_NE(k.err.find("warning: data 'data/iris': k 40 is beyond the smallest class"), std::string::npos) << k.err;
}

}  // namespace
}  // namespace tolvanek::experiment
