#include "knn/training.hpp"

#include <algorithm>

namespace tolvanek {

const ObjectValues* const* TrainingObjects::Refresh(const Table& table, int32_t rows, int32_t metric, int32_t n,
                                                    char sep) {
  const auto count = static_cast<size_t>(std::max(rows - 1, 0));
  if (metric != metric_ || n != n_ || sep != sep_ || table.ColCount() != cols_) {
    entries_.clear();
    pointers_.clear();
    metric_ = metric;
    n_ = n;
    sep_ = sep;
    cols_ = table.ColCount();
  } else if (table.Version() == table_version_ && count == pointers_.size()) {
    return pointers_.data();  // nothing changed since the last object
  }
  if (entries_.size() < count + 1) entries_.resize(count + 1);
  pointers_.clear();
  pointers_.reserve(count);
  for (int32_t s = 1; s < rows; ++s) {
    Entry& e = entries_[static_cast<size_t>(s)];
    const uint64_t version = table.RowVersion(s);
    if (!e.values || e.version != version) {
      auto read = std::make_shared<const ObjectValues>(ReadObject(table, s, metric_, n_, sep_));
      if (!e.values || !SameObject(*read, *e.values)) e.values = std::move(read);
      e.version = version;
    }
    pointers_.push_back(e.values.get());
  }
  table_version_ = table.Version();
  return pointers_.data();
}

}  // namespace tolvanek
