#include "tables/table.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "common/error.hpp"
#include "common/numbers.hpp"

namespace tolvanek {
namespace {
std::atomic<uint64_t> g_next_version{1};
std::atomic<uint64_t> g_next_id{1};
uint64_t NextVersion() { return g_next_version.fetch_add(1, std::memory_order_relaxed); }
const std::string kEmpty;

// A cell's text: up to kInline bytes inside the slot, byte 7 holding their
// count; or, with byte 7 kStored, the offset (bytes 0..6, lowest first) of a
// record in the row's byte store: the text's length in kHeader bytes, then
// the text.
struct Slot {
  unsigned char b[8] = {};
};
constexpr size_t kInline = 7;
constexpr unsigned char kStored = 0xFF;
constexpr size_t kHeader = sizeof(uint64_t);

bool IsStored(const Slot& s) { return s.b[7] == kStored; }

size_t OffsetOf(const Slot& s) {
  size_t at = 0;
  for (int i = 6; i >= 0; --i) at = (at << 8) | s.b[i];
  return at;
}

Slot InlineSlot(std::string_view text) {
  Slot s;
  if (!text.empty()) std::memcpy(s.b, text.data(), text.size());
  s.b[7] = static_cast<unsigned char>(text.size());
  return s;
}

Slot StoredSlot(size_t at) {
  Slot s;
  for (int i = 0; i < 7; ++i) s.b[i] = static_cast<unsigned char>(at >> (8 * i));
  s.b[7] = kStored;
  return s;
}

// The converted number beside a text: the 80-bit value in its 10 bytes.
struct Cached {
  unsigned char value[10] = {};
  char separator = 0;  // 0: not converted yet
  bool ok = false;
};
static_assert(sizeof(long double) >= 10);

}  // namespace

struct Table::RowData {
  std::vector<Slot> slots;
  std::string bytes;  // the records of texts longer than a slot holds
  size_t dead = 0;    // bytes of records that no slot names any more
  // Conversions beside the slots, sized as far as cells have been converted.
  mutable std::vector<Cached> numbers;
  // The strings Cell() handed out, kept up to date while the row is written.
  mutable std::unique_ptr<std::map<int32_t, std::string>> shown;

  size_t LengthAt(size_t at) const {
    uint64_t length = 0;
    std::memcpy(&length, bytes.data() + at, kHeader);
    return static_cast<size_t>(length);
  }

  std::string_view Text(size_t c) const {
    if (c >= slots.size()) return {};
    const Slot& s = slots[c];
    if (!IsStored(s)) return {reinterpret_cast<const char*>(s.b), s.b[7]};
    const size_t at = OffsetOf(s);
    return {bytes.data() + at + kHeader, LengthAt(at)};
  }

  // True when the text lies in this row's own storage, which a write may move.
  bool Holds(std::string_view text) const {
    const std::less<const char*> before;
    auto inside = [&](const char* begin, size_t size) {
      return size > 0 && !before(text.data(), begin) && before(text.data(), begin + size);
    };
    return inside(reinterpret_cast<const char*>(slots.data()), slots.size() * sizeof(Slot)) ||
           inside(bytes.data(), bytes.size());
  }

  // True when a cell at c or beyond holds a text.
  bool AnyTextFrom(size_t c) const {
    for (; c < slots.size(); ++c) {
      if (!Text(c).empty()) return true;
    }
    return false;
  }

  // Appends a record for the text (room for it reserved by the caller).
  static void Append(std::string& into, std::string_view text) {
    const auto length = static_cast<uint64_t>(text.size());
    char header[kHeader];
    std::memcpy(header, &length, kHeader);
    into.append(header, kHeader);
    into.append(text.data(), text.size());
  }

  // Moves the records that slots still name into `into`, in slot order.
  void Repack(std::vector<Slot>& into_slots, std::string& into) const {
    for (Slot& s : into_slots) {
      if (!IsStored(s)) continue;
      const size_t at = OffsetOf(s);
      const std::string_view text(bytes.data() + at + kHeader, LengthAt(at));
      const size_t fresh = into.size();
      Append(into, text);
      s = StoredSlot(fresh);
    }
  }

  // A copy of the row for a table about to write it; the texts handed out by
  // Cell() stay with this one.
  std::shared_ptr<RowData> Copy() const {
    auto copy = std::make_shared<RowData>();
    copy->slots = slots;
    copy->bytes.reserve(bytes.size() - dead);
    Repack(copy->slots, copy->bytes);
    copy->numbers = numbers;
    return copy;
  }

