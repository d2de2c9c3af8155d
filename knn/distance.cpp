#include "knn/distance.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/error.hpp"

namespace tolvanek {
namespace {

// Magnitudes up to this bound can be added to or subtracted from each other
// without leaving the extended range.
constexpr long double kHugeBound = LDBL_MAX / 4;

[[noreturn]] void FloatError(long double v) {
  Raise(std::isnan(v) ? msg::kInvalidOperation : msg::kOverflow);
}

// An intermediate extended value: an infinity means the operation overflowed.
inline long double Checked(long double v) {
  if (!std::isfinite(v)) FloatError(v);
  return v;
}

// An extended value rounded to double: beyond the double range it overflows.
inline double ToDouble(long double v) {
  const double d = static_cast<double>(v);
  if (!std::isfinite(d)) FloatError(v);
  return d;
}

// Column c (from 1) of an object, raising its conversion error when the text
// there is not a number.
inline long double At(const ObjectValues& o, int32_t c) {
  if (static_cast<size_t>(c) > o.v.size()) throw Error(msg::NotAFloat(o.bad_text));
  return o.v[static_cast<size_t>(c) - 1];
}

double EuklidesaChecked(const ObjectValues& x, const ObjectValues& y, int32_t n) {
  double acc = 0.0;
  for (int32_t c = 1; c <= n; ++c) {
    const long double xc = At(x, c);
    const long double yc = At(y, c);
    const long double d = Checked(xc - yc);
    acc = ToDouble(acc + Checked(d * d));
  }
  return PowerHalf(acc);
}

double CamberraChecked(const ObjectValues& x, const ObjectValues& y, int32_t n) {
  double acc = 0.0;
  for (int32_t c = 1; c <= n; ++c) {
    const long double xc = At(x, c);
    const long double yc = At(y, c);
    const long double d = Checked(xc - yc);
    const long double s = Checked(xc + yc);
    if (s == 0) Raise(d == 0 ? msg::kInvalidOperation : msg::kDivisionByZero);
    acc = ToDouble(acc + std::fabs(Checked(d / s)));
  }
  return acc;
}

double CzebyszewaChecked(const ObjectValues& x, const ObjectValues& y, int32_t n) {
  const long double x1 = At(x, 1);
  const long double y1 = At(y, 1);
  double m = ToDouble(Checked(std::fabs(x1 - y1)));
  for (int32_t c = 1; c <= n; ++c) {
    const long double xc = At(x, c);
    const long double yc = At(y, c);
    const double t = ToDouble(Checked(std::fabs(xc - yc)));
    if (t > m) m = t;
  }
  return m;
}

double ManhattanChecked(const ObjectValues& x, const ObjectValues& y, int32_t n) {
  double acc = 0.0;
  for (int32_t c = 1; c <= n; ++c) {
    const long double xc = At(x, c);
    const long double yc = At(y, c);
    acc = ToDouble(acc + std::fabs(Checked(xc - yc)));
  }
  return acc;
}

double PearsonChecked(const ObjectValues& x, const ObjectValues& y, int32_t n) {
  // Pass 1: the means.
  double mx = 0.0;
  double my = 0.0;
  for (int32_t c = 1; c <= n; ++c) {
    mx = ToDouble(mx + At(x, c));
    my = ToDouble(my + At(y, c));
  }
  if (n == 0) Raise(msg::kInvalidOperation);  // 0 / 0
  mx = ToDouble(mx / static_cast<long double>(n));
  my = ToDouble(my / static_cast<long double>(n));
  // Pass 2: the population deviations.
  double sx = 0.0;
  double sy = 0.0;
  for (int32_t c = 1; c <= n; ++c) {
    const long double dx = At(x, c) - mx;
    sx = ToDouble(sx + Checked(dx * dx));
    const long double dy = At(y, c) - my;
    sy = ToDouble(sy + Checked(dy * dy));
  }
  sx = PowerHalf(sx / static_cast<long double>(n));
  sy = PowerHalf(sy / static_cast<long double>(n));
  // Pass 3: the product sum. An error in a column's term (a deviation of 0
  // makes every term 0/0 or a division by zero; a sum beyond the double range
  // overflows) is caught: the pair is marked failed and nothing more is
  // needed of it.
  double acc = 0.0;
  bool failed = false;
  for (int32_t c = 1; c <= n && !failed; ++c) {
    if (sx == 0 || sy == 0) {
      failed = true;
      break;
    }
    const long double a = (At(x, c) - mx) / sx;
    const long double b = (At(y, c) - my) / sy;
    const long double p = a * b;
    const double next = static_cast<double>(acc + p);
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(p) || !std::isfinite(next)) {
      failed = true;
    } else {
      acc = next;
    }
  }
  if (failed) return kPearsonFailedDistance;
  const double r = ToDouble(acc / static_cast<long double>(n));
  return ToDouble(1.0L - std::fabs(static_cast<long double>(r)));
}

// ---- Several training objects at a time ------------------------------------
//
// Every pair below uses objects whose values all converted and are far from
// the extended range's end, so no intermediate can overflow except the double
// roundings, and an error (a zero denominator, an overflow) always leaves a
// non-finite result: such a pair is recomputed step by step, which raises the
// error in its place. The steps are the same operations in the same order as
// the step-by-step functions above, so the values are identical.

constexpr int kBlock = 8;  // training objects at a time: their add chains overlap

struct EuklidesaStep {
  double operator()(double a, long double x, long double y) const {
    const long double d = x - y;
    return static_cast<double>(a + d * d);
  }
};
struct CamberraStep {
  double operator()(double a, long double x, long double y) const {
    return static_cast<double>(a + std::fabs((x - y) / (x + y)));
  }
};
struct CzebyszewaStep {
  // The maximum starts at 0: every |x - y| is at least +0, so this is the
  // same as starting from the first column's value.
  double operator()(double m, long double x, long double y) const {
    const double t = static_cast<double>(std::fabs(x - y));
    return t > m ? t : m;
  }
};
struct ManhattanStep {
  double operator()(double a, long double x, long double y) const {
    return static_cast<double>(a + std::fabs(x - y));
  }
};
struct ProductStep {
  double operator()(double a, long double x, long double y) const { return static_cast<double>(a + x * y); }
};

template <int K, class Step>
inline void Accumulate(const long double* x, const long double* const* y, int32_t w, double* acc, Step step) {
  double a[K];
  const long double* yj[K];
  for (int j = 0; j < K; ++j) {
    a[j] = 0.0;
    yj[j] = y[j];
  }
  for (int32_t c = 0; c < w; ++c) {
    const long double xc = x[c];
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) a[j] = step(a[j], xc, yj[j][c]);
  }
  for (int j = 0; j < K; ++j) acc[j] = a[j];
}

