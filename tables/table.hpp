// A table: a grid of text cells addressed as (column, row), both from 0.
//
// The cell store is independent of the counts: a cell never written reads as
// the empty text; a cell may be written anywhere at non-negative indices,
// inside or outside the counts; changing a count never clears, moves or drops
// a cell, so a cell outside the counts is seen again when they grow over it.
//
// Room grows with the texts actually stored, never with the counts: a row
// holds one 8-byte slot per cell up to its last written cell, a text of up to
// 7 bytes inside its slot and a longer one in the row's byte store. Rows are
// shared between a table and its copies (kopiuj_TRN, a copy of the object)
// until one of them writes the row, so a copy of a table costs next to
// nothing until it changes.
#pragma once

#include <cstdint>
#include <memory>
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

  // The stored text, or the empty text (also for negative indices). The
  // reference stays valid until the table is next changed.
  const std::string& Cell(int32_t col, int32_t row) const;
  // The same text as a view, without keeping a string for it: what reads
  // many cells once (views, copies, the text form) uses this. Valid until
  // the table is next changed.
  std::string_view CellView(int32_t col, int32_t row) const;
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
  // The same conversion, not kept: for a caller that keeps what it reads
  // itself (the k-nn objects, read once per text). A conversion already kept
  // is used. Writes nothing, so distinct rows may be read from several
  // threads while no one changes the table.
  std::optional<long double> ReadNumber(int32_t col, int32_t row, char decimal_separator) const;

  // Changes whenever a cell of row `row` gets a different text. Equal
  // versions, in this table or another, mean equal texts: a copy of a row
  // carries the version of the row it was copied from.
  uint64_t RowVersion(int32_t row) const;
  // Changes whenever any cell gets a different text or a count changes.
  uint64_t Version() const { return version_; }
  // A number that no other table shares, fixed for the table's life.
  uint64_t Id() const { return id_; }

  // Cells stored in row `row` (for tests of the store itself).
  size_t StoredCells(int32_t row) const;

  // Prepares room in row `row` for `cells` cells whose texts take `bytes`
  // bytes beyond their slots (the sum of RoomBeyondSlot of the texts), so
  // that a row written cell by cell takes no more room than its texts.
  // Nothing that can be read changes.
  void ReserveRow(int32_t row, int32_t cells, size_t bytes);
  static size_t RoomBeyondSlot(std::string_view text);

  // Takes the counts and the cells of `other` (a copy of this table that was
  // changed), keeping this table's identity: a change worked out on a copy
  // is made all at once, or not at all when working it out failed.
  void TakeCells(Table&& other) noexcept;

 private:
  struct RowData;
  struct Row {
    std::shared_ptr<RowData> data;  // null: nothing stored in the row
    uint64_t version = 0;
  };
  const RowData* Data(int32_t row) const;
  // The row holding cell (col, row) inside its stored cells; null otherwise.
  const RowData* Holding(int32_t col, int32_t row) const;
  RowData& Writable(int32_t row);
  friend void kopiuj_TRN(const Table& source, Table& target);

  int32_t cols_;
  int32_t rows_;
  std::vector<Row> store_;
  uint64_t version_;
  uint64_t id_;
};

// Gives target the source's counts and copies every cell inside them, labels
// included; target cells outside the new counts are left as they were. A row
// with nothing outside the counts on either side is shared, not copied. When
// room runs out, target is left as it was.
void kopiuj_TRN(const Table& source, Table& target);

}  // namespace tolvanek
