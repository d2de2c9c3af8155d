// A source file as read: its columns (names and declared kinds) and its
// cells, kept compactly so that a file of millions of rows fits in a few
// times its own size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanek::import {

// Input text (read from a file or given on the command line) as a message
// shows it. Every message that shows input text goes through here.
std::string Shown(std::string_view input_text);
// Shown() between apostrophes; of a longer text its first kQuotedBytes
// bytes (whole characters), then "... (N bytes)".
inline constexpr size_t kQuotedBytes = 200;
std::string Quoted(std::string_view input_text);

// "FILE, line L, column C: what" (the column left out when 0).
std::string Located(std::string_view file, uint64_t line, size_t column, std::string_view what);
[[noreturn]] void RaiseAt(std::string_view file, uint64_t line, size_t column, std::string_view what);

// Asks the system to back a large buffer with large pages where it can
// (fewer page faults when it is first written).
void AdviseLargePages(const void* data, size_t bytes);

// One row of cells, for walking its fields quickly.
class RowRef {
 public:
  std::string_view Field(size_t column) const {
    const uint32_t begin = column == 0 ? 0 : ends_[column - 1];
    return std::string_view(base_ + begin, ends_[column] - begin);
  }
  bool AnyMissing() const { return missing_begin_ != missing_end_; }
  bool Missing(size_t column) const {
    return missing_begin_ != missing_end_ && std::binary_search(missing_begin_, missing_end_, first_ + column);
  }

 private:
  friend class CellBlock;
  const char* base_ = nullptr;
  const uint32_t* ends_ = nullptr;
  const uint64_t* missing_begin_ = nullptr;  // the row's missing fields
  const uint64_t* missing_end_ = nullptr;
  uint64_t first_ = 0;
};

// Rows of cells read one after another. Each row keeps the line on which it
// begins; each field keeps whether the file marks it as missing.
class CellBlock {
 public:
  // Room for this many bytes, fields and rows (estimates; memory that is
  // reserved but never used costs nothing).
  void Reserve(size_t bytes, size_t fields, size_t rows);
  // Appends a field to the row being read.
  void AddField(std::string_view text, bool missing);
  // Closes the row being read, which began on `line`.
  void EndRow(uint64_t line);
  // Fields of the row being read so far.
  size_t OpenFields() const { return ends_.size() - open_first_; }
  // Forgets the row being read.
  void DropOpenRow();

  // The rows closed so far (not the one being read).
  size_t Rows() const { return row_first_field_.size(); }
  size_t Bytes() const { return arena_.size(); }
  RowRef Row(size_t row) const;
  size_t FieldsOf(size_t row) const;
  uint64_t Line(size_t row) const { return lines_[row]; }

 private:
  std::string arena_;                     // the bytes of every field, one after another
  std::vector<uint32_t> ends_;            // per field: its end, counted from its row's start
  std::vector<uint64_t> missing_;         // the fields marked missing, in order
  std::vector<uint64_t> row_start_;       // per row: where its bytes begin in arena_
  std::vector<uint64_t> row_first_field_; // per row: its first field's index
  std::vector<uint64_t> lines_;           // per row: the line it begins on
  size_t open_first_ = 0;                 // the first field of the row being read
};

// The cells of a file, row after row: one block, or several read apart (on
// different cores) and joined in order.
class Cells {
 public:
  Cells() : blocks_(1) {}
  // Writing goes to the last block.
  CellBlock& Last() { return blocks_.back(); }
  void Reserve(size_t bytes, size_t fields, size_t rows) { Last().Reserve(bytes, fields, rows); }
  void AddField(std::string_view text, bool missing) { Last().AddField(text, missing); }
  void EndRow(uint64_t line) { Last().EndRow(line); }
  size_t OpenFields() const { return blocks_.back().OpenFields(); }
  void DropOpenRow() { Last().DropOpenRow(); }
  // Adds the rows of a block read apart after the others.
  void Append(CellBlock block);

  // Leaves the first row out (a header line); its fields stay readable
  // through Header().
  void TakeFirstRowAsHeader();
  std::vector<std::string> Header() const;

  size_t Rows() const;
  // The bytes of all fields.
  size_t Bytes() const;
  RowRef Row(size_t row) const;
  size_t FieldsOf(size_t row) const;
  std::string_view Field(size_t row, size_t column) const { return Row(row).Field(column); }
  bool Missing(size_t row, size_t column) const { return Row(row).Missing(column); }
  uint64_t Line(size_t row) const;
  // The line on which a field begins: its row's line and the line breaks
  // held by the fields before it (quoted fields may span lines).
  uint64_t FieldLine(size_t row, size_t column) const;

 private:
  // The block of a row (counted without a header row) and the row in it.
  std::pair<const CellBlock*, size_t> Locate(size_t row) const;

  std::vector<CellBlock> blocks_;
  size_t first_row_ = 0;  // 1 once a header row is set aside
};

// What a column holds, as declared by the file or found in it.
enum class Kind {
  kNumeric,      // numbers in the file's decimal separator (missing values aside)
  kNominal,      // names of categories (ARFF/KEEL {...}, or a CSV column with other text)
  kText,         // ARFF string: free text, treated like a nominal column
  kUnsupported,  // ARFF date or relational: usable only when left out
};

struct SourceColumn {
  std::string name;
  Kind kind = Kind::kNumeric;
  std::string declared_type;         // as the file declares it ("real", "{a,b}", ...)
  std::vector<std::string> values;   // declared nominal values, in their order
  bool declared = false;             // kind and values come from the file's header
  uint64_t declared_line = 0;        // the line of the declaration
  // CSV: a value that is not a number in the file's separator (for messages).
  std::string first_text;
  size_t first_text_row = 0;
};

struct SourceFile {
  std::string path;         // as given
  std::string format;       // "CSV", "ARFF" or "KEEL"
  std::string details;      // what was found: delimiter, header line, ...
  char decimal_separator = '.';
  bool named_columns = false;  // the file names its columns (header line, @attribute)
  std::vector<SourceColumn> columns;
  // KEEL: the @outputs attribute (the default class) and the attributes named
  // by neither @inputs nor @outputs (left out).
  std::string outputs;
  std::vector<std::string> not_inputs;
  Cells cells;
};

}  // namespace tolvanek::import
