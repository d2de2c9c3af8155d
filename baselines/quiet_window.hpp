// The window the methods and the scoring evaluate in: no screen, no events,
// the question about too large a k answered by the setup.
#pragma once

#include "baselines/evaluation.hpp"
#include "common/window.hpp"

namespace tolvanek::baselines {

class QuietWindow : public Window {
 public:
  explicit QuietWindow(const EvalSetup& setup) : setup_(setup) {}
  void SetStatusText(const std::string&) override {}
  void SetProgressMax(int32_t) override {}
  void SetProgressPosition(int32_t) override {}
  void ProcessMessages() override {}
  int32_t MetricIndex() override { return setup_.metric; }
  std::string EditText(int number) override { return number == 1 ? std::to_string(setup_.k) : "0"; }
  bool AskYesNo(const std::string& question) override { return !setup_.ask || setup_.ask(question); }
  void RedrawChart() override {}
  uint32_t TickCount() override { return SteadyTickCount(); }

 private:
  const EvalSetup& setup_;
};

}  // namespace tolvanek::baselines
