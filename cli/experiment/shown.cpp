#include "cli/experiment/shown.hpp"

#include "common/terminal_text.hpp"

namespace tolvanek::experiment {

std::string Shown(std::string_view text) { return TerminalText(text); }

bool IsPlainText(std::string_view text) { return Shown(text) == text; }

std::string ShellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace tolvanek::experiment
