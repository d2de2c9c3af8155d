// Generated decision tables for the benchmarks.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <cstdint>

#include "common/window.hpp"
#include "tables/table.hpp"

namespace tolvanek::bench {

// A window that shows nothing: the metric and the edit boxes hold the
// window's defaults ("Manhattan", k 5, 40, 40, 10, 1) unless a benchmark
// changes them; the too-large-k question is answered Yes.
class QuietWindow : public Window {
 public:
  int32_t metric = 3;
  std::string edits[6] = {"", "5", "40", "40", "10", "1"};

  void SetStatusText(const std::string&) override {}
  void SetProgressMax(int32_t) override {}
  void SetProgressPosition(int32_t) override {}
  void ProcessMessages() override {}
  int32_t MetricIndex() override { return metric; }
  std::string EditText(int number) override { return (number >= 1 && number <= 5) ? edits[number] : ""; }
  bool AskYesNo(const std::string&) override { return true; }
  void RedrawChart() override {}
  uint32_t TickCount() override { return SteadyTickCount(); }
};

// Three overlapping classes around their own centres: attribute a (from 1)
// of an object of class c (0..2) has three decimals; the decision is "c1"..
// "c3".
class GeneratedValues {
 public:
  explicit GeneratedValues(std::mt19937& gen) : gen_(gen) {}
  const char* Value(int c, int a) {
    static const double kCentre[3] = {0.0, 1.0, 2.0};
    std::snprintf(buf_, sizeof buf_, "%.3f", kCentre[c] * (1.0 + 0.05 * a) + noise_(gen_));
    return buf_;
  }
  static std::string Decision(int c) { return "c" + std::to_string(c + 1); }

 private:
  std::mt19937& gen_;
  std::normal_distribution<double> noise_{0.0, 2.0};
  char buf_[32];
};

// A decision table of such objects (object r has class r mod 3); labels are
// not written.
inline void Generate(Table& t, int objects, int attributes, std::mt19937& gen) {
  GeneratedValues values(gen);
  t.SetColCount(attributes + 2);
  t.SetRowCount(objects + 1);
  for (int r = 1; r <= objects; ++r) {
    const int c = r % 3;
    for (int a = 1; a <= attributes; ++a) t.SetCell(a, r, values.Value(c, a));
    t.SetCell(attributes + 1, r, GeneratedValues::Decision(c));
  }
}

// The text of a table file whose first line is far wider than the rest:
// `tokens` tokens "1" on line 1, then `lines` lines "1", CR LF after each.
inline std::string WideFirstLine(long tokens, long lines) {
  std::string text;
  for (long i = 0; i < tokens; ++i) text += i + 1 < tokens ? "1 " : "1\r\n";
  for (long i = 0; i < lines; ++i) text += "1\r\n";
  return text;
}

}  // namespace tolvanek::bench
