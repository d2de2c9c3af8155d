// The search run through the scripted window and a scripted evaluation: the
// order of evaluations, what each writes, acceptance, the trials limit, the
// early-stop rule, and what each way of ending leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/numbers.hpp"
#include "fake_window.hpp"
#include "scripted_evaluation.hpp"
#include "search/search.hpp"
#include "program/form.hpp"
#include "test_util.hpp"

using namespace tolvanek;
using tolvanek::test::Acc;
using tolvanek::test::EvalCall;
using tolvanek::test::FakeWindow;
using tolvanek::test::Nothing;
using tolvanek::test::Raises;
using tolvanek::test::RowText;
using tolvanek::test::ScriptedEvaluation;
using tolvanek::test::Vote;

namespace {

std::string Text(const Table& t) {
  TextBuffer b;
  TableToBuffer(t, b);
  return b.Text();
}

// The whole table, labels included, one row per line.
std::string Dump(const Table& t) {
  std::string s = std::to_string(t.ColCount()) + "x" + std::to_string(t.RowCount()) + "\n";
  for (int32_t r = 0; r < t.RowCount(); ++r) s += RowText(t, r, 0, t.ColCount() - 1) + "\n";
  return s;
}

std::string A(double v, char sep = '.') { return FormatFixed(v, 12, sep); }

class SearchRun : public ::testing::Test {
 protected:
  Form f;
  FakeWindow w{f};
  ScriptedEvaluation eval;
  std::vector<std::string> errors;  // what the application's error report showed

  void SetUp() override {
    f.decimal_separator = '.';
    Load(1, "1 2 A\r\n3 4 B\r\n5 6 A\r\n7 8 B\r\n2 9 A\r\n6 1 B\r\n");
    Load(2, "1 1 A\r\n8 8 B\r\n4 4 A\r\n");
    Load(3, "2 2 A\r\n7 7 B\r\n");
    f.random.fixed_seed = 7;
  }
  void Load(int n, const std::string& text) {
    f.Memo1.SetText(text);
    f.pobierz_macierz(n);
  }
  void Script(std::initializer_list<Vote> votes) { eval.votes.assign(votes); }
  RunEnd Start() { return Button2Click(f, eval); }

  // Runs `action` at the `nth` window event (from 1) of the first evaluation
  // whose caption is `caption`, as a command the window serves there.
  void At(const std::string& caption, int nth, std::function<void()> action) {
    auto armed = std::make_shared<int>(0);
    eval.on_call = [armed, caption, nth](Form&, const EvalCall& c, size_t) {
      if (!c.global && c.caption == caption && *armed == 0) *armed = nth;
    };
    w.on_events = [this, armed, action](int) {
      if (*armed > 0 && --*armed == 0) {
        *armed = -1;
        // The window's error report, as the event loop would show it.
        try {
          action();
        } catch (const Error& e) {
          errors.push_back(e.what());
        }
      }
    };
  }

  std::string Name(const Table* t) const {
    if (t == &f.StringGrid1) return "TRN";
    if (t == &f.StringGrid2) return "TST";
    if (t == &f.StringGrid3) return "TSTvalid";
    if (t == &f.StringGrid5) return "TRN1";
    return "?";
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& c : eval.calls) {
      std::string s = Name(c.R) + "/" + Name(c.T) + " ";
      if (c.global) {
        s += "global " + std::to_string(c.col) + "," + std::to_string(c.row);
      } else {
        s += c.caption + " [" + std::to_string(c.matrix_rows) + "x" + std::to_string(c.matrix_cols) + "]";
      }
      out.push_back(s);
    }
    return out;
  }
  // TRN1 as the call with this caption found it.
  std::string Trn1At(const std::string& caption) const {
    for (const auto& c : eval.calls) {
      if (!c.global && c.caption == caption) return c.trn1;
    }
    ADD_FAILURE() << "no call " << caption;
    return {};
  }
  std::string AccRow(int r) const { return RowText(f.StringGrid4, r, 0, 2); }
  bool ShowsElapsedTime() const {
    for (const auto& s : w.status) {
      if (s.size() > 2 && s.substr(s.size() - 2) == " s") return true;
    }
    return false;
  }
};

