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
    std::string zeros = "drop";
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "report",
      "Writes the report of an experiment folder: merges the slices' results into results.tsv, then "
      "summary.tsv (per data set, method and configuration: runs, means and sample standard deviations of the "
      "measure at series 0 and at the end, the Wilcoxon signed-rank p with its counts), folds.tsv (the same per "
      "fold), comparison.tsv (across the data sets: average ranks, Friedman with the Iman-Davenport F, Wilcoxon "
      "against the control, Holm-adjusted), report.tex (booktabs tables), report.md, and plots as SVG and PNG "
      "under plots/ (critical-difference diagrams cd-<metric>-k<k>). A data set is a data folder, or the folder "
      "holding its fold1 ... foldK. Needs no display.");
  cmd->add_option("DIR", opt->dir, "The experiment folder (experiment's --out)")->required()->type_name("DIR");
  cmd->add_option("--measure", opt->o.measure,
                  "The accuracy compared: hold (TSTholdout), valid (TST valid) or tst (default: hold when every "
                  "run has it, else valid)")
      ->check(CLI::IsMember({"hold", "valid", "tst"}))
      ->type_name("hold|valid|tst");
  cmd->add_option("--zeros", opt->zeros,
                  "Zero differences in the Wilcoxon signed-rank test: dropped (drop, the default) or ranked and "
                  "left out of the sums (pratt)")
      ->check(CLI::IsMember({"drop", "pratt"}))
      ->type_name("drop|pratt");
  cmd->add_option("--control", opt->o.control, "The method the others are tested against (default search)")
      ->type_name("METHOD");
  cmd->add_option("--alpha", opt->o.alpha, "The significance level of the marks and the diagram's bars (default 0.05)")
      ->check(CLI::Range(1e-9, 0.5))
      ->type_name("P");
  cmd->add_option("--figure-width", opt->o.figure_width_mm,
                  "The plots' width in mm: 88 (one column, the default) or 180 (two)")
      ->check(CLI::IsMember({88, 180}))
      ->type_name("88|180");
  cmd->add_flag("--quiet", opt->o.quiet, "Nothing on stderr but errors");
  cmd->callback([opt, &run] {
    opt->o.dir = opt->dir;
    opt->o.zeros = opt->zeros == "pratt" ? report::Zeros::kPratt : report::Zeros::kDrop;
    run = [opt] { return report::RunReport(opt->o); };
  });
}

}  // namespace tolvanek::cli
