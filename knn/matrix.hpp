// The distance matrix odleglosci: rows of doubles, [q][s] the distance between
// test object q and training object s.
//
// Besides its cells the matrix carries what licz_confuzion keeps from one
// call to the next (knn/reuse.hpp): for the test table it was last filled
// for, the training object each column was computed from, and the columns of
// other test tables put aside. None of it is seen in the cells: every call
// still leaves exactly the distances it is asked for. The stamp tells that
// keeping apart from any other change of the cells: it changes whenever the
// matrix is sized anew or its cells are handed out for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvanek {

class DistanceReuse;

// How licz_confuzion and licz_global work; no setting changes a result.
struct EvaluationOptions {
  // Keep the distances of training objects that did not change since their
  // column was last computed completely, instead of computing them again.
  bool reuse = true;
  // Threads for the distances of one test object and for the vote; 0: one
  // per core (and never more).
  int32_t threads = 0;
  // A test object whose pairs to compute hold fewer attribute values than
  // this (pairs times columns read) is computed on one thread, and so is a
  // vote over fewer distances: there, starting threads costs more than it
  // saves. (On two cores, 100 pairs of 20 values each took longer on two
  // threads than on one, 300 pairs a little less: trial_bench OneTestObject.)
  int64_t parallel_work = 4096;
};

// What the last call of licz_confuzion on this matrix did (for tests and
// benchmarks).
struct EvaluationCounters {
  int64_t pairs_computed = 0;  // distances computed
  int64_t pairs_kept = 0;      // distances kept from an earlier call
};

class DistanceMatrix {
 public:
  DistanceMatrix();
  ~DistanceMatrix();
  DistanceMatrix(const DistanceMatrix&) = delete;
  DistanceMatrix& operator=(const DistanceMatrix&) = delete;

  int32_t Rows() const { return rows_; }
  int32_t Cols() const { return cols_; }
  // Sizes the matrix to rows x cols. Cells inside both the old and the new
  // size keep their values; new cells are 0. A negative length raises
  // "Range check error"; a size that cannot be allocated raises "Out of
  // memory" and leaves the matrix as it was.
  void SetLength(int32_t rows, int32_t cols);
  // Cells handed out for writing: what licz_confuzion kept is then forgotten.
  double* Row(int32_t q) {
    ++stamp_;
    return Cells(q);
  }
  const double* Row(int32_t q) const {
    return data_.data() + static_cast<size_t>(q) * static_cast<size_t>(cols_);
  }
  double& At(int32_t q, int32_t s) { return Row(q)[s]; }
  double At(int32_t q, int32_t s) const { return Row(q)[s]; }
  bool Contains(int32_t q, int32_t s) const { return q >= 0 && s >= 0 && q < rows_ && s < cols_; }

  EvaluationOptions options;
  EvaluationCounters counters;

  // Changes whenever the matrix is sized anew, its cells are handed out for
  // writing, or licz_confuzion begins to fill it.
  uint64_t Stamp() const { return stamp_; }

 private:
  friend class DistanceReuse;
  friend class BranchFill;
  double* Cells(int32_t q) { return data_.data() + static_cast<size_t>(q) * static_cast<size_t>(cols_); }

  int32_t rows_ = 0;
  int32_t cols_ = 0;
  std::vector<double> data_;
  uint64_t stamp_ = 1;
  std::unique_ptr<DistanceReuse> reuse_;
};

}  // namespace tolvanek
