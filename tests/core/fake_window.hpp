// A scripted window for driving the core in tests: it records what the core
// shows and answers what the core asks, and runs a hook wherever the core lets
// pending window events run (where a real window would serve commands).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/window.hpp"
#include "program/form.hpp"

namespace tolvanek::test {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(Form& form) : form_(form) { form_.window = this; }

  // --- script ---
  int32_t metric = 3;                                 // ComboBox1.ItemIndex
  std::string edits[6] = {"", "5", "40", "40", "10", "1"};  // Edit1..Edit5
  std::vector<bool> answers;                           // AskYesNo answers in order; Yes when used up
  uint32_t tick = 0;                                   // returned by TickCount
  uint32_t tick_step = 0;                              // added after each TickCount
  // Called at each ProcessMessages with its running count (from 1).
  std::function<void(int)> on_events;
  // Called at each chart redraw with its running count (from 1); may throw.
  std::function<void(int)> on_redraw;

  // --- record ---
  std::vector<std::string> status;   // every status text set
  std::vector<int32_t> progress;     // every progress position set
  int32_t progress_max = 0;
  int events = 0;
  int redraws = 0;
  std::vector<std::string> questions;

  void SetStatusText(const std::string& text) override { status.push_back(text); }
  void SetProgressMax(int32_t max) override { progress_max = max; }
  void SetProgressPosition(int32_t position) override { progress.push_back(position); }
  void ProcessMessages() override {
    ++events;
    if (on_events) on_events(events);
  }
  int32_t MetricIndex() override { return metric; }
  std::string EditText(int number) override { return edits[number]; }
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    if (answers.empty()) return true;
    bool a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void RedrawChart() override {
    ++redraws;
    if (on_redraw) on_redraw(redraws);
  }
  uint32_t TickCount() override {
    uint32_t t = tick;
    tick += tick_step;
    return t;
  }

  std::string LastStatus() const { return status.empty() ? std::string() : status.back(); }
  int32_t LastProgress() const { return progress.empty() ? -1 : progress.back(); }

 private:
  Form& form_;
};

}  // namespace tolvanek::test
