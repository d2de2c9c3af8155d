// The report's plots painted offscreen with Qt: SVG (Qt SVG) and PNG. Built
// into the plot module (module.cpp); the batch program reaches it through
// cli/report/plot_files.hpp.
#pragma once

#include <string>
#include <vector>

#include "cli/report/painting/module.hpp"
#include "paint/plots_geometry.hpp"

namespace tolvanek::report {

// A QGuiApplication for the fonts, made once on the offscreen platform (no
// display is needed) when the program has none.
void EnsureGuiApplication();

// The SVG document of the operations, `title` its title.
std::string PlotSvg(const std::vector<paint::PlotOp>& ops, paint::PlotSize size, const std::string& title);

// The SVG document and the PNG picture of the operations.
PaintedPlot PaintPlot(const std::vector<paint::PlotOp>& ops, paint::PlotSize size, const std::string& title);

}  // namespace tolvanek::report
