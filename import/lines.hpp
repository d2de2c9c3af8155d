// Physical lines of a text, for the readers that count them.
#pragma once

#include <cstring>
#include <string_view>

namespace tolvanek::import {

// Calls f(bytes of the line, its line break included) for each line of the
// text, a line break being CR LF, a lone CR or a lone LF, until f returns
// false.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf != nullptr ? lf : end;
    const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(stop - p)));
    const char* next;
    if (cr != nullptr) {
      next = cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1;
    } else {
      next = lf != nullptr ? lf + 1 : end;
    }
    if (!f(std::string_view(p, static_cast<size_t>(next - p)))) return;
    p = next;
  }
}

// The line without its line break.
inline std::string_view WithoutLineBreak(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace tolvanek::import
