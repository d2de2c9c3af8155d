#include "cli/report/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "cli/experiment/cell.hpp"
#include "cli/experiment/plan.hpp"
#include "cli/experiment/results.hpp"
#include "cli/experiment/shown.hpp"
#include "cli/report/plot_files.hpp"
#include "cli/report/statistics.hpp"
#include "common/error.hpp"
#include "common/numbers.hpp"
#include "paint/plots_geometry.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::report {

namespace fs = std::filesystem;
using experiment::Cell;
using experiment::CellKey;
using experiment::Plan;
using experiment::ResultRow;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One configuration: a data folder with one value of every parameter but
// the seed, and the runs made of it.
struct Group {
  Cell cell;  // the first cell of the configuration in the grid
  std::vector<const ResultRow*> rows;
};

// The accepted series of one run, as its Acc.txt holds them.
struct Curves {
  std::vector<double> tst, valid;
};

std::string Fixed(double v, int decimals = 12) {
  return std::isnan(v) ? std::string("nan") : FormatFixed(static_cast<long double>(v), decimals, '.');
}

std::string PValue(double p) {
  if (std::isnan(p)) return "nan";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", p);
  return buf;
}

std::optional<double> Accuracy(std::string_view text) {
  auto v = TryTextToFloat(text, '.');
  if (!v) v = TryTextToFloat(text, ',');  // a run made where the locale's separator is a comma
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// The rows of an Acc file with both accuracies: series 0 and every accepted
// series after it. nullopt when the file cannot be read.
std::optional<Curves> ReadCurves(const fs::path& acc) {
  std::string text;
  try {
    text = ReadFileBytes(acc);
  } catch (const Error&) {
    return std::nullopt;
  }
  Curves c;
  for (const std::string& line : CutLines(text)) {
    const auto tokens = CutTokens(line);
    if (tokens.size() < 2) break;  // a series that was not accepted ends the run
    const auto tst = Accuracy(tokens[0]);
    const auto valid = Accuracy(tokens[1]);
    if (!tst || !valid) return std::nullopt;
    c.tst.push_back(*tst);
    c.valid.push_back(*valid);
  }
  if (c.tst.empty()) return std::nullopt;
  return c;
}

// The parameters other than data, metric and k that the plan varies.
std::vector<std::string> Varied(const Plan& plan) {
  std::vector<std::string> v;
  if (plan.crossovers.size() > 1) v.push_back("crossovers");
  if (plan.mutations.size() > 1) v.push_back("mutations");
  if (plan.trials.size() > 1) v.push_back("trials");
  if (plan.stop.size() > 1) v.push_back("stop");
  return v;
}

int32_t ValueOf(const Cell& c, const std::string& name) {
  if (name == "crossovers") return c.crossovers;
  if (name == "mutations") return c.mutations;
  if (name == "trials") return c.trials;
  return c.stop;
}

// "Manhattan", "k 5" and one line per varied parameter.
std::vector<std::string> ConfigurationLines(const Cell& c, const std::vector<std::string>& varied) {
  std::vector<std::string> lines = {experiment::MetricName(c.metric), "k " + std::to_string(c.k)};
  for (const std::string& name : varied) lines.push_back(name + " " + std::to_string(ValueOf(c, name)));
  return lines;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? between : "") + parts[i];
  return out;
}

// A table cell of report.md: '|' would end it.
std::string MarkdownCell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|' || c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '<') out += '\\';
    out += c;
  }
  return out;
}

struct Statistics {
  size_t runs = 0;
  double valid0_mean = kNaN, valid0_sd = kNaN, valid_mean = kNaN, valid_sd = kNaN, gain_mean = kNaN;
  SignedRankTest test;
  std::vector<double> gains;  // sorted
  size_t unreadable = 0;      // runs whose accuracies are not numbers
};

Statistics Summarise(const Group& g) {
  Statistics s;
  std::vector<long double> valid0, valid, gain;
  std::vector<int64_t> differences;
  for (const ResultRow* r : g.rows) {
    const auto a = ExactDecimal(r->valid0);
    const auto b = ExactDecimal(r->valid);
    if (!a || !b) {
      ++s.unreadable;
      continue;
    }
    valid0.push_back(FromExact(*a));
    valid.push_back(FromExact(*b));
    differences.push_back(*b - *a);
    gain.push_back(FromExact(*b - *a));
    s.gains.push_back(static_cast<double>(FromExact(*b - *a)));
  }
  s.runs = valid.size();
  s.valid0_mean = Mean(valid0);
  s.valid0_sd = SampleSd(valid0);
  s.valid_mean = Mean(valid);
  s.valid_sd = SampleSd(valid);
  s.gain_mean = Mean(gain);
  s.test = WilcoxonSignedRank(differences);
  std::sort(s.gains.begin(), s.gains.end());
  return s;
}

