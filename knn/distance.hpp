// The distance between one test object and one training object under the
// five metrics, with the program's exact arithmetic: every cell an 80-bit
// extended value, every term formed in extended precision, every running sum,
// mean, deviation, maximum and distance a double, each addition made in
// extended precision and rounded to double at once.
//
// An object's attribute values are read once into an ObjectValues (with the
// place and text of its first cell that is not a number); a distance is then
// a function of the two objects' values, n and the metric alone, so any pair
// can be computed by itself and in any order.
#pragma once

#include <cstdint>
#include <exception>
#include <memory_resource>
#include <string>
#include <vector>

#include "tables/table.hpp"

namespace tolvanek {

// The items of the metric box, by index.
enum MetricIndexValue : int32_t {
  kEuklidesa = 0,
  kCamberra = 1,
  kCzebyszewa = 2,
  kManhattan = 3,
  kBwkPearsona = 4,
};

// The distance that "BWK Pearsona" gives a pair whose product sum could not be
// formed (an object whose attribute values are all equal has deviation 0, so
// every term fails): 1, the distance of uncorrelated objects. The failure is
// told apart by a flag, never by the value of the sum.
inline constexpr double kPearsonFailedDistance = 1.0;

// The columns 1..ColumnsRead(metric, n) that a metric reads: 1..n, except
// "Czebyszewa", which reads column 1 whatever n is.
int32_t ColumnsRead(int32_t metric, int32_t n);

// The power 0.5 of a non-negative extended value, rounded to double, 0 for 0.
// Equal to (double)powl(v, 0.5L); the square root is used where it rounds to
// the same double, which is everywhere except within a few units of the last
// extended place of a rounding boundary, where the power itself is taken.
double PowerHalf(long double v);

// One object's attribute values as a metric reads them. Its arrays come from
// the given memory: the owner of many objects can keep them side by side.
struct ObjectValues {
  explicit ObjectValues(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : v(memory), z(memory) {}

  int32_t width = 0;                // columns read: 1..width
  std::pmr::vector<long double> v;  // v[c - 1] for the columns before the first text that is not a number
  std::string bad_text;        // when v.size() < width: the text of column v.size() + 1
  bool huge = false;           // a magnitude above a quarter of the extended range
  // "BWK Pearsona": the object's mean and deviation over n columns, and its
  // standardised values z[c - 1] = (v[c - 1] - mean) / dev, exactly as a pair
  // forms them. stats_ok is false when they cannot be formed without an error
  // (a text that is not a number, an overflow, n < 1); such a pair is then
  // computed step by step, which raises the error in its place.
  bool stats_ok = false;
  double mean = 0;
  double dev = 0;
  std::pmr::vector<long double> z;

  bool Complete() const { return static_cast<int32_t>(v.size()) == width; }
};

// Whether two objects read the same (values bit for bit, the sign of zero
// included, and the same text that is not a number): then so do their
// distances.
bool SameObject(const ObjectValues& a, const ObjectValues& b);

// Reads columns 1..ColumnsRead(metric, n) of `row` of a table, converting each
// cell with the decimal separator (Table::ReadNumber: the object keeps the
// values, not the table). A cell outside the table's column or row count
// reads as the empty text, which is not a number. Reading stops at the first
// cell that is not a number. The arrays are allocated from `memory`.
ObjectValues ReadObject(const Table& table, int32_t row, int32_t metric, int32_t n, char decimal_separator,
                        std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// Fills the derived fields (huge, the "BWK Pearsona" statistics) from width,
// v and bad_text. ReadObject calls it.
void PrepareObject(ObjectValues& o, int32_t metric, int32_t n);

// The distance of `metric` between test object x and training object y over n
// attribute columns, column by column in the defined order (in each column the
// test cell before the training cell). Raises the first error it meets: the
// conversion error of a cell that is not a number, "Invalid floating point
// operation", "Floating point division by zero" or "Floating point overflow".
// Errors of a "BWK Pearsona" product-sum term are caught: the pair gets
// kPearsonFailedDistance.
double PairDistance(int32_t metric, const ObjectValues& x, const ObjectValues& y, int32_t n);

// PairDistance(metric, x, *ys[i], n) into out[i] for i = 0..count-1, in order,
// several training objects at a time. At the first pair that raises, the
// error goes to the caller with out[] written for the pairs before it and not
// for that pair or any after it.
void RowDistances(int32_t metric, const ObjectValues& x, const ObjectValues* const* ys, int32_t count, int32_t n,
                  double* out);

// RowDistances without raising: returns the number of pairs before the first
// pair that raises (count when none does), with out[] written for them and
// that pair's error in `error`. Safe to call from any thread.
int32_t RowDistancesUntilError(int32_t metric, const ObjectValues& x, const ObjectValues* const* ys, int32_t count,
                               int32_t n, double* out, std::exception_ptr& error) noexcept;

}  // namespace tolvanek
