// Runs of the search with the k-nn evaluation, through the scripted window,
// while at random test objects (from a fixed seed) the window serves the
// commands a user may give during a run: loads and pastes of every table in
// other shapes, edits of cells, metric and parameter changes, Stop, Start,
// the load of Acc, saves. Whatever is served: no crash, no access outside a
// table or the matrix (the sanitised build checks), the running flag as each
// command leaves it, a cleared flag ending the run at its next check, every
// error in the program's words, and afterwards a clean Start on restored
// tables gives exactly the run a fresh program gives.
//
// TOLVANEK_STORM_SEQUENCES sets the number of sequences (default 1000),
// TOLVANEK_STORM_SEED the seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "fake_window.hpp"
#include "search/search.hpp"
#include "storm_util.hpp"
#include "program/form.hpp"
#include "test_util.hpp"

namespace tolvanek::test {
namespace {

// The k-nn evaluation, with a watchdog standing in for a user who presses
// Stop when a run goes on too long: a run whose metric is no item of the box
// lets no events run, and with a negative trials limit it would never end.
class WatchedEvaluation : public Evaluation {
 public:
  int budget = 0;  // evaluations left before the watchdog presses Stop
  int stops = 0;
  void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption) override {
    if (--budget < 0 && f.uruchomiony) {
      ++stops;
      Button5Click(f);
      return;
    }
    KnnEvaluation().licz_confuzion(f, R, T, caption);
  }
  void licz_global(Form& f, Table& R, Table& T, int col, int row) override {
    KnnEvaluation().licz_global(f, R, T, col, row);
  }
};

// Everything of a table that a user can see or save: counts and the cells
// inside them.
std::string Shown(const Table& t) {
  std::string s = std::to_string(t.ColCount()) + "x" + std::to_string(t.RowCount()) + "\n";
  for (int32_t r = 0; r < t.RowCount(); ++r) s += RowText(t, r, 0, t.ColCount() - 1) + "\n";
  return s;
}

std::string AllTables(Form& f) {
  std::string s;
  for (int n = 1; n <= 5; ++n) s += Shown(f.Grid(n));
  return s + Shown(f.StringGrid6);
}

std::string TextForm(const Table& t) {
  TextBuffer b;
  TableToBuffer(t, b);
  return std::to_string(t.ColCount()) + "x" + std::to_string(t.RowCount()) + "\n" + b.Text();
}

// The parameters and metric of the clean run after each storm.
void CleanParameters(FakeWindow& w) {
  w.metric = 3;
  w.edits[1] = "1";
  w.edits[2] = "2";
  w.edits[3] = "2";
  w.edits[4] = "3";
  w.edits[5] = "1";
  w.answers.clear();
}

void Paste(Form& f, int n, const std::string& text) {
  f.Memo1.Clear();
  f.Memo1.SetText(text);
  f.pobierz_macierz(n);
  f.uruchomiony = false;
}

constexpr uint64_t kCleanSeed = 424242;

// What a clean run gives: Acc columns 0..2, TRN1 and the last accepted table.
struct CleanResult {
  RunEnd end = RunEnd::kRefused;
  std::string acc, trn1, last;
};

CleanResult CleanRun(Form& f, FakeWindow& w, Evaluation& eval) {
  Paste(f, 1, kStormTrn);
  Paste(f, 2, kStormTst);
  Paste(f, 3, kStormValid);
  CleanParameters(w);
  f.random.fixed_seed = kCleanSeed;
  CleanResult r;
  r.end = Button2Click(f, eval);
  r.acc = std::to_string(f.StringGrid4.RowCount()) + "\n";
  for (int32_t row = 0; row < f.StringGrid4.RowCount(); ++row) r.acc += RowText(f.StringGrid4, row, 0, 2) + "\n";
  r.trn1 = TextForm(f.StringGrid5);
  r.last = TextForm(f.StringGrid6);
  return r;
}

struct Tally {
  int sequences = 0;
  int events = 0;
  std::map<std::string, int> served;
  std::map<std::string, int> errors;  // by kind
  int watchdog = 0;
  int max_depth = 0;
};

class Storm {
 public:
  Storm(Tally& tally, const TempDir& dir) : tally_(tally), dir_(dir) {
    f_.decimal_separator = '.';
    w_.on_events = [this](int) { OnEvents(); };
    // Files for the menu loads: tables of many shapes, and accuracy tables.
    StormRandom files(StormSeed() ^ 0x5eedu);
    for (int i = 0; i < 12; ++i) {
      tables_.push_back(dir_ / ("t" + std::to_string(i) + ".txt"));
      WriteBytes(tables_.back(), i == 0 ? std::string(kStormTrn) : files.TableText());
    }
    for (int i = 0; i < 6; ++i) {
      accs_.push_back(dir_ / ("acc" + std::to_string(i) + ".txt"));
      WriteBytes(accs_.back(), files.AccText());
    }
  }

