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

// The object's values as doubles into out[0..n), and its QuickInfo.
QuickInfo QuickOf(const ObjectValues& o, int32_t metric, int32_t n, double* out);

// Whether the filter takes pairs of this object at all ("Camberra": only
// objects whose values are doubles).
bool FilterTakes(int32_t metric, const QuickInfo& q);

// The training objects 1..rows-1 of one stage.
struct TrainingSnapshot {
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
  // The filter takes every object (each usable; "Camberra": each a double).
  bool usable = false;
  ValueGrid grid;  // of every object

  // A class's members and their values as doubles, column by column:
  // column c of member j at columns[c * stride + j]; stride is a multiple
  // of kKernelPad.
  struct Class {
    std::vector<int32_t> rows;
    int64_t stride = 0;
    std::vector<double> columns;
    double leftover = 0;  // the largest of its members'
  };
  std::vector<Class> classes;

  // "Camberra", when the filter takes every object: each column's values,
  // sorted. A pair with x_c + y_c = 0 raises an error in the program; for
  // doubles that is y_c = -x_c exactly.
  std::vector<std::vector<double>> column_values;
  // Whether the test object with values x[0..n) has such a pair with any
  // of the objects.
  bool ZeroDenominator(const double* x) const;

  int32_t Objects() const { return rows - 1; }
  const ObjectValues& Object(int32_t s) const { return *objects[static_cast<size_t>(s - 1)]; }
};

// Objects 1..rows-1 of R as `training` holds them after a Refresh for this
// very table, with the classes of `class_names` by R's decision column.
std::shared_ptr<const TrainingSnapshot> Snapshot(const Table& R, int32_t rows, int32_t metric, int32_t n,
                                                 const TrainingObjects& training,
                                                 const std::vector<std::string>& class_names);

// The test objects of one version of a test table, read row by row on the
// window's thread as the branch reaches them (or reads ahead).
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
};

}  // namespace tolvanek