// The short run: Edit4 "2", Edit5 "1"; TST accuracies 0.70, then 0.68 and
// 0.72 in series 1, then 0.75; TST valid 0.65, 0.66, 0.63.
TEST_F(SearchRun, ShortRunStepByStep) {
  w.edits[4] = "2";
  w.edits[5] = "1";
  w.tick = 4294966296u;  // the counter wraps during the run
  w.tick_step = 8150;
  Script({Acc(0.70), Acc(0.65), Acc(0.68), Acc(0.72), Acc(0.66), Acc(0.75), Acc(0.63)});
  std::vector<std::string> acc_at_redraw;
  w.on_redraw = [&](int) { acc_at_redraw.push_back(Dump(f.StringGrid4)); };
  const std::string trn = Dump(f.StringGrid1);

  EXPECT_EQ(Start(), RunEnd::kEarlyStop);

  const std::vector<std::string> expected = {
      "TRN/TST Seria0 TST [4x7]",
      "TRN/TST global 1,1",
      "TRN/TSTvalid Seria0 TSTvalid [3x7]",
      "TRN/TSTvalid global 2,1",
      "TRN1/TST Seria1 TST 1 [4x7]",
      "TRN1/TST global 1,2",
      "TRN1/TST Seria1 TST 2 [4x7]",
      "TRN1/TST global 1,2",
      "TRN1/TSTvalid Seria1 TSTvalid [3x7]",
      "TRN1/TSTvalid global 2,2",
      "TRN1/TST Seria2 TST 1 [4x7]",
      "TRN1/TST global 1,3",
      "TRN1/TSTvalid Seria2 TSTvalid [3x7]",
      "TRN1/TSTvalid global 2,3",
  };
  EXPECT_EQ(Calls(), expected);
  EXPECT_TRUE(eval.votes.empty());

  EXPECT_EQ(f.StringGrid4.RowCount(), 4);
  EXPECT_EQ(f.StringGrid4.ColCount(), 3);
  EXPECT_EQ(AccRow(0), "|TST acc|TSTvalid acc");
  EXPECT_EQ(AccRow(1), "S0|" + A(0.70) + "|" + A(0.65));
  EXPECT_EQ(AccRow(2), "S1|" + A(0.72) + "|" + A(0.66));
  EXPECT_EQ(AccRow(3), "S2|" + A(0.75) + "|" + A(0.63));

  // The chart: empty at the start, then after each accepted series.
  ASSERT_EQ(acc_at_redraw.size(), 3u);
  EXPECT_EQ(acc_at_redraw[0], "3x2\n|TST acc|TSTvalid acc\nS0||\n");
  EXPECT_EQ(acc_at_redraw[1], "3x3\n|TST acc|TSTvalid acc\nS0|" + A(0.70) + "|" + A(0.65) + "\nS1|" +
                                  A(0.72) + "|" + A(0.66) + "\n");
  EXPECT_EQ(acc_at_redraw[2], Dump(f.StringGrid4));

  // Each trial starts from the last accepted table: TRN for both trials of
  // series 1, so a replay of the seed from TRN predicts each of them.
  Form replay;
  replay.random.Seed(7);
  kopiuj_TRN(f.StringGrid1, replay.StringGrid5);
  krzyzowania_start(replay, 40);
  mutacje_start(replay, 40);
  EXPECT_EQ(Trn1At("Seria1 TST 1"), Text(replay.StringGrid5));
  kopiuj_TRN(f.StringGrid1, replay.StringGrid5);
  krzyzowania_start(replay, 40);
  mutacje_start(replay, 40);
  EXPECT_EQ(Trn1At("Seria1 TST 2"), Text(replay.StringGrid5));
  EXPECT_EQ(Trn1At("Seria1 TSTvalid"), Trn1At("Seria1 TST 2"));
  // Series 2 starts from series 1's table.
  krzyzowania_start(replay, 40);
  mutacje_start(replay, 40);
  EXPECT_EQ(Trn1At("Seria2 TST 1"), Text(replay.StringGrid5));

  // The end: TRN1 and StringGrid6 hold series 2's table, labels and all.
  EXPECT_EQ(Text(f.StringGrid5), Trn1At("Seria2 TST 1"));
  EXPECT_EQ(Dump(f.StringGrid6), Dump(f.StringGrid5));
  EXPECT_EQ(RowText(f.StringGrid5, 0, 0, 2), RowText(f.StringGrid1, 0, 0, 2));
  EXPECT_EQ(Dump(f.StringGrid1), trn);
  EXPECT_EQ(w.LastStatus(), "8.15 s");
  EXPECT_EQ(w.progress_max, 3);
  EXPECT_EQ(w.LastProgress(), 0);
  EXPECT_FALSE(f.uruchomiony);
}

