// A table: a grid of text cells addressed as (column, row), both from 0.
//
// The cell store is independent of the counts: a cell never written reads as
// the empty text; a cell may be written anywhere at non-negative indices,
// inside or outside the counts; changing a count never clears, moves or drops
// a cell, so a cell outside the counts is seen again when they grow over it.
// Cells are stored densely, one vector of texts per row, grown as needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanek {

class Table {
 public:
  Table(int32_t cols = 1, int32_t rows = 1);

  int32_t ColCount() const { return cols_; }
  int32_t RowCount() const { return rows_; }
  // A count of 0 or less becomes 1. Cells are untouched.
  void SetColCount(int32_t cols);
  void SetRowCount(int32_t rows);

  // The stored text, or the empty text (also for negative indices).
  const std::string& Cell(int32_t col, int32_t row) const;
  // Stores the text; negative indices store nothing.
  void SetCell(int32_t col, int32_t row, std::string_view text);

  // The cell's text converted to an extended number with the given decimal
  // separator, raising the conversion error for a text that is not a number.
  // The result (or the failure) is kept beside the text until the text
  // changes, so a cell is parsed once however often it is read.
  long double Number(int32_t col, int32_t row, char decimal_separator) const;
  // The same conversion without raising: nullopt when the text is not a
  // number (Number would raise the conversion error naming Cell(col, row)).
  std::optional<long double> TryNumber(int32_t col, int32_t row, char decimal_separator) const;

  // Changes whenever a cell of row `row` gets a different text.
  uint64_t RowVersion(int32_t row) const;
  // Changes whenever any cell gets a different text or a count changes.
  uint64_t Version() const { return version_; }
  // A number that no other table shares, fixed for the table's life.
  uint64_t Id() const { return id_; }

  // Cells stored in row `row` (for tests of the store itself).
  size_t StoredCells(int32_t row) const;

 private:
  struct Cached {
    long double value = 0;
    char separator = 0;  // 0: not converted yet
    bool ok = false;
  };
  struct Row {
    std::vector<std::string> texts;
    mutable std::vector<Cached> numbers;  // sized lazily, parallel to texts
    uint64_t version = 0;
  };
  std::string* Slot(int32_t col, int32_t row);

  int32_t cols_;
  int32_t rows_;
  std::vector<Row> store_;
  uint64_t version_;
  uint64_t id_;
};

// Gives target the source's counts and copies every cell inside them, labels
// included; target cells outside the new counts are left as they were.
void kopiuj_TRN(const Table& source, Table& target);

}  // namespace tolvanek
