// The statistics of an experiment report: over the runs of one
// configuration, the mean and the sample standard deviation of an accuracy,
// quartiles, and the two-sided Wilcoxon signed-rank test of the accuracy a
// run ends with against its series 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvanek::report {

// A decimal text ("0.947368421053", as the Acc table writes accuracies) as an
// exact count of 10^-15; nullopt when it is not a plain decimal number of at
// most 15 decimals and a magnitude below 9000 (so that differences of such
// values, and their ties, are exact).
std::optional<int64_t> ExactDecimal(std::string_view text);
// An exact count back as a number.
long double FromExact(int64_t units);

// NaN when there are no values.
double Mean(const std::vector<long double>& values);
// With n - 1 in the divisor; NaN for fewer than two values.
double SampleSd(const std::vector<long double>& values);
// The p-quantile of values sorted ascending, interpolated linearly between
// the two nearest ranks (position p * (n - 1)); NaN for no values.
double Quantile(const std::vector<double>& sorted, double p);

struct SignedRankTest {
  size_t n = 0;          // differences left after dropping the zeros
  double statistic = 0;  // the smaller of the rank sums of the positive and the negative differences
  bool exact = false;    // the exact distribution, else the normal approximation
  double p = 0;          // two-sided; NaN when no difference is left
};

// The two-sided Wilcoxon signed-rank test of the differences (valid - valid0
// in exact units): zero differences are dropped, tied absolute differences
// share their mean rank; the p-value comes from the exact distribution of the
// rank sum when at most kExactLimit differences are left and none tie, and
// otherwise from the normal approximation, its variance corrected for ties
// (no continuity correction).
inline constexpr size_t kExactLimit = 50;
SignedRankTest WilcoxonSignedRank(const std::vector<int64_t>& differences);

}  // namespace tolvanek::report