TEST_F(SearchRun, ShortRunEndingByTheTrialsLimit) {
  w.edits[4] = "2";
  Script({Acc(0.70), Acc(0.65), Acc(0.68), Acc(0.72), Acc(0.66), Acc(0.71), Acc(0.72)});
  EXPECT_EQ(Start(), RunEnd::kTrialsLimit);

  EXPECT_EQ(eval.Captions().back(), "Seria2 TST 2");
  EXPECT_EQ(eval.calls.size(), 14u);
  EXPECT_EQ(f.StringGrid4.RowCount(), 4);
  EXPECT_EQ(AccRow(2), "S1|" + A(0.72) + "|" + A(0.66));
  EXPECT_EQ(AccRow(3), "S2|" + A(0.72) + "|");
  EXPECT_EQ(Text(f.StringGrid5), Trn1At("Seria1 TSTvalid"));
  EXPECT_EQ(Dump(f.StringGrid6), Dump(f.StringGrid5));
  EXPECT_EQ(w.LastStatus(), "Seria2 TST 2");
  EXPECT_EQ(w.LastProgress(), 3);  // where the last evaluation left it
  EXPECT_EQ(w.redraws, 2);         // the start and S1
  EXPECT_FALSE(ShowsElapsedTime());
  EXPECT_FALSE(f.uruchomiony);
}

TEST_F(SearchRun, StopDuringATrialRestoresTheLastAcceptedTable) {
  Script({Acc(0.70), Acc(0.65), Acc(0.68), Acc(0.72), Acc(0.66)});
  At("Seria2 TST 1", 3, [&] { Button5Click(f); });  // after test object 2
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);

  EXPECT_EQ(eval.calls.size(), 11u);  // no vote after the interrupted trial
  EXPECT_EQ(AccRow(3), "S2|0|");
  EXPECT_EQ(Text(f.StringGrid5), Trn1At("Seria1 TSTvalid"));
  EXPECT_EQ(Dump(f.StringGrid6), Dump(f.StringGrid5));
  EXPECT_EQ(w.LastStatus(), "Seria2 TST 1");
  EXPECT_EQ(w.LastProgress(), 2);
  EXPECT_EQ(w.redraws, 2);
  EXPECT_FALSE(f.uruchomiony);
}

TEST_F(SearchRun, StopDuringTheValidationKeepsTheAcceptedTstAccuracy) {
  Script({Acc(0.70), Acc(0.65), Acc(0.68), Acc(0.72)});
  At("Seria1 TSTvalid", 1, [&] { Button5Click(f); });
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);

  EXPECT_EQ(AccRow(2), "S1|" + A(0.72) + "|");
  EXPECT_EQ(Text(f.StringGrid5), Trn1At("Seria1 TST 2"));
  EXPECT_EQ(w.LastStatus(), "Seria1 TSTvalid");
  EXPECT_EQ(w.redraws, 1);
  EXPECT_FALSE(f.uruchomiony);
}

TEST_F(SearchRun, StopDuringSeriesZeroGivesTrn1WhatStringGrid6HeldBefore) {
  // Before the first run StringGrid6 is a blank 5 x 5 table.
  Script({Acc(0.70)});
  At("Seria0 TSTvalid", 1, [&] { Button5Click(f); });
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);
  EXPECT_EQ(AccRow(1), "S0|" + A(0.70) + "|");
  EXPECT_EQ(Dump(f.StringGrid5), "5x5\n||||\n||||\n||||\n||||\n||||\n");

  // After a run it holds that run's final table.
  eval.calls.clear();
  eval.on_call = nullptr;
  w.on_events = nullptr;
  w.edits[5] = "0";
  Script({Acc(0.70), Acc(0.65), Acc(0.72), Acc(0.66)});
  ASSERT_EQ(Start(), RunEnd::kEarlyStop);
  const std::string final_table = Dump(f.StringGrid6);
  Script({});
  At("Seria0 TST", 2, [&] { Button5Click(f); });
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);
  EXPECT_EQ(AccRow(1), "S0||");
  EXPECT_EQ(Dump(f.StringGrid5), final_table);
}

TEST_F(SearchRun, ClearingTheFlagWithoutStopKeepsTheTrialsTable) {
  // A paste, or the load of Acc, clears the flag but restores nothing.
  Script({Acc(0.70), Acc(0.65), Acc(0.68)});
  At("Seria1 TST 2", 2, [&] { f.uruchomiony = false; });
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);
  EXPECT_EQ(Text(f.StringGrid5), Trn1At("Seria1 TST 2"));
  EXPECT_NE(Text(f.StringGrid5), Text(f.StringGrid1));
  EXPECT_EQ(Dump(f.StringGrid6), Dump(f.StringGrid1));
  EXPECT_EQ(AccRow(2), "S1|" + A(0.68) + "|");
}

