/*
 * Keeps a table's read training objects current by reading again only the rows whose row version
 * changed, or every row after the metric, n, separator or column count change. Stale rows are read
 * across threads into a separate vector and then installed in row order. pointers_ is rebuilt
 * last, from entries_.
 */
#include "knn/training.hpp"

#include <algorithm>

#include "knn/parallel.hpp"

namespace tolvanek {

const ObjectValues* const* TrainingObjects::Refresh(const Table& table, int32_t rows, int32_t metric, int32_t n,
                                                    char sep, const EvaluationOptions* spread) {
  // Rows of 0 or 1 give no objects; entry 0 is never used, as objects start at 1.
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
  pointers_.clear();  // until every object is current
  if (entries_.size() < count + 1) entries_.resize(count + 1);
  // The objects of changed rows are read first, across the threads, and then
  // taken in row order.
  std::vector<int32_t> stale;
  for (int32_t s = 1; s < rows; ++s) {
    const Entry& e = entries_[static_cast<size_t>(s)];
    // After a reset every entry is empty, so every row counts as stale.
    if (!e.values || e.version != table.RowVersion(s)) stale.push_back(s);
  }
  std::vector<std::shared_ptr<const ObjectValues>> read(stale.size());
  ReadingPieces(spread, static_cast<int32_t>(stale.size()), ColumnsRead(metric_, n_), [&](int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      const auto at = static_cast<size_t>(i);
      read[at] = std::make_shared<const ObjectValues>(ReadObject(table, stale[at], metric_, n_, sep_));
    }
  });
  for (size_t i = 0; i < stale.size(); ++i) {
    Entry& e = entries_[static_cast<size_t>(stale[i])];
    // An object read again with equal values keeps the old pointer, so holders still compare
    // equal; only its version moves on.
    if (!e.values || !SameObject(*read[i], *e.values)) e.values = std::move(read[i]);
    e.version = table.RowVersion(stale[i]);
  }
  pointers_.reserve(count);
  for (int32_t s = 1; s < rows; ++s) pointers_.push_back(entries_[static_cast<size_t>(s)].values.get());
  table_version_ = table.Version();
  return pointers_.data();
}

}  // namespace tolvanek
