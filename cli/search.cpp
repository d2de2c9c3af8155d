#include "cli/commands.hpp"

namespace tolvanek::cli {
void AddSearchCommand(CLI::App&, Action&) {}
}  // namespace tolvanek::cli
