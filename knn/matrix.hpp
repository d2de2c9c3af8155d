// The distance matrix odleglosci: rows of doubles, [q][s] the distance between
// test object q and training object s.
//
// The matrix is sized as the program sizes it and every cell reads as it
// would if every distance had been stored, but a row filled by
// licz_confuzion holds no cells: it holds the fill that computed it
// (knn/fill.hpp), from which its cells are computed again when read, and from
// whose lists the vote takes what it needs. A row gets cells of its own only
// when it is written from outside (or by the plain path, knn/fill.hpp), and
// a cell never written reads 0.
//
// Besides its cells the matrix carries what licz_confuzion keeps from one
// call to the next (knn/fill.hpp); writing cells from outside forgets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvanek {

class Fill;
class Kept;

// How licz_confuzion and licz_global work; no setting changes a result.
struct EvaluationOptions {
  // Keep per test object and class the nearest training objects, found
  // through the quick filter and kept from call to call, and vote from them;
  // off, every distance is computed exactly and stored as a cell, and the
  // vote reads every cell (the plain path, the reference).
  bool reuse = true;
  // Threads for the distances and for the vote; 0: one per core (and never
  // more).
  int32_t threads = 0;
  // Work below this many attribute values of pairs stays on one thread:
  // there, starting threads costs more than it saves. (On two cores, 100
  // pairs of 20 values each took longer on two threads than on one, 300
  // pairs a little less: trial_bench OneTestObject.) licz_confuzion computes
  // test objects in blocks, one block on the calling thread below 16 times
  // this.
  int64_t parallel_work = 4096;
  // The nearest lists of one call take at most this many bytes (about 12 per
  // distance kept); when k is so near the classes' sizes that they would take
  // more, none are kept, and the vote computes each row it reads.
  int64_t lists_limit = int64_t{1} << 30;
  // Beyond the vote's k, how many more of the nearest distances the lists
  // keep per class (fewer when they would take too much): a search's trials
  // then find most lists still long enough after changing some training
  // objects. An evaluation that no trial follows needs none, and computes
  // fewer exact distances without them.
  int32_t list_margin = 8;
  // The most storage one request of the evaluation may take: the matrix's
  // rows, a row's cells, the objects and lists of a stage. A larger request
  // raises "Out of memory" with nothing changed; 0 stands for the machine's
  // memory, more than which can never be had (and asking for it may end the
  // process instead of failing).
  int64_t memory_limit = 0;
};

// What the last call of licz_confuzion on this matrix did (for tests and
// benchmarks).
struct EvaluationCounters {
  int64_t pairs_computed = 0;  // distances computed, quickly or exactly
  int64_t pairs_kept = 0;      // distances taken from an earlier call
};

class DistanceMatrix {
 public:
  DistanceMatrix();
  ~DistanceMatrix();
  DistanceMatrix(const DistanceMatrix&) = delete;
  DistanceMatrix& operator=(const DistanceMatrix&) = delete;

  int32_t Rows() const { return static_cast<int32_t>(rows_.size()); }
  int32_t Cols() const { return cols_; }
  // Sizes the matrix to rows x cols. Cells inside both the old and the new
  // size keep their values; new cells are 0. A negative length raises
  // "Range check error"; a size that cannot be allocated raises "Out of
  // memory" and leaves the matrix as it was.
  void SetLength(int32_t rows, int32_t cols);

  // Row q's cells for writing from outside (they become the row's own; what
  // licz_confuzion kept is forgotten). Running out of room raises "Out of
  // memory" with nothing changed.
  double* Row(int32_t q);
  double& At(int32_t q, int32_t s) { return Row(q)[s]; }
  double At(int32_t q, int32_t s) const;
  // Cells 0..count-1 of row q.
  void ReadRow(int32_t q, int32_t count, double* out) const;
  bool Contains(int32_t q, int32_t s) const { return q >= 0 && s >= 0 && q < Rows() && s < cols_; }

  EvaluationOptions options;
  EvaluationCounters counters;

  // Set by a licz_confuzion that ran no branch (no metric chosen): the cells
  // were not computed by the call the vote follows. Cleared by a branch and
  // by cells written from outside.
  bool Unfilled() const { return unfilled_; }
  void SetUnfilled(bool unfilled) { unfilled_ = unfilled; }

  // Raises "Out of memory" when `bytes` exceed options.memory_limit.
  void RequireRoom(size_t bytes) const;

 private:
  friend class BranchFill;
  friend class VoteRows;

  struct MatrixRow {
    std::shared_ptr<const Fill> fill;  // cells 1..limit-1 are the fill's
    int32_t limit = 0;
    std::vector<double> cells;  // the row's own cells; empty: all 0
  };
  // Cells 1..limit-1 of row q become the fill's; the others keep theirs.
  void Defer(int32_t q, std::shared_ptr<const Fill> fill, int32_t limit);
  // Cells 1..count of row q become values[0..count-1].
  void Store(int32_t q, const double* values, int32_t count);
  // The row's cells made its own, the fill's computed.
  void OwnCells(MatrixRow& row, int32_t q) const;
  std::vector<double> NewCells() const;
  Kept& KeptFills();

  std::vector<MatrixRow> rows_;
  int32_t cols_ = 0;
  std::unique_ptr<Kept> kept_;
  // The last licz_confuzion ran no branch: the cells are not this call's.
  bool unfilled_ = false;
};

}  // namespace tolvanek
