// The commands of tolvanek-batch. Each adds its subcommand to the app and, when
// it is chosen, sets `run` to the action that does the work and returns the
// exit status (0 done, 1 an error of the program).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace tolvanek::cli {

using Action = std::function<int()>;

// The check of a --decimal-separator value: one character that numbers and
// the text form can carry (not a digit, a sign, an exponent letter, a space,
// a quote or a line break).
inline CLI::Validator DecimalSeparatorCheck() {
  return CLI::Validator(
      [](std::string& value) {
        const bool ok = value.size() == 1 && !(value[0] >= '0' && value[0] <= '9') &&
                        value.find_first_of("+-eE '\"\r\n") == std::string::npos;
        return ok ? std::string()
                  : "the decimal separator must be one character, not a digit, sign, exponent letter, space, "
                    "quote or line break: " + value;
      },
      "");
}

void AddEvaluateCommand(CLI::App& app, Action& run);
void AddSearchCommand(CLI::App& app, Action& run);
void AddExperimentCommand(CLI::App& app, Action& run);  // cli/experiment/
void AddReportCommand(CLI::App& app, Action& run);      // cli/report/
void AddImportCommand(CLI::App& app, Action& run);      // import/

}  // namespace tolvanek::cli
