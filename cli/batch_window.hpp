// The window of the batch program: no screen. The parameters are fixed for the
// whole run, the question about too large a k is answered by a policy, and
// hooks let a command follow the status and the progress.
#pragma once

#include <functional>
#include <string>

#include "common/window.hpp"

namespace tolvanek::cli {

class BatchWindow : public Window {
 public:
  // The answer to the question about too large a k: Yes, No, or none (the
  // question ends the work as an error).
  enum class TooLargeK { kContinue, kNo, kStop };

  int32_t metric = 3;                                        // ComboBox1.ItemIndex
  std::string edits[6] = {"", "5", "40", "40", "10", "1"};  // Edit1..Edit5
  TooLargeK too_large_k = TooLargeK::kContinue;

  std::function<void(const std::string&)> on_status;
  std::function<void(int32_t)> on_progress_max;
  std::function<void(int32_t)> on_progress;
  std::function<void()> on_events;
  std::function<void()> on_redraw;

  std::string status;
  int32_t progress_max = 0;
  int32_t progress = 0;

  void SetStatusText(const std::string& text) override;
  void SetProgressMax(int32_t max) override;
  void SetProgressPosition(int32_t position) override;
  void ProcessMessages() override;
  int32_t MetricIndex() override { return metric; }
  std::string EditText(int number) override;
  // kContinue and kNo write the question to stderr (the first time only)
  // and answer Yes or No; kStop raises an error with the question's text.
  bool AskYesNo(const std::string& question) override;
  void RedrawChart() override;
  uint32_t TickCount() override { return SteadyTickCount(); }

 private:
  bool asked_ = false;
};

// The metric index of a name: "0".."4" or an item text ("Euklidesa",
// "Camberra", "Czebyszewa", "Manhattan", "BWK Pearsona"), ignoring case;
// -1 when it is neither.
int32_t MetricFromName(const std::string& name);

}  // namespace tolvanek::cli
