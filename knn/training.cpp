#include "knn/training.hpp"

#include <algorithm>

namespace tolvanek {
namespace {

// Room for every object's values (and, for "BWK Pearsona", their
// standardised copies), up to a bound; the arena grows beyond it as needed.
size_t ArenaSize(int32_t rows, int32_t n) {
  const size_t per_object = (static_cast<size_t>(std::max(n, 1)) * 2 + 4) * sizeof(long double);
  return std::min<size_t>(static_cast<size_t>(std::max(rows, 1)) * per_object, size_t{64} << 20);
}

}  // namespace

void TrainingObjects::Rebuild(int32_t rows, int32_t n) {
  pointers_.clear();
  entries_.clear();  // before the arena their arrays come from
  arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>(ArenaSize(rows, n));
  read_again_ = 0;
}

const ObjectValues* const* TrainingObjects::Refresh(const Table& table, int32_t rows, int32_t metric, int32_t n,
                                                    char sep) {
  const auto count = static_cast<size_t>(std::max(rows - 1, 0));
  if (!arena_ || metric != metric_ || n != n_ || sep != sep_ || table.ColCount() != cols_) {
    Rebuild(rows, n);
    metric_ = metric;
    n_ = n;
    sep_ = sep;
    cols_ = table.ColCount();
    ++generation_;
  } else if (table.Version() == table_version_ && count == pointers_.size()) {
    return pointers_.data();  // nothing changed since the last object
  } else if (read_again_ > 2 * static_cast<int64_t>(std::max(count, entries_.size()))) {
    // Objects read again fill the arena with the arrays they replaced.
    Rebuild(rows, n);
    ++generation_;
  }
  bool changed = count != pointers_.size();
  if (entries_.size() < count + 1) entries_.resize(count + 1);
  pointers_.clear();
  for (int32_t s = 1; s < rows; ++s) {
    Entry& e = entries_[static_cast<size_t>(s)];
    const uint64_t version = table.RowVersion(s);
    if (!e.values || e.version != version) {
      e.values.reset();
      e.values.emplace(ReadObject(table, s, metric_, n_, sep_, arena_.get()));
      e.version = version;
      e.serial = next_serial_++;
      ++read_again_;
      changed = true;
    }
    pointers_.push_back(&*e.values);
  }
  table_version_ = table.Version();
  if (changed) ++generation_;
  return pointers_.data();
}

}  // namespace tolvanek
