// tolvanek-batch report on a small experiment folder written by hand: the
// slices merged, the statistics against SciPy's, report.md, and the plots
// rendered without a display.
#include <gtest/gtest.h>

#include <QImage>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_process.hpp"
#include "cli/experiment/cell.hpp"
#include "cli/experiment/plan.hpp"
#include "cli/experiment/results.hpp"
#include "cli/report/report.hpp"
#include "common/error.hpp"
#include "core/test_util.hpp"

namespace tolvanek::report {
namespace {

namespace fs = std::filesystem;
using experiment::ResultRow;
using test::RunBatch;
using test::Slurp;
using test::TempDir;
using test::WriteBytes;

const std::string kHeader = std::string(experiment::kResultsHeader) + "\n";

// An experiment folder: data "set" (metrics 0 and 3, k 1, seeds 1..8) and
// "other" (no results). Metric 0's runs end 0.05, -0.02, 0.03, 0, 0.01, 0.04,
// -0.06 and 0.07 above their series 0 of 0.9; metric 3's end where they
// began. The lines are spread over two slices, and results.tsv holds one of
// them already.
void MakeExperiment(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string plan = "data = [\"set\", \"other\"]\nmetrics = [0, 3]\nk = [1]\nseeds = \"1..8\"\n";
  WriteBytes(dir / "plan.toml", plan);
  const experiment::Plan p = experiment::ParsePlan(plan, dir, "plan.toml", experiment::PlanSource::kStored);
  const char* const valid[] = {"0.950000000000", "0.880000000000", "0.930000000000", "0.900000000000",
                               "0.910000000000", "0.940000000000", "0.840000000000", "0.970000000000"};
  std::string slice1 = kHeader, slice2 = kHeader, whole = kHeader;
  for (int metric : {0, 3}) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      ResultRow r;
      r.key = experiment::CellKey{{metric, 1, 40, 40, 10, 1, seed}, "set"};
      r.tst0 = "0.950000000000";
      r.valid0 = "0.900000000000";
      r.tst = "1.000000000000";
      r.valid = metric == 0 ? valid[seed - 1] : "0.900000000000";
      r.series = metric == 0 ? 2 : 1;
      r.trials_made = 5;
      r.end = "early-stop";
      r.seconds = 0.5;
      r.version = "0.1.0";
      (seed % 2 == 1 ? slice1 : slice2) += experiment::FormatRow(r);
      if (metric == 3 && seed == 2) whole += experiment::FormatRow(r);
      // The run's Acc: series 0, then series 1 half way, then its end; a
      // last series that used up its trials has no TST valid accuracy.
      const fs::path folder = experiment::CellFolder(dir, p, p.CellAt(*experiment::CellIndex(p, r.key)));
      fs::create_directories(folder);
      std::string acc = r.tst0 + " " + r.valid0 + "\r\n";
      if (metric == 0) acc += "0.970000000000 0.900000000000\r\n";
      acc += r.tst + " " + r.valid + "\r\n0 \r\n";
      WriteBytes(folder / "Acc.txt", acc);
    }
  }
  WriteBytes(dir / "results-1-of-2.tsv", slice1);
  WriteBytes(dir / "results-2-of-2.tsv", slice2);
  WriteBytes(dir / "results.tsv", whole);
}

void ExpectSvgAndPng(const fs::path& stem) {
  SCOPED_TRACE(stem.string());
  const std::string svg = Slurp(stem.string() + ".svg");
  ASSERT_FALSE(svg.empty());
  QXmlStreamReader xml(QByteArray::fromStdString(svg));
  size_t elements = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement) ++elements;
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_GT(elements, 20u);
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  EXPECT_TRUE(renderer.isValid());
  EXPECT_GE(renderer.viewBox().width(), 480);
  const QImage png(QString::fromStdString(stem.string() + ".png"));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.width(), 2 * renderer.viewBox().width());
  EXPECT_EQ(png.height(), 2 * renderer.viewBox().height());
  // Green is painted: a band, a curve or a box.
  bool green = false;
  for (int y = 0; y < png.height() && !green; y += 2) {
    for (int x = 0; x < png.width() && !green; x += 2) green = png.pixelColor(x, y) == QColor(0, 128, 0);
  }
  EXPECT_TRUE(green);
}