  // One sequence: a run from a random start, under the storm, then the
  // clean run.
  void Sequence(uint32_t seed, const CleanResult& expected) {
    StormRandom rnd(seed);
    rnd_ = &rnd;
    ++tally_.sequences;
    Paste(f_, 1, rnd.Chance(70) ? std::string(kStormTrn) : rnd.TableText());
    Paste(f_, 2, rnd.Chance(70) ? std::string(kStormTst) : rnd.TableText());
    Paste(f_, 3, rnd.Chance(70) ? std::string(kStormValid) : rnd.TableText());
    CleanParameters(w_);
    // Mostly a run that goes on until it is stopped.
    if (rnd.Chance(60)) w_.edits[4] = "-1";
    if (rnd.Chance(60)) w_.edits[5] = "-1";
    for (int box = 1; box <= 5; ++box) {
      if (rnd.Chance(10)) w_.edits[box] = rnd.Parameter(box);
    }
    if (rnd.Chance(10)) w_.metric = rnd.Below(7) - 1;
    f_.random.fixed_seed = seed;
    events_ = 0;
    eval_.budget = 300;
    const int watchdog_before = eval_.stops;

    // Start, and again after the run has ended, while the storm lasts.
    for (int start = 0; start < kStarts && events_ < kEventBudget; ++start) {
      if (start > 0 && rnd.Chance(50)) Paste(f_, rnd.Below(3) + 1, rnd.Chance(50) ? kStormTst : rnd.TableText());
      StartAtDepth(0);
      EXPECT_FALSE(f_.uruchomiony) << "seed " << seed;
    }

    tally_.watchdog += eval_.stops - watchdog_before;
    tally_.events += events_;
    rnd_ = nullptr;

    // The program is usable afterwards: the same run as a fresh program's.
    eval_.budget = 1 << 30;
    std::string error;
    CleanResult got;
    try {
      got = CleanRun(f_, w_, eval_);
    } catch (const Error& e) {
      error = e.text();
    }
    EXPECT_EQ(error, "") << "seed " << seed;
    EXPECT_EQ(got.end, expected.end) << "seed " << seed;
    EXPECT_EQ(got.acc, expected.acc) << "seed " << seed;
    EXPECT_EQ(got.trn1, expected.trn1) << "seed " << seed;
    EXPECT_EQ(got.last, expected.last) << "seed " << seed;
    EXPECT_FALSE(f_.uruchomiony);
  }

 private:
  static constexpr int kEventBudget = 400;  // events of a sequence before only Stop is served
  static constexpr int kMaxDepth = 3;       // runs begun inside runs
  static constexpr int kStarts = 10;         // presses of Start outside a run

  // Start from the window at run depth `depth` (0: not inside a run). Returns
  // whether a run was begun.
  bool StartAtDepth(int depth) {
    const bool was_running = f_.uruchomiony;
    const std::string before = was_running ? AllTables(f_) : std::string();
    depth_ = depth + 1;
    cleared_[depth_] = -1;
    tally_.max_depth = std::max(tally_.max_depth, depth_);
    RunEnd end = RunEnd::kRefused;
    try {
      end = Button2Click(f_, eval_);
    } catch (const Error& e) {
      Record(e.text());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an error of the program: " << e.what();
    }
    // A cleared flag ends a run at its next check: after the events in which
    // it was cleared, at most those after the test object under way.
    EXPECT_LE(cleared_[depth_], 1) << "events served after the flag was cleared";
    depth_ = depth;
    if (was_running) {
      EXPECT_EQ(end, RunEnd::kRefused);
      EXPECT_TRUE(f_.uruchomiony);
      EXPECT_EQ(AllTables(f_), before) << "a refused Start changed a table";
      return false;
    }
    EXPECT_FALSE(f_.uruchomiony);
    return true;
  }

