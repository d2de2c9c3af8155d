#include "cli/report/statistics.hpp"

#include <algorithm>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>

namespace tolvanek::report {

namespace {

constexpr int kDecimals = 15;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::optional<int64_t> ExactDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view part = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 4 || part.size() > kDecimals || (point != std::string_view::npos && part.empty())) {
    return std::nullopt;
  }
  int64_t units = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  if (units >= 9000) return std::nullopt;
  for (int i = 0; i < kDecimals; ++i) {
    const char c = i < static_cast<int>(part.size()) ? part[static_cast<size_t>(i)] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  return negative ? -units : units;
}

long double FromExact(int64_t units) { return static_cast<long double>(units) / 1e15L; }

int64_t RoundedExact(long double value) { return static_cast<int64_t>(std::llroundl(value * 1e12L)) * 1000; }

double Mean(const std::vector<long double>& values) {
  if (values.empty()) return kNaN;
  long double sum = 0;
  for (long double v : values) sum += v;
  return static_cast<double>(sum / static_cast<long double>(values.size()));
}

double SampleSd(const std::vector<long double>& values) {
  if (values.size() < 2) return kNaN;
  long double sum = 0;
  for (long double v : values) sum += v;
  const long double mean = sum / static_cast<long double>(values.size());
  long double squares = 0;
  for (long double v : values) squares += (v - mean) * (v - mean);
  return static_cast<double>(std::sqrt(squares / static_cast<long double>(values.size() - 1)));
}

double Quantile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return kNaN;
  const double position = p * static_cast<double>(sorted.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(position));
  const size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

std::vector<double> SignedRankCounts(const std::vector<int64_t>& doubled_ranks) {
  int64_t total = 0;
  for (int64_t r : doubled_ranks) total += r;
  std::vector<double> counts(static_cast<size_t>(total) + 1, 0.0);
  counts[0] = 1;
  int64_t reach = 0;
  for (int64_t r : doubled_ranks) {
    reach += r;
    for (int64_t s = reach; s >= r; --s) counts[static_cast<size_t>(s)] += counts[static_cast<size_t>(s - r)];
  }
  return counts;
}

SignedRankTest WilcoxonSignedRank(const std::vector<int64_t>& differences, Zeros zeros) {
  SignedRankTest t;
  std::vector<int64_t> d;
  for (int64_t x : differences) {
    if (x > 0) ++t.n_pos;
    if (x < 0) ++t.n_neg;
    if (x == 0) ++t.n_zero;
    if (x != 0 || zeros == Zeros::kPratt) d.push_back(x);
  }
  t.n = t.n_pos + t.n_neg;
  if (t.n == 0) {
    t.p = kNaN;
    return t;
  }
  std::sort(d.begin(), d.end(), [](int64_t a, int64_t b) { return std::llabs(a) < std::llabs(b); });
  // Ranks doubled, so that mean ranks of ties stay integers: positions i..j
  // (from 1) share (i + j) / 2. A zero's rank counts in neither sum.
  std::vector<int64_t> ranks2;
  int64_t plus2 = 0, minus2 = 0;
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j + 1 < d.size() && std::llabs(d[j + 1]) == std::llabs(d[i])) ++j;
    const auto rank2 = static_cast<int64_t>(i + 1 + j + 1);
    for (size_t k = i; k <= j; ++k) {
      if (d[k] == 0) continue;
      ranks2.push_back(rank2);
      (d[k] > 0 ? plus2 : minus2) += rank2;
    }
    i = j + 1;
  }
  t.statistic = static_cast<double>(std::min(plus2, minus2)) / 2;

  if (t.n <= kExactLimit) {
    t.exact = true;
    // Every count is at most 2^30, exact in a double.
    const std::vector<double> counts = SignedRankCounts(ranks2);
    double below = 0, above = 0;
    for (size_t s = 0; s < counts.size(); ++s) {
      if (static_cast<int64_t>(s) <= plus2) below += counts[s];
      if (static_cast<int64_t>(s) >= plus2) above += counts[s];
    }
    const double all = std::ldexp(1.0, static_cast<int>(t.n));
    t.p = std::min(1.0, 2 * std::min(below, above) / all);
    return t;
  }
  // The sum of the positive ranks has mean sum(r) / 2 and variance
  // sum(r^2) / 4 over the non-zero differences' ranks r.
  long double sum = 0, squares = 0;
  for (int64_t r2 : ranks2) {
    const long double r = static_cast<long double>(r2) / 2;
    sum += r;
    squares += r * r;
  }
  const long double z = (static_cast<long double>(t.statistic) - sum / 2) / std::sqrt(squares / 4);
  const boost::math::normal standard;
  t.p = std::min(1.0, 2 * boost::math::cdf(boost::math::complement(standard, std::fabs(static_cast<double>(z)))));
  return t;
}

