#include "knn/reuse.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "knn/parallel.hpp"

namespace tolvanek {
namespace {

// Cells of other tables are put aside for at most this many tables, and only
// up to this size each; beyond it they are computed again when needed.
constexpr size_t kShelved = 2;
constexpr size_t kShelvedBytes = size_t{1} << 30;

// The same extended value, sign of zero included. Values come from texts, so
// they are never NaN (which would count as different: computed again).
bool Same(long double a, long double b) { return a == b && std::signbit(a) == std::signbit(b); }

}  // namespace

// ---- ColumnKeys -----------------------------------------------------------------

void ColumnKeys::Reset(int32_t cols, int32_t w) {
  width = w;
  const auto n = static_cast<size_t>(std::max(cols, 0));
  complete.assign(n, 0);
  serial.assign(n, 0);
  values.assign(n * static_cast<size_t>(std::max(w, 0)), 0.0L);
}

bool ColumnKeys::Holds(int32_t s, uint64_t y_serial, const ObjectValues& y) {
  const auto i = static_cast<size_t>(s);
  if (!complete[i]) return false;
  if (serial[i] == y_serial) return true;
  if (!y.Complete() || y.width != width) return false;
  const long double* kept = values.data() + i * static_cast<size_t>(width);
  for (int32_t c = 0; c < width; ++c) {
    if (!Same(kept[c], y.v[static_cast<size_t>(c)])) return false;
  }
  serial[i] = y_serial;
  return true;
}

void ColumnKeys::Begin(int32_t s, uint64_t y_serial, const ObjectValues& y) {
  const auto i = static_cast<size_t>(s);
  complete[i] = 0;
  serial[i] = y_serial;
  // An object that is not complete makes its pairs raise: its column is
  // never complete, and its values are not needed.
  if (y.Complete() && y.width == width) {
    std::copy(y.v.begin(), y.v.end(), values.begin() + static_cast<std::ptrdiff_t>(i * static_cast<size_t>(width)));
  }
}

// ---- DistanceReuse ----------------------------------------------------------------

DistanceReuse& DistanceReuse::Of(DistanceMatrix& m) {
  if (!m.reuse_) m.reuse_ = std::make_unique<DistanceReuse>();
  return *m.reuse_;
}

void DistanceReuse::Shelve(FillTag tag, ColumnKeys&& keys, std::vector<double>&& cells) {
  if (cells.size() * sizeof(double) > kShelvedBytes) return;
  // One place per test table: what it held before is older.
  std::erase_if(shelf_, [&](const Shelved& s) { return s.tag.test_id == tag.test_id; });
  if (shelf_.size() >= kShelved) shelf_.erase(shelf_.begin());
  shelf_.push_back(Shelved{tag, std::move(keys), std::move(cells)});
}

void DistanceReuse::Resized(const DistanceMatrix& m, std::vector<double>&& cells) {
  const bool own = filled_ && stamp_ == m.stamp_;
  filled_ = false;
  if (!own) return;
  try {
    Shelve(tag_, std::move(keys_), std::move(cells));
  } catch (const std::bad_alloc&) {
    // Kept only when there is room.
  }
}

// ---- BranchFill -------------------------------------------------------------------

BranchFill::BranchFill(DistanceMatrix& m, const Table& R, const Table& T, int32_t metric, char sep, int32_t tests)
    : m_(m), metric_(metric) {
  m_.counters = EvaluationCounters{};
  reuse_ = m_.reuse_.get();
  if (m_.options.reuse) reuse_ = &DistanceReuse::Of(m_);
  // Whatever the matrix held, this branch writes it now: nothing else may
  // take it for what it was, and a nested call seen later is told by the
  // stamp.
  const bool own = reuse_ != nullptr && reuse_->filled_ && reuse_->stamp_ == m_.stamp_;
  if (reuse_ != nullptr) reuse_->filled_ = false;
  stamp_ = ++m_.stamp_;
  tag_ = FillTag{T.Id(), T.Version(), metric, sep, m_.Rows(), m_.Cols()};
  if (!m_.options.reuse) {
    training_ = &own_training_.emplace();
    return;
  }
  training_ = &reuse_->training_;
  const bool fits = tests == m_.Rows() && R.RowCount() == m_.Cols() && m_.Rows() > 1 && m_.Cols() > 1;
  if (!fits) return;
  try {
    const int32_t width = ColumnsRead(metric_, T.ColCount() - 2);
    if (own && reuse_->tag_ == tag_) {
      mode_ = Mode::kInPlace;
      keys_ = std::move(reuse_->keys_);
      return;
    }
    // This table's cells, put aside earlier for this very size, metric and
    // version; cells of an older version of it are never asked for again.
    auto& shelf = reuse_->shelf_;
    std::optional<DistanceReuse::Shelved> mine;
    for (auto it = shelf.begin(); it != shelf.end();) {
      if (it->tag == tag_) {
        mine.emplace(std::move(*it));
        it = shelf.erase(it);
      } else if (it->tag.test_id == tag_.test_id && it->tag.test_version != tag_.test_version) {
        it = shelf.erase(it);
      } else {
        ++it;
      }
    }
    // The matrix's own cells are worth putting aside unless they belong to an
    // older version of this table, or take more room than a shelf may.
    const size_t cells = static_cast<size_t>(m_.Rows()) * static_cast<size_t>(m_.Cols());
    const bool keep = own && cells * sizeof(double) <= kShelvedBytes &&
                      !(reuse_->tag_.test_id == tag_.test_id && reuse_->tag_.test_version != tag_.test_version);
    if (mine) {
      mode_ = Mode::kAside;
      swap_ = true;
      aside_ = std::move(mine->cells);
      keys_ = std::move(mine->keys);
    } else if (keep) {
      aside_.resize(cells);
      mode_ = Mode::kAside;
      keys_.Reset(m_.Cols(), width);
    } else {
      mode_ = Mode::kInPlace;
      keys_.Reset(m_.Cols(), width);
    }
    if (keep) {
      keep_old_ = true;
      old_tag_ = reuse_->tag_;
      old_keys_ = std::move(reuse_->keys_);
    }
  } catch (const std::bad_alloc&) {
    // Without room to keep anything, every pair is computed.
    GiveUp();
  }
}

BranchFill::~BranchFill() {
  if (complete_ || mode_ == Mode::kAll || !Undisturbed()) return;
  // Stopped, or an error: what the matrix holds is still known in two cases.
  try {
    if (mode_ == Mode::kInPlace) {
      // The columns computed in this call hold new distances only in the rows
      // reached: they are incomplete (Plan marked them). The others are whole.
      reuse_->tag_ = tag_;
      reuse_->keys_ = std::move(keys_);
      reuse_->filled_ = true;
      reuse_->stamp_ = m_.stamp_;
    } else if (!touched_) {
      // Nothing was stored: the matrix and the shelf are as they were.
      if (keep_old_) {
        reuse_->tag_ = old_tag_;
        reuse_->keys_ = std::move(old_keys_);
        reuse_->filled_ = true;
        reuse_->stamp_ = m_.stamp_;
      }
      if (swap_) reuse_->Shelve(tag_, std::move(keys_), std::move(aside_));
    }
  } catch (...) {
    reuse_->filled_ = false;
  }
}

bool BranchFill::Undisturbed() const { return m_.stamp_ == stamp_; }

void BranchFill::GiveUp() {
  mode_ = Mode::kAll;
  aside_ = std::vector<double>();
  keys_ = ColumnKeys();
  old_keys_ = ColumnKeys();
  keep_old_ = false;
  swap_ = false;
  todo_.clear();
  todo_ys_.clear();
}

void BranchFill::Plan(const ObjectValues* const* ys, int32_t limit) {
  todo_.clear();
  todo_ys_.clear();
  for (int32_t s = 1; s < limit; ++s) {
    const ObjectValues& y = *ys[s - 1];
    const uint64_t serial = training_->Serial(s);
    if (keys_.Holds(s, serial, y)) continue;
    keys_.Begin(s, serial, y);
    todo_.push_back(s);
    todo_ys_.push_back(&y);
  }
  planned_ = true;
  generation_ = training_->Generation();
}

void BranchFill::Row(int32_t q, int32_t limit, int32_t n, char sep, const Table& R, const Table& T) {
  // What the kept columns were computed for must still hold for this object.
  if (mode_ != Mode::kAll && (!Undisturbed() || T.Version() != tag_.test_version || limit != tag_.cols ||
                              sep != tag_.sep || q >= tag_.rows)) {
    GiveUp();
  }
  const ObjectValues* const* ys = training_->Refresh(R, limit, metric_, n, sep);
  if (mode_ != Mode::kAll) {
    if (!planned_) {
      Plan(ys, limit);
    } else if (training_->Generation() != generation_) {
      GiveUp();  // a training object changed during the call
    }
  }
  const ObjectValues x = ReadObject(T, q, metric_, n, sep);
  const bool all = mode_ == Mode::kAll;
  const ObjectValues* const* pairs = all ? ys : todo_ys_.data();
  const auto count = all ? limit - 1 : static_cast<int32_t>(todo_.size());
  out_.resize(static_cast<size_t>(count));
  std::exception_ptr error;
  const int32_t stored = ComputePairs(m_.options, metric_, x, pairs, count, n, out_.data(), error);
  Store(q, limit, stored, count);
  if (stored == count) ++rows_whole_;
  m_.counters.pairs_computed += stored;
  if (!all) m_.counters.pairs_kept += limit - 1 - count;
  if (stored < count) std::rethrow_exception(error);
}

void BranchFill::Store(int32_t q, int32_t limit, int32_t stored, int32_t count) {
  touched_ = true;
  double* row = m_.Cells(q);
  switch (mode_) {
    case Mode::kAll:
      std::copy_n(out_.data(), stored, row + 1);
      // A nested call may have recorded the cells as its own meanwhile.
      if (reuse_ != nullptr) reuse_->filled_ = false;
      break;
    case Mode::kInPlace:
      for (int32_t i = 0; i < stored; ++i) row[todo_[static_cast<size_t>(i)]] = out_[static_cast<size_t>(i)];
      break;
    case Mode::kAside: {
      // Cells 1..end-1 take this call's values, kept or computed; the cells
      // from the failing pair on keep what they held.
      const int32_t end = stored < count ? todo_[static_cast<size_t>(stored)] : limit;
      double* aside = aside_.data() + static_cast<size_t>(q) * static_cast<size_t>(m_.Cols());
      if (swap_) {
        std::swap_ranges(row + 1, row + end, aside + 1);
      } else {
        std::copy(row + 1, row + end, aside + 1);
      }
      for (int32_t i = 0; i < stored; ++i) row[todo_[static_cast<size_t>(i)]] = out_[static_cast<size_t>(i)];
      break;
    }
  }
}

void BranchFill::Complete() {
  if (mode_ == Mode::kAll) {
    complete_ = true;
    return;
  }
  if (!Undisturbed()) {
    // Events after the last test object ran a nested call: its record stands.
    complete_ = true;
    return;
  }
  // A test object passed over (its training table had no objects then) left
  // its row as it was: the call counts as ended early.
  if (rows_whole_ != tag_.rows - 1) return;
  for (int32_t s : todo_) keys_.complete[static_cast<size_t>(s)] = 1;
  complete_ = true;
  try {
    if (mode_ == Mode::kAside && keep_old_) reuse_->Shelve(old_tag_, std::move(old_keys_), std::move(aside_));
    reuse_->tag_ = tag_;
    reuse_->keys_ = std::move(keys_);
    reuse_->filled_ = true;
    reuse_->stamp_ = m_.stamp_;
  } catch (const std::bad_alloc&) {
    reuse_->filled_ = false;
  }
}

}  // namespace tolvanek
