#include "knn/nearest.hpp"

#include <algorithm>
#include <cmath>

#include "common/error.hpp"

namespace tolvanek {
namespace {

bool ByDistance(const Found& a, const Found& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.row < b.row);
}

// Training objects of a class per kernel call: their columns stay in the
// nearer caches while every test object of a block meets them.
int32_t ChunkOf(int32_t n) {
  const int32_t c = std::clamp(8192 / std::max(n, 1), 64, 2048);
  return c / kKernelPad * kKernelPad;
}

// A member met by the scan of a class, for one test object. `top` holds the
// room members with the smallest quick values so far, ascending. Once it is
// full, with a_k its last, T = Upper(a_k) bounds the room-th smallest exact
// distance, and a member with a quick value above KeepUpTo(T) lies beyond T:
// it is ruled out. `candidates` keeps every member not ruled out when met.
// When the quick value is the distance itself, `top` is all that is needed:
// a member tied with a_k adds nothing beyond the room. Returns whether a_k
// changed.
bool Meet(ListScratch::Pending& p, size_t room, bool identity, ListScratch::Candidate c) {
  if (!identity) p.candidates.push_back(c);
  auto& top = p.top;
  if (top.size() == room) {
    if (!(c.quick < top.back().quick)) return false;
    top.pop_back();
  }
  size_t i = top.size();
  top.push_back(c);
  while (i > 0 && top[i - 1].quick > c.quick) {
    top[i] = top[i - 1];
    --i;
  }
  top[i] = c;
  return top.size() == room;
}

// The quick value beyond which members are ruled out. When the quick value
// is the distance, a member tied with a_k adds nothing either: the limit is
// the double below a_k.
double Keep(const ListScratch::Pending& p, size_t room, const ErrorBounds& bounds, double leftover) {
  if (p.top.size() < room) return kWhole;
  const double a_k = p.top.back().quick;
  if (bounds.Identity()) return std::nextafter(a_k, -kWhole);
  return bounds.KeepUpTo(bounds.Upper(a_k, leftover), leftover);
}

// The lists of class g for test objects qs[0..count) through the filter.
void FilterClass(const ListSource& src, const int32_t* qs, int32_t count, int32_t g, NearestLists& out,
                 ListScratch& s, const std::vector<ErrorBounds>& bounds, int64_t& computed) {
  const TrainingSnapshot& tr = *src.training;
  const TrainingSnapshot::Class& k = tr.classes[static_cast<size_t>(g)];
  const auto m = static_cast<int32_t>(k.rows.size());
  const int32_t room = out.Room(g);
  if (m == 0 || room == 0) {
    // No members, or none wanted (the class cannot take part in the vote):
    // an empty list, every member at 0 or beyond.
    for (int32_t i = 0; i < count; ++i) out.Write(qs[i], g, nullptr, 0, m == 0 ? kWhole : 0.0);
    return;
  }
  const int32_t n = src.n;
  const int32_t chunk = ChunkOf(n);
  const auto r = static_cast<size_t>(room);
  const double* columns = tr.Columns(g);
  const int64_t stride = tr.Stride(g);
  for (auto& v : s.index) v.resize(static_cast<size_t>(chunk));
  for (auto& v : s.value) v.resize(static_cast<size_t>(chunk));
  s.keep.assign(static_cast<size_t>(count), kWhole);
  for (int32_t i = 0; i < count; ++i) {
    s.pending[static_cast<size_t>(i)].candidates.clear();
    s.pending[static_cast<size_t>(i)].top.clear();
  }
  auto leftover = [&](int32_t i) { return src.tests->Quick(qs[i]).leftover + k.leftover; };

  // The first run of members gives each test object a limit; the runs grow
  // as the limits tighten, up to a chunk.
  int32_t run = std::min(chunk, (2 * room + kKernelPad - 1) / kKernelPad * kKernelPad);
  for (int32_t j0 = 0; j0 < m; j0 += run, run = std::min(2 * run, chunk)) {
    run = std::min(run, m - j0);
    for (int32_t i0 = 0; i0 < count; i0 += kKernelTests) {
      QuickBlock b;
      b.metric = src.metric;
      b.n = n;
      b.x = s.x.data() + static_cast<size_t>(i0) * static_cast<size_t>(n);
      b.tests = std::min(kKernelTests, count - i0);
      b.y = columns + j0;
      b.y_stride = stride;
      b.count = run;
      b.limit = s.keep.data() + i0;
      for (int t = 0; t < kKernelTests; ++t) {
        b.index[t] = s.index[t].data();
        b.value[t] = s.value[t].data();
      }
      QuickSelect(b);
      for (int t = 0; t < b.tests; ++t) {
        const int32_t i = i0 + t;
        auto& p = s.pending[static_cast<size_t>(i)];
        const ErrorBounds& bi = bounds[static_cast<size_t>(i)];
        bool tighter = false;
        for (int32_t e = 0; e < b.selected[t]; ++e) {
          tighter |= Meet(p, r, bi.Identity(), {b.value[t][e], j0 + b.index[t][e]});
        }
        if (tighter) s.keep[static_cast<size_t>(i)] = Keep(p, r, bi, leftover(i));
      }
    }
  }
  computed += static_cast<int64_t>(m) * count;

  // The candidates' exact distances, and the room nearest of them.
  const bool whole = m <= room;
  for (int32_t i = 0; i < count; ++i) {
    auto& p = s.pending[static_cast<size_t>(i)];
    if (p.refused) continue;
    const ErrorBounds& bi = bounds[static_cast<size_t>(i)];
    if (bi.Identity()) {
      p.candidates.swap(p.top);
    } else {
      const double keep = s.keep[static_cast<size_t>(i)];
      std::erase_if(p.candidates, [&](const ListScratch::Candidate& x) { return !(x.quick <= keep); });
    }
    const auto& c = p.candidates;
    s.found.clear();
    if (bi.Identity() || bi.DistanceOfQuick()) {
      for (const auto& x : c) {
        const double e = bi.Identity() ? x.quick : PowerHalf(x.quick);
        s.found.push_back({e, k.rows[static_cast<size_t>(x.index)]});
      }
    } else {
      s.ys.clear();
      for (const auto& x : c) s.ys.push_back(tr.pointers[static_cast<size_t>(k.rows[static_cast<size_t>(x.index)] - 1)]);
      s.exact.resize(c.size());
      std::exception_ptr error;
      const auto size = static_cast<int32_t>(c.size());
      if (RowDistancesUntilError(src.metric, src.tests->Object(qs[i]), s.ys.data(), size, n, s.exact.data(), error) <
          size) {
        p.refused = true;  // not met for objects the filter takes; the pairs are computed one by one instead
        continue;
      }
      for (size_t e = 0; e < c.size(); ++e) s.found.push_back({s.exact[e], k.rows[static_cast<size_t>(c[e].index)]});
    }
    double limit = kWhole;
    if (whole) {
      SortAndCut(s.found, room, limit);
    } else {
      std::sort(s.found.begin(), s.found.end(), ByDistance);
      limit = s.found[r - 1].distance;
      s.found.resize(r);
    }
    out.Write(qs[i], g, s.found.data(), static_cast<int32_t>(s.found.size()), limit);
  }
}

std::vector<ErrorBounds> BoundsOfAll(const ListSource& src, const int32_t* qs, int32_t count) {
  std::vector<ErrorBounds> b;
  b.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) b.push_back(BoundsOf(src, qs[i]));
  return b;
}

