// One evaluation as `tolvanek-batch evaluate DIR` makes it (TST, then TST
// valid, against TRN), timed part by part, on fresh tables each time so that
// nothing is kept from one evaluation to the next; and the search's trials.
//
//   build/bin/evaluate_bench DIR [options]
//     --metric M     0-4 (default 3, Manhattan)
//     -k K           (default 5)
//     --threads T    0: one per core (default); 1: one thread
//     --plain        every distance computed and stored, as the definition
//                    reads (the reference)
//     --decimal-separator C  of the numbers (default: the locale's, as
//                    tolvanek-batch reads them)
//     --repeat N     evaluations (default 3); the best and the median
//     --check        the check mode instead: every pair both ways
//                    (knn/check.hpp); fails on any difference
//     --search       a search run instead (40 crossovers, 40 mutations, a
//                    fixed seed, trials limit 10, no early stop) for a few
//                    series: each trial's time (TRN1 restored, crossed,
//                    mutated and evaluated against TST) and each accepted
//                    series' TST valid evaluation
//     --series S     series of the search (default 3)
//     --trials N     N trials of the search's first series instead, each
//                    from the same table, timed part by part: TRN1
//                    restored, crossed and mutated; its distances; its vote
//
// Prints the times in milliseconds, the accuracies (the line "accuracy "
// followed by what `tolvanek-batch evaluate DIR` prints: the Acc row of
// series 0; TSTvalid.txt, when missing, is left out as there), and the peak
// resident memory of the process. An error of the evaluation (a file that
// cannot be read, a cell that is not a number, ...) is printed as
// tolvanek-batch prints it, after the program's name, and ends it with
// status 1; so is the too-large-k question, answered Yes, once.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.hpp"
#include "common/error.hpp"
#include "common/numbers.hpp"
#include "common/terminal_text.hpp"
#include "knn/check.hpp"
#include "knn/kernel.hpp"
#include "knn/knn.hpp"
#include "program/form.hpp"
#include "search/search.hpp"

