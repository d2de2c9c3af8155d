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

// Three overlapping classes around their own centres, `attributes` values
// with three decimals, decisions "c1".."c3"; labels are not written.
inline void Generate(Table& t, int objects, int attributes, std::mt19937& gen) {
  static const double kCentre[3] = {0.0, 1.0, 2.0};
  std::normal_distribution<double> noise(0.0, 2.0);
  t.SetColCount(attributes + 2);
  t.SetRowCount(objects + 1);
  char buf[32];
  for (int r = 1; r <= objects; ++r) {
    const int c = r % 3;
    for (int a = 1; a <= attributes; ++a) {
      std::snprintf(buf, sizeof buf, "%.3f", kCentre[c] * (1.0 + 0.05 * a) + noise(gen));
      t.SetCell(a, r, buf);
    }
    t.SetCell(attributes + 1, r, "c" + std::to_string(c + 1));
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
