// What the tests of tolvanek-batch import share: running it, and reading
// the tables it writes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/batch_process.hpp"
#include "core/test_util.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::test {

inline Result Import(const TempDir& tmp, std::vector<std::string> args) {
  args.insert(args.begin(), "import");
  return Batch(args, tmp);
}

inline std::vector<std::string> LinesOf(const std::filesystem::path& p) { return CutLines(Slurp(p)); }

// Rows per class (the last token of each line).
inline std::map<std::string, size_t> ClassCounts(const std::vector<std::string>& lines) {
  std::map<std::string, size_t> counts;
  for (const auto& l : lines) ++counts[std::string(CutTokens(l).back())];
  return counts;
}

}  // namespace tolvanek::test
