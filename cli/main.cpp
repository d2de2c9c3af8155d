// tolvanek-batch: the same core as the window, without a window, for scripted
// and reproducible experiments.
#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/commands.hpp"
#include "common/error.hpp"
#include "common/terminal_text.hpp"

int main(int argc, char** argv) {
  CLI::App app{"tolvanek-batch: k-nearest-neighbour experiments on decision tables, without a window"};
  app.set_version_flag("--version", std::string("tolvanek-batch ") + TOLVANEK_VERSION);
  app.require_subcommand(0, 1);
  tolvanek::cli::Action run;
  tolvanek::cli::AddEvaluateCommand(app, run);
  tolvanek::cli::AddSearchCommand(app, run);
  tolvanek::cli::AddExperimentCommand(app, run);
  tolvanek::cli::AddReportCommand(app, run);
  tolvanek::cli::AddImportCommand(app, run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  if (!run) {
    std::cout << app.help();
    return 0;
  }
  try {
    return run();
  } catch (const std::exception& e) {
    // An error may quote a cell or a file name: shown escaped, line by line
    // (a message of several lines keeps its line breaks).
    std::cerr << "tolvanek-batch: " << tolvanek::TerminalLines(tolvanek::FailureText(e)) << "\n";
    return 1;
  }
}
