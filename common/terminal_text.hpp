// Text bound for a terminal: what the batch program writes to stderr (its
// messages quote cell texts and file names) passes through here, so that no
// byte of a file can drive the user's terminal.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

// The bytes as they are where they are printable UTF-8; every control
// character (bytes 0-31 and 127, and U+0080-U+009F) and every byte that is
// not part of valid UTF-8 written as \xHH, one per byte (ESC gives \x1b).
std::string TerminalText(std::string_view bytes);

// The same for a message of several lines: each line escaped as above, the
// line feeds between them kept, so the message still reads as lines.
std::string TerminalLines(std::string_view bytes);

}  // namespace tolvanek
