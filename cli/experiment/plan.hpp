// The plan of an experiment: a TOML file naming data folders and the values
// of every parameter; each combination is one cell, one seeded search run.
//
//   data = ["wine", "runs/glass/fold*"]   # folders of TRN.txt, TST.txt, TSTvalid.txt;
//                                         # globs; relative to the plan file
//   metrics = ["Euklidesa", "Manhattan"]  # names as in the window, or 0-4
//   k = [1, 5]
//   seeds = [1, 2, 3]                     # or a range: seeds = "1..30"
//   crossovers = [40]
//   mutations = [40]
//   trials = [10]
//   stop = [1]
//   methods = ["search", "none", "random", "enn", "cnn"]
//
// data and seeds are required; the others default to the window's values
// (Manhattan, k 5, 40, 40, 10, 1). A single value may stand without the
// brackets. Unknown keys, repeated values and values out of range are
// refused, each with the place in the file.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tolvanek::experiment {

// The parameters of one search run besides its data.
struct RunParameters {
  int32_t metric = 0;
  int32_t k = 0;
  int32_t crossovers = 0;
  int32_t mutations = 0;
  int32_t trials = 0;
  int32_t stop = 0;
  uint64_t seed = 0;
  friend auto operator<=>(const RunParameters&, const RunParameters&) = default;
};

// One cell of the grid.
struct Cell : RunParameters {
  size_t index = 0;   // position in the grid, from 0
  size_t data = 0;    // index into Plan::data
  size_t method = 0;  // index into Plan::methods
};

// The methods a plan may run on each cell of its grid.
inline constexpr const char* kMethods[] = {"search", "none", "random", "enn", "cnn"};

struct Plan {
  // The folder data names are relative to: the plan file's.
  std::filesystem::path folder;
  // Data folders as named in results: relative to `folder` (or absolute when
  // the plan gave them so), globs expanded, in the plan's order.
  std::vector<std::string> data;
  std::vector<int32_t> metrics, k, crossovers, mutations, trials, stop;
  std::vector<uint64_t> seeds;
  std::vector<std::string> methods = {"search"};

  size_t CellCount() const;
  // The cells in grid order: method, data, metric, k, crossovers, mutations,
  // trials, stop, seed, the seed changing fastest. The methods come one
  // after the other, so that random finds the search's cells finished.
  Cell CellAt(size_t index) const;
  std::filesystem::path DataFolder(size_t data_index) const;
};

// The grid's axes in grid order (the first changes slowest): each a list of
// the plan, as a pointer to its member.
inline constexpr auto kPlanAxes = std::make_tuple(&Plan::methods, &Plan::data, &Plan::metrics, &Plan::k,
                                                  &Plan::crossovers, &Plan::mutations, &Plan::trials, &Plan::stop,
                                                  &Plan::seeds);
inline constexpr size_t kPlanAxisCount = std::tuple_size_v<decltype(kPlanAxes)>;

// Calls f(axis) for every axis, in grid order.
template <class F>
void ForEachPlanAxis(F&& f) {
  std::apply([&f](auto... axis) { (f(axis), ...); }, kPlanAxes);
}

// How a plan text is taken: as the user wrote it (globs expanded against
// the file system, every data folder checked), or as an experiment folder
// stores it (names taken as they are, nothing looked up).
enum class PlanSource { kUser, kStored };

// Reads a plan file. Raises tolvanek::Error: the file cannot be read, it is
// not TOML ("<file>:<line>:<column>: <what>"), or a key or value is wrong
// ("<file>:<line>: <what>").
Plan ReadPlan(const std::filesystem::path& file, PlanSource source = PlanSource::kUser);
// The same for a text; `name` stands for the file in messages.
Plan ParsePlan(std::string_view text, const std::filesystem::path& folder, std::string_view name,
               PlanSource source = PlanSource::kUser);

// The plan as an experiment folder stores it: every list written out, the
// metrics as numbers, the data as named.
std::string StoredPlanText(const Plan& plan);

// What differs from `before` to `now`, one line per key ("k: was [1, 5], now
// [1, 3]"); empty when the grids are the same.
std::vector<std::string> PlanChanges(const Plan& before, const Plan& now);

// When `now` holds every value of every key of `before` (a grid extended
// by more seeds, another k, ...): `before` with the values only `now` has
// appended to each list, so that the cells of `before` keep their places
// and folders. Otherwise nullopt.
std::optional<Plan> ExtendedPlan(const Plan& before, const Plan& now);

// The checks of a plan that need its data: a k beyond the smallest class of
// a data folder's TRN, one warning per folder.
std::vector<std::string> PlanWarnings(const Plan& plan);

// The metric's name in the window ("Euklidesa" .. "BWK Pearsona"), 0..4.
const char* MetricName(int32_t metric);

// A list of numbers as the messages show it: runs of three or more
// consecutive numbers as "a..b", the rest one by one ("[1..30, 45, 47]").
std::string ListText(const std::vector<int64_t>& values);

}  // namespace tolvanek::experiment
