// What licz_confuzion keeps from one call to the next, so that a call
// computes only the distances of training objects that changed.
//
// A search makes trial after trial against the same test table, each changing
// a few hundred training objects of the last accepted table; the distances to
// every other training object are the same as in the trial before. So the
// matrix remembers, for the test table it was last filled for, which training
// object's values each column was computed from; a column whose object has
// the same values again keeps its distances. After each accepted series the
// run fills the matrix for TST valid and then for TST again, so the columns of
// the other test table are put aside meanwhile (at most two tables' worth).
//
// A distance depends on the metric, n, the test object's values and the
// training object's values only, and those are what the keys hold: the test
// table by its identity and version (any change of a cell or a count gives a
// new version), the training objects by their values themselves. A training
// row whose texts were changed and changed back (a trial's rows, restored from
// StringGrid6) is recognised by its values.
//
// Whatever is kept, every call leaves in the matrix exactly what computing
// every distance would: the same cells written, the same values, the same
// cells left as they were after an early stop or at an error.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "knn/distance.hpp"
#include "knn/matrix.hpp"
#include "knn/training.hpp"
#include "tables/table.hpp"

namespace tolvanek {

// What a matrix's cells were computed for, apart from the training objects.
struct FillTag {
  uint64_t test_id = 0;       // the test table
  uint64_t test_version = 0;  // its texts and counts (so also n)
  int32_t metric = -1;
  char sep = 0;
  int32_t rows = 0;  // the matrix's size
  int32_t cols = 0;
  bool operator==(const FillTag&) const = default;
};

// For each column s of filled cells: whether rows 1..rows-1 all hold the
// distances to one training object, and that object's values.
struct ColumnKeys {
  int32_t width = 0;                // values per object: the columns a metric reads
  std::vector<uint8_t> complete;    // [s]
  std::vector<uint64_t> serial;     // [s] the TrainingObjects serial last seen with these values
  std::vector<long double> values;  // [s * width + c]

  void Reset(int32_t cols, int32_t width);  // every column incomplete
  // Whether column s is complete and object y has its values.
  bool Holds(int32_t s, uint64_t y_serial, const ObjectValues& y);
  // Column s is being computed for object y: incomplete until the call ends.
  void Begin(int32_t s, uint64_t y_serial, const ObjectValues& y);
};

class DistanceReuse {
 public:
  static DistanceReuse& Of(DistanceMatrix& m);

  // SetLength gives the matrix new cells; `cells` are the old ones.
  void Resized(const DistanceMatrix& m, std::vector<double>&& cells);

 private:
  friend class BranchFill;
  // Cells put aside, with what they were computed for.
  struct Shelved {
    FillTag tag;
    ColumnKeys keys;
    std::vector<double> cells;
  };
  void Shelve(FillTag tag, ColumnKeys&& keys, std::vector<double>&& cells);

  // The matrix's own cells: valid while filled_ and the matrix's stamp is
  // still stamp_.
  bool filled_ = false;
  uint64_t stamp_ = 0;
  FillTag tag_;
  ColumnKeys keys_;
  std::vector<Shelved> shelf_;
  TrainingObjects training_;
};

// One branch of licz_confuzion filling the matrix: for each test object,
// computes the pairs that need it (in parallel when worthwhile), stores them
// on the calling thread, and at the end records what the matrix holds.
//
// The call may be interrupted by window events after each test object: a
// nested call on the same matrix, a matrix sized anew or written from
// outside, a table edited, loaded or resized. Any of these, and any
// difference between the tables and the matrix's size, makes the branch
// compute every pair of the remaining test objects and keep nothing.
class BranchFill {
 public:
  BranchFill(DistanceMatrix& m, const Table& R, const Table& T, int32_t metric, char sep, int32_t tests);
  ~BranchFill();
  BranchFill(const BranchFill&) = delete;
  BranchFill& operator=(const BranchFill&) = delete;

  // Test object q against training objects 1..limit-1 into row q. At the
  // first pair that raises, the pairs before it are stored, nothing after it,
  // and its error goes to the caller.
  void Row(int32_t q, int32_t limit, int32_t n, char sep, const Table& R, const Table& T);
  // Every test object is done.
  void Complete();

 private:
  enum class Mode {
    kAll,      // every pair computed, nothing kept
    kInPlace,  // the matrix holds this table's columns: only changed ones computed
    kAside,    // another table's cells are put aside (or this table's brought back) row by row
  };
  void Setup(const Table& R, const Table& T, int32_t tests);
  void Plan(const ObjectValues* const* ys, int32_t limit);
  void Store(int32_t q, int32_t limit, int32_t stored, int32_t count);
  void GiveUp();
  bool Undisturbed() const;

  DistanceMatrix& m_;
  DistanceReuse* reuse_ = nullptr;
  TrainingObjects* training_ = nullptr;
  std::optional<TrainingObjects> own_training_;
  const int32_t metric_;
  Mode mode_ = Mode::kAll;
  uint64_t stamp_ = 0;
  FillTag tag_;
  ColumnKeys keys_;  // of the cells this branch fills
  bool planned_ = false;
  bool touched_ = false;   // a row was stored
  int32_t rows_whole_ = 0;  // test objects whose pairs were all stored
  bool complete_ = false;
  uint64_t generation_ = 0;  // of the training objects when planned
  // kAside: the cells put aside, row by row; with swap_, they are this
  // table's shelved cells coming back, otherwise a new buffer.
  std::vector<double> aside_;
  bool swap_ = false;
  bool keep_old_ = false;  // the matrix's old cells go to the shelf
  FillTag old_tag_;
  ColumnKeys old_keys_;
  // Columns to compute for every test object, with their objects.
  std::vector<int32_t> todo_;
  std::vector<const ObjectValues*> todo_ys_;
  std::vector<double> out_;
};

}  // namespace tolvanek