TEST_F(SearchRun, AnErrorEndsTheRunLeavesEverythingAsItWasAndClearsTheFlag) {
  Script({Acc(0.70), Acc(0.65), Acc(0.68), Raises("Floating point overflow")});
  try {
    Start();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Floating point overflow");
  }
  EXPECT_EQ(AccRow(2), "S1|" + A(0.68) + "|");
  EXPECT_EQ(Text(f.StringGrid5), Trn1At("Seria1 TST 2"));  // the trial's table, not restored
  EXPECT_EQ(Dump(f.StringGrid6), Dump(f.StringGrid1));
  EXPECT_EQ(w.LastStatus(), "Seria1 TST 2");
  EXPECT_EQ(w.LastProgress(), 3);
  EXPECT_FALSE(f.uruchomiony);

  // The next Start runs normally.
  eval.calls.clear();
  w.edits[5] = "0";
  Script({Acc(0.70), Acc(0.65), Acc(0.72), Acc(0.66)});
  EXPECT_EQ(Start(), RunEnd::kEarlyStop);
  EXPECT_EQ(AccRow(2), "S1|" + A(0.72) + "|" + A(0.66));
}

TEST_F(SearchRun, TrialsLimitZeroEndsSeriesOneBeforeAnyTrial) {
  w.edits[4] = "0";
  Script({Acc(0.70), Acc(0.65)});
  EXPECT_EQ(Start(), RunEnd::kTrialsLimit);
  EXPECT_EQ(eval.calls.size(), 4u);
  EXPECT_EQ(f.StringGrid4.RowCount(), 3);
  EXPECT_EQ(AccRow(1), "S0|" + A(0.70) + "|" + A(0.65));
  EXPECT_EQ(AccRow(2), "S1|0|");
  EXPECT_EQ(Dump(f.StringGrid5), Dump(f.StringGrid1));
  EXPECT_EQ(f.random.draws, 0u);
  EXPECT_EQ(w.LastStatus(), "Seria0 TSTvalid");
  EXPECT_FALSE(ShowsElapsedTime());
  EXPECT_FALSE(f.uruchomiony);
}

// The early-stop rule for several s, over TST valid accuracies of series 0,
// 1, 2, ... (every series accepted at its first trial). When the listed
// series run out without a stop, the next series fails its only trial and
// the run ends by the trials limit.
TEST_F(SearchRun, EarlyStopRule) {
  struct Case {
    const char* s;
    std::vector<double> valid;
    int stops_after;  // the series after which the rule fires; -1: never
  };
  const Case cases[] = {
      {"1", {0.65, 0.66, 0.63}, 2},
      {"1", {0.65, 0.64}, 1},
      {"1", {0.65, 0.65, 0.65}, -1},              // equal is no fall
      {"2", {0.65, 0.64, 0.63}, 2},               // not applied until S2 exists
      {"2", {0.65, 0.64, 0.64, 0.63, 0.62}, 4},   // the equal S2 breaks the chain
      {"2", {0.65, 0.66, 0.64, 0.65, 0.64}, -1},  // never two falls in a row
      {"3", {0.65, 0.64, 0.63}, -1},              // s larger than the series made
      {"0", {0.65, 0.70}, 1},                     // stops after the first accepted series
      {" -1", {0.65, 0.64, 0.63, 0.62}, -1},      // a negative s never stops
      {"$1", {0.65, 0.64}, 1},                    // an integer text in hexadecimal
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("s = '") + k.s + "'");
    eval.calls.clear();
    w.status.clear();
    w.redraws = 0;
    w.edits[4] = "1";
    w.edits[5] = k.s;
    std::vector<Vote> votes = {Acc(0.5), Acc(k.valid[0])};
    for (size_t i = 1; i < k.valid.size(); ++i) {
      votes.push_back(Acc(0.5 + 0.01 * static_cast<double>(i)));
      votes.push_back(Acc(k.valid[i]));
    }
    votes.push_back(Acc(0.01));  // fails the next series' only trial
    eval.votes.assign(votes.begin(), votes.end());
    const RunEnd end = Start();
    const int series = static_cast<int>(k.valid.size()) - 1;
    if (k.stops_after >= 0) {
      EXPECT_EQ(end, RunEnd::kEarlyStop);
      EXPECT_EQ(f.StringGrid4.RowCount(), k.stops_after + 2);
      EXPECT_EQ(eval.votes.size(), 1u + 2u * static_cast<size_t>(series - k.stops_after));
      EXPECT_TRUE(ShowsElapsedTime());
      EXPECT_EQ(w.redraws, 1 + k.stops_after);
    } else {
      EXPECT_EQ(end, RunEnd::kTrialsLimit);
      EXPECT_EQ(f.StringGrid4.RowCount(), series + 3);
      EXPECT_TRUE(eval.votes.empty());
      EXPECT_FALSE(ShowsElapsedTime());
    }
    EXPECT_FALSE(f.uruchomiony);
  }
}

