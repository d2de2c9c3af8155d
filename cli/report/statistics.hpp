// The statistics of an experiment report: means and sample standard
// deviations, quartiles, the Wilcoxon signed-rank test (exact also with
// ties), average ranks, the Friedman test with the Iman-Davenport F, and
// Holm's step-down adjustment.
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
// A number as an exact count rounded to 12 decimals, as summary.tsv prints
// it: means compared across data sets tie when their printed values do.
int64_t RoundedExact(long double value);

// NaN when there are no values.
double Mean(const std::vector<long double>& values);
// With n - 1 in the divisor; NaN for fewer than two values.
double SampleSd(const std::vector<long double>& values);
// The p-quantile of values sorted ascending, interpolated linearly between
// the two nearest ranks (position p * (n - 1)); NaN for no values.
double Quantile(const std::vector<double>& sorted, double p);

// What the signed-rank test does with zero differences: drops them before
// ranking (Wilcoxon), or ranks them with the others and then leaves their
// ranks out of both sums (Pratt).
enum class Zeros { kDrop, kPratt };

struct SignedRankTest {
  size_t n = 0;          // the non-zero differences, whose signs the test weighs
  size_t n_pos = 0, n_neg = 0, n_zero = 0;
  double statistic = 0;  // the smaller of the rank sums of the positive and the negative differences
  bool exact = false;    // the exact distribution, else the normal approximation
  double p = 0;          // two-sided; NaN when no difference is left
};

// The two-sided Wilcoxon signed-rank test of the differences (in exact
// units). Tied absolute differences share their mean rank. With at most
// kExactLimit non-zero differences the p-value comes from the exact
// permutation distribution of the signed ranks as they are (ties included);
// beyond, from the normal approximation with the variance of those ranks
// (the tie-corrected variance), without continuity correction.
inline constexpr size_t kExactLimit = 30;
SignedRankTest WilcoxonSignedRank(const std::vector<int64_t>& differences, Zeros zeros = Zeros::kDrop);

// The null distribution of the signed-rank sum for the given doubled ranks
// (mid-ranks times two, so that they are integers): counts[s] is the number
// of the 2^n sign patterns whose positive doubled ranks sum to s.
std::vector<double> SignedRankCounts(const std::vector<int64_t>& doubled_ranks);

// The ranks of the values, 1 for the highest, tied values sharing their mean
// rank.
std::vector<double> RanksHighestFirst(const std::vector<int64_t>& values);

struct FriedmanTest {
  std::vector<double> average_ranks;  // per column (method)
  double chi2 = 0;                    // corrected for ties, as SciPy's friedmanchisquare
  double f = 0;                       // Iman-Davenport: (N - 1) chi2 / (N (k - 1) - chi2)
  double p = 0;                       // of F on k - 1 and (k - 1)(N - 1) degrees of freedom
};

// The Friedman test of the rows (blocks: data sets) × columns (treatments:
// methods), each row ranked on its own (1 for the highest). NaN statistics
// for fewer than two rows or columns, or rows that tie throughout.
FriedmanTest Friedman(const std::vector<std::vector<int64_t>>& rows);

// Holm's step-down adjustment of the p-values (NaN ones are left out of the
// family and stay NaN).
std::vector<double> Holm(const std::vector<double>& p);

}  // namespace tolvanek::report
