#include "cli/batch_window.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>

#include "common/error.hpp"
#include "common/terminal_text.hpp"

namespace tolvanek::cli {

void BatchWindow::SetStatusText(const std::string& text) {
  status = text;
  if (on_status) on_status(text);
}

void BatchWindow::SetProgressMax(int32_t max) {
  progress_max = max;
  if (on_progress_max) on_progress_max(max);
}

void BatchWindow::SetProgressPosition(int32_t position) {
  progress = position;
  if (on_progress) on_progress(position);
}

void BatchWindow::ProcessMessages() {
  if (on_events) on_events();
}

std::string BatchWindow::EditText(int number) {
  return (number >= 1 && number <= 5) ? edits[number] : std::string();
}

bool BatchWindow::AskYesNo(const std::string& question) {
  // Stopping: the question becomes the error, reported once by the caller.
  if (too_large_k == TooLargeK::kStop) throw Error(question);
  // Answered: say it once, not at every trial of a search.
  if (!asked_) std::cerr << TerminalText(question) << "\n";
  asked_ = true;
  return too_large_k == TooLargeK::kContinue;
}

void BatchWindow::RedrawChart() {
  if (on_redraw) on_redraw();
}

int32_t MetricFromName(const std::string& name) {
  static const std::array<std::string, 5> kItems = {"euklidesa", "camberra", "czebyszewa", "manhattan",
                                                    "bwk pearsona"};
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '4') return name[0] - '0';
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (size_t i = 0; i < kItems.size(); ++i) {
    if (lower == kItems[i]) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace tolvanek::cli
