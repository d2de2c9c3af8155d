// The check mode of the filter: every pair computed both ways.
//
// For every test object and every training object of a class of the vote:
// the quick distance from the SIMD kernel and the exact distance of the
// program; the exact distance must lie in [Lower, Upper] of the quick one
// (knn/bounds.hpp), with the leftovers of that very pair. Then each test
// object's lists (knn/nearest.hpp), found as licz_confuzion finds them, must
// keep their promise against the exact distances of the whole class, and the
// k smallest distances they give must sum to the same class sum as the k
// smallest exact distances, bit for bit. Used by the tests and by
// bench/evaluate_bench --check.
#pragma once

#include <cstdint>
#include <string>

#include "tables/table.hpp"

namespace tolvanek {

struct CheckReport {
  int64_t pairs = 0;      // pairs whose exact distance was checked against the bounds
  int64_t outside = 0;    // ... and lay outside them
  int64_t lists = 0;      // lists checked
  int64_t wrong = 0;      // ... that broke their promise or gave another class sum
  int64_t rows_failed = 0;  // test objects whose exact distances raise (not checked)
  std::string first;      // the first failure, described
  bool Passed() const { return outside == 0 && wrong == 0; }
};

// Checks the evaluation of test table T against training table R under
// `metric` for k, numbers read with `sep`.
CheckReport CheckEvaluation(const Table& R, const Table& T, int32_t metric, int32_t k, char sep);

}  // namespace tolvanek