TEST(Report, SlicesMergedStatisticsAgainstScipyAndPlots) {
  TempDir tmp;
  MakeExperiment(tmp.path());
  ASSERT_EQ(RunReport(ReportOptions{tmp.path(), true}), 0);

  // Every cell once in results.tsv: the line it held, then the slices' others.
  const auto merged = experiment::ReadResults(tmp / "results.tsv");
  EXPECT_EQ(merged.size(), 16u);
  EXPECT_EQ(merged[0].key.seed, 2u);
  EXPECT_EQ(merged[0].key.metric, 3);

  // python3 -c "import numpy as np; v=[0.95,0.88,0.93,0.90,0.91,0.94,0.84,0.97];
  //   print('%.12f %.12f %.12f' % (np.mean(v), np.std(v, ddof=1), np.mean([x-0.9 for x in v])))"
  //   -> 0.915000000000 0.041747540561 0.015000000000
  // python3 -c "from scipy.stats import wilcoxon; print(wilcoxon([0.05,-0.02,0.03,0.01,0.04,-0.06,0.07], method='exact'))"
  //   -> statistic=8.0, pvalue=0.375
  EXPECT_EQ(Slurp(tmp / "summary.tsv"),
            "data\tmetric\tk\truns\tvalid0_mean\tvalid0_sd\tvalid_mean\tvalid_sd\tgain_mean\twilcoxon_p\n"
            "set\t0\t1\t8\t0.900000000000\t0.000000000000\t0.915000000000\t0.041747540561\t0.015000000000\t0.375\n"
            "set\t3\t1\t8\t0.900000000000\t0.000000000000\t0.900000000000\t0.000000000000\t0.000000000000\tnan\n");

  const std::string md = Slurp(tmp / "report.md");
  EXPECT_NE(md.find("= 32 cells; 16 have results (16 missing"), std::string::npos) << md;
  EXPECT_NE(md.find("| set | Euklidesa, k 1 | 8 | 0.9000 ± 0.0000 | 0.9150 ± 0.0417 | +0.0150 | 0.375 (exact, n 7) |"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("![accuracy per series](plots/1-set-series.png)"), std::string::npos) << md;
  ExpectSvgAndPng(tmp / "plots/1-set-series");
  ExpectSvgAndPng(tmp / "plots/1-set-gain");
  EXPECT_FALSE(fs::exists(tmp / "plots/2-other-series.svg"));

  // Again: nothing changes, nothing is appended twice.
  const std::string results = Slurp(tmp / "results.tsv");
  ASSERT_EQ(RunReport(ReportOptions{tmp.path(), true}), 0);
  EXPECT_EQ(Slurp(tmp / "results.tsv"), results);
}

TEST(Report, ParametersThePlanVariesBecomeColumns) {
  EXPECT_EQ(SummaryHeader({"crossovers", "stop"}),
            "data\tmetric\tk\tcrossovers\tstop\truns\tvalid0_mean\tvalid0_sd\tvalid_mean\tvalid_sd\tgain_mean\twilcoxon_p");
}

// The report is a program run on a machine without a display: whatever the
// environment asks of Qt, it paints offscreen.
TEST(Report, RunsWithoutADisplay) {
  TempDir tmp;
  MakeExperiment(tmp / "dir");
  const test::Finished f =
      RunBatch({"report", (tmp / "dir").string()}, tmp.path(),
               {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", ""}});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err, "tolvanek-batch: report of 16 of 32 cells in " + (tmp / "dir").string() +
                       ": summary.tsv, report.md, plots/\ntolvanek-batch: 16 cells have no results yet\n");
  ExpectSvgAndPng(tmp / "dir/plots/1-set-gain");
}

// The plots are painted by a module installed beside the program; a program
// without it says so and writes no plot.
TEST(Report, WithoutItsPlotModuleTheReportSaysSo) {
  TempDir tmp;
  MakeExperiment(tmp / "dir");
  fs::create_directories(tmp / "alone/bin");
  fs::copy_file(TOLVANEK_BATCH_EXE, tmp / "alone/bin/tolvanek-batch");
  const std::string command = (tmp / "alone/bin/tolvanek-batch").string() + " report " + (tmp / "dir").string() +
                              " >/dev/null 2>" + (tmp / "err").string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = Slurp(tmp / "err");
  EXPECT_EQ(err.rfind("tolvanek-batch: Cannot load the plot module: ", 0), 0u) << err;
  EXPECT_NE(err.find("tolvanek-plots.so"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(tmp / "dir/plots/1-set-series.svg"));
}

TEST(Report, WhatIsNotAnExperimentOrIsStillRunningIsRefused) {
  TempDir tmp;
  const test::Finished none = RunBatch({"report", tmp.path().string()}, tmp.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("holds no experiment (it has no plan.toml)"), std::string::npos) << none.err;

  MakeExperiment(tmp.path());
  const std::string results = Slurp(tmp / "results.tsv");
  experiment::ResultsAppender running(tmp / "results-2-of-2.tsv");
  try {
    RunReport(ReportOptions{tmp.path(), true});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("results-2-of-2.tsv is still being written by a running experiment"), std::string::npos)
        << e.text();
  }
  EXPECT_EQ(Slurp(tmp / "results.tsv"), results);
  EXPECT_FALSE(fs::exists(tmp / "summary.tsv"));
}

}  // namespace
}  // namespace tolvanek::report
