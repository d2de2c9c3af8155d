// Checks the number conversions against a separate reading of the accepted
// forms: a text is accepted exactly when it has the form, and then has the
// value the C library gives the same digits; a rejected text raises the
// conversion error naming it; formatting matches printf.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "common/error.hpp"
#include "common/numbers.hpp"

using namespace tolvanek;


namespace {

// A second, independent reading of the floating-point form: returns the text
// in C form, or an empty text when it is not of the form.
std::string FloatForm(std::string_view s, char sep) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  s = s.substr(b, e - b + 1);
  std::string out;
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') out += s[i++];
  size_t digits = 0;
  bool seen_sep = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      out += c;
      ++digits;
    } else if (c == sep && !seen_sep) {
      seen_sep = true;
      out += '.';
    } else {
      break;
    }
  }
  if (digits == 0) return {};
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return {};
    out += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    size_t exp = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++exp) out += s[i];
    if (exp == 0 || i != s.size()) return {};
  }
  return out;
}

// A second reading of the integer form: [spaces] [sign] then decimal digits,
// or hexadecimal digits after "$", "x", "X", "0x" or "0X", to the end.
std::optional<int32_t> IntForm(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view rest = s.substr(i);
  int base = 10;
  for (std::string_view prefix : {"$", "x", "X", "0x", "0X"}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      base = 16;
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (char c : rest) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  if (base == 16) {
    const uint32_t bits = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    return static_cast<int32_t>(bits);
  }
  if (negative) {
    if (v > 2147483648ull) return std::nullopt;
    return static_cast<int32_t>(-static_cast<long long>(v));
  }
  if (v > 2147483647ull) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char sep = (data[0] & 1) ? ',' : '.';
  std::string_view s(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto got = TryTextToFloat(s, sep);
  CHECK(IsFloatText(s, sep) == got.has_value());
  std::string form = FloatForm(s, sep);
  if (form.empty()) {
    CHECK(!got.has_value());
  } else {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    long double want = strtold_l(form.c_str(), nullptr, c_locale);
    if (std::isinf(want)) {
      CHECK(!got.has_value());
    } else {
      CHECK(got.has_value());
      CHECK(*got == want || (std::isnan(*got) && std::isnan(want)));
      CHECK(std::signbit(*got) == std::signbit(want));
    }
  }

  // Conversion errors name the whole text.
  if (!got) {
    try {
      TextToFloat(s, sep);
      CHECK(false);
    } catch (const Error& e) {
      CHECK(e.text() == msg::NotAFloat(s));
    }
  }

  // Integers: exactly the accepted forms, with their values.
  auto n = TryTextToInt(s);
  auto want_int = IntForm(s);
  CHECK(n.has_value() == want_int.has_value());
  if (n) CHECK(*n == *want_int);
  if (n) {
    auto again = TryTextToInt(std::to_string(*n));
    CHECK(again && *again == *n);
  } else {
    try {
      TextToInt(s);
      CHECK(false);
    } catch (const Error& e) {
      CHECK(e.text() == msg::NotAnInteger(s));
    }
  }
  size_t b = s.find_first_not_of(' ');
  if (b != std::string_view::npos) {
    std::string_view t = s.substr(b);
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    bool all_digits = i < t.size() && t.size() - i < 12;
    for (size_t j = i; j < t.size() && all_digits; ++j) all_digits = t[j] >= '0' && t[j] <= '9';
    if (all_digits) {
      long long v = std::stoll(std::string(t));
      bool in_range = v >= INT32_MIN && v <= INT32_MAX;
      CHECK(n.has_value() == in_range);
      if (in_range) CHECK(*n == v);
    }
  }

  // Formatting: printf's "%.<decimals>Lf" with the separator for the point,
  // and a formatted value parses back.
  if (got && std::isfinite(*got) && std::fabs(*got) < 1e30L) {
    const int decimals = data[0] >> 3;  // 0..31
    std::string text = FormatFixed(*got, decimals, sep);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*Lf", decimals, *got);
    std::string want(buf);
    for (char& c : want) {
      if (c == '.') c = sep;
    }
    CHECK(text == want);
    auto back = TryTextToFloat(FormatFixed(static_cast<double>(*got), 40, sep), sep);
    CHECK(back.has_value());
  }
  return 0;
}