namespace {

using namespace tolvanek;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// CPU time of the process, every thread, in milliseconds.
double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Options {
  std::string dir;
  int32_t metric = 3;
  std::string k = "5";
  int32_t threads = 0;
  bool plain = false;
  std::string separator;  // empty: the locale's
  int repeat = 3;
  bool check = false;
  bool search = false;
  int series = 3;
  int trials = 0;
};

// The too-large-k question is answered Yes, and shown on stderr once, as
// tolvanek-batch shows it.
class BenchWindow : public bench::QuietWindow {
 public:
  bool AskYesNo(const std::string& question) override {
    static bool asked = false;
    if (!asked) std::fprintf(stderr, "%s\n", TerminalText(question).c_str());
    asked = true;
    return true;
  }
};

struct Setup {
  BenchWindow w;
  Form f;
  bool with_valid = false;  // TST valid was read
  // TSTvalid.txt is read when there is one; the search needs it.
  Setup(const Options& o, bool need_valid = false) {
    namespace fs = std::filesystem;
    f.window = &w;
    if (!o.separator.empty()) f.decimal_separator = o.separator[0];
    w.metric = o.metric;
    w.edits[1] = o.k;
    f.odleglosci.options.reuse = !o.plain;
    f.odleglosci.options.threads = o.threads;
    // One evaluation keeps what tolvanek-batch evaluate keeps; the search's
    // trials, what the search keeps.
    if (!o.search && o.trials == 0) f.odleglosci.options.list_margin = 0;
    // Read as tolvanek-batch reads them.
    const fs::path dir(o.dir);
    for (int n = 1; n <= 4; ++n) f.macierz_opis(n);
    std::vector<std::pair<int, fs::path>> files = {{1, dir / "TRN.txt"}, {2, dir / "TST.txt"}};
    with_valid = need_valid || fs::exists(dir / "TSTvalid.txt");
    if (with_valid) files.emplace_back(3, dir / "TSTvalid.txt");
    f.LoadFiles(files);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Evaluate(const Options& o) {
  std::vector<double> load, tst, valid, cpu;
  std::string acc;
  for (int i = 0; i < o.repeat; ++i) {
    const auto t0 = Clock::now();
    auto s = std::make_unique<Setup>(o);
    Form& f = s->f;
    const double c1 = CpuMs();
    const auto t1 = Clock::now();
    f.uruchomiony = true;
    f.odleglosci.SetLength(f.StringGrid2.RowCount(), f.StringGrid1.RowCount());
    licz_confuzion(f, f.StringGrid1, f.StringGrid2, "Seria0 TST");
    licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1);
    const auto t2 = Clock::now();
    if (s->with_valid) {
      f.odleglosci.SetLength(f.StringGrid3.RowCount(), f.StringGrid1.RowCount());
      licz_confuzion(f, f.StringGrid1, f.StringGrid3, "Seria0 TSTvalid");
      licz_global(f, f.StringGrid1, f.StringGrid3, 2, 1);
    }
    const auto t3 = Clock::now();
    cpu.push_back(CpuMs() - c1);
    load.push_back(Ms(t0, t1));
    tst.push_back(Ms(t1, t2));
    valid.push_back(Ms(t2, t3));
    f.zapisz_macierz(4);
    acc = f.Memo1.Line(0);
  }
  std::vector<double> both;
  for (size_t i = 0; i < tst.size(); ++i) both.push_back(tst[i] + valid[i]);
  std::printf("kernel %s, %s path, threads %d\n", KernelTarget().c_str(), o.plain ? "plain" : "filter", o.threads);
  std::printf("accuracy %s\n", acc.c_str());
  std::printf("load ms: best %.1f median %.1f\n", *std::min_element(load.begin(), load.end()), Median(load));
  std::printf("TST ms: best %.1f median %.1f\n", *std::min_element(tst.begin(), tst.end()), Median(tst));
  std::printf("TST valid ms: best %.1f median %.1f\n", *std::min_element(valid.begin(), valid.end()), Median(valid));
  std::printf("evaluation (both) ms: best %.1f median %.1f\n", *std::min_element(both.begin(), both.end()),
              Median(both));
  std::printf("evaluation (both), CPU time of every thread, ms: best %.1f median %.1f\n",
              *std::min_element(cpu.begin(), cpu.end()), Median(cpu));
  std::printf("peak KB %ld\n", PeakKb());
  return 0;
}

int Check(const Options& o) {
  Setup s(o);
  bool passed = true;
  for (Table* t : {&s.f.StringGrid2, &s.f.StringGrid3}) {
    if (t == &s.f.StringGrid3 && !s.with_valid) continue;
    const auto t0 = Clock::now();
    // k read as the evaluation reads it.
    const CheckReport r = CheckEvaluation(s.f.StringGrid1, *t, o.metric, TextToInt(o.k), s.f.decimal_separator);
    std::printf("%s: %lld pairs checked, %lld outside the bounds; %lld lists, %lld wrong; %lld test objects raise"
                " (%.0f ms)%s%s\n",
                t == &s.f.StringGrid2 ? "TST" : "TST valid", static_cast<long long>(r.pairs),
                static_cast<long long>(r.outside), static_cast<long long>(r.lists), static_cast<long long>(r.wrong),
                static_cast<long long>(r.rows_failed), Ms(t0, Clock::now()), r.Passed() ? "" : "; first: ",
                r.first.c_str());
    passed = passed && r.Passed();
  }
  return passed ? 0 : 1;
}

// The search's evaluations, timed: a trial from the end of the evaluation
// before it (TRN1 restored, crossed and mutated) to the end of its vote.
class Timed : public Evaluation {
 public:
  std::vector<double> trials, valid;
  Clock::time_point last = Clock::now();
  int series_left = 0;
  Form* form = nullptr;
  void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption) override {
    caption_ = caption;
    start_ = Clock::now();
    KnnEvaluation().licz_confuzion(f, R, T, caption);
  }
  void licz_global(Form& f, Table& R, Table& T, int col, int row) override {
    KnnEvaluation().licz_global(f, R, T, col, row);
    const auto now = Clock::now();
    if (row >= 2 && col == 1) trials.push_back(Ms(last, now));
    if (row >= 2 && col == 2) {
      valid.push_back(Ms(start_, now));
      if (--series_left <= 0) f.uruchomiony = false;  // enough series: as Stop would
    }
    last = now;
  }

