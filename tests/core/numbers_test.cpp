/*
 * Tests the helpers that turn cell text into numbers and numbers back into text, and the helpers
 * that word failures for a terminal. The float parser comes in three forms: TryTextToFloat returns
 * an optional, IsFloatText is a quick yes or no, and TextToFloat throws Error; each case checks
 * that all three agree. Integer parsing, fixed-point formatting, the decimal separator taken from
 * locale names and environment variables, escaping of control and non-UTF-8 bytes, and the full
 * stop added to reports are each checked against tables of inputs with their expected outputs.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/terminal_text.hpp"
#include "common/numbers.hpp"

using namespace tolvanek;

namespace {

// One row of the float table: the text, the decimal separator in force, whether the text must
// parse, and the long double it must give.
struct FloatCase {
  const char* text;
  char sep;
  bool ok;
  long double value;
};

TEST(TextToFloat, AcceptedAndRejectedForms) {
  const FloatCase cases[] = {
      {"1", '.', true, 1.0L},
      {"  -2.5  ", '.', true, -2.5L},
      {"+3", '.', true, 3.0L},
      {"1.", '.', true, 1.0L},
      {".5", '.', true, 0.5L},
      {"1,5", ',', true, 1.5L},
      {"-,25", ',', true, -0.25L},
      {"1e3", '.', true, 1000.0L},
      {"1E-2", '.', true, 0.01L},
      {"2.5e+1", '.', true, 25.0L},
      {"0", '.', true, 0.0L},
      {"1e-5000", '.', true, 0.0L},  // underflow is quiet
      {"", '.', false, 0},
      {"   ", '.', false, 0},
      {".", '.', false, 0},
      {"+", '.', false, 0},
      {"-", '.', false, 0},
      {"1e", '.', false, 0},
      {"1e+", '.', false, 0},
      {"e5", '.', false, 0},
      {"INF", '.', false, 0},
      {"inf", '.', false, 0},
      {"NAN", '.', false, 0},
      {"1,000.5", '.', false, 0},  // no thousands separator
      {"1 000", '.', false, 0},
      {"1,5", '.', false, 0},  // a comma when the separator is '.'
      {"1.5", ',', false, 0},  // a point when the separator is ','
      {"1e99999", '.', false, 0},  // beyond the extended range
      {"0x10", '.', false, 0},
      {"\t1", '.', false, 0},  // only spaces are skipped
      {"1\t", '.', false, 0},
      {"1.2.3", '.', false, 0},
      {"--1", '.', false, 0},
      {"1e5.5", '.', false, 0},
  };
  // Every case runs through all three entry points; a rejected text must raise Error whose message
  // quotes the text exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "' sep " + c.sep);
    auto v = TryTextToFloat(c.text, c.sep);
    ASSERT_EQ(v.has_value(), c.ok);
    EXPECT_EQ(IsFloatText(c.text, c.sep), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
      EXPECT_EQ(TextToFloat(c.text, c.sep), c.value);
    } else {
      try {
        TextToFloat(c.text, c.sep);
        FAIL() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid floating point value");
      }
    }
  }
}

// The quick check agrees with the conversion where it decides by the form
// alone: long runs of digits without an exponent, near the extended range.
TEST(TextToFloat, QuickCheckAgreesAtTheEdgeOfTheRange) {
  // Texts of about 4900 digits either side of where a value passes LDBL_MAX (about 1.19e4932).
  // Here IsFloatText may judge by digit count alone, so it has to agree with the full conversion
  // on both sides of the edge.
  for (size_t digits : {4899u, 4900u, 4932u, 4933u, 4940u}) {
    for (const char* lead : {"1", "9", "-9"}) {
      const std::string text = lead + std::string(digits - 1, '9') + ".5";
      SCOPED_TRACE(std::to_string(digits) + " digits, lead " + lead);
      EXPECT_EQ(IsFloatText(text, '.'), TryTextToFloat(text, '.').has_value());
    }
  }
  // 4899 nines is about 1e4899 and fits; 4933 nines is about 1e4933 and does not, so an exponent
  // alone (1e4933 against 1e4931) is checked the same way.
  EXPECT_TRUE(IsFloatText(std::string(4899, '9'), '.'));
  EXPECT_FALSE(IsFloatText(std::string(4933, '9'), '.'));
  EXPECT_FALSE(IsFloatText("1e4933", '.'));
  EXPECT_TRUE(IsFloatText("1e4931", '.'));
}

TEST(TextToFloat, RoundsCorrectlyToTheExtendedSignificand) {
  // 0.1 in extended differs from 0.1 in double: the parse keeps 64 bits.
  long double v = TextToFloat("0.1", '.');
  EXPECT_EQ(v, 0.1L);
  EXPECT_NE(v, static_cast<long double>(0.1));
  // 2^64 + 1 needs 65 bits: the tie rounds to even (2^64).
  EXPECT_EQ(TextToFloat("18446744073709551617", '.'), 18446744073709551616.0L);
  // 2^64 + 3 is a tie between 2^64+2 and 2^64+4: even significand wins.
  EXPECT_EQ(TextToFloat("18446744073709551619", '.'), 18446744073709551620.0L);
  // The decimal expansion of the largest extended value must round to LDBL_MAX itself, not be
  // rejected as out of range.
  EXPECT_EQ(TextToFloat("1.18973149535723176502e+4932", '.'), LDBL_MAX);
}

// One row of the integer table: the text, whether it must parse, and its int32 value.
struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

TEST(TextToFloat, ShortDecimalsAsTheCLibraryReadsThem) {
  // Short decimals are read by a faster way than the C library's; every
  // value must be the same, bit for bit: digits of every length around the
  // 19 that way takes, fractions around its 27 places, zeros, signs.
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // The fixed seed makes the 200000 random texts the same on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(2718);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // About a quarter of the texts get a sign. A third have no decimal point (frac_digits -1); the
    // rest have 0 to 30 fraction digits.
    if (rng() % 4 == 0) text += rng() % 2 ? "-" : "+";
    const int int_digits = static_cast<int>(rng() % 22);
    const int frac_digits = rng() % 3 == 0 ? -1 : static_cast<int>(rng() % 31);
    for (int d = 0; d < int_digits; ++d) text += static_cast<char>('0' + (rng() % 5 == 0 ? 0 : rng() % 10));
    if (frac_digits >= 0) {
      text += '.';
      for (int d = 0; d < frac_digits; ++d) text += static_cast<char>('0' + (rng() % 4 == 0 ? 0 : rng() % 10));
    }
    const auto got = TryTextToFloat(text, '.');
    // No digits at all leaves only "", a sign, a lone point or a sign and point; all of these must
    // be rejected.
    if (int_digits == 0 && frac_digits <= 0) {
      EXPECT_FALSE(got) << text;
      continue;
    }
    ASSERT_TRUE(got) << text;
    const long double want = strtold_l(text.c_str(), nullptr, c_locale);
    // Only 10 bytes are compared, the sign, exponent and 64-bit significand of the extended value,
    // so padding bytes of the long double do not count.
    ASSERT_EQ(std::memcmp(&*got, &want, 10), 0) << text << ": " << static_cast<double>(*got);
    ++checked;
  }
  freelocale(c_locale);
  EXPECT_GT(checked, 150000);
}

// "$", "x", "X" and "0x" mark hexadecimal. A hex text is read as 32 bits, so "$FFFFFFFF" gives -1,
// while the decimal "2147483648" lies outside int32 and is rejected.
TEST(TextToInt, AcceptedAndRejectedForms) {
  const IntCase cases[] = {
      {"5", true, 5},
      {"  -12", true, -12},
      {"+7", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"$10", true, 16},
      {"x1F", true, 31},
      {"X1f", true, 31},
      {"0x10", true, 16},
      {"0XfF", true, 255},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"$7FFFFFFF", true, INT32_MAX},
      {"007", true, 7},
      {"", false, 0},
      {" ", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"5 ", false, 0},  // nothing may follow the digits
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"+-1", false, 0},
      {"abc", false, 0},
      {"\t5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    auto v = TryTextToInt(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
    } else {
      try {
        TextToInt(c.text);
        FAIL() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
      }
    }
  }
}

// The digits after the separator are exactly the count asked for, and the separator replaces the
// point.
TEST(FormatFixed, DecimalsAndSeparator) {
  EXPECT_EQ(FormatFixed(2.0L / 3.0L, 12, '.'), "0.666666666667");
  EXPECT_EQ(FormatFixed(2.0 / 3.0, 12, ','), "0,666666666667");
  EXPECT_EQ(FormatFixed(1.0, 12, ','), "1,000000000000");
  EXPECT_EQ(FormatFixed(8.15, 2, ','), "8,15");
  EXPECT_EQ(FormatFixed(0.5, 4, '.'), "0.5000");
  EXPECT_EQ(FormatFixed(-0.25, 1, '.'), "-0.2");  // printf rounds ties to even
  // 1e300 with two decimals gives 301 integer digits, the separator and 2 decimals, 304
  // characters: no exponent form, and nothing is cut.
  EXPECT_EQ(FormatFixed(1e300, 2, '.').size(), 304u);
}

// The separator follows the language of the name: en gives '.', and pl, de and fr give ','. The
// empty name, C and POSIX give '.'.
TEST(DecimalSeparator, FromLocaleNames) {
  EXPECT_EQ(DecimalSeparatorForLocaleName(""), '.');
  EXPECT_EQ(DecimalSeparatorForLocaleName("C"), '.');
  EXPECT_EQ(DecimalSeparatorForLocaleName("C.UTF-8"), '.');
  EXPECT_EQ(DecimalSeparatorForLocaleName("POSIX"), '.');
  EXPECT_EQ(DecimalSeparatorForLocaleName("en_US.UTF-8"), '.');
  // Whether or not these locales are generated on the machine:
  EXPECT_EQ(DecimalSeparatorForLocaleName("pl_PL.UTF-8"), ',');
  EXPECT_EQ(DecimalSeparatorForLocaleName("de_DE"), ',');
  EXPECT_EQ(DecimalSeparatorForLocaleName("fr_FR.UTF-8@euro"), ',');
  EXPECT_EQ(DecimalSeparatorForLocaleName("en_GB.UTF-8"), '.');
}

TEST(DecimalSeparator, FromTheEnvironmentInItsOrder) {
  // The values are copied into strings, because setenv may invalidate the pointers getenv
  // returned.
  const char* saved[3];
  const char* names[3] = {"LC_ALL", "LC_NUMERIC", "LANG"};
  std::string keep[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(names[i]);
    if (saved[i]) keep[i] = saved[i];
  }
  unsetenv("LC_ALL");
  unsetenv("LC_NUMERIC");
  setenv("LANG", "pl_PL.UTF-8", 1);
  // The variables are set one by one, from the lowest priority up. LANG alone (pl) gives ',';
  // LC_NUMERIC (en) then overrides it with '.'; LC_ALL (de) overrides both with ','.
  EXPECT_EQ(SystemDecimalSeparator(), ',');
  setenv("LC_NUMERIC", "en_US.UTF-8", 1);
  EXPECT_EQ(SystemDecimalSeparator(), '.');
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(SystemDecimalSeparator(), ',');
  // The saved environment is restored, or the variables are unset, so that later tests see the
  // locale as before.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) setenv(names[i], keep[i].c_str(), 1); else unsetenv(names[i]);
  }
}

TEST(TerminalText, ControlBytesAndInvalidUtf8AreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text 1,5", "plain text 1,5"},
      {"'\x1b[2J' is not", "'\\x1b[2J' is not"},         // ESC: a terminal command
      {std::string("a\0b", 3), "a\\x00b"},                 // NUL
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"\x7f\x07", "\\x7f\\x07"},                         // DEL, BEL
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                // C1 CSI, valid UTF-8 but a control
      {"Krzy\xc5\xbcowania \xe2\x82\xac \xf0\x9f\x98\x80", "Krzy\xc5\xbcowania \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xa0\xff", "\\xa0\\xff"},                         // not UTF-8 (a code page's bytes)
      {"\xc0\xaf", "\\xc0\\xaf"},                         // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},    // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},                         // cut short
      {"\xe2\x82" "A", "\\xe2\\x82A"},
      {"", ""},
  };
  // Each byte that is escaped is shown as \x and two lowercase hex digits. Valid printable UTF-8
  // is kept as it is, even outside ASCII.
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(TerminalText(bytes), shown) << shown;
  // A message of several lines keeps its line feeds, and only those.
  EXPECT_EQ(TerminalLines("first \x1b[2J\nsecond\r\n\n"), "first \\x1b[2J\nsecond\\x0d\n\n");
}

TEST(FailureText, TheProgramsWordsForEveryFailure) {
  EXPECT_EQ(FailureText(Error("Range check error")), "Range check error");
  EXPECT_EQ(FailureText(std::bad_alloc()), "Out of memory");
  // A length_error such as a vector's failed growth is worded as running out of memory, like
  // bad_alloc.
  EXPECT_EQ(FailureText(std::length_error("vector::_M_default_append")), "Out of memory");
  EXPECT_EQ(FailureText(std::runtime_error("other")), "other");
  // The whole text, past a NUL of a quoted cell.
  EXPECT_EQ(FailureText(Error(std::string("'a\0b' x", 8))), std::string("'a\0b' x", 8));
}

// A full stop is added only when the last character sorts after '.'. A closing '.' equals it, and
// ')' and '-' sort before it, so those texts stay as they are. The first byte of "ó" sorts after
// it, so that text gets the stop, and the empty text stays empty.
TEST(ErrorReport, FullStopAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(ReportText("Range check error"), "Range check error.");
  EXPECT_EQ(ReportText("'x' is not a valid integer value"), "'x' is not a valid integer value.");
  EXPECT_EQ(ReportText("Cannot open file \"/a\". No such file or directory"),
            "Cannot open file \"/a\". No such file or directory.");
  EXPECT_EQ(ReportText("Done."), "Done.");
  EXPECT_EQ(ReportText("(x)"), "(x)");
  EXPECT_EQ(ReportText("a -"), "a -");
  EXPECT_EQ(ReportText("ends in ó"), "ends in ó.");
  EXPECT_EQ(ReportText(""), "");
}

}  // namespace
