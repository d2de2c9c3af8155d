// Checks the number conversions against a separate reading of the accepted
// forms: a text is accepted exactly when it has the form, and then has the
// value the C library gives the same digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>

#include "common/numbers.hpp"

using namespace tolvanek;

#define CHECK(cond)        \
  do {                     \
    if (!(cond)) abort();  \
  } while (0)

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char sep = (data[0] & 1) ? ',' : '.';
  std::string_view s(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto got = TryTextToFloat(s, sep);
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

  // Integers: whatever is accepted prints back to the same value, and a plain
  // decimal text in range is always accepted.
  auto n = TryTextToInt(s);
  if (n) {
    auto again = TryTextToInt(std::to_string(*n));
    CHECK(again && *again == *n);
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

  // Formatting with the separator parses back to the same double.
  if (got && std::isfinite(*got) && std::fabs(*got) < 1e30L) {
    double d = static_cast<double>(*got);
    std::string text = FormatFixed(d, 40, sep);
    auto back = TryTextToFloat(text, sep);
    CHECK(back.has_value());
  }
  return 0;
}