std::vector<double> RanksHighestFirst(const std::vector<int64_t>& values) {
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] > values[b]; });
  std::vector<double> ranks(values.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]]) ++j;
    const double rank = static_cast<double>(i + 1 + j + 1) / 2;
    for (size_t k = i; k <= j; ++k) ranks[order[k]] = rank;
    i = j + 1;
  }
  return ranks;
}

FriedmanTest Friedman(const std::vector<std::vector<int64_t>>& rows) {
  FriedmanTest t;
  const size_t n = rows.size();
  const size_t k = rows.empty() ? 0 : rows[0].size();
  t.average_ranks.assign(k, kNaN);
  t.chi2 = t.f = t.p = kNaN;
  if (n == 0 || k == 0) return t;
  std::vector<double> sums(k, 0.0);
  double ties = 0;  // the sum of t^3 - t over the groups of tied values in each row
  for (const auto& row : rows) {
    const std::vector<double> ranks = RanksHighestFirst(row);
    for (size_t j = 0; j < k; ++j) sums[j] += ranks[j];
    std::vector<int64_t> sorted = row;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i;
      while (j + 1 < sorted.size() && sorted[j + 1] == sorted[i]) ++j;
      const auto g = static_cast<double>(j - i + 1);
      ties += g * g * g - g;
      i = j + 1;
    }
  }
  for (size_t j = 0; j < k; ++j) t.average_ranks[j] = sums[j] / static_cast<double>(n);
  if (n < 2 || k < 2) return t;
  const auto N = static_cast<double>(n);
  const auto K = static_cast<double>(k);
  const double correction = 1 - ties / (N * K * (K * K - 1));
  if (correction <= 0) return t;
  double squares = 0;
  for (double s : sums) squares += s * s;
  t.chi2 = (12.0 / (K * N * (K + 1)) * squares - 3 * N * (K + 1)) / correction;
  const double df1 = K - 1, df2 = (K - 1) * (N - 1);
  const double room = N * (K - 1) - t.chi2;
  if (room <= 1e-12 * N * K) {
    // Every row ranks the methods alike: F is infinite.
    t.f = std::numeric_limits<double>::infinity();
    t.p = 0;
    return t;
  }
  t.f = (N - 1) * t.chi2 / room;
  const boost::math::fisher_f_distribution<double> f(df1, df2);
  t.p = boost::math::cdf(boost::math::complement(f, std::max(t.f, 0.0)));
  return t;
}

std::vector<double> Holm(const std::vector<double>& p) {
  std::vector<size_t> order;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!std::isnan(p[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
  std::vector<double> adjusted(p.size(), kNaN);
  const size_t m = order.size();
  double running = 0;
  for (size_t i = 0; i < m; ++i) {
    running = std::max(running, std::min(1.0, static_cast<double>(m - i) * p[order[i]]));
    adjusted[order[i]] = running;
  }
  return adjusted;
}

}  // namespace tolvanek::report
