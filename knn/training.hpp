// The training objects of licz_confuzion, read from their cells.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "knn/distance.hpp"
#include "tables/table.hpp"

namespace tolvanek {

// Objects 1..rows-1 of a training table as a metric reads them. An object is
// read again when the text of its row changes (its row version), and all are
// read again when the metric, n, the table's column count or the decimal
// separator change; so a cell edited while window events run is seen at its
// next use, exactly as if every cell were converted at each use.
//
// A row version names the row's texts wherever they are: a table's copy
// carries its versions with its texts, and any change gives a new one. So the
// objects can be kept from one table to another (TRN, then TRN1) and from one
// call to the next.
//
// Their values lie side by side in one arena, in row order, which keeps the
// distance loops' several streams of training values cheap to fetch. The
// arena is built anew once objects read again have taken as much room as the
// objects of a whole table.
class TrainingObjects {
 public:
  // Makes objects 1..rows-1 of `table` current and returns them, object s at
  // [s - 1]. The pointers stay valid until the next Refresh.
  const ObjectValues* const* Refresh(const Table& table, int32_t rows, int32_t metric, int32_t n, char sep);

  // A number that changes whenever object s is read again: while it stays
  // the same, so do the object's values.
  uint64_t Serial(int32_t s) const { return entries_[static_cast<size_t>(s)].serial; }
  // Changes whenever a Refresh read an object again or changed the objects'
  // count.
  uint64_t Generation() const { return generation_; }

 private:
  struct Entry {
    std::optional<ObjectValues> values;  // allocated from arena_
    uint64_t version = 0;
    uint64_t serial = 0;
  };
  void Rebuild(int32_t rows, int32_t n);

  int32_t metric_ = -1;
  int32_t n_ = 0;
  char sep_ = 0;
  int32_t cols_ = -1;
  uint64_t table_version_ = 0;
  uint64_t generation_ = 0;
  uint64_t next_serial_ = 1;
  int64_t read_again_ = 0;  // objects read since the arena was built
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;  // outlives entries_' arrays
  std::vector<Entry> entries_;
  std::vector<const ObjectValues*> pointers_;
};

}  // namespace tolvanek