TEST_F(SearchRun, AnEqualAccuracyIsNotAccepted) {
  w.edits[5] = "0";
  Script({Acc(0.70), Acc(0.65), Acc(0.70), Acc(0.7000000000001), Acc(0.71), Acc(0.66)});
  EXPECT_EQ(Start(), RunEnd::kEarlyStop);
  // 0.7000000000001 is written as 0.700000000000: equal again.
  EXPECT_EQ(eval.Captions(), (std::vector<std::string>{"Seria0 TST", "Seria0 TSTvalid", "Seria1 TST 1",
                                                       "Seria1 TST 2", "Seria1 TST 3", "Seria1 TSTvalid"}));
  EXPECT_EQ(AccRow(2), "S1|" + A(0.71) + "|" + A(0.66));
}

TEST_F(SearchRun, AfterAnAccuracyOfOneNoTrialIsAccepted) {
  w.edits[4] = "3";
  Script({Acc(1.0), Acc(0.5), Acc(1.0), Acc(0.9), Acc(1.0)});
  EXPECT_EQ(Start(), RunEnd::kTrialsLimit);
  EXPECT_EQ(AccRow(2), "S1|" + A(1.0) + "|");

  // With a negative limit the series goes on until Stop.
  eval.calls.clear();
  w.edits[4] = "-1";
  Script({Acc(1.0), Acc(0.5), Acc(1.0), Acc(1.0), Acc(1.0), Acc(1.0), Acc(1.0)});
  At("Seria1 TST 6", 1, [&] { Button5Click(f); });
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);
  EXPECT_TRUE(eval.votes.empty());
  EXPECT_EQ(Dump(f.StringGrid5), Dump(f.StringGrid1));
}

TEST_F(SearchRun, LoweringTheLimitBelowTheTrialsMadeNeverEndsTheSeries) {
  w.edits[4] = "3";
  w.edits[5] = "0";
  Script({Acc(0.70), Acc(0.65), Acc(0.60), Acc(0.60), Acc(0.60), Acc(0.80), Acc(0.66)});
  // Edit4 lowered to 1 during the second trial: t is 2 from then on.
  eval.on_call = [&](Form&, const EvalCall& c, size_t) {
    if (c.caption == "Seria1 TST 2") w.edits[4] = "1";
  };
  EXPECT_EQ(Start(), RunEnd::kEarlyStop);
  EXPECT_EQ(eval.Captions().size(), 7u);  // two of series 0, four trials, the validation
}

// A parameter that is not an integer raises where it is first read.
TEST_F(SearchRun, BadParameterIsMetAtItsPlace) {
  struct Case {
    int edit;
    size_t calls;        // evaluations made before the error
    uint64_t draws;      // random draws made before the error
    int redraws;         // chart redraws before the error
    std::string acc_s1;  // Acc row S1
  };
  const Case cases[] = {
      {4, 4, 0, 1, "S1|0|"},                         // first trial of series 1, TRN1 restored
      {2, 4, 0, 1, "S1|0|"},                         // after the limit test, TRN1 unchanged
      {3, 4, 80, 1, "S1|0|"},                        // after the crossovers: crossed, not mutated
      {5, 10, 400, 1, "S1|" + A(0.72) + "|" + A(0.66)},  // after the validation, before the chart
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("Edit" + std::to_string(k.edit));
    FakeWindow win(f);
    win.edits[k.edit] = "4O";
    eval.calls.clear();
    Script({Acc(0.70), Acc(0.65), Acc(0.68), Acc(0.72), Acc(0.66)});
    try {
      Start();
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "'4O' is not a valid integer value");
    }
    EXPECT_EQ(eval.calls.size(), k.calls);
    EXPECT_EQ(f.random.draws, k.draws);
    EXPECT_EQ(win.redraws, k.redraws);
    EXPECT_EQ(AccRow(2), k.acc_s1);
    if (k.edit == 4 || k.edit == 2) {
      EXPECT_EQ(Dump(f.StringGrid5), Dump(f.StringGrid1));
    }
    if (k.edit == 3) {  // exactly the 40 crossovers, no mutation
      Form replay;
      replay.random.Seed(7);
      kopiuj_TRN(f.StringGrid1, replay.StringGrid5);
      krzyzowania_start(replay, 40);
      EXPECT_EQ(Dump(f.StringGrid5), Dump(replay.StringGrid5));
    }
    EXPECT_FALSE(f.uruchomiony);
  }
}

