// How far the filter's quick distance can lie from the program's exact one.
//
// The filter computes a pair's distance A in plain double arithmetic (SIMD,
// any order of summation, with or without fused multiply-add) from the
// objects' values rounded to double; the program's distance E is computed
// from the 80-bit values, every running sum rounded to double after each
// addition (knn/distance.cpp). For the metrics below, E lies in
// [Lower(A), Upper(A)], both increasing in A, so that a pair whose Lower(A)
// exceeds a distance T known to be reached by k other pairs is farther than
// those k and cannot matter to the vote. The derivation, metric by metric,
// is in knn/error_bounds.md; in short, with u = 2^-53, u2 = 2^-53 + 2^-64 +
// 2^-117 and g(k, v) = k v / (1 - k v):
//
//   N the norm of the difference of the 80-bit values, D that of their
//   double roundings, L the leftovers' norms of the two objects added:
//     E within g(n + 4, u2) of N (relative), A within g(n + 3, u) of D,
//     |N - D| <= L;
//   "Euklidesa" works with the sum of squares as A and E's square, and adds
//   the root's error 2^-53 + 2^-57;
//   "Camberra" is a sum of quotients, no norm: it is covered only when every
//   value is a double (L = 0);
//   "BWK Pearsona" is not covered (knn/error_bounds.md says why).
//
// When every value of both objects is a multiple of one power of two and
// small enough that every difference, square and partial sum is exact in
// double (Exactness), A is E itself ("Euklidesa": E is the power 0.5 of A).
//
// Every bound is rounded outward: Upper and KeepUpTo up, Lower down.
#pragma once

#include <cstdint>

namespace tolvanek {

// Whether the filter may take a pair of this metric at all; "Camberra" only
// when both objects' values are doubles.
bool FilterCovers(int32_t metric);

class ErrorBounds {
 public:
  // For `metric` over n >= 1 attribute columns. `exact`: both objects'
  // values lie on a grid that makes every step exact (Exactness).
  ErrorBounds(int32_t metric, int32_t n, bool exact);

  // The largest exact distance of a pair whose quick value is `a`, when the
  // leftovers of its two objects add up to at most `leftover`.
  double Upper(double a, double leftover) const;
  // The smallest exact distance such a pair can have.
  double Lower(double a, double leftover) const;
  // The largest quick value a pair can have whose exact distance is at most
  // `t`: a pair above it is farther than t.
  double KeepUpTo(double t, double leftover) const;

  // The exact distance is a function of the quick value alone (exact grid):
  // pairs with equal quick values have equal distances.
  bool DistanceOfQuick() const { return exact_; }
  // The quick value is the exact distance itself.
  bool Identity() const { return identity_; }

 private:
  long double Edge(double a, double leftover, int side) const;

  bool squares_ = false;  // "Euklidesa": A and E's square are sums of squares
  bool exact_ = false;
  bool identity_ = false;
  long double r_exact_ = 0;  // relative error of E against N (of its square for squares_)
  long double r_quick_ = 0;  // relative error of A against D
  long double r_root_ = 0;   // squares_: relative error of the root
};

// The grid of an object's values for Exactness: when every value is a
// double, the exponent e such that every value is an integer multiple of
// 2^e, and the largest magnitude.
struct ValueGrid {
  bool doubles = false;
  int32_t exponent = 0;  // meaningful when largest > 0
  double largest = 0;
};

// The grid of a value (a double) joined into g.
void JoinGrid(ValueGrid& g, double value);
// The grid of two sets of values together.
ValueGrid Join(const ValueGrid& a, const ValueGrid& b);
// Whether every step of `metric` over n columns of values on grid g is exact
// in double: differences, squares, and partial sums up to n terms.
bool Exactness(int32_t metric, int32_t n, const ValueGrid& g);

// A long double rounded to the nearest double not below (not above) it.
double RoundUp(long double v);
double RoundDown(long double v);

}  // namespace tolvanek