  void Record(const std::string& error) {
    EXPECT_TRUE(IsProgramErrorText(error)) << "not in the program's words: " << error;
    if (error.empty()) return;
    std::string kind = error;
    if (error.front() == '\'') kind = error.substr(error.rfind('\'') + 2);
    if (error.rfind("Cannot ", 0) == 0) kind = error.substr(0, error.find('"'));
    ++tally_.errors[kind];
  }

  void Cleared() { cleared_[depth_] = 0; }

  void OnEvents() {
    if (rnd_ == nullptr) return;  // the clean run: no storm
    ++events_;
    if (cleared_[depth_] >= 0) ++cleared_[depth_];
    if (events_ > kEventBudget) {
      if (f_.uruchomiony) {
        Serve("Stop (end of the storm)", [&] { Button5Click(f_); });
        Cleared();
      }
      return;
    }
    if (!rnd_->Chance(30)) return;
    const int which = rnd_->Below(100);
    if (which < 12) {
      MenuLoad();
    } else if (which < 22) {
      PasteCommand();
    } else if (which < 40) {
      EditCell();
    } else if (which < 50) {
      // Mostly an item of the box; sometimes typed text (-1) or past the items.
      static const int kOther[] = {-1, 5, 7};
      Serve("metric", [&] { w_.metric = rnd_->Chance(85) ? rnd_->Below(5) : rnd_->Pick(kOther); });
    } else if (which < 62) {
      const int box = 1 + rnd_->Below(5);
      Serve("parameter", [&] { w_.edits[box] = rnd_->Parameter(box); });
    } else if (which < 70) {
      Serve("Stop", [&] {
        Button5Click(f_);
        EXPECT_FALSE(f_.uruchomiony);
        EXPECT_EQ(TextForm(f_.StringGrid5), TextForm(f_.StringGrid6));
      });
      Cleared();
    } else if (which < 76) {
      if (depth_ < kMaxDepth) {
        ++tally_.served["Start"];
        const int depth = depth_;
        if (StartAtDepth(depth)) cleared_[depth] = 0;
      }
    } else if (which < 82) {
      AccLoad();
    } else if (which < 92) {
      SaveOrCopy();
    } else {
      Serve("answer", [&] { w_.answers.push_back(rnd_->Chance(60)); });
    }
  }

  // Runs a command as the window serves it: its error goes to the report.
  template <class F>
  void Serve(const char* name, F&& command) {
    ++tally_.served[name];
    try {
      command();
    } catch (const Error& e) {
      Record(e.text());
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": not an error of the program: " << e.what();
    }
  }

  void MenuLoad() {
    const int n = 1 + rnd_->Below(3);
    std::filesystem::path file = tables_[static_cast<size_t>(rnd_->Below(static_cast<int>(tables_.size())))];
    if (rnd_->Chance(10)) file = dir_ / "missing.txt";
    if (rnd_->Chance(5)) file = dir_.path();
    const bool flag = f_.uruchomiony;
    const std::string before = Shown(f_.Grid(n));
    bool failed = false;
    Serve("menu load", [&] {
      try {
        f_.Memo1.LoadFromFile(file);
      } catch (const Error&) {
        failed = true;
        throw;
      }
      f_.pobierz_macierz(n);
    });
    EXPECT_EQ(f_.uruchomiony, flag) << "a menu load changed the running flag";
    if (failed) {
      EXPECT_EQ(Shown(f_.Grid(n)), before) << "a failed load changed the table";
    }
  }

  void PasteCommand() {
    const int n = 1 + rnd_->Below(3);
    const std::string text = rnd_->TableText();
    Serve("paste", [&] { Paste(f_, n, text); });
    EXPECT_FALSE(f_.uruchomiony);
    Cleared();
  }

