// Numbers held as text: parsing and formatting with the decimal separator of
// the user's regional settings.
//
// Accepted floating-point forms (anything else raises
// "'%s' is not a valid floating point value" with the whole text):
//   [spaces] [sign] mantissa [exponent] [spaces]
//   spaces   : the space character only (byte 32); a tab is not a space here
//   sign     : '+' or '-'
//   mantissa : digits [sep digits*]  or  sep digits   ("1." and ".5" are
//              accepted, "." and "+" are not)
//   exponent : 'E' or 'e', an optional sign, then at least one digit ("1e" and
//              "1e+" are rejected)
// The separator is the one given; the other of '.' and ',' is not accepted,
// and no thousands separator is. "INF", "NAN" and the like are rejected, and
// so is a value whose magnitude is beyond the extended range (it would be an
// infinity); a value below the smallest extended value underflows quietly to
// a subnormal or zero. The result is the nearest 80-bit extended value
// (64-bit significand), ties to even.
//
// Accepted integer forms (anything else, or a value out of range, raises
// "'%s' is not a valid integer value"):
//   [spaces] [sign] digits   decimal, -2147483648 .. 2147483647
//   [spaces] [sign] prefix hexdigits, prefix one of "$", "x", "X", "0x", "0X";
//            up to FFFFFFFF, taken as the 32-bit pattern ("$FFFFFFFF" is -1),
//            a '-' sign then negates it
// Nothing may follow the digits, not even a space.
#pragma once

#include <cfloat>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanek {

static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384,
              "long double must be the 80-bit extended format");

// Parses a text as above; nullopt when it is not an accepted form.
std::optional<long double> TryTextToFloat(std::string_view text, char decimal_separator);
// Parses a text as above; raises the conversion error when it is not.
long double TextToFloat(std::string_view text, char decimal_separator);
// TryTextToFloat(text, decimal_separator).has_value(), without converting
// where the form alone decides it (much faster on long columns of numbers).
bool IsFloatText(std::string_view text, char decimal_separator);

std::optional<int32_t> TryTextToInt(std::string_view text);
int32_t TextToInt(std::string_view text);

// printf's "%.<decimals>f" with the given separator in place of the point.
std::string FormatFixed(long double value, int decimals, char decimal_separator);

// The decimal separator of the user's regional settings, taken from the
// environment's numeric locale (LC_ALL, then LC_NUMERIC, then LANG): from the
// system's locale data when that locale is installed, otherwise from the
// language (and territory) in its name, so that "pl_PL.UTF-8" gives ','
// even where that locale was never generated. "C", "POSIX" or nothing: '.'.
char SystemDecimalSeparator();
// The same rule for one locale name (exposed for tests).
char DecimalSeparatorForLocaleName(std::string_view name);

}  // namespace tolvanek