paint::Box BoxOf(const std::vector<double>& sorted, std::vector<std::string> label) {
  paint::Box b;
  b.label = std::move(label);
  if (sorted.empty()) {
    b.low_whisker = b.q1 = b.median = b.q3 = b.high_whisker = kNaN;
    return b;
  }
  b.q1 = Quantile(sorted, 0.25);
  b.median = Quantile(sorted, 0.5);
  b.q3 = Quantile(sorted, 0.75);
  const double reach = 1.5 * (b.q3 - b.q1);
  b.low_whisker = b.q1;
  b.high_whisker = b.q3;
  for (double v : sorted) {
    if (v < b.q1 - reach || v > b.q3 + reach) {
      b.outliers.push_back(v);
    } else {
      b.low_whisker = std::min(b.low_whisker, v);
      b.high_whisker = std::max(b.high_whisker, v);
    }
  }
  return b;
}

// Per series, the quartiles over the runs; a run that ended before a series
// counts there with its last accepted series.
paint::BandCurve Band(const std::vector<const std::vector<double>*>& runs, size_t series, std::string label,
                      paint::ChartColour colour) {
  paint::BandCurve c;
  c.label = std::move(label);
  c.colour = colour;
  for (size_t s = 0; s < series; ++s) {
    std::vector<double> values;
    for (const auto* run : runs) values.push_back((*run)[std::min(s, run->size() - 1)]);
    std::sort(values.begin(), values.end());
    c.low.push_back(Quantile(values, 0.25));
    c.middle.push_back(Quantile(values, 0.5));
    c.high.push_back(Quantile(values, 0.75));
  }
  return c;
}

// The slices' lines that results.tsv lacks are appended to it; then every
// line of the experiment, each cell once.
std::vector<ResultRow> MergedResults(const fs::path& dir) {
  const std::vector<fs::path> files = experiment::ResultsFiles(dir);
  const fs::path main = dir / "results.tsv";
  std::vector<ResultRow> rows;
  std::set<CellKey> keys;
  const auto take = [&](std::vector<ResultRow> more, experiment::ResultsAppender* into) {
    for (ResultRow& r : more) {
      if (!keys.insert(r.key).second) continue;
      if (into != nullptr) into->Append(r);
      rows.push_back(std::move(r));
    }
  };
  const bool slices = std::any_of(files.begin(), files.end(), [&](const fs::path& f) { return f != main; });
  if (!slices) {
    if (!files.empty()) take(experiment::ReadResults(main), nullptr);
    return rows;
  }
  for (const fs::path& f : files) {
    if (f != main) experiment::CheckNotBeingWritten(f);
  }
  experiment::ResultsAppender merged(main);
  take(experiment::ReadResults(main), nullptr);
  for (const fs::path& f : files) {
    if (f != main) take(experiment::ReadResults(f), &merged);
  }
  return rows;
}

}  // namespace

std::string SummaryHeader(const std::vector<std::string>& varied) {
  std::string h = "data\tmetric\tk";
  for (const std::string& v : varied) h += "\t" + v;
  return h + "\truns\tvalid0_mean\tvalid0_sd\tvalid_mean\tvalid_sd\tgain_mean\twilcoxon_p";
}