template <int K>
void AccumulateFor(int32_t metric, const ObjectValues& x, const ObjectValues* const* ys, int32_t w, double* acc) {
  const long double* y[K];
  if (metric == kBwkPearsona) {
    for (int j = 0; j < K; ++j) y[j] = ys[j]->z.data();
    Accumulate<K>(x.z.data(), y, w, acc, ProductStep{});
    return;
  }
  for (int j = 0; j < K; ++j) y[j] = ys[j]->v.data();
  switch (metric) {
    case kEuklidesa: Accumulate<K>(x.v.data(), y, w, acc, EuklidesaStep{}); break;
    case kCamberra: Accumulate<K>(x.v.data(), y, w, acc, CamberraStep{}); break;
    case kCzebyszewa: Accumulate<K>(x.v.data(), y, w, acc, CzebyszewaStep{}); break;
    default: Accumulate<K>(x.v.data(), y, w, acc, ManhattanStep{}); break;
  }
}

// Whether an object's pairs can go through Accumulate.
bool Fast(int32_t metric, const ObjectValues& o) {
  if (metric == kBwkPearsona) return o.stats_ok && o.dev != 0;
  return o.Complete() && !o.huge;
}

// The distance of a pair from its accumulated value.
double Finish(int32_t metric, const ObjectValues& x, const ObjectValues& y, int32_t n, double acc) {
  if (metric == kBwkPearsona) {
    if (!std::isfinite(acc)) return kPearsonFailedDistance;  // a term overflowed
    const double r = static_cast<double>(acc / static_cast<long double>(n));
    return static_cast<double>(1.0L - std::fabs(static_cast<long double>(r)));
  }
  if (!std::isfinite(acc)) return PairDistance(metric, x, y, n);  // raises the error in its place
  return metric == kEuklidesa ? PowerHalf(acc) : acc;
}

