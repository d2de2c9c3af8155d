// The report's statistics against values computed independently with SciPy
// 1.10 and NumPy 1.24 (Debian 12's python3-scipy), by the commands quoted
// with each case.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/report/statistics.hpp"

namespace tolvanek::report {
namespace {

std::vector<int64_t> Differences(const std::vector<std::string>& texts) {
  std::vector<int64_t> out;
  for (const std::string& t : texts) {
    const auto v = ExactDecimal(t);
    EXPECT_TRUE(v) << t;
    out.push_back(v.value_or(0));
  }
  return out;
}

TEST(Statistics, ExactDecimalsKeepTiesThatDoublesWouldBreak) {
  // 0.95 - 0.90 and 0.90 - 0.85 are the same difference, which doubles do
  // not see (0.04999999999999993 against 0.05000000000000004).
  const int64_t a = *ExactDecimal("0.950000000000") - *ExactDecimal("0.900000000000");
  const int64_t b = *ExactDecimal("0.900000000000") - *ExactDecimal("0.850000000000");
  EXPECT_EQ(a, b);
  EXPECT_NE(0.95 - 0.90, 0.90 - 0.85);
  EXPECT_EQ(*ExactDecimal("1"), 1'000'000'000'000'000);
  EXPECT_EQ(*ExactDecimal("-0.5"), -500'000'000'000'000);
  EXPECT_EQ(*ExactDecimal("0.123456789012345"), 123'456'789'012'345);
  for (const char* wrong : {"", ".5", "1.", "0.1234567890123456", "1e-3", "0,5", "9000", "nan", "0.5x", "- 1"}) {
    EXPECT_FALSE(ExactDecimal(wrong)) << wrong;
  }
}

TEST(Statistics, MeanSampleSdAndQuantiles) {
  // python3 -c "import numpy as np; v=[0.95,0.97,0.93,0.9666666,1.0]; print(repr(np.mean(v)), repr(np.std(v, ddof=1)))"
  //   0.9633333199999999 0.025927246500775963
  const std::vector<long double> v = {0.95L, 0.97L, 0.93L, 0.9666666L, 1.0L};
  EXPECT_NEAR(Mean(v), 0.9633333199999999, 1e-15);
  EXPECT_NEAR(SampleSd(v), 0.025927246500775963, 1e-15);
  EXPECT_TRUE(std::isnan(Mean({})));
  EXPECT_TRUE(std::isnan(SampleSd({0.5L})));
  EXPECT_EQ(SampleSd({0.5L, 0.5L, 0.5L}), 0.0);
  // python3 -c "import numpy as np; print(np.quantile([0.1,0.4,0.2,0.8,0.5],[0.25,0.5,0.75]))"  ->  [0.2 0.4 0.5]
  const std::vector<double> sorted = {0.1, 0.2, 0.4, 0.5, 0.8};
  EXPECT_NEAR(Quantile(sorted, 0.25), 0.2, 1e-15);
  EXPECT_NEAR(Quantile(sorted, 0.5), 0.4, 1e-15);
  EXPECT_NEAR(Quantile(sorted, 0.75), 0.5, 1e-15);
  EXPECT_NEAR(Quantile({0.0, 1.0}, 0.25), 0.25, 1e-15);
  EXPECT_TRUE(std::isnan(Quantile({}, 0.5)));
}

TEST(Statistics, WilcoxonSignedRankAgainstScipy) {
  struct Case {
    const char* what;
    std::vector<std::string> d;
    size_t n;
    bool exact;
    double statistic;
    double p;
  };
  std::vector<std::string> c_values, d_values;
  for (int i = 1; i <= 60; ++i) c_values.push_back((i % 3 != 0 ? "0." : "-0.") + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  for (int i = 1; i <= 50; ++i) d_values.push_back((i % 4 != 0 ? "0." : "-0.") + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  const Case cases[] = {
      // from scipy.stats import wilcoxon
      // wilcoxon([0.05,-0.02,0.03,0.01,0.04,-0.06,0.07], method='exact')  -> statistic=8.0, pvalue=0.375
      // (the zero of the fixture dropped first, as the report drops it)
      {"exact, a zero dropped", {"0.05", "-0.02", "0.03", "0.0", "0.01", "0.04", "-0.06", "0.07"}, 7, true, 8.0, 0.375},
      // wilcoxon([0.02,0.02,-0.02,0.05,0.01,0.01,0.03,-0.04], method='approx', correction=False)
      //   -> statistic=11.0, pvalue=0.3240065560019083
      {"ties: the normal approximation", {"0.02", "0.02", "-0.02", "0.05", "0.01", "0.01", "0.03", "-0.04"}, 8, false,
       11.0, 0.3240065560019083},
      // wilcoxon([(i if i%3 else -i)/1000 for i in range(1,61)], method='approx', correction=False)
      //   -> statistic=630.0, pvalue=0.03590012321587811
      {"more than 50: the normal approximation", c_values, 60, false, 630.0, 0.03590012321587811},
      // wilcoxon([(i if i%4 else -i)/1000 for i in range(1,51)], method='exact')
      //   -> statistic=312.0, pvalue=0.0013303578723942167
      {"50 without ties: exact", d_values, 50, true, 312.0, 0.0013303578723942167},
      // wilcoxon([0.1], method='exact')  -> statistic=0.0, pvalue=1.0
      {"one difference", {"0.1"}, 1, true, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignedRankTest t = WilcoxonSignedRank(Differences(c.d));
    EXPECT_EQ(t.n, c.n);
    EXPECT_EQ(t.exact, c.exact);
    EXPECT_EQ(t.statistic, c.statistic);
    EXPECT_NEAR(t.p, c.p, 1e-12 * c.p + 1e-15);
  }
  const SignedRankTest none = WilcoxonSignedRank(Differences({"0.0", "0", "-0.000"}));
  EXPECT_EQ(none.n, 0u);
  EXPECT_TRUE(std::isnan(none.p));
  EXPECT_TRUE(std::isnan(WilcoxonSignedRank({}).p));
}

}  // namespace
}  // namespace tolvanek::report
