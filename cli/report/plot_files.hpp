// The report's plots as files: SVG (Qt SVG) and PNG, painted offscreen.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "paint/plots_geometry.hpp"

namespace tolvanek::report {

// A QGuiApplication for the fonts, made once on the offscreen platform (no
// display is needed) when the program has none.
void EnsureGuiApplication();

// The SVG document of the operations, `title` its title.
std::string PlotSvg(const std::vector<paint::PlotOp>& ops, paint::PlotSize size, const std::string& title);

// Writes `<stem>.svg` and `<stem>.png` (at twice the size, for print) of the
// operations, each replacing the file atomically; raises "Cannot create
// file ..." when one cannot be written.
void WritePlotFiles(const std::vector<paint::PlotOp>& ops, paint::PlotSize size, const std::string& title,
                    const std::filesystem::path& stem);

}  // namespace tolvanek::report