 private:
  std::string caption_;
  Clock::time_point start_;
};

int Search(const Options& o) {
  Setup s(o, true);
  Form& f = s.f;
  s.w.edits[2] = "40";
  s.w.edits[3] = "40";
  s.w.edits[4] = "10";
  s.w.edits[5] = "-1";
  f.random.fixed_seed = 12345;
  Timed timed;
  timed.series_left = o.series;
  const auto t0 = Clock::now();
  Button2Click(f, timed);
  std::printf("kernel %s, %s path, threads %d; %.0f ms in all\n", KernelTarget().c_str(),
              o.plain ? "plain" : "filter", o.threads, Ms(t0, Clock::now()));
  for (int r = 1; r < f.StringGrid4.RowCount(); ++r) {
    std::printf("S%d: %s %s\n", r - 1, f.StringGrid4.Cell(1, r).c_str(), f.StringGrid4.Cell(2, r).c_str());
  }
  std::printf("each trial, ms:");
  for (double t : timed.trials) std::printf(" %.0f", t);
  std::printf("\n");
  if (!timed.trials.empty()) {
    std::printf("trials: %zu, ms: best %.1f median %.1f worst %.1f\n", timed.trials.size(),
                *std::min_element(timed.trials.begin(), timed.trials.end()), Median(timed.trials),
                *std::max_element(timed.trials.begin(), timed.trials.end()));
  }
  if (!timed.valid.empty()) {
    std::printf("accepted series' TST valid evaluations: %zu, ms: best %.1f median %.1f worst %.1f\n",
                timed.valid.size(), *std::min_element(timed.valid.begin(), timed.valid.end()), Median(timed.valid),
                *std::max_element(timed.valid.begin(), timed.valid.end()));
  }
  std::printf("peak KB %ld\n", PeakKb());
  return 0;
}

int Trials(const Options& o) {
  Setup s(o, true);
  Form& f = s.f;
  f.uruchomiony = true;
  f.random.Seed(5);
  f.odleglosci.SetLength(f.StringGrid2.RowCount(), f.StringGrid1.RowCount());
  licz_confuzion(f, f.StringGrid1, f.StringGrid2, "Seria0 TST");
  licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1);
  kopiuj_TRN(f.StringGrid1, f.StringGrid5);
  kopiuj_TRN(f.StringGrid1, f.StringGrid6);
  std::vector<double> ops, distances, vote, all, cpu;
  for (int i = 0; i <= o.trials; ++i) {
    const double c0 = CpuMs();
    const auto t0 = Clock::now();
    kopiuj_TRN(f.StringGrid6, f.StringGrid5);
    krzyzowania_start(f, 40);
    mutacje_start(f, 40);
    const auto t1 = Clock::now();
    licz_confuzion(f, f.StringGrid5, f.StringGrid2, "Seria1 TST 1");
    const auto t2 = Clock::now();
    licz_global(f, f.StringGrid5, f.StringGrid2, 1, 2);
    const auto t3 = Clock::now();
    if (i == 0) continue;  // TRN1's numbers converted for the first time
    ops.push_back(Ms(t0, t1));
    distances.push_back(Ms(t1, t2));
    vote.push_back(Ms(t2, t3));
    all.push_back(Ms(t0, t3));
    cpu.push_back(CpuMs() - c0);
  }
  std::printf("kernel %s, %s path, threads %d; %d trials (after a first one)\n", KernelTarget().c_str(),
              o.plain ? "plain" : "filter", o.threads, o.trials);
  auto show = [](const char* what, const std::vector<double>& v) {
    std::printf("%s ms: best %.1f median %.1f\n", what, *std::min_element(v.begin(), v.end()), Median(v));
  };
  show("restore, crossovers, mutations", ops);
  show("distances (licz_confuzion)", distances);
  show("vote (licz_global)", vote);
  show("trial", all);
  show("trial, CPU time of every thread", cpu);
  std::printf("peak KB %ld\n", PeakKb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--metric") {
      o.metric = std::atoi(next().c_str());
    } else if (a == "-k") {
      o.k = next();
    } else if (a == "--threads") {
      o.threads = std::atoi(next().c_str());
    } else if (a == "--plain") {
      o.plain = true;
    } else if (a == "--decimal-separator") {
      o.separator = next();
    } else if (a == "--repeat") {
      o.repeat = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--search") {
      o.search = true;
    } else if (a == "--series") {
      o.series = std::atoi(next().c_str());
    } else if (a == "--trials") {
      o.trials = std::max(1, std::atoi(next().c_str()));
    } else if (o.dir.empty() && a[0] != '-') {
      o.dir = a;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (o.dir.empty()) {
    std::fprintf(stderr, "usage: evaluate_bench DIR [--metric M] [-k K] [--threads T] [--plain] "
                         "[--decimal-separator C] [--repeat N] [--check] [--search [--series S]] [--trials N]\n");
    return 2;
  }
  try {
    if (o.check) return Check(o);
    if (o.search) return Search(o);
    if (o.trials > 0) return Trials(o);
    return Evaluate(o);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "evaluate_bench: %s\n", TerminalLines(FailureText(e)).c_str());
    return 1;
  }
}