TEST_F(SearchRun, AnAccuracyThatIsNotANumberStopsTheRunWithTheConversionError) {
  // The user said No in series 0: the TST cell stays empty, and the first
  // acceptance test reads it.
  Script({Nothing(), Acc(0.65)});
  try {
    Start();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid floating point value");
  }
  EXPECT_EQ(AccRow(1), "S0||" + A(0.65));
  EXPECT_EQ(AccRow(2), "S1|0|");
  EXPECT_FALSE(f.uruchomiony);

  // An empty TST valid cell after an accepted series fails the rule.
  w.edits[5] = "1";
  w.redraws = 0;
  Script({Acc(0.70), Acc(0.65), Acc(0.72), Nothing()});
  EXPECT_THROW(Start(), Error);
  EXPECT_EQ(w.redraws, 1);
}

TEST_F(SearchRun, AccWiderThanThreeColumnsKeepsItsWidthWithEveryCellEmptied) {
  f.Memo1.SetText("1 2 3 4\r\n5 6 7 8\r\n9 10 11 12\r\n");
  f.pobierz_macierz(4);
  ASSERT_EQ(f.StringGrid4.ColCount(), 5);
  w.edits[5] = "0";
  Script({Acc(0.70), Acc(0.65), Acc(0.72), Acc(0.66)});
  EXPECT_EQ(Start(), RunEnd::kEarlyStop);
  EXPECT_EQ(f.StringGrid4.ColCount(), 5);
  EXPECT_EQ(f.StringGrid4.RowCount(), 3);
  EXPECT_EQ(RowText(f.StringGrid4, 0, 0, 4), "|TST acc|TSTvalid acc||");
  EXPECT_EQ(RowText(f.StringGrid4, 1, 0, 4), "S0|" + A(0.70) + "|" + A(0.65) + "||");
  EXPECT_EQ(RowText(f.StringGrid4, 2, 0, 4), "S1|" + A(0.72) + "|" + A(0.66) + "||");
  f.StringGrid4.SetRowCount(4);  // the old fourth row was emptied as well
  EXPECT_EQ(RowText(f.StringGrid4, 3, 0, 4), "||||");
}

TEST_F(SearchRun, ARowAddedForASeriesShowsNothingOfAnEarlierLargerAcc) {
  // A larger accuracy table, then a smaller one: the rows of the first are
  // kept outside the counts, where the run's series rows come to lie.
  auto two_loads = [&] {
    Load(4, "0.1 0.2\r\n0.3 0.4\r\n0.5 0.6 0.7\r\n0.8 0.9\r\n");
    Load(4, "0.9 0.8\r\n");
    ASSERT_EQ(f.StringGrid4.RowCount(), 2);
  };
  w.edits[4] = "1";

  // Series 1 makes one trial, which fails: no TST valid accuracy.
  two_loads();
  Script({Acc(0.70), Acc(0.65), Acc(0.60)});
  EXPECT_EQ(Start(), RunEnd::kTrialsLimit);
  EXPECT_EQ(AccRow(2), "S1|" + A(0.60) + "|");

  // Series 1 is accepted, series 2 fails; in the middle of series 2 its row
  // holds only the "0" the run put there.
  two_loads();
  Script({Acc(0.70), Acc(0.65), Acc(0.72), Acc(0.66), Acc(0.71)});
  std::string mid_series;
  At("Seria2 TST 1", 1, [&] { mid_series = AccRow(3); });
  EXPECT_EQ(Start(), RunEnd::kTrialsLimit);
  EXPECT_EQ(mid_series, "S2|0|");
  EXPECT_EQ(AccRow(2), "S1|" + A(0.72) + "|" + A(0.66));
  EXPECT_EQ(AccRow(3), "S2|" + A(0.71) + "|");

  // An Acc of one value per line has two columns; the run's column 2 lies
  // outside it and starts empty all the same.
  Load(4, "0.1 0.2\r\n0.3 0.4\r\n0.5 0.6\r\n");
  Load(4, "0.9\r\n");
  ASSERT_EQ(f.StringGrid4.ColCount(), 2);
  f.StringGrid4.SetCell(2, 1, "0.5");
  // Series 0 writes no TST valid accuracy (the user declined too large a k).
  Script({Acc(0.70), Nothing(), Acc(0.60)});
  EXPECT_EQ(Start(), RunEnd::kTrialsLimit);
  EXPECT_EQ(AccRow(1), "S0|" + A(0.70) + "|");
  EXPECT_EQ(AccRow(2), "S1|" + A(0.60) + "|");
}

