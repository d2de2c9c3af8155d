// Reading a manual page as a person reads it: rendered by groff, then reduced
// to plain words, so that help texts and captions can be looked up in it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvanek::test {

// What a shell command writes on standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Runs of white space as one space, none at either end.
inline std::string Collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

// The page as the terminal shows it, on lines too long to break (so nothing
// is hyphenated), with groff's typographic hyphens, minus signs and quotes
// turned back into ASCII, and its white space collapsed.
inline std::string RenderedManualPage(const std::filesystem::path& page) {
  std::string text = CommandOutput("groff -man -Kutf8 -Tutf8 -rLL=2000n -rHY=0 -P-c -P-b -P-u '" + page.string() +
                                   "' 2>/dev/null");
  const std::pair<std::string_view, std::string_view> ascii[] = {
      {"\u2010", "-"}, {"\u2212", "-"}, {"\u2018", "'"}, {"\u2019", "'"}, {"\u201c", "\""}, {"\u201d", "\""},
      {"\u02dc", "~"}, {"\u02c6", "^"}};
  for (const auto& [from, to] : ascii) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return Collapsed(text);
}

}  // namespace tolvanek::test
