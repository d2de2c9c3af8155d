// What the core needs of the window it runs in. The Qt window implements it,
// the batch program implements it without a screen, and the tests script it.
#pragma once

#include <cstdint>
#include <string>

namespace tolvanek {

class Window {
 public:
  virtual ~Window() = default;

  // Panel 0 of the status bar.
  virtual void SetStatusText(const std::string& text) = 0;
  // The progress bar in panel 1 of the status bar.
  virtual void SetProgressMax(int32_t max) = 0;
  virtual void SetProgressPosition(int32_t position) = 0;
  // Lets pending window events run; any command may be served in here.
  virtual void ProcessMessages() = 0;
  // The item index of the metric box: 0..4, or -1 when no item is selected.
  virtual int32_t MetricIndex() = 0;
  // The text of edit box Edit1..Edit5 (number 1..5).
  virtual std::string EditText(int number) = 0;
  // Asks a question with Yes and No; true unless the answer was No.
  virtual bool AskYesNo(const std::string& question) = 0;
  // Redraws the accuracy chart from the Acc table (may raise).
  virtual void RedrawChart() = 0;
  // A millisecond tick counter of 32 bits that wraps.
  virtual uint32_t TickCount() = 0;
};

// A millisecond tick of the steady clock, wrapping at 2^32.
uint32_t SteadyTickCount();

}  // namespace tolvanek