TEST_F(SearchRun, DecimalCommaInAccuraciesAndTheElapsedTime) {
  f.decimal_separator = ',';
  w.edits[5] = "0";
  w.tick_step = 1234;
  Script({Acc(0.70), Acc(0.65), Acc(0.68), Acc(0.72), Acc(0.66)});
  EXPECT_EQ(Start(), RunEnd::kEarlyStop);
  EXPECT_EQ(AccRow(2), "S1|0,720000000000|0,660000000000");
  EXPECT_EQ(w.LastStatus(), "1,23 s");
}

TEST(ElapsedText, UnsignedDifferenceOfTheWrappingTick) {
  EXPECT_EQ(ElapsedText(1000, 9150, '.'), "8.15 s");
  EXPECT_EQ(ElapsedText(4294967000u, 7854, '.'), "8.15 s");  // wrapped
  EXPECT_EQ(ElapsedText(5, 5, ','), "0,00 s");
  EXPECT_EQ(ElapsedText(10, 0, '.'), "4294967.29 s");
}

TEST_F(SearchRun, StartDuringARunIsRefusedAfterSeedingAgain) {
  w.edits[5] = "0";
  Script({Acc(0.70), Acc(0.65), Acc(0.68), Acc(0.72), Acc(0.66)});
  std::string before, after;
  uint64_t draws_before = 0;
  At("Seria1 TST 2", 2, [&] {
    before = Dump(f.StringGrid4) + Dump(f.StringGrid5) + Dump(f.StringGrid6);
    draws_before = f.random.draws;
    EXPECT_EQ(Button2Click(f, eval), RunEnd::kRefused);
    after = Dump(f.StringGrid4) + Dump(f.StringGrid5) + Dump(f.StringGrid6);
  });
  EXPECT_EQ(Start(), RunEnd::kEarlyStop);
  EXPECT_EQ(after, before);
  EXPECT_EQ(draws_before, 400u);
  EXPECT_EQ(eval.Captions().size(), 5u);
  // Seeded again: the random source counts its draws from the new seeding.
  EXPECT_EQ(f.random.draws, 0u);
}

TEST_F(SearchRun, StartAfterStopRunsANewRunInsideTheOldOne) {
  w.edits[5] = "0";
  Script({Acc(0.70), Acc(0.65), Acc(0.68),                   // old run, up to trial 2
          Acc(0.60), Acc(0.55), Acc(0.61), Acc(0.56)});      // the new run
  RunEnd inner = RunEnd::kRefused;
  At("Seria1 TST 2", 2, [&] {
    Button5Click(f);
    inner = Button2Click(f, eval);
  });
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);  // the old run returned at its next check
  EXPECT_EQ(inner, RunEnd::kEarlyStop);
  EXPECT_EQ(eval.Captions().back(), "Seria1 TSTvalid");
  EXPECT_EQ(eval.calls.size(), 7u + 8u);
  EXPECT_EQ(AccRow(1), "S0|" + A(0.60) + "|" + A(0.55));
  EXPECT_EQ(AccRow(2), "S1|" + A(0.61) + "|" + A(0.56));
  EXPECT_EQ(f.StringGrid4.RowCount(), 3);
  EXPECT_EQ(w.LastStatus(), "0.00 s");
  EXPECT_FALSE(f.uruchomiony);
}

TEST_F(SearchRun, ANestedRunThatFailsClearsTheFlagAndTheOldRunReturns) {
  Script({Acc(0.70), Acc(0.65), Acc(0.68),  // old run
          Raises("Invalid floating point operation")});  // the new run's first vote
  At("Seria1 TST 2", 2, [&] {
    Button5Click(f);
    Button2Click(f, eval);
  });
  EXPECT_EQ(Start(), RunEnd::kFlagCleared);
  EXPECT_EQ(errors, std::vector<std::string>{"Invalid floating point operation"});
  EXPECT_EQ(eval.Captions().back(), "Seria0 TST");
  EXPECT_FALSE(f.uruchomiony);
  // And Start works again.
  w.on_events = nullptr;
  eval.on_call = nullptr;
  w.edits[4] = "0";
  Script({Acc(0.70), Acc(0.65)});
  EXPECT_EQ(Start(), RunEnd::kTrialsLimit);
}

