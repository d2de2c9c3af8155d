// One cell of an experiment: one search run, made by the search command's
// own code with the cell's seed, so its Acc and TRN1 equal those of
// `tolvanek-batch search --seed S` with the same parameters, byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>

#include "cli/experiment/plan.hpp"
#include "cli/experiment/results.hpp"

namespace tolvanek::experiment {

// Where a cell keeps its Acc.txt and TRN1.txt:
// DIR/runs/<n>-<data>/metric<m>-k<k>-crossovers<c>-mutations<u>-trials<t>-stop<s>/seed<S>,
// n the data folder's place in the plan and <data> its name with every
// character other than a letter, a digit, '.', '_' and '-' made '_'.
std::filesystem::path CellFolder(const std::filesystem::path& dir, const Plan& plan, const Cell& cell);
// "<n>-<data>" of the above, for file names of anything per data folder.
std::string DataFileName(const Plan& plan, size_t data_index);

// Runs the cell in this process, writes Acc.txt and TRN1.txt into `folder`
// (made when missing) and returns its results row. `threads` are the
// evaluation's (0: one per core). Raises what the run raises; then nothing
// is written.
ResultRow RunCell(const Plan& plan, const Cell& cell, const std::filesystem::path& folder, int32_t threads);

}  // namespace tolvanek::experiment
