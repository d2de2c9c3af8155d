// Runs tolvanek-batch as a program, for the tests of its commands (the
// runner shared with the experiment tests, batch/batch_process.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_process.hpp"
#include "test_util.hpp"

namespace tolvanek::test {

using Result = Finished;

// Runs tolvanek-batch with these arguments in `cwd`, stdout and stderr to
// files in `tmp`.
inline Result Batch(const std::vector<std::string>& args, const TempDir& tmp, const std::filesystem::path& cwd = ".") {
  return RunBatch(args, tmp.path(), {}, cwd);
}

}  // namespace tolvanek::test
