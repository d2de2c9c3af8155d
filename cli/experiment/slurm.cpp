// The batch script of an experiment on a Slurm cluster.
#include <unistd.h>

#include <climits>
#include <string>

#include "cli/experiment/experiment.hpp"
#include "cli/experiment/shown.hpp"
#include "common/error.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::experiment {

namespace fs = std::filesystem;

namespace {

fs::path ThisProgram() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "tolvanek-batch";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

fs::path WriteSlurmScript(const ExperimentOptions& options, const Plan& plan) {
  const uint64_t tasks = *options.slurm_tasks;
  const fs::path out = fs::absolute(options.out).lexically_normal();
  const std::string out_text = out.string();
  // The output files are named in #SBATCH lines, which Slurm reads with its
  // own rules: '%' starts a pattern there and quotes end the name.
  if (out_text.find_first_of("\"'%\\\n\r") != std::string::npos) {
    Raise("the folder " + Shown(out_text) +
          " has a quote, '%', a backslash or a line break in its path, which a Slurm batch script cannot name; "
          "choose another --out folder for the cluster");
  }
  const fs::path logs = out / "slurm";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (!fs::is_directory(logs)) Raise(msg::CannotCreate(Shown(logs.string()), ec.message()));

  const std::string n = std::to_string(tasks);
  const std::string batch = ShellWord(ThisProgram().string());
  const std::string plan_file = ShellWord(fs::absolute(options.plan).lexically_normal().string());
  const std::string dir = ShellWord(out_text);
  const std::string more = CellOptionsText(options);
  std::string s;
  s += "#!/bin/bash\n";
  s += "# tolvanek-batch experiment on a Slurm cluster: " + std::to_string(plan.CellCount()) + " cells in a job array of " +
       n + " tasks, each running its slice\n";
  s += "# of the grid, and a report job that waits for the whole array. Submit it with\n";
  s += "#   sbatch " + out_text + "/experiment.sbatch\n";
  s += "# (sbatch options on the command line, such as --partition or --time, override those below;\n";
  s += "# --cpus-per-task sets the cells each task runs at a time). Without Slurm, GNU parallel runs\n";
  s += "# the same slices on one machine:\n";
  s += "#   parallel " + batch + " experiment " + plan_file + " --out " + dir + " --cells {}/" + n +
       " --jobs 1 --quiet" + more + " ::: $(seq " + n + ") && " + batch + " report " + dir + "\n";
  s += "#SBATCH --job-name=tolvanek-experiment\n";
  s += "#SBATCH --array=1-" + n + "\n";
  s += "#SBATCH --cpus-per-task=1\n";
  s += "#SBATCH --output=\"" + out_text + "/slurm/task-%a.out\"\n";
  s += "set -eu\n";
  s += "batch=" + batch + "\n";
  s += "plan=" + plan_file + "\n";
  s += "out=" + dir + "\n";
  s += "if [ \"${SLURM_ARRAY_TASK_ID}\" = \"${SLURM_ARRAY_TASK_MIN:-1}\" ]; then\n";
  s += "  # The report runs once every task has ended, whether or not all succeeded: it says what is missing.\n";
  s += "  sbatch --dependency=\"afterany:${SLURM_ARRAY_JOB_ID}\" --job-name=tolvanek-report \\\n";
  s += "    --output=\"$out/slurm/report.out\" --wrap=" + ShellWord("exec " + batch + " report " + dir) + "\n";
  s += "fi\n";
  s += "exec \"$batch\" experiment \"$plan\" --out \"$out\" --cells \"${SLURM_ARRAY_TASK_ID}/" + n +
       "\" --jobs \"${SLURM_CPUS_PER_TASK:-1}\" --quiet" + more + "\n";
  const fs::path script = out / "experiment.sbatch";
  WriteFileAtomically(script, s);
  fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  return script;
}

}  // namespace tolvanek::experiment
