// What the search and evaluate commands measure beyond the window: the
// accuracy on a held-out test table that nothing in a run reads
// (TSTholdout.txt beside the three tables), and the best accepted series of a
// run, the one with the highest TST valid accuracy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "baselines/evaluation.hpp"
#include "cli/batch_window.hpp"
#include "program/form.hpp"

namespace tolvanek::cli {

// The held-out table of a command: `given` when given, otherwise
// DIR/TSTholdout.txt when it exists, otherwise none.
std::optional<std::filesystem::path> HoldoutFile(const std::filesystem::path& dir, const std::string& given);

// The evaluation setup of a form and its batch window (metric, k, separator,
// threads, the answer about too large a k).
baselines::EvalSetup EvalSetupOf(const Form& f, BatchWindow& w);

// Follows a run through the window's chart redraws, which come after every
// accepted series: keeps the accepted TRN1 with the highest TST valid
// accuracy, the earliest among equals; series 0's TRN when no series beats
// it. Reads the tables only; the run is not changed.
class BestSeries {
 public:
  BestSeries(Form& f, BatchWindow& w);
  // After the run: the best series, its TST valid accuracy as Acc holds it,
  // and its table.
  int32_t Series() const { return series_; }
  std::string Valid() const;
  const Table& Trn1() const { return series_ == 0 ? f_.StringGrid1 : table_; }

 private:
  void Seen();

  Form& f_;
  int32_t series_ = 0;
  int32_t last_row_ = 1;
  std::optional<double> best_;
  Table table_;
};

// The accuracy on the held-out table of series 0's TRN, of the last accepted
// TRN1 (the run's TRN1) and of the best one.
struct HoldoutScores {
  baselines::Score series0, final, best;
};
HoldoutScores ScoreHoldout(Form& f, BatchWindow& w, const BestSeries& best, const Table& holdout);
// "holdout accuracy: series 0 A, final TRN1 (series n) B, best TRN1 (series m) C";
// a best series below 0: not known (a run resumed from a checkpoint).
std::string HoldoutSummary(const HoldoutScores& scores, int32_t final_series, int32_t best_series);

// The last accepted series of a run: the last Acc row with its TST valid
// accuracy, less one.
int32_t LastAcceptedSeries(const Form& f);

}  // namespace tolvanek::cli
