#include "common/case_fold.hpp"

#include <cstdint>

namespace tolvanek {
namespace {

// The small letter of a two-byte UTF-8 code point (U+0080..U+07FF), or the
// code point itself.
uint32_t FoldTwoByte(uint32_t cp) {
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;  // À..Þ, not ×
  if (cp >= 0x100 && cp <= 0x17F) {
    if (cp == 0x178) return 0xFF;  // Ÿ
    if ((cp >= 0x100 && cp <= 0x12F) || (cp >= 0x132 && cp <= 0x137) ||
        (cp >= 0x14A && cp <= 0x177)) {
      return (cp % 2 == 0) ? cp + 1 : cp;  // capital on the even code point
    }
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
      return (cp % 2 == 1) ? cp + 1 : cp;  // capital on the odd code point
    }
    return cp;  // İ, ı, ĸ, ŉ, ſ
  }
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;  // Α..Ω
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;                 // Ѐ..Џ
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;                 // А..Я
  return cp;
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 >= 'A' && b0 <= 'Z') {
      out += static_cast<char>(b0 + ('a' - 'A'));
      continue;
    }
    // A two-byte sequence: 110xxxxx 10xxxxxx, not overlong.
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      if ((b1 & 0xC0) == 0x80) {
        const uint32_t cp = FoldTwoByte((static_cast<uint32_t>(b0 & 0x1F) << 6) | (b1 & 0x3F));
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b0);
  }
  return out;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

}  // namespace tolvanek
