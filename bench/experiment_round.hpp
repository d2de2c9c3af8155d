// One round of an experiment benchmark: the plan in DIR run afresh into
// DIR/out<round> with `jobs` cells at a time, quietly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cli/experiment/experiment.hpp"

namespace tolvanek::bench {

// The round's results folder, or an empty path when the experiment failed.
inline std::filesystem::path RunExperimentRound(const std::filesystem::path& dir, int round, int64_t jobs) {
  experiment::ExperimentOptions o;
  o.plan = dir / "plan.toml";
  o.out = dir / ("out" + std::to_string(round));
  o.jobs = static_cast<int32_t>(jobs);
  o.quiet = true;
  if (experiment::RunExperiment(o) != 0) return {};
  return o.out;
}

}  // namespace tolvanek::bench
