// The manual page of tolvanek-batch against the program's own help: every
// line of the help of the program and of each of its commands is in the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manual_page_util.hpp"

using tolvanek::test::Collapsed;
using tolvanek::test::CommandOutput;
using tolvanek::test::RenderedManualPage;

namespace {

const std::string kProgram = TOLVANEK_BATCH_EXE;

std::string Help(const std::vector<std::string>& words) {
  std::string command = "'" + kProgram + "'";
  for (const auto& w : words) command += " '" + w + "'";
  return CommandOutput(command + " --help 2>&1");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The names in the "Subcommands:" section of a help text.
std::vector<std::string> Subcommands(const std::string& help) {
  std::vector<std::string> names;
  bool in_section = false;
  for (const auto& line : Lines(help)) {
    if (line == "Subcommands:" || line == "SUBCOMMANDS:") {
      in_section = true;
    } else if (in_section && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (in_section && Collapsed(line).empty()) {
      in_section = false;
    }
  }
  return names;
}

TEST(ManualPage, BatchPageHoldsEveryLineOfTheHelpOfEveryCommand) {
  const std::string page = RenderedManualPage(TOLVANEK_BATCH_MANUAL_PAGE);
  ASSERT_NE(page.find("NAME tolvanek-batch - "), std::string::npos) << page.substr(0, 400);

  std::vector<std::vector<std::string>> pending{{}};
  std::vector<std::string> seen;
  while (!pending.empty()) {
    const std::vector<std::string> words = pending.back();
    pending.pop_back();
    std::string command = "tolvanek-batch";
    for (const auto& w : words) command += " " + w;
    seen.push_back(command);

    const std::string help = Help(words);
    ASSERT_NE(help.find("Usage:"), std::string::npos) << command << ":\n" << help;
    for (std::string line : Lines(help)) {
      if (line.rfind("Usage: ", 0) == 0) line.erase(0, 7);
      if (line.rfind(kProgram, 0) == 0) line.replace(0, kProgram.size(), "tolvanek-batch");
      line = Collapsed(line);
      // Section headings ("Options:") are layout; the page has its own.
      if (line.empty() || (line.back() == ':' && line.find(' ') == std::string::npos)) continue;
      EXPECT_NE(page.find(line), std::string::npos) << command << " --help has a line that the page lacks:\n" << line;
    }
    for (const auto& sub : Subcommands(help)) {
      std::vector<std::string> deeper = words;
      deeper.push_back(sub);
      pending.push_back(deeper);
    }
  }
  // The program and at least its evaluate and search commands.
  EXPECT_GE(seen.size(), 3u);
  const size_t from = page.find("SYNOPSIS"), to = page.find("DESCRIPTION");
  ASSERT_LT(from, to);
  const std::string synopsis = page.substr(from, to - from);
  for (const auto& command : seen) {
    EXPECT_NE(synopsis.find(command + " ["), std::string::npos) << "no synopsis line for " << command;
  }
}

}  // namespace
