// Results files as the experiment tests compare them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/experiment/results.hpp"

namespace tolvanek::test {

// The lines of a results file after its header, each without its seconds
// (the one column that differs between two runs of a cell), sorted.
inline std::vector<std::string> LinesWithoutSeconds(const std::filesystem::path& file) {
  std::vector<std::string> out;
  for (experiment::ResultRow r : experiment::ReadResults(file)) {
    r.seconds = 0;
    out.push_back(experiment::FormatRow(r));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tolvanek::test
