#include "cli/report/statistics.hpp"

#include <algorithm>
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

SignedRankTest WilcoxonSignedRank(const std::vector<int64_t>& differences) {
  std::vector<int64_t> d;
  for (int64_t x : differences) {
    if (x != 0) d.push_back(x);
  }
  SignedRankTest t;
  t.n = d.size();
  if (d.empty()) {
    t.p = kNaN;
    return t;
  }
  std::sort(d.begin(), d.end(), [](int64_t a, int64_t b) { return std::llabs(a) < std::llabs(b); });
  // Ranks doubled, so that mean ranks of ties stay integers: positions i..j
  // (from 1) share (i + j) / 2.
  int64_t plus2 = 0;
  double tie_term = 0;  // the sum of t^3 - t over groups of t tied values
  bool ties = false;
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j + 1 < d.size() && std::llabs(d[j + 1]) == std::llabs(d[i])) ++j;
    const auto rank2 = static_cast<int64_t>(i + 1 + j + 1);
    for (size_t k = i; k <= j; ++k) {
      if (d[k] > 0) plus2 += rank2;
    }
    const auto group = static_cast<double>(j - i + 1);
    if (j > i) ties = true;
    tie_term += group * group * group - group;
    i = j + 1;
  }
  const auto n = static_cast<double>(d.size());
  const int64_t total2 = static_cast<int64_t>(d.size() * (d.size() + 1));
  const double plus = static_cast<double>(plus2) / 2;
  const double minus = static_cast<double>(total2 - plus2) / 2;
  t.statistic = std::min(plus, minus);

  if (!ties && d.size() <= kExactLimit) {
    t.exact = true;
    // counts[s]: the subsets of the ranks 1..n whose sum is s. Every count
    // is at most 2^50, exact in a double.
    const size_t max_sum = d.size() * (d.size() + 1) / 2;
    std::vector<double> counts(max_sum + 1, 0.0);
    counts[0] = 1;
    for (size_t r = 1; r <= d.size(); ++r) {
      for (size_t s = max_sum; s >= r; --s) counts[s] += counts[s - r];
    }
    const auto w = static_cast<size_t>(plus2 / 2);
    double below = 0, above = 0;
    for (size_t s = 0; s <= max_sum; ++s) {
      if (s <= w) below += counts[s];
      if (s >= w) above += counts[s];
    }
    const double all = std::ldexp(1.0, static_cast<int>(d.size()));
    t.p = std::min(1.0, 2 * std::min(below, above) / all);
    return t;
  }
  const double mean = n * (n + 1) / 4;
  const double variance = (n * (n + 1) * (2 * n + 1) - tie_term / 2) / 24;
  const double z = (t.statistic - mean) / std::sqrt(variance);
  const boost::math::normal standard;
  t.p = std::min(1.0, 2 * boost::math::cdf(boost::math::complement(standard, std::fabs(z))));
  return t;
}

}  // namespace tolvanek::report