void Gather(const ListSource& src, const int32_t* qs, int32_t count, ListScratch& s) {
  const auto n = static_cast<size_t>(src.n);
  s.x.resize(static_cast<size_t>(count) * n);
  for (int32_t i = 0; i < count; ++i) {
    std::copy_n(src.tests->Values(qs[i]), n, s.x.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i) * n));
  }
  if (s.pending.size() < static_cast<size_t>(count)) s.pending.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) s.pending[static_cast<size_t>(i)].refused = false;
}

// The list of class g from the exact distances of its members, found[] the
// members below the sentinel.
void ListFromExact(NearestLists& out, int32_t q, int32_t g, std::vector<Found>& found) {
  const int32_t room = out.Room(g);
  double limit = kWhole;
  if (room == 0) {
    out.Write(q, g, nullptr, 0, found.empty() ? kWhole : 0.0);
    return;
  }
  if (found.size() > static_cast<size_t>(room)) {
    const auto r = static_cast<std::ptrdiff_t>(room);
    std::nth_element(found.begin(), found.begin() + r - 1, found.end(), ByDistance);
    std::sort(found.begin(), found.begin() + r, ByDistance);
    limit = found[static_cast<size_t>(r) - 1].distance;
    found.resize(static_cast<size_t>(r));
  } else {
    std::sort(found.begin(), found.end(), ByDistance);
  }
  out.Write(q, g, found.data(), static_cast<int32_t>(found.size()), limit);
}

}  // namespace

double SumOfSlots(const double* minima, size_t k) {
  double sum = 0.0;
  for (size_t i = 0; i < k; ++i) {
    const double v = minima[i];
    if (v >= kSentinel) return kSentinel;
    sum = static_cast<double>(static_cast<long double>(sum) + v);
    if (!std::isfinite(sum)) Raise(msg::kOverflow);
  }
  return sum;
}

// ---- NearestLists ------------------------------------------------------------

void NearestLists::Reset(int32_t tests, const std::vector<int32_t>& room, NearestLists* recycle) {
  room_ = room;
  offset_.assign(room.size(), 0);
  stride_ = 0;
  for (size_t g = 0; g < room.size(); ++g) {
    offset_[g] = stride_;
    stride_ += static_cast<size_t>(room[g]);
  }
  const auto rows = static_cast<size_t>(std::max(tests, 1));
  size_ = rows * stride_;
  if (recycle != nullptr) {
    count_.swap(recycle->count_);
    limit_.swap(recycle->limit_);
    if (recycle->capacity_ >= size_) {
      distance_.swap(recycle->distance_);
      row_.swap(recycle->row_);
      capacity_ = recycle->capacity_;
    }
  }
  if (capacity_ < size_) {
    distance_.reset(new double[size_]);
    row_.reset(new int32_t[size_]);
    capacity_ = size_;
  }
  count_.assign(rows * room.size(), 0);
  limit_.assign(rows * room.size(), kWhole);
}

