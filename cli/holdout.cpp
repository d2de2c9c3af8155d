#include "cli/holdout.hpp"

#include <utility>

#include "common/numbers.hpp"

namespace tolvanek::cli {

std::optional<std::filesystem::path> HoldoutFile(const std::filesystem::path& dir, const std::string& given) {
  if (!given.empty()) return std::filesystem::path(given);
  std::error_code ec;
  const std::filesystem::path file = dir / "TSTholdout.txt";
  if (std::filesystem::exists(file, ec)) return file;
  return std::nullopt;
}

baselines::EvalSetup EvalSetupOf(const Form& f, BatchWindow& w) {
  baselines::EvalSetup s;
  s.metric = w.metric;
  s.k = TextToInt(w.edits[1]);
  s.decimal_separator = f.decimal_separator;
  s.threads = f.odleglosci.options.threads;
  s.ask = [&w](const std::string& question) { return w.AskYesNo(question); };
  return s;
}

BestSeries::BestSeries(Form& f, BatchWindow& w) : f_(f) {
  w.on_redraw = [this, chained = std::move(w.on_redraw)] {
    Seen();
    if (chained) chained();
  };
}

void BestSeries::Seen() {
  const Table& acc = f_.StringGrid4;
  const int32_t row = acc.RowCount() - 1;
  if (row <= last_row_) return;  // the redraw before series 0
  last_row_ = row;
  if (!best_) {
    if (const auto valid0 = TryTextToFloat(acc.Cell(2, 1), f_.decimal_separator)) best_ = static_cast<double>(*valid0);
  }
  const std::optional<long double> valid = TryTextToFloat(acc.Cell(2, row), f_.decimal_separator);
  if (!valid) return;
  const auto value = static_cast<double>(*valid);
  if (best_ && !(value > *best_)) return;
  best_ = value;
  series_ = row - 1;
  kopiuj_TRN(f_.StringGrid5, table_);
}

HoldoutScores ScoreHoldout(Form& f, BatchWindow& w, const BestSeries& best, const Table& holdout) {
  const baselines::EvalSetup setup = EvalSetupOf(f, w);
  HoldoutScores s;
  s.series0 = baselines::ScoreTable(f.StringGrid1, holdout, setup);
  s.final = baselines::ScoreTable(f.StringGrid5, holdout, setup);
  s.best = baselines::ScoreTable(best.Trn1(), holdout, setup);
  return s;
}

std::string HoldoutSummary(const HoldoutScores& s, int32_t final_series, int32_t best_series) {
  const auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  return "holdout accuracy: series 0 " + shown(s.series0.accuracy) + ", final TRN1 (series " +
         std::to_string(final_series) + ") " + shown(s.final.accuracy) +
         (best_series < 0 ? std::string(", best TRN1 not known (the run went on from a checkpoint)")
                          : ", best TRN1 (series " + std::to_string(best_series) + ") " + shown(s.best.accuracy));
}

int32_t LastAcceptedSeries(const Form& f) {
  const Table& acc = f.StringGrid4;
  for (int32_t r = acc.RowCount() - 1; r >= 1; --r) {
    if (!acc.Cell(2, r).empty()) return r - 1;
  }
  return 0;
}

std::string BestSeries::Valid() const { return f_.StringGrid4.Cell(2, series_ + 1); }

}  // namespace tolvanek::cli
