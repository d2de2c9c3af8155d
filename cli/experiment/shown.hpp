// Texts that come from files and plans (folder names, keys, values, error
// texts quoting them), made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek::experiment {

// The text as it may be printed on stderr (the batch program's TerminalText):
// control characters and bytes that are not part of valid UTF-8 become
// "\xNN"; a backslash stays as it is.
// Every text of a plan or a results file goes through here before it is
// printed.
std::string Shown(std::string_view text);

// Valid UTF-8 without control characters (C0, DEL, C1): a text that can stand
// in a TOML string, a tab-separated line and a file name alike.
bool IsPlainText(std::string_view text);

// A word for the shell: in single quotes, a quote inside as '\''.
std::string ShellWord(const std::string& text);

}  // namespace tolvanek::experiment
