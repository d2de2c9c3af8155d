// The manual page of tolvanek-batch against the program's own help: every
// line of the help of the program and of each of its commands is in the page,
// each option's name as its tag and its text as the body; and the help itself
// as a reader meets it: names apart from their texts, the same argument names
// for the same options in every command, and no command at all a wrong
// command line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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

// The program and every command under it, each as its words after the
// program ({} for the program itself).
std::vector<std::vector<std::string>> Commands() {
  std::vector<std::vector<std::string>> all, pending{{}};
  while (!pending.empty()) {
    const std::vector<std::string> words = pending.back();
    pending.pop_back();
    all.push_back(words);
    for (const auto& sub : Subcommands(Help(words))) {
      std::vector<std::string> deeper = words;
      deeper.push_back(sub);
      pending.push_back(deeper);
    }
  }
  return all;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string command = "tolvanek-batch";
  for (const auto& w : words) command += " " + w;
  return command;
}

struct HelpEntry {
  std::string name;  // "--split A,B,C=0.5,0.25,0.25"
  std::string text;  // its lines joined, white space collapsed
};

// The entries of a help's sections as a reader takes them: a name at an
// indent of two, then two spaces or more and its text, or the text on the
// lines below, indented deeper.
std::vector<HelpEntry> Entries(const std::string& help) {
  std::vector<HelpEntry> entries;
  bool in_sections = false;
  for (const auto& line : Lines(help)) {
    if (line.rfind("Usage:", 0) == 0) {
      in_sections = true;
      continue;
    }
    if (!in_sections || line.rfind("  ", 0) != 0) continue;
    if (line[2] != ' ') {
      const size_t gap = line.find("  ", 2);
      entries.push_back({line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2), ""});
      if (gap != std::string::npos) entries.back().text = Collapsed(line.substr(gap));
    } else if (!entries.empty()) {
      entries.back().text = Collapsed(entries.back().text + " " + line);
    }
  }
  return entries;
}

// Roff text as read: font changes dropped, escapes as the characters they
// stand for.
std::string Unroffed(std::string text) {
  const std::pair<std::string, std::string> escapes[] = {
      {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}, {"\\-", "-"}, {"\\&", ""}, {"\\e", "\\"}};
  for (const auto& [from, to] : escapes) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// The page's tagged paragraphs (.TP): each tag as read, with the text of its
// body (the lines up to the next request).
std::multimap<std::string, std::string> TaggedParagraphs(const std::string& roff) {
  std::multimap<std::string, std::string> out;
  const std::vector<std::string> lines = Lines(roff);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    std::string body;
    for (size_t j = i + 2; j < lines.size() && (lines[j].empty() || lines[j][0] != '.'); ++j) body += " " + lines[j];
    out.emplace(Unroffed(lines[i + 1]), Collapsed(Unroffed(body)));
  }
  return out;
}

// Every option of every command shows in the page as a tag of its name alone,
// its text the body below it; none is left without a text (which is how a
// text joined to its name by one space shows).
TEST(ManualPage, EveryOptionIsItsNameAsTheTagAndItsTextAsTheBody) {
  std::ifstream in(TOLVANEK_BATCH_MANUAL_PAGE, std::ios::binary);
  std::stringstream roff;
  roff << in.rdbuf();
  const auto tagged = TaggedParagraphs(roff.str());
  ASSERT_FALSE(tagged.empty()) << roff.str().substr(0, 400);
  size_t checked = 0;
  for (const auto& words : Commands()) {
    for (const HelpEntry& entry : Entries(Help(words))) {
      SCOPED_TRACE(Joined(words) + ": " + entry.name);
      EXPECT_FALSE(entry.text.empty()) << "no text apart from the name in the help";
      EXPECT_EQ(entry.name.find("  "), std::string::npos);
      bool found = false;
      const auto [from, to] = tagged.equal_range(entry.name);
      for (auto it = from; it != to; ++it) found = found || it->second == entry.text;
      EXPECT_TRUE(found) << "no tag '" << entry.name << "' with the body '" << entry.text << "'";
      ++checked;
    }
  }
  EXPECT_GT(checked, 40u);
}

// The same option has the same argument name in every command (-k K,
// --metric M, --out DIR, ...), and a usage line names a positional of several
// values NAME... as the manual page's conventions do.
TEST(ManualPage, OptionsAndUsageAreNamedAlikeInEveryCommand) {
  std::map<std::string, std::map<std::string, std::string>> argument;  // option, argument, command
  std::set<std::string> usages;
  for (const auto& words : Commands()) {
    const std::string help = Help(words);
    for (const auto& line : Lines(help)) {
      if (line.rfind("Usage:", 0) == 0) usages.insert(Joined(words) + ": " + line);
    }
    for (const HelpEntry& entry : Entries(help)) {
      if (entry.name.rfind("-", 0) != 0) continue;
      const size_t space = entry.name.find(' ');
      const std::string option = entry.name.substr(0, space);
      std::string arg = space == std::string::npos ? "" : entry.name.substr(space + 1);
      arg = arg.substr(0, arg.find_first_of("=: "));
      argument[option][arg] = Joined(words);
    }
  }
  for (const auto& [option, args] : argument) {
    std::string seen;
    for (const auto& [arg, command] : args) seen += "\n  " + command + ": " + option + " " + arg;
    EXPECT_EQ(args.size(), 1u) << option << " is named differently:" << seen;
  }
  EXPECT_EQ(argument["-k"].begin()->first, "K");
  EXPECT_EQ(argument["--metric"].begin()->first, "M");
  EXPECT_GE(argument["-k"].size() + argument["--metric"].size(), 2u);

  bool import_seen = false;
  for (const auto& usage : usages) {
    EXPECT_FALSE(std::regex_search(usage, std::regex("\\(\\d+x\\)"))) << usage;
    if (usage.rfind("tolvanek-batch import:", 0) == 0) {
      import_seen = true;
      // Optional files: --partitions takes none.
      EXPECT_NE(usage.find(" [FILE...]"), std::string::npos) << usage;
    }
  }
  EXPECT_TRUE(import_seen);
  const std::string page = RenderedManualPage(TOLVANEK_BATCH_MANUAL_PAGE);
  EXPECT_NE(page.find("tolvanek-batch import [OPTIONS] [FILE...]"), std::string::npos);
}

// Without a command the program shows its usage on stderr and ends with
// status 2, which the page's EXIT STATUS gives to a wrong command line.
TEST(ManualPage, NoCommandIsAWrongCommandLineAsThePageSays) {
  const std::string page = RenderedManualPage(TOLVANEK_BATCH_MANUAL_PAGE);
  EXPECT_NE(page.find("2 The command line is wrong."), std::string::npos) << page;
  const std::string quoted = "'" + kProgram + "'";
  const std::string out = CommandOutput(quoted + " 2>/dev/null; echo \"status $?\"");
  EXPECT_EQ(out, "status 2\n");
  const std::string err = CommandOutput(quoted + " 2>&1 >/dev/null");
  EXPECT_NE(err.find("Usage: "), std::string::npos) << err;
  EXPECT_NE(err.find("evaluate"), std::string::npos) << err;
  EXPECT_NE(err.find("a command is needed"), std::string::npos) << err;
  // Help and the version are still the program's answer with status 0.
  EXPECT_EQ(CommandOutput(quoted + " --help >/dev/null 2>&1; echo \"status $?\""), "status 0\n");
  EXPECT_EQ(CommandOutput(quoted + " --version >/dev/null 2>&1; echo \"status $?\""), "status 0\n");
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