  void EditCell() {
    static const int kTables[] = {1, 2, 3, 5};
    Table& t = f_.Grid(rnd_->Pick(kTables));
    const int32_t c = 1 + rnd_->Below(std::max(t.ColCount() - 1, 1) + 1);
    const int32_t r = 1 + rnd_->Below(std::max(t.RowCount() - 1, 1));
    std::string text = rnd_->Number();
    if (rnd_->Chance(20)) text = rnd_->Decision();
    if (rnd_->Chance(10)) text = rnd_->Chance(50) ? std::string() : rnd_->Value();
    const bool flag = f_.uruchomiony;
    Serve("edit", [&] { t.SetCell(c, r, text); });
    EXPECT_EQ(f_.uruchomiony, flag);
  }

  void AccLoad() {
    std::filesystem::path file = accs_[static_cast<size_t>(rnd_->Below(static_cast<int>(accs_.size())))];
    if (rnd_->Chance(10)) file = dir_ / "missing.txt";
    const bool flag = f_.uruchomiony;
    const std::string before = Shown(f_.StringGrid4);
    bool loaded = false;
    Serve("Acc load", [&] {
      f_.Memo1.LoadFromFile(file);
      f_.pobierz_macierz(4);
      f_.macierz_opis(4);
      f_.uruchomiony = false;
      loaded = true;
      w_.RedrawChart();
    });
    if (loaded) {
      EXPECT_FALSE(f_.uruchomiony);
      EXPECT_EQ(f_.StringGrid4.Cell(1, 0), "TST acc");
      Cleared();
    } else {
      EXPECT_EQ(f_.uruchomiony, flag);
      EXPECT_EQ(Shown(f_.StringGrid4), before);
    }
  }

  void SaveOrCopy() {
    const int n = 1 + rnd_->Below(5);
    const bool to_file = rnd_->Chance(30);
    const bool flag = f_.uruchomiony;
    const std::filesystem::path file = dir_ / ("saved" + std::to_string(n) + ".txt");
    Serve(to_file ? "save" : "copy", [&] {
      f_.zapisz_macierz(n);
      TextBuffer written;
      TableToBuffer(f_.Grid(n), written);
      EXPECT_EQ(f_.Memo1.Lines(), written.Lines());
      if (to_file) {
        f_.Memo1.SaveToFile(file);
        EXPECT_EQ(ReadFileBytes(file), f_.Memo1.Text());
      }
    });
    EXPECT_EQ(f_.uruchomiony, flag);
  }

  Tally& tally_;
  const TempDir& dir_;
  Form f_;
  FakeWindow w_{f_};
  WatchedEvaluation eval_;
  StormRandom* rnd_ = nullptr;
  std::vector<std::filesystem::path> tables_, accs_;
  int depth_ = 0;
  int cleared_[kMaxDepth + 2] = {-1, -1, -1, -1, -1};
  int events_ = 0;
};

TEST(Storm, RunsSurviveEveryCommandServedDuringThem) {
  // The run a fresh program gives on the restored tables.
  CleanResult expected;
  {
    Form g;
    g.decimal_separator = '.';
    FakeWindow wg(g);
    WatchedEvaluation eval;
    eval.budget = 1 << 30;
    expected = CleanRun(g, wg, eval);
    ASSERT_TRUE(expected.end == RunEnd::kEarlyStop || expected.end == RunEnd::kTrialsLimit);
    ASSERT_GE(g.StringGrid4.RowCount(), 3) << "the clean run makes at least one series";
  }

  TempDir dir;
  Tally tally;
  Storm storm(tally, dir);
  const int sequences = StormSequences(1000);
  const uint32_t seed = StormSeed();
  for (int i = 0; i < sequences; ++i) {
    storm.Sequence(seed + static_cast<uint32_t>(i), expected);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopped at sequence " << i << " (seed " << seed + static_cast<uint32_t>(i) << ")";
      break;
    }
  }

  std::string summary = "storm (core): " + std::to_string(tally.sequences) + " sequences, " +
                        std::to_string(tally.events) + " events, deepest run " + std::to_string(tally.max_depth) +
                        ", watchdog stops " + std::to_string(tally.watchdog) + "\n  served:";
  for (const auto& [name, count] : tally.served) summary += " " + name + " " + std::to_string(count) + ";";
  summary += "\n  errors:";
  for (const auto& [kind, count] : tally.errors) summary += " [" + kind + "] " + std::to_string(count) + ";";
  std::printf("%s\n", summary.c_str());
  ::testing::Test::RecordProperty("storm_sequences", tally.sequences);
}

}  // namespace
}  // namespace tolvanek::test