// Pairs s..s+K-1, stored in order.
template <int K>
void Block(int32_t metric, const ObjectValues& x, const ObjectValues* const* ys, int32_t s, int32_t n, int32_t w,
           double* out) {
  double acc[K];
  AccumulateFor<K>(metric, x, ys + s, w, acc);
  for (int j = 0; j < K; ++j) out[s + j] = Finish(metric, x, *ys[s + j], n, acc[j]);
}

}  // namespace

int32_t ColumnsRead(int32_t metric, int32_t n) {
  if (metric == kCzebyszewa) return n < 1 ? 1 : n;
  return n < 0 ? 0 : n;
}

double PowerHalf(long double v) {
  if (v == 0) return 0.0;
  const long double r = std::sqrt(v);
  // The 11 significand bits that rounding to double drops: the root rounds
  // the same way as the power unless they lie near the halfway pattern 0x400
  // (the power is within a unit or two of the last extended place).
  uint64_t significand = 0;
  std::memcpy(&significand, &r, sizeof significand);
  const unsigned dropped = static_cast<unsigned>(significand & 0x7FFu);
  // Outside the normal double range rounding drops more bits: take the power.
  const bool normal = r > 0x1p-1000L && r < 0x1p1000L;
  if (!normal || (dropped >= 0x400u - 64u && dropped <= 0x400u + 64u)) {
    return static_cast<double>(std::pow(v, 0.5L));
  }
  return static_cast<double>(r);
}

void PrepareObject(ObjectValues& o, int32_t metric, int32_t n) {
  o.huge = false;
  for (long double value : o.v) {
    if (std::fabs(value) > kHugeBound) o.huge = true;
  }
  o.stats_ok = false;
  o.mean = 0;
  o.dev = 0;
  o.z.clear();
  if (metric != kBwkPearsona || n < 1 || !o.Complete() || o.huge) return;
  const auto nn = static_cast<long double>(n);
  double m = 0.0;
  for (long double value : o.v) {
    m = static_cast<double>(m + value);
    if (!std::isfinite(m)) return;
  }
  const double mean = static_cast<double>(m / nn);
  double s = 0.0;
  for (long double value : o.v) {
    const long double d = value - mean;
    s = static_cast<double>(s + d * d);
    if (!std::isfinite(s)) return;
  }
  const double dev = PowerHalf(s / nn);
  if (dev != 0) {
    o.z.resize(o.v.size());
    for (size_t i = 0; i < o.v.size(); ++i) {
      o.z[i] = (o.v[i] - mean) / dev;
      if (!std::isfinite(o.z[i])) {
        o.z.clear();
        return;
      }
    }
  }
  o.mean = mean;
  o.dev = dev;
  o.stats_ok = true;
}

bool SameObject(const ObjectValues& a, const ObjectValues& b) {
  if (&a == &b) return true;
  if (a.width != b.width || a.v.size() != b.v.size() || a.bad_text != b.bad_text) return false;
  for (size_t i = 0; i < a.v.size(); ++i) {
    // Values come from texts: never NaN.
    if (a.v[i] != b.v[i] || std::signbit(a.v[i]) != std::signbit(b.v[i])) return false;
  }
  return true;
}

