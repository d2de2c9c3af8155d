// tolvanek-batch report: the statistics and plots of an experiment folder.
//
// DIR/results.tsv     the slices' results files merged into it (lines it lacks appended)
// DIR/summary.tsv     per data x metric x k (and any other parameter the plan varies):
//                     runs, mean and sample sd of valid0 and valid, the mean gain
//                     valid - valid0, and the two-sided Wilcoxon signed-rank p
// DIR/report.md       the same as a table, the plots, and how it was computed
// DIR/plots/          per data folder: the accuracy per series over the seeds (median
//                     and quartiles) and the gain per configuration as box plots, each
//                     as SVG and PNG
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvanek::report {

struct ReportOptions {
  std::filesystem::path dir;
  bool quiet = false;
};

// Writes the report of the experiment in `dir`. Returns the exit status (0);
// raises tolvanek::Error when the folder holds no experiment, a results file
// is wrong or still being written, or a file cannot be written.
int RunReport(const ReportOptions& options);

// The column names of summary.tsv for a plan that varies the named
// parameters besides data, metric and k ("crossovers", "mutations",
// "trials", "stop", in this order).
std::string SummaryHeader(const std::vector<std::string>& varied);

}  // namespace tolvanek::report