void NearestLists::Write(int32_t q, int32_t g, const Found* found, int32_t count, double limit) {
  const size_t start = Start(q, g);
  for (int32_t i = 0; i < count; ++i) {
    distance_[start + static_cast<size_t>(i)] = found[i].distance;
    row_[start + static_cast<size_t>(i)] = found[i].row;
  }
  count_[Slot(q, g)] = count;
  limit_[Slot(q, g)] = limit;
}


bool SmallestOf(const NearestLists& lists, int32_t q, int32_t g, size_t k, double* minima) {
  const auto count = static_cast<size_t>(lists.Count(q, g));
  if (count < k && lists.Limit(q, g) != kWhole) return false;
  const size_t taken = std::min(count, k);
  std::copy_n(lists.Distances(q, g), taken, minima);
  std::fill(minima + taken, minima + k, kSentinel);
  return true;
}

// ---- Finding lists -------------------------------------------------------------

ErrorBounds BoundsOf(const ListSource& src, int32_t q) {
  const ValueGrid grid = Join(src.training->grid, src.tests->Quick(q).grid);
  return ErrorBounds(src.metric, src.n, Exactness(src.metric, src.n, grid));
}

void SortAndCut(std::vector<Found>& found, int32_t room, double& limit) {
  std::sort(found.begin(), found.end(), ByDistance);
  if (found.size() > static_cast<size_t>(room)) {
    found.resize(static_cast<size_t>(room));
    limit = found.back().distance;
  }
}

void FilterLists(const ListSource& src, const int32_t* qs, int32_t count, NearestLists& out, ListScratch& s,
                 std::vector<int32_t>& refused, int64_t& computed) {
  // A "Camberra" pair with a zero denominator raises its error: such a test
  // object is computed pair by pair, in order.
  std::vector<int32_t> taken;
  for (int32_t i = 0; i < count; ++i) {
    if (src.metric == kCamberra && src.training->ZeroDenominator(src.tests->Values(qs[i]))) {
      refused.push_back(qs[i]);
    } else {
      taken.push_back(qs[i]);
    }
  }
  const auto size = static_cast<int32_t>(taken.size());
  if (size == 0) return;  // the classes' columns are not even made
  Gather(src, taken.data(), size, s);
  const std::vector<ErrorBounds> bounds = BoundsOfAll(src, taken.data(), size);
  for (int32_t g = 0; g < out.Classes(); ++g) FilterClass(src, taken.data(), size, g, out, s, bounds, computed);
  for (int32_t i = 0; i < size; ++i) {
    if (s.pending[static_cast<size_t>(i)].refused) refused.push_back(taken[static_cast<size_t>(i)]);
  }
}

void FilterList(const ListSource& src, int32_t q, int32_t g, NearestLists& out, ListScratch& s, int64_t& computed) {
  Gather(src, &q, 1, s);
  const std::vector<ErrorBounds> bounds = BoundsOfAll(src, &q, 1);
  FilterClass(src, &q, 1, g, out, s, bounds, computed);
  if (s.pending[0].refused) ExactList(src, q, g, out, s, computed);
}

int32_t ExactLists(const ListSource& src, int32_t q, int32_t limit, NearestLists* out, ListScratch& s,
                   std::exception_ptr& error) {
  const TrainingSnapshot& tr = *src.training;
  const int32_t count = limit - 1;
  s.exact.resize(static_cast<size_t>(std::max(count, 0)));
  const int32_t stored =
      RowDistancesUntilError(src.metric, src.tests->Object(q), tr.pointers.data(), count, src.n, s.exact.data(), error);
  if (stored < count || out == nullptr) return stored;
  for (int32_t g = 0; g < out->Classes(); ++g) {
    s.found.clear();
    for (int32_t r : tr.classes[static_cast<size_t>(g)].rows) {
      const double e = s.exact[static_cast<size_t>(r - 1)];
      if (e < kSentinel) s.found.push_back({e, r});
    }
    ListFromExact(*out, q, g, s.found);
  }
  return stored;
}

void ExactList(const ListSource& src, int32_t q, int32_t g, NearestLists& out, ListScratch& s, int64_t& computed) {
  const TrainingSnapshot& tr = *src.training;
  const auto& rows = tr.classes[static_cast<size_t>(g)].rows;
  s.ys.clear();
  for (int32_t r : rows) s.ys.push_back(tr.pointers[static_cast<size_t>(r - 1)]);
  s.exact.resize(rows.size());
  std::exception_ptr error;
  const auto size = static_cast<int32_t>(rows.size());
  RowDistancesUntilError(src.metric, src.tests->Object(q), s.ys.data(), size, src.n, s.exact.data(), error);
  computed += size;
  s.found.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (s.exact[i] < kSentinel) s.found.push_back({s.exact[i], rows[i]});
  }
  ListFromExact(out, q, g, s.found);
}

}  // namespace tolvanek
