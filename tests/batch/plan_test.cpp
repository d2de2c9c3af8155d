// The plan of an experiment: its keys, its errors, the grid it makes, and
// what a changed plan is said to have changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/experiment/cell.hpp"
#include "cli/experiment/plan.hpp"
#include "cli/experiment/results.hpp"
#include "common/error.hpp"
#include "core/test_util.hpp"

namespace tolvanek::experiment {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteBytes;

// A data folder with the three (tiny) tables.
void MakeData(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* name : {"TRN.txt", "TST.txt", "TSTvalid.txt"}) WriteBytes(dir / name, "1 2 a\r\n3 4 b\r\n");
}

std::string ErrorOf(const std::string& text, const fs::path& folder) {
  try {
    ParsePlan(text, folder, "plan.toml");
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

TEST(Plan, TheExampleOfTheReadmeWithGlobsRelativeToThePlan) {
  TempDir tmp;
  MakeData(tmp / "wine");
  MakeData(tmp / "runs/glass/fold2");
  MakeData(tmp / "runs/glass/fold1");
  WriteBytes(tmp / "runs/glass/fold3", "a file, not a folder");
  const Plan p = ParsePlan(R"(
data = ["wine", "runs/glass/fold*"]     # folders of TRN.txt, TST.txt, TSTvalid.txt
metrics = ["Euklidesa", "Manhattan"]    # names as in the window, or 0-4
k = [1, 5]
seeds = [1, 2, 3]
crossovers = [40]
mutations = [40]
trials = [10]
stop = [1]
)",
                           tmp.path(), "plan.toml");
  EXPECT_EQ(p.data, (std::vector<std::string>{"wine", "runs/glass/fold1", "runs/glass/fold2"}));
  EXPECT_EQ(p.metrics, (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(p.k, (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(p.seeds, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(p.CellCount(), 3u * 2 * 2 * 3);
  EXPECT_EQ(p.DataFolder(1), tmp.path() / "runs/glass/fold1");
}

TEST(Plan, DefaultsRangesSingleValuesAndMetricNumbers) {
  TempDir tmp;
  MakeData(tmp / "d");
  const Plan p = ParsePlan("data = \"./d/\"\nseeds = \"5..9\"\nmetrics = [4, \"camberra\", \"2\"]\ntrials = -1\n",
                           tmp.path(), "plan.toml");
  EXPECT_EQ(p.data, std::vector<std::string>{"d"});
  EXPECT_EQ(p.seeds, (std::vector<uint64_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(p.metrics, (std::vector<int32_t>{4, 1, 2}));
  EXPECT_EQ(p.k, std::vector<int32_t>{5});
  EXPECT_EQ(p.crossovers, std::vector<int32_t>{40});
  EXPECT_EQ(p.mutations, std::vector<int32_t>{40});
  EXPECT_EQ(p.trials, std::vector<int32_t>{-1});
  EXPECT_EQ(p.stop, std::vector<int32_t>{1});
}

TEST(Plan, WrongPlansAreRefusedSayingWhereAndWhy) {
  TempDir tmp;
  MakeData(tmp / "d");
  fs::create_directories(tmp / "empty");
  WriteBytes(tmp / "empty/TRN.txt", "1 a\r\n");
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string ok = "data = [\"d\"]\nseeds = [1]\n";
  const Case cases[] = {
      {"data = [\"d\"\nseeds = [1]\n", "plan.toml:2:"},
      {"seeds = [1]\n", "plan.toml: the key 'data' is missing"},
      {"data = [\"d\"]\n", "plan.toml: the key 'seeds' is missing"},
      {ok + "seed = 3\n", "plan.toml:3: unknown key 'seed' (the keys are data, metrics, k, seeds"},
      {ok + "metrics = [\"Hamming\"]\n", "plan.toml:3: metrics: unknown metric 'Hamming'"},
      {ok + "metrics = [5]\n", "metrics: unknown metric 5"},
      {ok + "k = [1, \"5\"]\n", "plan.toml:3: k: '5' is not an integer"},
      {ok + "k = [1.5]\n", "k: 1.5 is not an integer"},
      {ok + "k = [3000000000]\n", "k: 3000000000 is out of range"},
      {ok + "k = [1, 5, 1]\n", "k: 1 is listed twice"},
      {ok + "k = []\n", "k: the list is empty"},
      {"data = [\"d\"]\nseeds = \"9..5\"\n", "seeds: '9..5' is not a range"},
      {"data = [\"d\"]\nseeds = \"1-5\"\n", "seeds: '1-5' is not a range"},
      {"data = [\"d\"]\nseeds = [-1]\n", "seeds: -1 is not a seed"},
      {"data = [\"d\"]\nseeds = \"0..99999999999\"\n", "holds more than 10000000 seeds"},
      {"data = [\"d\"]\nseeds = \"0..999999\"\nk = \"1..99\"\n", "k: '1..99' is not an integer"},
      {"data = [\"d\"]\nseeds = \"0..999999\"\nk = [1,2,3,4,5,6,7,8,9,10,11]\n", "more than 10000000 cells"},
      {"data = [\"missing\"]\nseeds = [1]\n", "plan.toml:1: data: the folder 'missing' does not exist"},
      {"data = [\"d/TRN.txt\"]\nseeds = [1]\n", "the folder 'd/TRN.txt' is not a folder"},
      {"data = [\"nothing*\"]\nseeds = [1]\n", "data: 'nothing*' matches no folder"},
      {"data = [\"d\", \"./d\"]\nseeds = [1]\n", "data: the folder 'd' is named twice"},
      {"data = [\"empty\"]\nseeds = [1]\n", "data: the folder 'empty' has no TST.txt"},
      {"data = [\"d\\u001b[2J\"]\nseeds = [1]\n", "data: 'd\\x1b[2J' is not a folder name"},
      {"data = [1]\nseeds = [1]\n", "data: 1 is not a folder name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(ErrorOf(c.text, tmp.path()).find(c.message), std::string::npos) << ErrorOf(c.text, tmp.path());
  }
}

TEST(Plan, AFolderNamedLikeAGlobIsTakenAsItIs) {
  TempDir tmp;
  MakeData(tmp / "fold[1]");
  MakeData(tmp / "fold1");
  EXPECT_EQ(ParsePlan("data = [\"fold[1]\"]\nseeds = [1]\n", tmp.path(), "p").data,
            std::vector<std::string>{"fold[1]"});
  // And the plan's own folder may hold glob characters.
  MakeData(tmp / "a*b/[x]/d1");
  EXPECT_EQ(ParsePlan("data = [\"d*\"]\nseeds = [1]\n", tmp / "a*b/[x]", "p").data, std::vector<std::string>{"d1"});
}

TEST(Plan, TheGridRunsSeedFastestAndEveryKeyFindsItsCell) {
  Plan p;
  p.data = {"a", "b"};
  p.metrics = {0, 3};
  p.k = {1, 5, 9};
  p.crossovers = {40};
  p.mutations = {20, 40};
  p.trials = {10};
  p.stop = {1};
  p.seeds = {7, 8};
  ASSERT_EQ(p.CellCount(), 48u);
  const Cell first = p.CellAt(0), second = p.CellAt(1), third = p.CellAt(2), last = p.CellAt(47);
  EXPECT_EQ(first.seed, 7u);
  EXPECT_EQ(second.seed, 8u);
  EXPECT_EQ(second.mutations, 20);
  EXPECT_EQ(third.mutations, 40);
  EXPECT_EQ(third.seed, 7u);
  EXPECT_EQ(last.data, 1u);
  EXPECT_EQ(last.metric, 3);
  EXPECT_EQ(last.k, 9);
  for (size_t i = 0; i < p.CellCount(); ++i) EXPECT_EQ(CellIndex(p, KeyOf(p, p.CellAt(i))), i);
  CellKey stranger = KeyOf(p, first);
  stranger.k = 2;
  EXPECT_FALSE(CellIndex(p, stranger));
}

TEST(Plan, TheStoredPlanReadsBackAndChangesAreNamed) {
  TempDir tmp;
  MakeData(tmp / "wine");
  MakeData(tmp / "glass");
  const Plan p = ParsePlan(
      "data = [\"wine\", \"glass\"]\nmetrics = [\"Manhattan\", 0]\nk = [1, 5]\nseeds = \"1..30\"\nstop = [-1, 2]\n",
      tmp.path(), "plan.toml");
  const Plan stored = ParsePlan(StoredPlanText(p), tmp / "elsewhere", "plan.toml", PlanSource::kStored);
  EXPECT_TRUE(PlanChanges(p, stored).empty());
  EXPECT_EQ(stored.data, p.data);
  EXPECT_EQ(stored.seeds, p.seeds);
  EXPECT_EQ(stored.stop, p.stop);

  Plan changed = p;
  changed.data = {"wine", "iris"};
  changed.metrics = {3};
  changed.k = {1, 3};
  changed.seeds.erase(changed.seeds.begin() + 9);
  const auto changes = PlanChanges(p, changed);
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "data: added 'iris'; left out 'glass'",
                         "metrics: was [Manhattan, Euklidesa], now [Manhattan]",
                         "k: was [1, 5], now [1, 3]",
                         "seeds: was [1..30], now [1..9, 11..30]",
                     }));
  Plan reordered = p;
  std::swap(reordered.data[0], reordered.data[1]);
  EXPECT_EQ(PlanChanges(p, reordered), std::vector<std::string>{"data: the same folders in another order"});
  EXPECT_EQ(ListText({1, 2, 4, 5, 6, -3}), "[1, 2, 4..6, -3]");
}

TEST(Plan, AGrownGridKeepsTheStoredOrderAndMethodsComeOneAfterTheOther) {
  TempDir tmp;
  MakeData(tmp / "wine");
  MakeData(tmp / "glass");
  const Plan before = ParsePlan("data = [\"wine\"]\nk = [1, 5]\nseeds = [3, 1]\n", tmp.path(), "plan.toml");
  const Plan now = ParsePlan("data = [\"glass\", \"wine\"]\nk = [5, 3, 1]\nseeds = [1, 2, 3]\nmethods = [\"cnn\", \"search\"]\n",
                             tmp.path(), "plan.toml");
  const std::optional<Plan> grown = ExtendedPlan(before, now);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->data, (std::vector<std::string>{"wine", "glass"}));
  EXPECT_EQ(grown->k, (std::vector<int32_t>{1, 5, 3}));
  EXPECT_EQ(grown->seeds, (std::vector<uint64_t>{3, 1, 2}));
  EXPECT_EQ(grown->methods, (std::vector<std::string>{"search", "cnn"}));
  // Every cell of the stored grid is a cell of the grown one, in the same
  // folder.
  for (size_t i = 0; i < before.CellCount(); ++i) {
    const CellKey key = KeyOf(before, before.CellAt(i));
    const std::optional<size_t> at = CellIndex(*grown, key);
    ASSERT_TRUE(at);
    EXPECT_EQ(KeyOf(*grown, grown->CellAt(*at)), key);
    EXPECT_EQ(CellFolder(tmp.path(), *grown, grown->CellAt(*at)), CellFolder(tmp.path(), before, before.CellAt(i)));
  }
  // The methods change slowest: all search cells come first.
  EXPECT_EQ(grown->methods[grown->CellAt(grown->CellCount() / 2 - 1).method], "search");
  EXPECT_EQ(grown->methods[grown->CellAt(grown->CellCount() / 2).method], "cnn");
  // A value left out is no extension.
  EXPECT_FALSE(ExtendedPlan(now, before));
  // The stored plan keeps its methods.
  EXPECT_EQ(ParsePlan(StoredPlanText(*grown), tmp / "x", "p", PlanSource::kStored).methods, grown->methods);
}

}  // namespace
}  // namespace tolvanek::experiment
