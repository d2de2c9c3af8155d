#include "import/source.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <limits>

#include "common/error.hpp"

namespace tolvanek::import {

std::string Shown(std::string_view input_text) { return std::string(input_text); }

std::string Quoted(std::string_view input_text) { return "'" + Shown(input_text) + "'"; }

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

void Cells::Reserve(size_t bytes, size_t fields, size_t rows) {
  arena_.reserve(bytes);
  AdviseLargePages(arena_.data(), arena_.capacity());
  ends_.reserve(fields);
  AdviseLargePages(ends_.data(), ends_.capacity() * sizeof(uint32_t));
  row_start_.reserve(rows);
  row_first_field_.reserve(rows);
  lines_.reserve(rows);
}

void Cells::AddField(std::string_view text, bool missing) {
  if (open_first_ == ends_.size()) row_start_.push_back(arena_.size());
  arena_.append(text);
  const uint64_t end = arena_.size() - row_start_.back();
  if (end > std::numeric_limits<uint32_t>::max()) Raise("a row of more than 4 GiB");
  if (missing) missing_.push_back(ends_.size());
  ends_.push_back(static_cast<uint32_t>(end));
}

void Cells::EndRow(uint64_t line) {
  if (open_first_ == ends_.size()) row_start_.push_back(arena_.size());  // a row of no fields
  row_first_field_.push_back(open_first_);
  lines_.push_back(line);
  open_first_ = ends_.size();
}

void Cells::DropOpenRow() {
  if (open_first_ == ends_.size()) return;
  arena_.resize(row_start_.back());
  row_start_.pop_back();
  ends_.resize(open_first_);
  while (!missing_.empty() && missing_.back() >= open_first_) missing_.pop_back();
}

void Cells::TakeFirstRowAsHeader() {
  if (first_row_ == 0 && !row_start_.empty()) first_row_ = 1;
}

std::vector<std::string> Cells::Header() const {
  std::vector<std::string> names;
  if (first_row_ == 0) return names;
  const size_t n = row_first_field_.size() > 1 ? row_first_field_[1] : open_first_;
  for (size_t c = 0; c < n; ++c) {
    const size_t begin = c == 0 ? 0 : ends_[c - 1];
    names.emplace_back(arena_.data() + begin, ends_[c] - begin);
  }
  return names;
}

Cells::RowRef Cells::Row(size_t row) const {
  RowRef ref;
  const size_t r = first_row_ + row;
  ref.first_ = row_first_field_[r];
  ref.base_ = arena_.data() + row_start_[r];
  ref.ends_ = ends_.data() + ref.first_;
  const uint64_t end = ref.first_ + FieldsOf(row);
  ref.missing_begin_ = std::lower_bound(missing_.data(), missing_.data() + missing_.size(), ref.first_);
  ref.missing_end_ = ref.missing_begin_;
  while (ref.missing_end_ != missing_.data() + missing_.size() && *ref.missing_end_ < end) ++ref.missing_end_;
  return ref;
}

size_t Cells::FieldsOf(size_t row) const {
  const size_t r = first_row_ + row;
  const size_t next = r + 1 < row_first_field_.size() ? row_first_field_[r + 1] : open_first_;
  return next - row_first_field_[r];
}

std::string_view Cells::Field(size_t row, size_t column) const {
  const size_t r = first_row_ + row;
  const size_t f = row_first_field_[r] + column;
  const size_t begin = column == 0 ? 0 : ends_[f - 1];
  return std::string_view(arena_.data() + row_start_[r] + begin, ends_[f] - begin);
}

uint64_t Cells::FieldLine(size_t row, size_t column) const {
  uint64_t line = Line(row);
  for (size_t c = 0; c < column; ++c) {
    const std::string_view text = Field(row, c);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    }
  }
  return line;
}

}  // namespace tolvanek::import
