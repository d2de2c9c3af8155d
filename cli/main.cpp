// tolvanek-batch: the same core as the window, without a window, for scripted
// and reproducible experiments.
#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/commands.hpp"
#include "common/error.hpp"

int main(int argc, char** argv) {
  CLI::App app{"tolvanek-batch: k-nearest-neighbour experiments on decision tables, without a window"};
  app.set_version_flag("--version", std::string("tolvanek-batch ") + TOLVANEK_VERSION);
  app.require_subcommand(0, 1);
  tolvanek::cli::Action run;
  tolvanek::cli::AddEvaluateCommand(app, run);
  tolvanek::cli::AddSearchCommand(app, run);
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
  } catch (const tolvanek::Error& e) {
    std::cerr << "tolvanek-batch: " << e.text() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tolvanek-batch: " << e.what() << "\n";
    return 1;
  }
}
