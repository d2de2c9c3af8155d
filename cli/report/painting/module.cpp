// The plot module's entry point (see module.hpp).
#include <new>
#include <type_traits>

#include "cli/report/painting/module.hpp"
#include "cli/report/painting/painting.hpp"

extern "C" __attribute__((visibility("default"))) void tolvanek_paint_plot(
    const tolvanek::report::PlotRequest& request, tolvanek::report::PaintedPlot& painted) noexcept {
  using tolvanek::report::PaintedPlot;
  try {
    painted = tolvanek::report::PaintPlot(*request.ops, request.size, *request.title);
  } catch (const std::bad_alloc&) {
    painted = PaintedPlot();
    painted.failure = PaintedPlot::Failure::kOutOfMemory;
  }
}

// The entry point's type is the one the batch program expects.
static_assert(std::is_same_v<decltype(&tolvanek_paint_plot), tolvanek::report::PlotModuleEntry>);
