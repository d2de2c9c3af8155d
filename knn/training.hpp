// The training objects of licz_confuzion, read from their cells.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "knn/distance.hpp"
#include "knn/matrix.hpp"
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
// An object once read never changes: an object read again with other values
// is a new one, and whoever still holds the old one (a snapshot of an earlier
// call) keeps it; read again with the same values (a row copied, or changed
// and changed back) it stays the same object, so that comparing objects is
// mostly comparing pointers.
class TrainingObjects {
 public:
  // Makes objects 1..rows-1 of `table` current and returns them, object s at
  // [s - 1]. The pointers stay valid until the next Refresh. Objects to read
  // are read across the threads of `spread` when given (knn/parallel.hpp),
  // on the calling thread otherwise.
  const ObjectValues* const* Refresh(const Table& table, int32_t rows, int32_t metric, int32_t n, char sep,
                                     const EvaluationOptions* spread = nullptr);

  // Object s (1..rows-1) of the last Refresh.
  const std::shared_ptr<const ObjectValues>& Shared(int32_t s) const { return entries_[static_cast<size_t>(s)].values; }

 private:
  struct Entry {
    std::shared_ptr<const ObjectValues> values;
    uint64_t version = 0;
  };

  int32_t metric_ = -1;
  int32_t n_ = 0;
  char sep_ = 0;
  int32_t cols_ = -1;
  uint64_t table_version_ = 0;
  std::vector<Entry> entries_;
  std::vector<const ObjectValues*> pointers_;
};

}  // namespace tolvanek
