#include "import/source.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <limits>

#include "common/error.hpp"

namespace tolvanek::import {

std::string Shown(std::string_view input_text) { return std::string(input_text); }

std::string Quoted(std::string_view input_text) {
  if (input_text.size() <= kQuotedBytes) return "'" + Shown(input_text) + "'";
  // Cut before a byte that continues a UTF-8 character.
  size_t cut = kQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(input_text[cut]) & 0xc0) == 0x80) --cut;
  return "'" + Shown(input_text.substr(0, cut)) + "'... (" + std::to_string(input_text.size()) + " bytes)";
}

std::string Located(std::string_view file, uint64_t line, size_t column, std::string_view what) {
  std::string out = Shown(file) + ", line " + std::to_string(line);
  if (column > 0) out += ", column " + std::to_string(column);
  out += ": ";
  out += what;
  return out;
}

void RaiseAt(std::string_view file, uint64_t line, size_t column, std::string_view what) {
  throw Error(Located(file, line, column, what));
}

void AdviseLargePages(const void* data, size_t bytes) {
  constexpr uintptr_t kLarge = uintptr_t{1} << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void CellBlock::Reserve(size_t bytes, size_t fields, size_t rows) {
  arena_.reserve(bytes);
  AdviseLargePages(arena_.data(), arena_.capacity());
  ends_.reserve(fields);
  AdviseLargePages(ends_.data(), ends_.capacity() * sizeof(uint32_t));
  row_start_.reserve(rows);
  row_first_field_.reserve(rows);
  lines_.reserve(rows);
}

void CellBlock::AddField(std::string_view text, bool missing) {
  if (open_first_ == ends_.size()) row_start_.push_back(arena_.size());
  arena_.append(text);
  const uint64_t end = arena_.size() - row_start_.back();
  if (end > std::numeric_limits<uint32_t>::max()) Raise("a row of more than 4 GiB");
  if (missing) missing_.push_back(ends_.size());
  ends_.push_back(static_cast<uint32_t>(end));
}

void CellBlock::EndRow(uint64_t line) {
  if (open_first_ == ends_.size()) row_start_.push_back(arena_.size());  // a row of no fields
  row_first_field_.push_back(open_first_);
  lines_.push_back(line);
  open_first_ = ends_.size();
}

void CellBlock::DropOpenRow() {
  if (open_first_ == ends_.size()) return;
  arena_.resize(row_start_.back());
  row_start_.pop_back();
  ends_.resize(open_first_);
  while (!missing_.empty() && missing_.back() >= open_first_) missing_.pop_back();
}

RowRef CellBlock::Row(size_t row) const {
  RowRef ref;
  ref.first_ = row_first_field_[row];
  ref.base_ = arena_.data() + row_start_[row];
  ref.ends_ = ends_.data() + ref.first_;
  const uint64_t end = ref.first_ + FieldsOf(row);
  const uint64_t* const last = missing_.data() + missing_.size();
  ref.missing_begin_ = std::lower_bound(missing_.data(), last, ref.first_);
  ref.missing_end_ = ref.missing_begin_;
  while (ref.missing_end_ != last && *ref.missing_end_ < end) ++ref.missing_end_;
  return ref;
}

size_t CellBlock::FieldsOf(size_t row) const {
  const size_t next = row + 1 < row_first_field_.size() ? row_first_field_[row + 1] : open_first_;
  return next - row_first_field_[row];
}

void Cells::Append(CellBlock block) {
  if (blocks_.size() == 1 && blocks_[0].Rows() == 0 && blocks_[0].OpenFields() == 0) {
    blocks_[0] = std::move(block);
  } else {
    blocks_.push_back(std::move(block));
  }
}

void Cells::TakeFirstRowAsHeader() {
  if (first_row_ == 0 && Rows() > 0) first_row_ = 1;
}

std::vector<std::string> Cells::Header() const {
  std::vector<std::string> names;
  if (first_row_ == 0) return names;
  const RowRef row = blocks_[0].Row(0);
  for (size_t c = 0; c < blocks_[0].FieldsOf(0); ++c) names.emplace_back(row.Field(c));
  return names;
}

size_t Cells::Rows() const {
  size_t n = 0;
  for (const auto& b : blocks_) n += b.Rows();
  return n - first_row_;
}

size_t Cells::Bytes() const {
  size_t n = 0;
  for (const auto& b : blocks_) n += b.Bytes();
  return n;
}

std::pair<const CellBlock*, size_t> Cells::Locate(size_t row) const {
  size_t r = row + first_row_;
  for (const auto& b : blocks_) {
    if (r < b.Rows()) return {&b, r};
    r -= b.Rows();
  }
  return {&blocks_.back(), r};  // past the end: the caller's mistake, caught by the block's bounds
}

RowRef Cells::Row(size_t row) const {
  const auto [block, r] = Locate(row);
  return block->Row(r);
}

size_t Cells::FieldsOf(size_t row) const {
  const auto [block, r] = Locate(row);
  return block->FieldsOf(r);
}

uint64_t Cells::Line(size_t row) const {
  const auto [block, r] = Locate(row);
  return block->Line(r);
}

uint64_t Cells::FieldLine(size_t row, size_t column) const {
  uint64_t line = Line(row);
  const RowRef ref = Row(row);
  for (size_t c = 0; c < column; ++c) {
    const std::string_view text = ref.Field(c);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    }
  }
  return line;
}

}  // namespace tolvanek::import
