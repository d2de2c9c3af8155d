#include "common/numbers.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fpu_control.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <charconv>
#include <cstring>

#include "common/error.hpp"

namespace tolvanek {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// A short decimal without an exponent is an integer M < 10^19 over 10^f,
// f <= 27: both exact 80-bit values (5^27 < 2^64), so one division in 80-bit
// arithmetic, rounding to nearest, gives the correctly rounded value, as the C
// library's conversion does, only faster. Under other floating-point
// settings (another precision or rounding of the x87 unit) the library
// converts.
std::optional<long double> ShortDecimal(std::string_view canon, size_t fraction) {
  static const auto powers = [] {
    std::array<long double, 28> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  fpu_control_t cw = 0;
  _FPU_GETCW(cw);
  if ((cw & 0xF00) != 0x300 || fraction >= powers.size()) return std::nullopt;
  uint64_t m = 0;
  int significant = 0;
  for (char c : canon) {
    if (!IsDigit(c)) continue;  // the sign, the point
    if (significant > 0 || c != '0') ++significant;
    if (significant > 19) return std::nullopt;
    m = m * 10 + static_cast<uint64_t>(c - '0');
  }
  const long double v = static_cast<long double>(m) / powers[fraction];
  return canon[0] == '-' ? -v : v;
}

// Walks the accepted floating-point form, passing the characters of its
// C-locale form to `keep`; `exponent` tells whether an exponent was written
// and `int_digits` and `frac_digits` count the digits before and after the
// separator.
template <class Keep>
bool ScanFloat(std::string_view text, char sep, Keep&& keep, bool& exponent, size_t& int_digits,
               size_t& frac_digits) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  size_t end = n;
  while (end > i && text[end - 1] == ' ') --end;
  if (i < end && (text[i] == '+' || text[i] == '-')) keep(text[i++]);
  int_digits = 0;
  frac_digits = 0;
  while (i < end && IsDigit(text[i])) { keep(text[i++]); ++int_digits; }
  if (i < end && text[i] == sep) {
    keep('.');
    ++i;
    while (i < end && IsDigit(text[i])) { keep(text[i++]); ++frac_digits; }
  }
  if (int_digits + frac_digits == 0) return false;
  exponent = i < end && (text[i] == 'e' || text[i] == 'E');
  if (exponent) {
    keep('e');
    ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) keep(text[i++]);
    size_t exp_digits = 0;
    while (i < end && IsDigit(text[i])) { keep(text[i++]); ++exp_digits; }
    if (exp_digits == 0) return false;
  }
  return i == end;
}

}  // namespace

std::optional<long double> TryTextToFloat(std::string_view text, char sep) {
  // Build the canonical C-locale form while validating.
  std::string canon;
  canon.reserve(text.size() + 2);
  bool exponent = false;
  size_t int_digits = 0, frac_digits = 0;
  if (!ScanFloat(text, sep, [&canon](char c) { canon += c; }, exponent, int_digits, frac_digits))
    return std::nullopt;
  if (!exponent) {
    if (auto v = ShortDecimal(canon, frac_digits)) return v;
  }
  errno = 0;
  char* stop = nullptr;
  long double v = strtold_l(canon.c_str(), &stop, CLocale());
  if (stop != canon.c_str() + canon.size()) return std::nullopt;
  if (std::isinf(v) || std::isnan(v)) return std::nullopt;
  return v;
}

bool IsFloatText(std::string_view text, char sep) {
  bool exponent = false;
  size_t int_digits = 0, frac_digits = 0;
  if (!ScanFloat(text, sep, [](char) {}, exponent, int_digits, frac_digits)) return false;
  // Without an exponent, fewer digits than the extended range's decimal
  // exponent (4932) cannot reach an infinity; anything else is converted.
  if (!exponent && int_digits < 4900) return true;
  return TryTextToFloat(text, sep).has_value();
}

long double TextToFloat(std::string_view text, char sep) {
  if (auto v = TryTextToFloat(text, sep)) return *v;
  throw Error(msg::NotAFloat(text));
}

std::optional<int32_t> TryTextToInt(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return std::nullopt;
  uint64_t value = 0;
  if (hex) {
    for (; i < n; ++i) {
      int h = HexValue(text[i]);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(h);
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  for (; i < n; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > 2147483648ull) return std::nullopt;
  }
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(value));
  if (value > 2147483647ull) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t TextToInt(std::string_view text) {
  if (auto v = TryTextToInt(text)) return *v;
  throw Error(msg::NotAnInteger(text));
}

std::string FormatFixed(long double value, int decimals, char sep) {
  std::array<char, 64> small{};
  std::string out;
  auto res = std::to_chars(small.data(), small.data() + small.size(), value,
                           std::chars_format::fixed, decimals);
  if (res.ec == std::errc()) {
    out.assign(small.data(), res.ptr);
  } else {
    // Very large magnitudes need more room than the small buffer.
    std::string big(5000 + static_cast<size_t>(decimals), '\0');
    auto r2 = std::to_chars(big.data(), big.data() + big.size(), value,
                            std::chars_format::fixed, decimals);
    out.assign(big.data(), r2.ptr);
  }
  if (sep != '.') {
    for (char& c : out) {
      if (c == '.') c = sep;
    }
  }
  return out;
}

char DecimalSeparatorForLocaleName(std::string_view name) {
  if (name.empty() || name == "C" || name == "POSIX" || name.substr(0, 2) == "C.") return '.';
  // The system's own locale data, when that locale is installed.
  std::string z(name);
  locale_t loc = newlocale(LC_NUMERIC_MASK, z.c_str(), static_cast<locale_t>(nullptr));
  if (loc != static_cast<locale_t>(nullptr)) {
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    char c = (radix != nullptr && std::strlen(radix) == 1) ? radix[0] : '.';
    freelocale(loc);
    return c;
  }
  // Otherwise by language and territory ("ll" or "ll_TT", before '.' or '@').
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  std::string_view lang = base.substr(0, base.find('_'));
  static constexpr std::array<std::string_view, 6> kPointTerritories = {
      "de_CH", "it_CH", "de_LI", "es_MX", "es_US", "pt_MO"};
  for (auto t : kPointTerritories) {
    if (base == t) return '.';
  }
  static constexpr std::array<std::string_view, 42> kCommaLanguages = {
      "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi",
      "fo", "fr", "gl", "hr", "hu", "id", "is", "it", "ka", "kk", "lt", "lv", "mk", "nb",
      "nl", "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk"};
  for (auto l : kCommaLanguages) {
    if (lang == l) return ',';
  }
  if (lang == "vi") return ',';
  return '.';
}

char SystemDecimalSeparator() {
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return DecimalSeparatorForLocaleName(v);
  }
  return '.';
}

}  // namespace tolvanek
