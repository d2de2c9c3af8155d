#include "cli/experiment/cell.hpp"

#include <chrono>
#include <string>

#include "cli/search.hpp"
#include "common/error.hpp"

namespace tolvanek::experiment {

namespace fs = std::filesystem;

namespace {

std::string SafeName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

// "Seria<n> TST <t>": the caption of a trial (series 0's "Seria0 TST" has no
// trial number).
bool IsTrialCaption(const std::string& caption) {
  const std::string_view tst = " TST ";
  const size_t at = caption.find(tst);
  if (caption.rfind("Seria", 0) != 0 || at == std::string::npos || at + tst.size() == caption.size()) return false;
  return caption.find_first_not_of("0123456789", at + tst.size()) == std::string::npos;
}

// An accuracy text with '.' as its decimal separator.
std::string WithPoint(std::string text, char separator) {
  for (char& c : text) {
    if (c == separator) c = '.';
  }
  return text;
}

std::string EndName(RunEnd end) {
  switch (end) {
    case RunEnd::kEarlyStop: return "early-stop";
    case RunEnd::kTrialsLimit: return "trials-limit";
    case RunEnd::kFlagCleared:
    case RunEnd::kRefused: break;
  }
  return "stopped";
}

}  // namespace

fs::path CellFolder(const fs::path& dir, const Plan& plan, const Cell& cell) {
  const std::string config = "metric" + std::to_string(cell.metric) + "-k" + std::to_string(cell.k) + "-crossovers" +
                             std::to_string(cell.crossovers) + "-mutations" + std::to_string(cell.mutations) +
                             "-trials" + std::to_string(cell.trials) + "-stop" + std::to_string(cell.stop);
  return dir / "runs" / DataFileName(plan, cell.data) / config / ("seed" + std::to_string(cell.seed));
}

std::string DataFileName(const Plan& plan, size_t data_index) {
  return std::to_string(data_index + 1) + "-" + SafeName(plan.data[data_index]);
}

ResultRow RunCell(const Plan& plan, const Cell& cell, const fs::path& folder, int32_t threads) {
  Form f;
  cli::BatchWindow w;
  cli::SearchSetup setup;
  const fs::path data = plan.DataFolder(cell.data);
  setup.trn = data / "TRN.txt";
  setup.tst = data / "TST.txt";
  setup.valid = data / "TSTvalid.txt";
  setup.metric = cell.metric;
  setup.edits = {std::to_string(cell.k), std::to_string(cell.crossovers), std::to_string(cell.mutations),
                 std::to_string(cell.trials), std::to_string(cell.stop)};
  // The cell's share of the cores, for reading its files too.
  f.odleglosci.options.threads = threads;
  cli::PrepareSearch(f, w, setup);

  int64_t trials = 0;
  w.on_status = [&trials](const std::string& caption) {
    if (IsTrialCaption(caption)) ++trials;
  };
  const auto start = std::chrono::steady_clock::now();
  const RunEnd end = cli::SearchWithSeed(f, cell.seed);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::error_code ec;
  fs::create_directories(folder, ec);
  cli::SaveTable(f, 4, folder / "Acc.txt");
  cli::SaveTable(f, 5, folder / "TRN1.txt");

  const Table& acc = f.StringGrid4;
  int32_t last = 1;
  for (int32_t r = acc.RowCount() - 1; r >= 1; --r) {
    if (!acc.Cell(2, r).empty()) {
      last = r;
      break;
    }
  }
  ResultRow row;
  row.key = KeyOf(plan, cell);
  row.tst0 = WithPoint(acc.Cell(1, 1), f.decimal_separator);
  row.valid0 = WithPoint(acc.Cell(2, 1), f.decimal_separator);
  row.tst = WithPoint(acc.Cell(1, last), f.decimal_separator);
  row.valid = WithPoint(acc.Cell(2, last), f.decimal_separator);
  row.series = last - 1;
  row.trials_made = trials;
  row.end = EndName(end);
  row.seconds = seconds;
  row.version = TOLVANEK_VERSION;
  return row;
}

}  // namespace tolvanek::experiment
