#include "tables/table.hpp"

#include <atomic>

#include "common/error.hpp"
#include "common/numbers.hpp"

namespace tolvanek {
namespace {
std::atomic<uint64_t> g_next_version{1};
std::atomic<uint64_t> g_next_id{1};
uint64_t NextVersion() { return g_next_version.fetch_add(1, std::memory_order_relaxed); }
const std::string kEmpty;
}  // namespace

Table::Table(int32_t cols, int32_t rows)
    : cols_(cols < 1 ? 1 : cols), rows_(rows < 1 ? 1 : rows), version_(NextVersion()),
      id_(g_next_id.fetch_add(1, std::memory_order_relaxed)) {}

void Table::SetColCount(int32_t cols) {
  cols = cols < 1 ? 1 : cols;
  if (cols != cols_) {
    cols_ = cols;
    version_ = NextVersion();
  }
}

void Table::SetRowCount(int32_t rows) {
  rows = rows < 1 ? 1 : rows;
  if (rows != rows_) {
    rows_ = rows;
    version_ = NextVersion();
  }
}

const std::string& Table::Cell(int32_t col, int32_t row) const {
  if (col < 0 || row < 0 || static_cast<size_t>(row) >= store_.size()) return kEmpty;
  const Row& r = store_[static_cast<size_t>(row)];
  if (static_cast<size_t>(col) >= r.texts.size()) return kEmpty;
  return r.texts[static_cast<size_t>(col)];
}

std::string* Table::Slot(int32_t col, int32_t row) {
  if (col < 0 || row < 0) return nullptr;
  auto urow = static_cast<size_t>(row);
  auto ucol = static_cast<size_t>(col);
  if (urow >= store_.size()) store_.resize(urow + 1);
  Row& r = store_[urow];
  if (ucol >= r.texts.size()) r.texts.resize(ucol + 1);
  return &r.texts[ucol];
}

void Table::SetCell(int32_t col, int32_t row, std::string_view text) {
  if (col < 0 || row < 0) return;
  // Writing the empty text into a cell never stored changes nothing.
  if (text.empty() && Cell(col, row).empty()) return;
  std::string* slot = Slot(col, row);
  if (*slot == text) return;
  slot->assign(text.data(), text.size());
  Row& r = store_[static_cast<size_t>(row)];
  if (static_cast<size_t>(col) < r.numbers.size()) r.numbers[static_cast<size_t>(col)] = Cached{};
  r.version = version_ = NextVersion();
}

long double Table::Number(int32_t col, int32_t row, char sep) const {
  if (auto v = TryNumber(col, row, sep)) return *v;
  throw Error(msg::NotAFloat(Cell(col, row)));
}

std::optional<long double> Table::TryNumber(int32_t col, int32_t row, char sep) const {
  if (col < 0 || row < 0 || static_cast<size_t>(row) >= store_.size() ||
      static_cast<size_t>(col) >= store_[static_cast<size_t>(row)].texts.size()) {
    return TryTextToFloat(kEmpty, sep);  // the empty text: not a number
  }
  const Row& r = store_[static_cast<size_t>(row)];
  auto ucol = static_cast<size_t>(col);
  if (r.numbers.size() < r.texts.size()) r.numbers.resize(r.texts.size());
  Cached& c = r.numbers[ucol];
  if (c.separator != sep) {
    auto v = TryTextToFloat(r.texts[ucol], sep);
    c.separator = sep;
    c.ok = v.has_value();
    c.value = v.value_or(0.0L);
  }
  if (!c.ok) return std::nullopt;
  return c.value;
}

uint64_t Table::RowVersion(int32_t row) const {
  if (row < 0 || static_cast<size_t>(row) >= store_.size()) return 0;
  return store_[static_cast<size_t>(row)].version;
}

size_t Table::StoredCells(int32_t row) const {
  if (row < 0 || static_cast<size_t>(row) >= store_.size()) return 0;
  return store_[static_cast<size_t>(row)].texts.size();
}

void kopiuj_TRN(const Table& source, Table& target) {
  if (&source == &target) return;
  target.SetColCount(source.ColCount());
  target.SetRowCount(source.RowCount());
  for (int32_t r = 0; r < source.RowCount(); ++r) {
    for (int32_t c = 0; c < source.ColCount(); ++c) {
      target.SetCell(c, r, source.Cell(c, r));
    }
  }
}

}  // namespace tolvanek
