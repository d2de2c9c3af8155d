// The batch script of an experiment on a Slurm cluster.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <string>
#include <string_view>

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

std::string SlurmOptionProblem(std::string_view option) {
  const std::string shown = Shown(option);
  if (option.size() < 2 || option[0] != '-') {
    return shown + ": an option of sbatch is wanted, such as --partition=NAME, --time=1:00:00 or --account=NAME";
  }
  for (char c : option) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == '"' || c == '\'' || c == '\\') {
      return shown + ": give the option and its value as one word without spaces, quotes or backslashes, "
                     "such as --partition=NAME";
    }
  }
  // The script's own options, on which its tasks, logs and report job rely.
  const std::string_view name = option.substr(0, option.find('='));
  for (std::string_view own : {"--array", "--dependency", "--output", "--wrap"}) {
    if (name == own) return shown + ": the script sets " + std::string(own) + " itself";
  }
  if (option[1] != '-' && std::string_view("ado").find(option[1]) != std::string_view::npos) {
    return shown + ": the script sets -" + option[1] + " (--array, --dependency, --output) itself";
  }
  return {};
}

fs::path WriteSlurmScript(const ExperimentOptions& options, const Plan& plan) {
  const uint64_t cells = plan.CellCount();
  uint64_t tasks = *options.slurm_tasks;
  // A task without a cell would only wait for a node to do nothing.
  if (tasks > cells && cells > 0) {
    std::cerr << "The plan has " << cells << (cells == 1 ? " cell" : " cells") << ": the job array has " << cells
              << (cells == 1 ? " task" : " tasks") << ", not " << tasks << ".\n";
    tasks = cells;
  }
  for (const std::string& option : options.slurm_options) {
    if (const std::string problem = SlurmOptionProblem(option); !problem.empty()) Raise("--slurm-option " + problem);
  }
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
  std::string report_options;
  for (const std::string& option : options.slurm_options) report_options += ShellWord(option) + " ";
  const std::string more = CellOptionsText(options);
  std::string s;
  s += "#!/bin/bash\n";
  s += "# tolvanek-batch experiment on a Slurm cluster: " + std::to_string(cells) + " cells in a job array of " + n +
       " tasks, each running its slice\n";
  s += "# of the grid, and a report job that waits for the whole array. Submit it with\n";
  s += "#   sbatch " + out_text + "/experiment.sbatch\n";
  s += "# (sbatch options on that command line, such as --partition or --time, override those below\n";
  s += "# for the array alone; --cpus-per-task sets the cells each task runs at a time). The options\n";
  s += "# of --slurm-option are below and on the report job's sbatch alike. Without Slurm, GNU parallel\n";
  s += "# runs the same slices on one machine:\n";
  s += "#   parallel " + batch + " experiment " + plan_file + " --out " + dir + " --cells {}/" + n +
       " --jobs 1 --quiet" + more + " ::: $(seq " + n + ") && " + batch + " report " + dir + "\n";
  s += "#SBATCH --job-name=tolvanek-experiment\n";
  s += "#SBATCH --array=1-" + n + "\n";
  s += "#SBATCH --cpus-per-task=1\n";
  s += "#SBATCH --output=\"" + out_text + "/slurm/task-%a.out\"\n";
  for (const std::string& option : options.slurm_options) s += "#SBATCH " + option + "\n";
  s += "set -eu\n";
  s += "batch=" + batch + "\n";
  s += "plan=" + plan_file + "\n";
  s += "out=" + dir + "\n";
  // The report runs once every task has ended, whether or not all succeeded:
  // it says what is missing.
  s += R"(if [ "${SLURM_ARRAY_TASK_ID}" = "${SLURM_ARRAY_TASK_MIN:-1}" ]; then
  # The report job, once per array: the mark is made only if it is not there (noclobber, O_EXCL),
  # so a requeued task finds it. A failed submission does not stop this task's own slice.
  mark="$out/slurm/report-of-array-${SLURM_ARRAY_JOB_ID}"
  if (set -C; : >"$mark") 2>/dev/null; then
    if ! sbatch )" +
       report_options + R"(--dependency="afterany:${SLURM_ARRAY_JOB_ID}" --job-name=tolvanek-report \
        --output="$out/slurm/report.out" --wrap=)" +
       ShellWord("exec " + batch + " report " + dir) + R"(; then
      rm -f "$mark"
      echo "tolvanek-batch: the report job could not be submitted; once the array has ended, run:" >&2
      printf '  %q report %q\n' "$batch" "$out" >&2
    fi
  else
    echo "The report job of array ${SLURM_ARRAY_JOB_ID} was submitted before this task was requeued."
  fi
fi
)";
  s += "exec \"$batch\" experiment \"$plan\" --out \"$out\" --cells \"${SLURM_ARRAY_TASK_ID}/" + n +
       "\" --jobs \"${SLURM_CPUS_PER_TASK:-1}\" --quiet" + more + "\n";
  const fs::path script = out / "experiment.sbatch";
  WriteFileAtomically(script, s);
  fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  return script;
}

}  // namespace tolvanek::experiment
