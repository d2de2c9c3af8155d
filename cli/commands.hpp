// The commands of tolvanek-batch. Each adds its subcommand to the app and, when
// it is chosen, sets `run` to the action that does the work and returns the
// exit status (0 done, 1 an error of the program).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace tolvanek::cli {

using Action = std::function<int()>;

void AddEvaluateCommand(CLI::App& app, Action& run);
void AddSearchCommand(CLI::App& app, Action& run);
void AddImportCommand(CLI::App& app, Action& run);

}  // namespace tolvanek::cli
