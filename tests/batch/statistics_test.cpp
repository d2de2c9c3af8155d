// The report's statistics against values computed independently with SciPy
// 1.10 and NumPy 1.24 (Debian 12's python3-scipy), by the commands quoted
// with each case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
    Zeros zeros;
    size_t n_pos, n_neg, n_zero;
    bool exact;
    double statistic;
    double p;
  };
  // [(i if i%3 else -i)/1000 for i in range(1,61)] and the like.
  std::vector<std::string> c60, d50, d10, d20, d30, t40, p44;
  for (int i = 1; i <= 60; ++i) c60.push_back((i % 3 != 0 ? "0." : "-0.") + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  for (int i = 1; i <= 50; ++i) d50.push_back((i % 4 != 0 ? "0." : "-0.") + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  for (int i = 1; i <= 10; ++i) d10.push_back((i % 3 != 0 ? "0." : "-0.") + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  for (int i = 1; i <= 20; ++i) d20.push_back((i % 4 != 0 ? "0." : "-0.") + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  for (int i = 1; i <= 30; ++i) {
    d30.push_back((i % 5 != 0 && i % 5 != 2 ? "0." : "-0.") + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  }
  // [((i%7)+1 if i%3 else -((i%7)+1))/100 for i in range(1,41)]: 40 differences in 7 sizes
  for (int i = 1; i <= 40; ++i) t40.push_back((i % 3 != 0 ? "0.0" : "-0.0") + std::to_string(i % 7 + 1));
  // [(i%6)/100 * (1 if i%4 else -1) for i in range(1,45)]: 7 zeros among 44
  for (int i = 1; i <= 44; ++i) p44.push_back((i % 4 != 0 ? "0.0" : "-0.0") + std::to_string(i % 6));
  const Case cases[] = {
      // from scipy.stats import wilcoxon
      // wilcoxon([0.05,-0.02,0.03,0.01,0.04,-0.06,0.07], method='exact')  -> statistic=8.0, pvalue=0.375
      // (the zero of the fixture dropped first, as the report drops it)
      {"exact, a zero dropped", {"0.05", "-0.02", "0.03", "0.0", "0.01", "0.04", "-0.06", "0.07"}, Zeros::kDrop, 5, 2, 1,
       true, 8.0, 0.375},
      // wilcoxon(d10, method='exact')  -> statistic=18.0, pvalue=0.375
      {"10 without ties", d10, Zeros::kDrop, 7, 3, 0, true, 18.0, 0.375},
      // wilcoxon(d20, method='exact')  -> statistic=60.0, pvalue=0.09730720520019531
      {"20 without ties", d20, Zeros::kDrop, 15, 5, 0, true, 60.0, 0.09730720520019531},
      // d30 = [(i if i%5 not in (0,2) else -i)/1000 for i in range(1,31)]
      // wilcoxon(d30, method='exact')  -> statistic=192.0, pvalue=0.4161298982799053
      {"30 without ties: still exact", d30, Zeros::kDrop, 18, 12, 0, true, 192.0, 0.4161298982799053},
      // Ties: the exact distribution of the mid-ranks, by enumerating the
      // 2^8 sign patterns (itertools.product over scipy.stats.rankdata of the
      // sizes): W+ = 25 of 36, p = 2 * 46 / 256.
      {"ties: exact", {"0.02", "0.02", "-0.02", "0.05", "0.01", "0.01", "0.03", "-0.04"}, Zeros::kDrop, 6, 2, 0, true,
       11.0, 0.359375},
      // wilcoxon(d50, method='approx', correction=False)  -> pvalue=0.0016771655501775634
      {"50 without ties: normal beyond 30", d50, Zeros::kDrop, 38, 12, 0, false, 312.0, 0.0016771655501775634},
      // wilcoxon(c60, method='approx', correction=False)  -> statistic=630.0, pvalue=0.03590012321587811
      {"60: normal", c60, Zeros::kDrop, 40, 20, 0, false, 630.0, 0.03590012321587811},
      // wilcoxon(t40, method='approx', correction=False)  -> statistic=284.0, pvalue=0.08955871192575392
      {"40 with ties: normal, tie-corrected", t40, Zeros::kDrop, 27, 13, 0, false, 284.0, 0.08955871192575392},
      // wilcoxon(p44, zero_method='pratt', method='approx', correction=False)
      //   -> statistic=214.0, pvalue=0.0017337797416044863
      {"Pratt: zeros ranked, normal", p44, Zeros::kPratt, 29, 8, 7, false, 214.0, 0.0017337797416044863},
      // wilcoxon([0.1], method='exact')  -> statistic=0.0, pvalue=1.0
      {"one difference", {"0.1"}, Zeros::kDrop, 1, 0, 0, true, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignedRankTest t = WilcoxonSignedRank(Differences(c.d), c.zeros);
    EXPECT_EQ(t.n_pos, c.n_pos);
    EXPECT_EQ(t.n_neg, c.n_neg);
    EXPECT_EQ(t.n_zero, c.n_zero);
    EXPECT_EQ(t.n, c.n_pos + c.n_neg);
    EXPECT_EQ(t.exact, c.exact);
    EXPECT_EQ(t.statistic, c.statistic);
    EXPECT_NEAR(t.p, c.p, 1e-12 * c.p + 1e-15);
  }
  const SignedRankTest none = WilcoxonSignedRank(Differences({"0.0", "0", "-0.000"}));
  EXPECT_EQ(none.n, 0u);
  EXPECT_EQ(none.n_zero, 3u);
  EXPECT_TRUE(std::isnan(none.p));
  EXPECT_TRUE(std::isnan(WilcoxonSignedRank({}).p));
}

// The exact p with ties against every one of the 2^n sign patterns of the
// mid-ranks, counted here one by one, for many tie patterns up to n = 16,
// zeros dropped and ranked (Pratt).
TEST(Statistics, ExactSignedRankWithTiesAgainstFullEnumeration) {
  uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int round = 0; round < 60; ++round) {
    const size_t n = 1 + next() % 16;
    const int64_t sizes = 1 + static_cast<int64_t>(next() % 5);  // few sizes: many ties
    std::vector<int64_t> d;
    for (size_t i = 0; i < n; ++i) {
      const int64_t size = static_cast<int64_t>(next() % (sizes + 1));  // 0: a zero
      d.push_back((next() % 2 ? 1 : -1) * size * 1000);
    }
    for (Zeros zeros : {Zeros::kDrop, Zeros::kPratt}) {
      SCOPED_TRACE(testing::Message() << "round " << round << (zeros == Zeros::kPratt ? " pratt" : " drop"));
      // Mid-ranks of the sizes, doubled, zeros among them when Pratt's.
      std::vector<int64_t> kept;
      for (int64_t x : d) {
        if (x != 0 || zeros == Zeros::kPratt) kept.push_back(x);
      }
      std::vector<int64_t> rank2(kept.size());
      for (size_t i = 0; i < kept.size(); ++i) {
        size_t below = 0, equal = 0;
        for (int64_t y : kept) {
          below += std::llabs(y) < std::llabs(kept[i]);
          equal += std::llabs(y) == std::llabs(kept[i]);
        }
        rank2[i] = static_cast<int64_t>(2 * below + equal + 1);
      }
      std::vector<int64_t> signed_ranks;
      int64_t observed = 0;
      for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == 0) continue;
        signed_ranks.push_back(rank2[i]);
        if (kept[i] > 0) observed += rank2[i];
      }
      const size_t m = signed_ranks.size();
      uint64_t at_most = 0, at_least = 0;
      std::vector<double> counts;
      for (uint64_t pattern = 0; pattern < (uint64_t{1} << m); ++pattern) {
        int64_t sum = 0;
        for (size_t i = 0; i < m; ++i) {
          if (pattern >> i & 1) sum += signed_ranks[i];
        }
        if (counts.size() <= static_cast<size_t>(sum)) counts.resize(static_cast<size_t>(sum) + 1, 0);
        ++counts[static_cast<size_t>(sum)];
        at_most += sum <= observed;
        at_least += sum >= observed;
      }
      const SignedRankTest t = WilcoxonSignedRank(d, zeros);
      if (m == 0) {
        EXPECT_TRUE(std::isnan(t.p));
        continue;
      }
      std::vector<double> dp = SignedRankCounts(signed_ranks);
      dp.resize(counts.size());
      EXPECT_EQ(dp, counts);
      const double p = std::min(1.0, 2.0 * static_cast<double>(std::min(at_most, at_least)) / std::ldexp(1.0, static_cast<int>(m)));
      EXPECT_TRUE(t.exact);
      EXPECT_EQ(t.p, p);
    }
  }
}

TEST(Statistics, RanksFriedmanAndImanDavenportAgainstScipy) {
  const auto units = [](const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<int64_t>> out;
    for (const auto& r : rows) {
      out.emplace_back();
      for (double v : r) out.back().push_back(RoundedExact(v));
    }
    return out;
  };
  // rows = six data sets × four methods; cols = list(zip(*rows))
  // from scipy.stats import friedmanchisquare, f, rankdata
  // chi = friedmanchisquare(*cols)            -> 9.800000000000011, p 0.020344998515208292
  // ff = (N-1)*chi/(N*(k-1)-chi)              -> 5.975609756097576
  // f.sf(ff, k-1, (k-1)*(N-1))                -> 0.0068845920444981865
  // mean rankdata of the negated rows         -> [1.6666666666666667, 2.0, 2.5, 3.8333333333333335]
  const FriedmanTest a = Friedman(units({{0.91, 0.89, 0.90, 0.85},
                                         {0.80, 0.82, 0.78, 0.79},
                                         {0.95, 0.93, 0.94, 0.90},
                                         {0.70, 0.71, 0.69, 0.65},
                                         {0.88, 0.85, 0.86, 0.80},
                                         {0.60, 0.62, 0.61, 0.55}}));
  EXPECT_NEAR(a.chi2, 9.800000000000011, 1e-12);
  EXPECT_NEAR(a.f, 5.975609756097576, 1e-12);
  EXPECT_NEAR(a.p, 0.0068845920444981865, 1e-15);
  const std::vector<double> ranks_a = {1.6666666666666667, 2.0, 2.5, 3.8333333333333335};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(a.average_ranks[i], ranks_a[i], 1e-15);
  // With ties in the rows, scipy's tie correction:
  // rows2 = [[0.9,0.9,0.8],[0.7,0.8,0.8],[0.6,0.5,0.6],[0.9,0.8,0.7],[0.5,0.5,0.4]]
  //   -> chi 1.6250000000000053, F 0.7761194029850776, p(F) 0.49197072753906124, ranks [1.7, 1.9, 2.4]
  const FriedmanTest b =
      Friedman(units({{0.9, 0.9, 0.8}, {0.7, 0.8, 0.8}, {0.6, 0.5, 0.6}, {0.9, 0.8, 0.7}, {0.5, 0.5, 0.4}}));
  EXPECT_NEAR(b.chi2, 1.6250000000000053, 1e-12);
  EXPECT_NEAR(b.f, 0.7761194029850776, 1e-12);
  EXPECT_NEAR(b.p, 0.49197072753906124, 1e-14);
  EXPECT_NEAR(b.average_ranks[0], 1.7, 1e-15);
  EXPECT_NEAR(b.average_ranks[1], 1.9, 1e-15);
  EXPECT_NEAR(b.average_ranks[2], 2.4, 1e-15);
  // Every data set ranks the methods alike: F is infinite, p 0.
  const FriedmanTest c = Friedman(units({{0.9, 0.8}, {0.7, 0.6}, {0.5, 0.4}}));
  EXPECT_NEAR(c.chi2, 3.0, 1e-12);
  EXPECT_TRUE(std::isinf(c.f));
  EXPECT_EQ(c.p, 0.0);
  // Nothing to test: one data set, or every method alike everywhere.
  EXPECT_TRUE(std::isnan(Friedman(units({{0.9, 0.8, 0.7}})).p));
  EXPECT_TRUE(std::isnan(Friedman(units({{0.9, 0.9}, {0.5, 0.5}})).p));
  EXPECT_EQ(RanksHighestFirst({5, 7, 5, 1}), (std::vector<double>{2.5, 1, 2.5, 4}));
}

TEST(Statistics, HolmStepDownByHand) {
  // p sorted: 0.01 (×4 = 0.04), 0.02 (×3 = 0.06), 0.03 (×2 = 0.06), 0.04 (×1,
  // but never below the one before: 0.06); NaN stays out of the family.
  const std::vector<double> h = Holm({0.03, 0.01, std::nan(""), 0.04, 0.02});
  EXPECT_NEAR(h[0], 0.06, 1e-15);
  EXPECT_NEAR(h[1], 0.04, 1e-15);
  EXPECT_TRUE(std::isnan(h[2]));
  EXPECT_NEAR(h[3], 0.06, 1e-15);
  EXPECT_NEAR(h[4], 0.06, 1e-15);
  // Capped at 1, and a step that would fall is lifted to the one before.
  const std::vector<double> g = Holm({0.5, 0.3, 0.001});
  EXPECT_NEAR(g[2], 0.003, 1e-15);
  EXPECT_NEAR(g[1], 0.6, 1e-15);
  EXPECT_NEAR(g[0], 0.6, 1e-15);
  EXPECT_EQ(Holm({0.6, 0.7})[1], 1.0);
}

}  // namespace
}  // namespace tolvanek::report
