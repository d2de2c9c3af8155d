// The report's plots as files. The painting (Qt) lives in the plot module,
// loaded at the first plot (cli/report/painting/module.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "paint/plots_geometry.hpp"

namespace tolvanek::report {

// Writes `<stem>.svg` and `<stem>.png` (300 dots an inch, for print) of the
// operations, each replacing the file atomically; raises "Cannot create
// file ..." when one cannot be written, and an error naming the module when
// the plot module cannot be loaded.
void WritePlotFiles(const std::vector<paint::PlotOp>& ops, paint::PlotSize size, const std::string& title,
                    const std::filesystem::path& stem);

}  // namespace tolvanek::report
