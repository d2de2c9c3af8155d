// tolvanek-batch report: the command line of report.hpp.
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/report/report.hpp"

namespace tolvanek::cli {

void AddReportCommand(CLI::App& app, Action& run) {
  struct Options {
    report::ReportOptions o;
    std::string dir;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "report",
      "Writes the report of an experiment folder: merges the slices' results into results.tsv, then "
      "summary.tsv (per data, metric and k: runs, mean and sample standard deviation of the TST valid accuracy "
      "of series 0 and of the end, the mean gain, the two-sided Wilcoxon signed-rank p), report.md, and plots "
      "as SVG and PNG under plots/. Needs no display.");
  cmd->add_option("DIR", opt->dir, "The experiment folder (experiment's --out)")->required()->type_name("DIR");
  cmd->add_flag("--quiet", opt->o.quiet, "Nothing on stderr but errors");
  cmd->callback([opt, &run] {
    opt->o.dir = opt->dir;
    run = [opt] { return report::RunReport(opt->o); };
  });
}

}  // namespace tolvanek::cli