TEST_F(SearchRun, StopWhileIdleCopiesStringGrid6IntoTrn1) {
  f.StringGrid5 = f.StringGrid1;
  Button5Click(f);
  EXPECT_EQ(Dump(f.StringGrid5), "5x5\n||||\n||||\n||||\n||||\n||||\n");
  EXPECT_FALSE(f.uruchomiony);
}

TEST_F(SearchRun, TheSameSeedRepeatsTheRun) {
  auto run = [&] {
    w.edits[4] = "3";
    w.edits[5] = "0";
    Script({Acc(0.70), Acc(0.65), Acc(0.60), Acc(0.60), Acc(0.72), Acc(0.66)});
    EXPECT_EQ(Start(), RunEnd::kEarlyStop);
    return Dump(f.StringGrid5);
  };
  const std::string first = run();
  EXPECT_NE(first, Dump(f.StringGrid1));
  EXPECT_EQ(run(), first);
  f.random.fixed_seed = 8;
  EXPECT_NE(run(), first);
}

// A window that gives up, with an error, when a run reads its edit boxes
// more often than a test allows: a run that can no longer be stopped fails
// the test instead of hanging it.
class BoundedWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  int reads_left = 100000;
  std::string EditText(int number) override {
    if (--reads_left < 0) throw Error("test: the run could not be stopped");
    return FakeWindow::EditText(number);
  }
};

// Text typed into the metric box runs no branch of the evaluation, so the
// vote after it has no distances of this evaluation: it used to vote over
// the cells of an earlier one and show that accuracy as measured (and with
// no trials limit the run never ended by itself). The run now ends at that
// vote with an error, the accuracy cell as it was.
TEST(SearchRunKnn, AVoteAfterNoMetricEndsTheRunWithAnError) {
  Form f;
  BoundedWindow w(f);
  f.decimal_separator = '.';
  ASSERT_EQ(f.LoadStartupFiles(std::string(TOLVANEK_EXAMPLES_DIR) + "/iris"), 3);
  w.edits[4] = "-1";  // no trials limit
  w.edits[5] = "-1";  // no early stop
  f.random.fixed_seed = 1;
  // Typed during a trial of series 1: that trial's evaluation runs to its
  // end under the metric it began with; the next one runs no branch.
  std::string cell_when_typed;
  w.on_events = [&](int) {
    if (w.metric == 3 && f.StringGrid4.RowCount() >= 3) {
      w.metric = -1;
      cell_when_typed = f.StringGrid4.Cell(1, 2);
    }
  };
  std::string error;
  try {
    Button2Click(f, KnnEvaluation());
  } catch (const Error& e) {
    error = e.text();
  }
  EXPECT_EQ(error, msg::kNoMetric);
  EXPECT_FALSE(f.uruchomiony);
  EXPECT_EQ(f.StringGrid4.RowCount(), 3);
  // The trial under way when the text was typed wrote its accuracy; the
  // vote without distances wrote nothing.
  EXPECT_EQ(cell_when_typed, "0");
  EXPECT_NE(f.StringGrid4.Cell(1, 2), "0");
}

// The window's Start runs the k-nn evaluation.
TEST(SearchRunKnn, TheWindowsStartEvaluatesWithKnn) {
  Form f;
  FakeWindow w(f);
  f.decimal_separator = '.';
  ASSERT_EQ(f.LoadStartupFiles(std::string(TOLVANEK_EXAMPLES_DIR) + "/iris"), 3);
  w.edits[4] = "0";
  f.random.fixed_seed = 1;
  Button2Click(f);
  EXPECT_FALSE(f.uruchomiony);
  EXPECT_EQ(w.status, (std::vector<std::string>{"Seria0 TST", "Seria0 TSTvalid"}));
  EXPECT_EQ(w.progress_max, 39);
  const double tst = static_cast<double>(f.StringGrid4.Number(1, 1, '.'));
  const double valid = static_cast<double>(f.StringGrid4.Number(2, 1, '.'));
  EXPECT_GT(tst, 0.5);
  EXPECT_LE(tst, 1.0);
  EXPECT_GT(valid, 0.5);
  EXPECT_LE(valid, 1.0);
  EXPECT_EQ(RowText(f.StringGrid4, 2, 0, 2), "S1|0|");
}

}  // namespace
