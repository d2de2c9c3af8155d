#include "knn/bounds.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "knn/distance.hpp"

namespace tolvanek {
namespace {

constexpr long double kU = 0x1p-53L;                               // double rounding
constexpr long double kU2 = 0x1p-53L + 0x1p-64L + 0x1p-117L;       // extended, then double
constexpr long double kRoot = 0x1p-53L + 0x1p-57L;                 // PowerHalf against the true root
// The few long double operations of a bound add at most a few units of
// 2^-64; this covers them many times over.
constexpr long double kSlack = 0x1p-58L;

long double Gamma(int64_t k, long double v) { return k * v / (1 - k * v); }

}  // namespace

bool FilterCovers(int32_t metric) {
  return metric == kManhattan || metric == kEuklidesa || metric == kCzebyszewa || metric == kCamberra;
}

double RoundUp(long double v) {
  double d = static_cast<double>(v);
  if (static_cast<long double>(d) < v) d = std::nextafter(d, HUGE_VAL);
  return d;
}

double RoundDown(long double v) {
  double d = static_cast<double>(v);
  if (static_cast<long double>(d) > v) d = std::nextafter(d, -HUGE_VAL);
  return d;
}

ErrorBounds::ErrorBounds(int32_t metric, int32_t n, bool exact) : squares_(metric == kEuklidesa), exact_(exact) {
  const int64_t w = std::max<int64_t>(n, 1);
  if (metric == kCzebyszewa) {
    // One rounding of a difference each way; the maximum adds none.
    r_exact_ = Gamma(2, kU2);
    r_quick_ = Gamma(2, kU);
  } else {
    r_exact_ = Gamma(w + 4, kU2);
    r_quick_ = Gamma(w + 3, kU);
  }
  if (squares_) r_root_ = kRoot;
  if (exact_) {
    r_exact_ = 0;
    r_quick_ = 0;
    identity_ = !squares_;
  }
}

long double ErrorBounds::Edge(double a, double leftover, int side) const {
  // side +1: every error against the pair (the largest distance A allows);
  // -1: every error for it (the smallest), never below 0.
  const long double A = a;
  const long double L = exact_ ? 0.0L : leftover;
  if (squares_) {
    return (1 + side * r_root_) * std::sqrt(1 + side * r_exact_) *
           std::max(0.0L, std::sqrt(A / (1 - side * r_quick_)) + side * L);
  }
  return (1 + side * r_exact_) * std::max(0.0L, A / (1 - side * r_quick_) + side * L);
}

double ErrorBounds::Upper(double a, double leftover) const {
  return identity_ ? a : RoundUp(Edge(a, leftover, +1) * (1 + kSlack));
}

double ErrorBounds::Lower(double a, double leftover) const {
  return identity_ ? a : RoundDown(Edge(a, leftover, -1) * (1 - kSlack));
}

double ErrorBounds::KeepUpTo(double t, double leftover) const {
  if (identity_) return t;
  const long double T = t;
  const long double L = exact_ ? 0.0L : leftover;
  long double a = 0;
  if (squares_) {
    const long double d = T / ((1 - r_root_) * std::sqrt(1 - r_exact_)) + L;
    a = (1 + r_quick_) * d * d;
  } else {
    a = (1 + r_quick_) * (T / (1 - r_exact_) + L);
  }
  return RoundUp(a * (1 + kSlack));
}

void JoinGrid(ValueGrid& g, double value) {
  const double m = std::fabs(value);
  if (m == 0) return;
  // m = significand * 2^(e - 1075) for a normal double (the leading bit
  // implied), significand * 2^-1074 for a subnormal one (e = 0): the lowest
  // bit set of the significand is the value's finest power of two.
  const auto bits = std::bit_cast<uint64_t>(m);
  const auto e = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const int lowest = e == 0 ? -1074 + __builtin_ctzll(fraction)
                            : e - 1075 + __builtin_ctzll(fraction | (uint64_t{1} << 52));
  if (g.largest == 0) {
    g.exponent = lowest;
  } else {
    g.exponent = std::min(g.exponent, lowest);
  }
  g.largest = std::max(g.largest, m);
}

ValueGrid Join(const ValueGrid& a, const ValueGrid& b) {
  ValueGrid g;
  g.doubles = a.doubles && b.doubles;
  if (a.largest == 0) {
    g.exponent = b.exponent;
  } else if (b.largest == 0) {
    g.exponent = a.exponent;
  } else {
    g.exponent = std::min(a.exponent, b.exponent);
  }
  g.largest = std::max(a.largest, b.largest);
  return g;
}

bool Exactness(int32_t metric, int32_t n, const ValueGrid& g) {
  if (!g.doubles || metric == kCamberra || metric == kBwkPearsona || n < 1) return false;
  if (g.largest == 0) return true;
  // The largest difference in units of the grid; every difference, square
  // and sum is an integer number of (squared) units, exact up to 2^53.
  const long double steps = std::ldexp(2.0L * g.largest, -g.exponent);
  const long double limit = 0x1p53L;
  switch (metric) {
    case kCzebyszewa: return steps <= limit;
    case kManhattan: return steps * n <= limit;
    case kEuklidesa: return steps * steps * n <= limit;
    default: return false;
  }
}

}  // namespace tolvanek
