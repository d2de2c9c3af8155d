// Stratified splits and folds, shuffled by a seed in a way that gives the
// same tables on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tolvanek::import {

// The random draws of the import. The algorithm is fixed here rather than
// left to the standard library's distributions (whose algorithms differ
// between implementations):
//   - the engine is std::mt19937_64 seeded with the seed; its seeding and its
//     output sequence are fixed by the C++ standard;
//   - a draw below m takes the engine's next 64-bit output x, rejects it while
//     x >= 2^64 - (2^64 mod m), and returns x mod m;
//   - a shuffle of n items walks i from n - 1 down to 1 and swaps item i with
//     item Below(i + 1) (Fisher and Yates).
class Shuffler {
 public:
  explicit Shuffler(uint64_t seed) : engine_(seed) {}
  uint64_t Below(uint64_t m);
  void Shuffle(std::vector<size_t>& items);

 private:
  std::mt19937_64 engine_;
};

// Table sizes for n rows in the given shares (which add up to 1): n times
// each share rounded down, and the rows left over given one each to the
// tables with the largest fractional parts (the earlier table on a tie).
std::vector<size_t> SizesFromShares(size_t n, const std::vector<long double>& shares);

// How many rows of each class go to each table: counts[c][i]. Every table
// gets exactly totals[i] rows (the totals add up to the number of rows), and
// class c gives table i either the whole part of n_c * totals[i] / n or one
// more, and one more only where that product is not whole.
std::vector<std::vector<size_t>> StratifiedCounts(const std::vector<size_t>& class_sizes,
                                                  const std::vector<size_t>& totals);

// Splits rows into tables of the given sizes, stratified by class: each
// class's rows are shuffled, then dealt out by StratifiedCounts in table
// order. `class_of` gives the class of every row (0 .. classes - 1), classes
// numbered in the order they are first met. Each table lists its rows in
// ascending order.
std::vector<std::vector<size_t>> StratifiedSplit(const std::vector<size_t>& rows,
                                                 const std::vector<uint32_t>& class_of, size_t classes,
                                                 const std::vector<size_t>& totals, Shuffler& shuffler);

// k stratified folds: each class's rows are shuffled, the classes laid one
// after another, and the row at position p goes to fold p mod k. So every
// fold holds n / k rows rounded down or up, and every class's share of a fold
// is within one row of its share of the whole. Each fold lists its rows in
// ascending order.
std::vector<std::vector<size_t>> StratifiedFolds(const std::vector<size_t>& rows,
                                                 const std::vector<uint32_t>& class_of, size_t classes,
                                                 size_t k, Shuffler& shuffler);

}  // namespace tolvanek::import