int RunReport(const ReportOptions& options) {
  const fs::path& dir = options.dir;
  std::error_code ec;
  if (!fs::is_regular_file(dir / "plan.toml", ec)) {
    Raise("the folder " + experiment::Shown(dir.string()) + " holds no experiment (it has no plan.toml)");
  }
  const Plan plan = experiment::ReadPlan(dir / "plan.toml", experiment::PlanSource::kStored);
  const std::vector<ResultRow> rows = MergedResults(dir);

  // Rows into their configurations, in the grid's order.
  const size_t seeds = plan.seeds.size();
  std::map<size_t, Group> groups;
  size_t outside = 0;
  for (const ResultRow& r : rows) {
    const std::optional<size_t> index = experiment::CellIndex(plan, r.key);
    if (!index) {
      ++outside;
      continue;
    }
    Group& g = groups[*index / seeds];
    if (g.rows.empty()) g.cell = plan.CellAt(*index / seeds * seeds);
    g.rows.push_back(&r);
  }
  const size_t in_plan = rows.size() - outside;
  const std::vector<std::string> varied = Varied(plan);

  std::string summary = SummaryHeader(varied) + "\n";
  std::string table;
  size_t unreadable = 0;
  std::map<size_t, std::vector<const Group*>> by_data;
  std::map<const Group*, Statistics> stats;
  for (const auto& [index, g] : groups) {
    const Statistics s = Summarise(g);
    unreadable += s.unreadable;
    stats[&g] = s;
    by_data[g.cell.data].push_back(&g);
    std::string line = plan.data[g.cell.data] + "\t" + std::to_string(g.cell.metric) + "\t" + std::to_string(g.cell.k);
    for (const std::string& v : varied) line += "\t" + std::to_string(ValueOf(g.cell, v));
    line += "\t" + std::to_string(s.runs) + "\t" + Fixed(s.valid0_mean) + "\t" + Fixed(s.valid0_sd) + "\t" +
            Fixed(s.valid_mean) + "\t" + Fixed(s.valid_sd) + "\t" + Fixed(s.gain_mean) + "\t" + PValue(s.test.p);
    summary += line + "\n";

    table += "| " + MarkdownCell(plan.data[g.cell.data]) + " | " + Joined(ConfigurationLines(g.cell, varied), ", ") +
             " | " + std::to_string(s.runs) + " | " + Fixed(s.valid0_mean, 4) + " ± " + Fixed(s.valid0_sd, 4) + " | " +
             Fixed(s.valid_mean, 4) + " ± " + Fixed(s.valid_sd, 4) + " | " +
             (s.gain_mean > 0 ? "+" : "") + Fixed(s.gain_mean, 4) + " | " + PValue(s.test.p) +
             (s.test.n == 0 ? "" : (s.test.exact ? " (exact" : " (normal") + std::string(", n ") + std::to_string(s.test.n) + ")") +
             " |\n";
  }
  WriteFileAtomically(dir / "summary.tsv", summary);

  // The plots, per data folder.
  const fs::path plots = dir / "plots";
  fs::create_directories(plots, ec);
  if (!by_data.empty() && !fs::is_directory(plots)) Raise(msg::CannotCreate(experiment::Shown(plots.string()), ec.message()));
  std::string plot_links;
  size_t without_acc = 0;
  for (const auto& [data, list] : by_data) {
    const std::string name = experiment::DataFileName(plan, data);
    std::vector<paint::BandPanel> panels;
    std::vector<paint::Box> boxes;
    std::vector<std::vector<Curves>> curves(list.size());
    size_t series = 1;
    for (size_t i = 0; i < list.size(); ++i) {
      for (const ResultRow* r : list[i]->rows) {
        Cell cell = list[i]->cell;
        cell.seed = r->key.seed;
        const auto c = ReadCurves(experiment::CellFolder(dir, plan, cell) / "Acc.txt");
        if (!c) {
          ++without_acc;
          continue;
        }
        series = std::max(series, c->valid.size());
        curves[i].push_back(*c);
      }
    }
    for (size_t i = 0; i < list.size(); ++i) {
      std::vector<const std::vector<double>*> tst, valid;
      for (const Curves& c : curves[i]) {
        tst.push_back(&c.tst);
        valid.push_back(&c.valid);
      }
      paint::BandPanel panel;
      panel.title = Joined(ConfigurationLines(list[i]->cell, varied), ", ") + " (" + std::to_string(curves[i].size()) +
                    " runs)";
      if (!curves[i].empty()) {
        panel.curves.push_back(Band(tst, series, "TST", paint::kChartRed));
        panel.curves.push_back(Band(valid, series, "TST valid", paint::kChartGreen));
      }
      panels.push_back(std::move(panel));
      boxes.push_back(BoxOf(stats[list[i]].gains, ConfigurationLines(list[i]->cell, varied)));
    }
    // The legend is the first panel's: give it the curves' names even when
    // that configuration has no runs to draw.
    if (!panels.empty() && panels[0].curves.empty()) {
      panels[0].curves.push_back({"TST", paint::kChartRed, {}, {}, {}});
      panels[0].curves.push_back({"TST valid", paint::kChartGreen, {}, {}, {}});
    }
    std::vector<paint::PlotOp> ops;
    const std::string data_name = plan.data[data];
    paint::PlotSize size = paint::PlanBandPlot(
        data_name + ": accuracy per series over the seeds",
        "median and quartiles; a run that ended earlier counts with its last accepted series", panels, ops);
    WritePlotFiles(ops, size, data_name + ": accuracy per series", plots / (name + "-series"));
    ops.clear();
    size = paint::PlanBoxPlot(data_name + ": gain per configuration", "gain",
                              "TST valid of the last accepted series minus that of series 0, one point per seed", boxes,
                              ops);
    WritePlotFiles(ops, size, data_name + ": gain per configuration", plots / (name + "-gain"));
    plot_links += "### " + MarkdownCell(data_name) + "\n\n";
    plot_links += "![accuracy per series](plots/" + name + "-series.png) ([SVG](plots/" + name + "-series.svg))\n\n";
    plot_links += "![gain per configuration](plots/" + name + "-gain.png) ([SVG](plots/" + name + "-gain.svg))\n\n";
  }

  // report.md
  std::string md = "# Experiment report\n\n";
  md += "Grid: " + std::to_string(plan.data.size()) + " data folders × " + std::to_string(plan.metrics.size()) +
        " metrics × " + std::to_string(plan.k.size()) + " values of k × " + std::to_string(plan.crossovers.size()) +
        " × " + std::to_string(plan.mutations.size()) + " × " + std::to_string(plan.trials.size()) + " × " +
        std::to_string(plan.stop.size()) + " (crossovers, mutations, trials, stop) × " + std::to_string(seeds) +
        " seeds = " + std::to_string(plan.CellCount()) + " cells; " + std::to_string(in_plan) + " have results";
  const size_t missing = plan.CellCount() - in_plan;
  md += missing == 0 ? ".\n\n" : " (" + std::to_string(missing) + " missing: run the experiment again to finish them).\n\n";
  if (outside > 0) md += std::to_string(outside) + " lines of the results name cells outside the plan and are left out.\n\n";
  md += "## Summary\n\n";
  md += "TST valid accuracy of series 0 (the baseline) and of the last accepted series, mean ± sample standard "
        "deviation over the seeds; the gain is their difference per run, averaged.\n\n";
  md += "| data | configuration | runs | TST valid, series 0 | TST valid, end | gain | Wilcoxon p |\n";
  md += "|---|---|---:|---:|---:|---:|---:|\n";
  md += table + "\n";
  md += "## Plots\n\n" + plot_links;
  md += "## How it was computed\n\n";
  md += "- Every cell is one search run, as `tolvanek-batch search --seed S` makes it; its Acc and TRN1 are under "
        "`runs/`, its line in `results.tsv`.\n";
  md += "- `summary.tsv` holds the numbers of the table above unrounded, per data folder, metric (0 Euklidesa, "
        "1 Camberra, 2 Czebyszewa, 3 Manhattan, 4 BWK Pearsona) and k";
  md += varied.empty() ? "" : " and " + Joined(varied, ", ");
  md += ".\n";
  md += "- The p-value is that of the two-sided Wilcoxon signed-rank test of the final TST valid accuracy against "
        "series 0, run by run. Zero differences are dropped; with at most " +
        std::to_string(kExactLimit) +
        " differences left and no ties among their sizes it comes from the exact distribution, otherwise from the "
        "normal approximation with the variance corrected for ties and no continuity correction; `nan` when no "
        "difference is left.\n";
  md += "- The bands show the median and the quartiles of the accuracy over the seeds at each series; a run that "
        "ended earlier counts with its last accepted series. Box plots: quartiles, median, whiskers to the farthest "
        "gain within 1.5 times the box's height, the gains beyond as circles.\n";
  if (unreadable > 0) md += "- " + std::to_string(unreadable) + " runs without a TST valid accuracy are left out.\n";
  if (without_acc > 0) {
    md += "- " + std::to_string(without_acc) + " runs have no readable Acc.txt under `runs/` and are missing from the "
          "accuracy plots.\n";
  }
  WriteFileAtomically(dir / "report.md", md);

  if (!options.quiet) {
    std::cerr << "tolvanek-batch: report of " << in_plan << " of " << plan.CellCount() << " cells in "
              << experiment::Shown(dir.string()) << ": summary.tsv, report.md, plots/\n";
    if (missing > 0) std::cerr << "tolvanek-batch: " << missing << " cells have no results yet\n";
  }
  return 0;
}

}  // namespace tolvanek::report
