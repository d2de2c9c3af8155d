#include "cli/commands.hpp"

namespace tolvanek::cli {
void AddEvaluateCommand(CLI::App&, Action&) {}
}  // namespace tolvanek::cli
