// What tolvanek-batch and its plot module (tolvanek-plots.so) pass each
// other. The module holds everything of the report's plots that needs Qt, so
// that the batch program loads Qt only when a report draws: every other
// command starts without Qt's libraries.
#pragma once

#include <string>
#include <vector>

#include "paint/plots_geometry.hpp"

namespace tolvanek::report {

// The PNG's resolution: the plots are laid out at 96 pixels an inch.
inline constexpr double kPngDpi = 300;
inline constexpr double kPngScale = kPngDpi / 96;

struct PlotRequest {
  const std::vector<paint::PlotOp>* ops = nullptr;
  paint::PlotSize size;
  const std::string* title = nullptr;
};

struct PaintedPlot {
  enum class Failure { kNone, kOutOfMemory, kPngEncoder };
  std::string svg;
  std::string png;  // at kPngDpi, for print
  Failure failure = Failure::kNone;
  // Qt's critical messages while painting, for the caller to show.
  std::string qt_messages;
};

// The module's one entry point, looked up by this name.
inline constexpr char kPlotModuleEntry[] = "tolvanek_paint_plot";
using PlotModuleEntry = void (*)(const PlotRequest&, PaintedPlot&) noexcept;

}  // namespace tolvanek::report