  // Stores the text in cell c. The text must not lie in this row's storage.
  // When room runs out the texts are as they were.
  void Set(size_t c, std::string_view text) {
    if (c >= slots.size()) slots.resize(c + 1);
    Slot& s = slots[c];
    const size_t old = IsStored(s) ? LengthAt(OffsetOf(s)) : 0;
    if (text.size() <= kInline) {
      if (IsStored(s)) dead += kHeader + old;
      s = InlineSlot(text);
    } else if (IsStored(s) && text.size() <= old) {
      // Written over the old record; the rest of it is left unused.
      const size_t at = OffsetOf(s);
      const auto length = static_cast<uint64_t>(text.size());
      std::memcpy(bytes.data() + at, &length, kHeader);
      std::memcpy(bytes.data() + at + kHeader, text.data(), text.size());
      dead += old - text.size();
    } else {
      bytes.reserve(bytes.size() + kHeader + text.size());
      const size_t at = bytes.size();
      Append(bytes, text);
      if (IsStored(s)) dead += kHeader + old;
      s = StoredSlot(at);
    }
    if (c < numbers.size()) numbers[c] = Cached{};
    if (dead > 4096 && dead * 2 > bytes.size()) Compact();
  }

  // Drops the records no slot names. Only saves room, so it is left out when
  // there is no room for the new store.
  void Compact() noexcept {
    try {
      std::string fresh;
      fresh.reserve(bytes.size() - dead);
      std::vector<Slot> moved = slots;
      Repack(moved, fresh);
      slots.swap(moved);
      bytes.swap(fresh);
      dead = 0;
    } catch (const std::bad_alloc&) {
    }
  }
};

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

const Table::RowData* Table::Data(int32_t row) const {
  if (row < 0 || static_cast<size_t>(row) >= store_.size()) return nullptr;
  return store_[static_cast<size_t>(row)].data.get();
}

const Table::RowData* Table::Holding(int32_t col, int32_t row) const {
  const RowData* d = Data(row);
  if (d == nullptr || col < 0 || static_cast<size_t>(col) >= d->slots.size()) return nullptr;
  return d;
}

Table::RowData& Table::Writable(int32_t row) {
  const auto urow = static_cast<size_t>(row);
  if (urow >= store_.size()) {
    // Toward the row count, doubling at most: a table read row by row takes
    // about the room of its rows without reserving a huge count at once.
    if (urow >= store_.capacity()) {
      const size_t toward = std::min(static_cast<size_t>(rows_), std::max<size_t>(2 * store_.capacity(), 16));
      store_.reserve(std::max(urow + 1, toward));
    }
    store_.resize(urow + 1);
  }
  Row& r = store_[urow];
  if (!r.data) {
    r.data = std::make_shared<RowData>();
  } else if (r.data.use_count() > 1) {
    r.data = r.data->Copy();  // shared with a copy of the table: written apart
  }
  return *r.data;
}

std::string_view Table::CellView(int32_t col, int32_t row) const {
  const RowData* d = Data(row);
  if (d == nullptr || col < 0) return {};
  return d->Text(static_cast<size_t>(col));
}

const std::string& Table::Cell(int32_t col, int32_t row) const {
  const RowData* d = Data(row);
  if (d == nullptr || col < 0) return kEmpty;
  const std::string_view text = d->Text(static_cast<size_t>(col));
  if (text.empty()) return kEmpty;
  if (!d->shown) d->shown = std::make_unique<std::map<int32_t, std::string>>();
  return d->shown->try_emplace(col, text).first->second;
}

void Table::SetCell(int32_t col, int32_t row, std::string_view text) {
  if (col < 0 || row < 0) return;
  // Also: writing the empty text into a cell never stored changes nothing.
  if (CellView(col, row) == text) return;
  std::string own;
  if (const RowData* d = Data(row); d != nullptr && d->Holds(text)) {
    own.assign(text);
    text = own;
  }
  RowData& d = Writable(row);
  std::string* shown = nullptr;
  if (d.shown) {
    if (auto it = d.shown->find(col); it != d.shown->end()) {
      shown = &it->second;
      shown->reserve(text.size());  // so that following the new text cannot fail
    }
  }
  d.Set(static_cast<size_t>(col), text);
  if (shown != nullptr) shown->assign(text.data(), text.size());
  store_[static_cast<size_t>(row)].version = version_ = NextVersion();
}

long double Table::Number(int32_t col, int32_t row, char sep) const {
  if (auto v = TryNumber(col, row, sep)) return *v;
  throw Error(msg::NotAFloat(CellView(col, row)));
}

namespace {

std::optional<long double> KeptValue(const Cached& c) {
  if (!c.ok) return std::nullopt;
  long double value = 0;
  std::memcpy(&value, c.value, sizeof c.value);
  return value;
}

}  // namespace

std::optional<long double> Table::TryNumber(int32_t col, int32_t row, char sep) const {
  const RowData* d = Holding(col, row);
  if (d == nullptr) return TryTextToFloat({}, sep);  // the empty text: not a number
  const auto ucol = static_cast<size_t>(col);
  if (d->numbers.size() <= ucol) d->numbers.resize(ucol + 1);
  Cached& c = d->numbers[ucol];
  if (c.separator != sep) {
    const auto v = TryTextToFloat(d->Text(ucol), sep);
    const long double value = v.value_or(0.0L);
    std::memcpy(c.value, &value, sizeof c.value);
    c.separator = sep;
    c.ok = v.has_value();
  }
  return KeptValue(c);
}

std::optional<long double> Table::ReadNumber(int32_t col, int32_t row, char sep) const {
  const RowData* d = Holding(col, row);
  if (d == nullptr) return TryTextToFloat({}, sep);  // the empty text: not a number
  const auto ucol = static_cast<size_t>(col);
  if (ucol < d->numbers.size() && d->numbers[ucol].separator == sep) return KeptValue(d->numbers[ucol]);
  return TryTextToFloat(d->Text(ucol), sep);
}

uint64_t Table::RowVersion(int32_t row) const {
  if (row < 0 || static_cast<size_t>(row) >= store_.size()) return 0;
  return store_[static_cast<size_t>(row)].version;
}

size_t Table::StoredCells(int32_t row) const {
  const RowData* d = Data(row);
  return d == nullptr ? 0 : d->slots.size();
}

size_t Table::RoomBeyondSlot(std::string_view text) {
  return text.size() > kInline ? kHeader + text.size() : 0;
}

void Table::ReserveRow(int32_t row, int32_t cells, size_t bytes) {
  if (row < 0) return;
  RowData& d = Writable(row);
  if (cells > 0 && static_cast<size_t>(cells) > d.slots.capacity()) d.slots.reserve(static_cast<size_t>(cells));
  if (bytes > 0) d.bytes.reserve(d.bytes.size() + bytes);
}

void Table::TakeCells(Table&& other) noexcept {
  if (&other == this) return;
  cols_ = other.cols_;
  rows_ = other.rows_;
  store_ = std::move(other.store_);
  version_ = other.version_;
}

void kopiuj_TRN(const Table& source, Table& target) {
  if (&source == &target) return;
  // Worked out on a copy, whose rows are target's until written, and taken
  // over at the end: a copy that runs out of room leaves target as it was.
  Table next = target;
  next.SetColCount(source.ColCount());
  next.SetRowCount(source.RowCount());
  const int32_t cols = source.ColCount();
  // The row list at its final length at once, not grown by doubling.
  if (next.store_.capacity() < source.store_.size()) next.store_.reserve(source.store_.size());
  bool shared = false;
  for (int32_t r = 0; r < source.RowCount(); ++r) {
    const Table::RowData* from = source.Data(r);
    const Table::RowData* to = next.Data(r);
    if (from == to) continue;  // the same texts, or no texts on either side
    const auto ucols = static_cast<size_t>(cols);
    if ((from == nullptr || !from->AnyTextFrom(ucols)) && (to == nullptr || !to->AnyTextFrom(ucols))) {
      // Nothing outside the counts on either side: the row is shared, and
      // keeps its version if its texts were already the same.
      bool same = true;
      for (int32_t c = 0; c < cols && same; ++c) same = source.CellView(c, r) == next.CellView(c, r);
      const auto urow = static_cast<size_t>(r);
      if (urow >= next.store_.size()) next.store_.resize(urow + 1);
      Table::Row& row = next.store_[urow];
      row.data = urow < source.store_.size() ? source.store_[urow].data : nullptr;
      if (!same) {
        row.version = source.RowVersion(r);
        shared = true;
      }
      continue;
    }
    for (int32_t c = 0; c < cols; ++c) next.SetCell(c, r, source.CellView(c, r));
  }
  if (shared) next.version_ = NextVersion();
  target.TakeCells(std::move(next));
}

}  // namespace tolvanek
