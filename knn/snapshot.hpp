// The objects one stage of licz_confuzion computes from, as read: the
// training objects with their classes, the test objects row by row, and what
// the filter needs of each (its values rounded to double, how far they lie
// from its own, and whether the filter may take it at all).
//
// A snapshot never changes once made, so the distances of the rows it
// served can be computed again from it at any time, from any thread: the
// matrix's cells are kept that way (knn/matrix.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "knn/bounds.hpp"
#include "knn/distance.hpp"
#include "knn/training.hpp"
#include "tables/table.hpp"

namespace tolvanek {

// What the filter needs of one object besides its values.
struct QuickInfo {
  // Every one of the n values converted and its magnitude is 0 or lies in
  // [2^-300, 2^300] (so no step of either computation overflows or
  // underflows), and n >= 1.
  bool usable = false;
  // The metric's norm of the differences between the values and their
  // doubles, rounded up.
  double leftover = 0;
  ValueGrid grid;
};

// The factor by which an object's leftover norm over n columns, as summed in
// 80 bits, is widened before it is rounded up (knn/error_bounds.md).
long double LeftoverMargin(int32_t n);

// The object's values as doubles into out[0..n), and its QuickInfo.
QuickInfo QuickOf(const ObjectValues& o, int32_t metric, int32_t n, double* out);

// Whether the filter takes pairs of this object at all ("Camberra": only
// objects whose values are doubles).
bool FilterTakes(int32_t metric, const QuickInfo& q);

// The training objects 1..rows-1 of one stage.
class TrainingSnapshot {
 public:
  int32_t metric = 0;
  int32_t n = 0;
  int32_t rows = 0;  // objects 1..rows-1
  uint64_t table_id = 0;
  uint64_t table_version = 0;  // the table when read
  int32_t decision = 0;        // its decision column then
  std::vector<std::string> class_names;
  std::vector<std::shared_ptr<const ObjectValues>> objects;  // [s - 1]
  std::vector<const ObjectValues*> pointers;                 // [s - 1], the same objects
  std::vector<int32_t> class_of;                             // [s - 1], -1 for none
  std::vector<QuickInfo> quick;                              // [s - 1]
  std::vector<double> values;                                // [(s - 1) * n + c], as doubles
  // The filter takes every object (each usable; "Camberra": each a double).
  bool usable = false;
  ValueGrid grid;  // of every object

  struct Class {
    std::vector<int32_t> rows;  // its members
    double leftover = 0;        // the largest of its members'
  };
  std::vector<Class> classes;

  // Class g's members' values as doubles, column by column: column c of
  // member j at Columns(g)[c * Stride(g) + j]; the stride is a multiple of
  // kKernelPad. Made at the first use (from any thread), when the filter
  // takes every object, or beforehand by MakeColumnsNow.
  const double* Columns(int32_t g) const;
  int64_t Stride(int32_t g) const;
  // Makes the columns now, across the threads of `spread`.
  void MakeColumnsNow(const EvaluationOptions* spread) const;

  // "Camberra": whether the test object with values x[0..n) makes a pair
  // with some object whose x_c + y_c is 0 (an error in the program; for
  // doubles, y_c = -x_c exactly).
  bool ZeroDenominator(const double* x) const;

  int32_t Objects() const { return rows - 1; }
  const ObjectValues& Object(int32_t s) const { return *objects[static_cast<size_t>(s - 1)]; }

  // The classes, `usable` and `grid` from the objects.
  void Finish();

 private:
  void MakeColumns(const EvaluationOptions* spread) const;
  mutable std::once_flag columns_once_;
  mutable std::vector<std::vector<double>> columns_;  // [g]
  mutable std::vector<int64_t> strides_;
  mutable std::once_flag sorted_once_;
  mutable std::vector<std::vector<double>> sorted_;  // "Camberra": each column's values, sorted
};

// Objects 1..rows-1 of R as `training` holds them after a Refresh for this
// very table, in the classes of `class_names`: class_of[s - 1] (MembersOf).
// Made across the threads of `spread` when given.
std::shared_ptr<const TrainingSnapshot> Snapshot(const Table& R, int32_t rows, int32_t metric, int32_t n,
                                                 const TrainingObjects& training,
                                                 const std::vector<std::string>& class_names,
                                                 std::vector<int32_t> class_of,
                                                 const EvaluationOptions* spread = nullptr);

// The same, when `base` was made for a table of the same shape and only the
// objects of `rows` are other ones now (some may hold the same values): made
// from the base's parts, in the storage of `recycle` when given (a snapshot
// nobody holds any more; it is left empty).
std::shared_ptr<const TrainingSnapshot> Derive(const TrainingSnapshot& base, const Table& R,
                                               const TrainingObjects& training, const std::vector<int32_t>& rows,
                                               std::vector<int32_t> class_of, TrainingSnapshot* recycle = nullptr);

// The test objects of one version of a test table, read row by row as the
// branch reaches them (or reads ahead). Distinct rows may be read at the same
// time on different threads.
class TestObjects {
 public:
  TestObjects(const Table& T, int32_t tests, int32_t metric, int32_t n, char sep);

  // Reads row q (1..tests-1) unless it was read.
  void Read(const Table& T, int32_t q);
  bool Has(int32_t q) const { return objects_[static_cast<size_t>(q)].has_value(); }

  const ObjectValues& Object(int32_t q) const { return *objects_[static_cast<size_t>(q)]; }
  const double* Values(int32_t q) const { return values_.data() + static_cast<size_t>(q) * stride_; }
  const QuickInfo& Quick(int32_t q) const { return quick_[static_cast<size_t>(q)]; }

  bool Matches(const Table& T, int32_t tests, int32_t metric, int32_t n, char sep) const {
    return T.Id() == table_id_ && T.Version() == table_version_ && tests == tests_ && metric == metric_ && n == n_ &&
           sep == sep_;
  }
  int32_t Tests() const { return tests_; }
  // The class names of the vote for decisions in column `decision`
  // (ClassesOf), kept for the last column asked about.
  const std::vector<std::string>& ClassNames(const Table& T, int32_t decision);
  uint64_t TableId() const { return table_id_; }
  uint64_t TableVersion() const { return table_version_; }

 private:
  uint64_t table_id_;
  uint64_t table_version_;
  int32_t tests_;
  int32_t metric_;
  int32_t n_;
  size_t stride_;  // of values_: n values per row (none when n < 1)
  char sep_;
  std::vector<std::optional<ObjectValues>> objects_;
  std::vector<double> values_;
  std::vector<QuickInfo> quick_;
  int32_t names_decision_ = -1;
  std::vector<std::string> names_;
};

}  // namespace tolvanek