ObjectValues ReadObject(const Table& table, int32_t row, int32_t metric, int32_t n, char sep,
                        std::pmr::memory_resource* memory) {
  ObjectValues o(memory);
  o.width = ColumnsRead(metric, n);
  const bool row_inside = row >= 0 && row < table.RowCount();
  o.v.reserve(std::min(static_cast<size_t>(o.width), table.StoredCells(row)));
  for (int32_t c = 1; c <= o.width; ++c) {
    const bool inside = row_inside && c < table.ColCount();
    std::optional<long double> value;
    if (inside) value = table.ReadNumber(c, row, sep);
    if (!value) {
      o.bad_text = inside ? table.Cell(c, row) : std::string();
      break;
    }
    o.v.push_back(*value);
  }
  PrepareObject(o, metric, n);
  return o;
}

double PairDistance(int32_t metric, const ObjectValues& x, const ObjectValues& y, int32_t n) {
  switch (metric) {
    case kEuklidesa: return EuklidesaChecked(x, y, n);
    case kCamberra: return CamberraChecked(x, y, n);
    case kCzebyszewa: return CzebyszewaChecked(x, y, n);
    case kManhattan: return ManhattanChecked(x, y, n);
    default: return PearsonChecked(x, y, n);
  }
}

namespace {

// RowDistances from pair s on; s moves past each block of pairs once they are
// all stored, so that when a pair raises, s is the first pair of its block.
void Rows(int32_t metric, const ObjectValues& x, const ObjectValues* const* ys, int32_t count, int32_t n,
          double* out, int32_t& s) {
  const bool pearson = metric == kBwkPearsona;
  const bool x_fast = Fast(metric, x);
  const int32_t w = pearson ? static_cast<int32_t>(x.z.size()) : x.width;
  while (s < count) {
    if (x_fast) {
      int run = 0;
      while (run < kBlock && s + run < count && Fast(metric, *ys[s + run])) ++run;
      if (run == kBlock) {
        Block<kBlock>(metric, x, ys, s, n, w, out);
        s += kBlock;
        continue;
      }
      if (run >= kBlock / 2) {
        Block<kBlock / 2>(metric, x, ys, s, n, w, out);
        s += kBlock / 2;
        continue;
      }
      if (run > 0) {
        Block<1>(metric, x, ys, s, n, w, out);
        ++s;
        continue;
      }
    }
    const ObjectValues& y = *ys[s];
    if (pearson && x.stats_ok && y.stats_ok && (x.dev == 0 || y.dev == 0)) {
      out[s] = kPearsonFailedDistance;  // every term of the product sum fails
    } else {
      out[s] = PairDistance(metric, x, y, n);
    }
    ++s;
  }
}

}  // namespace

void RowDistances(int32_t metric, const ObjectValues& x, const ObjectValues* const* ys, int32_t count, int32_t n,
                  double* out) {
  int32_t s = 0;
  Rows(metric, x, ys, count, n, out, s);
}

int32_t RowDistancesUntilError(int32_t metric, const ObjectValues& x, const ObjectValues* const* ys, int32_t count,
                               int32_t n, double* out, std::exception_ptr& error) noexcept {
  int32_t s = 0;
  try {
    Rows(metric, x, ys, count, n, out, s);
    return count;
  } catch (...) {
    error = std::current_exception();
  }
  // The pair that raised lies in the block that begins at s, whose pairs
  // before it were stored: it is the first there that raises on its own.
  for (; s < count; ++s) {
    try {
      (void)PairDistance(metric, x, *ys[s], n);
    } catch (...) {
      return s;
    }
  }
  return count;  // not reached: the pair raises again
}

}  // namespace tolvanek
