/*
 * Finds the training objects that differ between two snapshots, then updates each test object's
 * per-class nearest lists from those objects alone. ChangesBetween builds the Changes once,
 * including a padded column layout of the changed objects that belong to a class. UpdateLists
 * computes each test object's changed pairs, either exactly or through QuickSelect for up to
 * kKernelTests test objects at a time. Merge then combines those pairs with the base lists class
 * by class, and falls back to FilterList or ExactList when too few entries survive.
 */
#include "knn/trial.hpp"

#include <algorithm>
#include <cmath>

#include "knn/kernel.hpp"

namespace tolvanek {

std::optional<Changes> ChangesBetween(const TrainingSnapshot& base, const TrainingSnapshot& now) {
  // Object indices and class numbers mean the same thing in both snapshots only when these all
  // match.
  if (base.metric != now.metric || base.n != now.n || base.rows != now.rows || base.class_names != now.class_names) {
    return std::nullopt;
  }
  Changes ch;
  const int32_t objects = now.Objects();
  // changed is indexed by row s; slot 0 stays 0.
  ch.changed.assign(static_cast<size_t>(std::max(now.rows, 1)), 0);
  for (int32_t s = 1; s < now.rows; ++s) {
    const auto i = static_cast<size_t>(s - 1);
    if (base.class_of[i] == now.class_of[i] && SameObject(*base.objects[i], *now.objects[i])) continue;
    ch.rows.push_back(s);
    ch.changed[static_cast<size_t>(s)] = 1;
    // Beyond half the objects, finding every list anew is as cheap.
    if (static_cast<int64_t>(ch.rows.size()) * 2 > objects) return std::nullopt;
  }
  ch.usable = now.n >= 1;  // without an attribute column every pair is exact
  ch.by_class.resize(now.class_names.size());
  for (size_t i = 0; i < ch.rows.size(); ++i) {
    const auto r = static_cast<size_t>(ch.rows[i] - 1);
    ch.objects.push_back(now.pointers[r]);
    ch.class_of.push_back(now.class_of[r]);
    // One changed object the filter cannot take turns the filter off for every test object in
    // UpdateLists.
    if (!FilterTakes(now.metric, now.quick[r])) ch.usable = false;
    // Objects in no class stay in rows and objects, so the exact path still raises their errors,
    // but they get no column.
    if (now.class_of[r] < 0) continue;
    ch.voting.push_back(static_cast<int32_t>(i));
    ch.by_class[static_cast<size_t>(now.class_of[r])].push_back(static_cast<int32_t>(i));
  }
  if (!ch.usable) return ch;
  const size_t count = ch.voting.size();
  const auto n = static_cast<size_t>(std::max(now.n, 1));
  // Rounds the count up to a multiple of kKernelPad: if the pad were 4, 5 voting objects would
  // give a stride of 8, with the padding cells left at 0.0.
  ch.stride = static_cast<int64_t>((count + kKernelPad - 1) / kKernelPad * kKernelPad);
  ch.columns.assign(static_cast<size_t>(ch.stride) * n, 0.0);
  for (size_t j = 0; j < count; ++j) {
    const auto r = static_cast<size_t>(ch.rows[static_cast<size_t>(ch.voting[j])] - 1);
    // Only the voting objects' leftovers count, since only they reach Merge through the filter.
    ch.leftover = std::max(ch.leftover, now.quick[r].leftover);
    const double* v = now.values.data() + r * n;
    for (size_t c = 0; c < n; ++c) ch.columns[c * static_cast<size_t>(ch.stride) + j] = v[c];
  }
  return ch;
}

namespace {

// Ties on distance are broken by row, which makes the sort and merge below deterministic.
bool ByDistance(const Found& a, const Found& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.row < b.row);
}

// Test object q's lists from the base's and the changed objects' distances:
// s.quick (through the filter) or s.exact (every changed pair, exactly).
void Merge(const ListSource& src, const NearestLists& base, const Changes& ch, int32_t q, int64_t k, bool filter,
           NearestLists& out, TrialScratch& s, int64_t& computed) {
  const TrainingSnapshot& tr = *src.training;
  const ErrorBounds bounds = BoundsOf(src, q);
  // One margin, the test object's leftover plus the largest changed leftover, serves every changed
  // object of every class.
  const double leftover = src.tests->Quick(q).leftover + ch.leftover;
  for (int32_t g = 0; g < out.Classes(); ++g) {
    const auto members = static_cast<int32_t>(tr.classes[static_cast<size_t>(g)].rows.size());
    // A class with no room gets an empty list, with limit kWhole when the class has no members and
    // 0.0 otherwise.
    if (out.Room(g) == 0) {
      out.Write(q, g, nullptr, 0, members == 0 ? kWhole : 0.0);
      continue;
    }
    const double limit_before = base.Limit(q, g);
    // The quick value beyond which a changed object lies beyond the limit.
    const double keep = limit_before == kWhole ? kWhole : bounds.KeepUpTo(limit_before, leftover);
    s.added.clear();
    s.need_exact.clear();
    for (int32_t i : ch.by_class[static_cast<size_t>(g)]) {
      const auto ui = static_cast<size_t>(i);
      double e = 0;
      if (!filter) {
        e = s.exact[ui];
      } else if (!(s.quick[ui] <= keep)) {
        continue;
      } else if (bounds.Identity()) {
        e = s.quick[ui];
      } else if (bounds.DistanceOfQuick()) {
        e = PowerHalf(s.quick[ui]);
      } else {
        s.need_exact.push_back(i);
        continue;
      }
      // Distances at kSentinel or above are never listed, and only those at or below the earlier
      // limit keep the list's promise.
      if (e < kSentinel && e <= limit_before) s.added.push_back({e, ch.rows[ui]});
    }
    if (!s.need_exact.empty()) {
      s.ys.clear();
      for (int32_t i : s.need_exact) s.ys.push_back(ch.objects[static_cast<size_t>(i)]);
      s.exact.resize(s.ys.size());
      std::exception_ptr none;  // the filter takes these objects: nothing raises
      const auto size = static_cast<int32_t>(s.ys.size());
      // One call computes every pair that still needs its exact distance.
      RowDistancesUntilError(src.metric, src.tests->Object(q), s.ys.data(), size, src.n, s.exact.data(), none);
      for (size_t e = 0; e < s.need_exact.size(); ++e) {
        if (s.exact[e] < kSentinel && s.exact[e] <= limit_before) {
          s.added.push_back({s.exact[e], ch.rows[static_cast<size_t>(s.need_exact[e])]});
        }
      }
    }
    // The base's list less the changed objects (still in order), and the
    // changed objects now listed, merged.
    s.found.clear();
    const int32_t listed = base.Count(q, g);
    const double* d = base.Distances(q, g);
    const int32_t* r = base.Rows(q, g);
    // Dropping the changed rows leaves the base entries sorted, so only added needs sorting before
    // the linear merge.
    for (int32_t i = 0; i < listed; ++i) {
      if (!ch.changed[static_cast<size_t>(r[i])]) s.found.push_back({d[i], r[i]});
    }
    if (!s.added.empty()) {
      std::sort(s.added.begin(), s.added.end(), ByDistance);
      const auto middle = static_cast<std::ptrdiff_t>(s.found.size());
      s.found.insert(s.found.end(), s.added.begin(), s.added.end());
      std::inplace_merge(s.found.begin(), s.found.begin() + middle, s.found.end(), ByDistance);
    }
    double limit = limit_before;
    // SortAndCut cuts the list to the room; the limit it leaves is the one Write stores.
    SortAndCut(s.found, out.Room(g), limit);
    const int64_t room = out.Room(g);
    // need is k plus half the room beyond k, capped at the class size: k 5 and room 11 give 5 + 3
    // = 8, and a class of 6 members needs only 6.
    const int64_t need = std::min<int64_t>(k + (room - k) / 2, members);
    // A list with limit kWhole holds the whole class, however short it is; any other short list is
    // rebuilt, through the filter when q is filtered.
    if (limit != kWhole && static_cast<int64_t>(s.found.size()) < need) {
      // Too few left: the class anew, from every member.
      if (src.Filtered(q)) {
        FilterList(src, q, g, out, s.lists, computed);
      } else {
        ExactList(src, q, g, out, s.lists, computed);
      }
      continue;
    }
    out.Write(q, g, s.found.data(), static_cast<int32_t>(s.found.size()), limit);
  }
}

}  // namespace

void UpdateLists(const ListSource& src, const NearestLists& base, const Changes& ch, const int32_t* qs,
                 int32_t count, int64_t k, NearestLists& out, TrialScratch& s, int32_t* failed,
                 std::exception_ptr* errors, int64_t& computed) {
  const TrainingSnapshot& tr = *src.training;
  const auto changed = static_cast<int32_t>(ch.rows.size());
  const auto voting = static_cast<int32_t>(ch.voting.size());
  // The changed pairs: quick values through the filter (only those of
  // objects in a class are needed), four test objects at a time; or exact
  // ones in order. A "Camberra" pair with a zero denominator raises: the
  // pairs one by one, in order.
  std::vector<int32_t> filtered;
  for (int32_t i = 0; i < count; ++i) {
    failed[i] = -1;
    const int32_t q = qs[i];
    // The filter is used only when the source allows it, it takes every changed object and this
    // test object, and, under "Camberra", no pair has a zero denominator, since that case must
    // raise in the exact path.
    const bool filter = src.quick && ch.usable && FilterTakes(src.metric, src.tests->Quick(q)) &&
                        !(src.metric == kCamberra && tr.ZeroDenominator(src.tests->Values(q)));
    if (filter) {
      filtered.push_back(i);
      continue;
    }
    // Every changed pair is computed, including those of objects in no class, so that their errors
    // surface in row order.
    computed += changed;
    s.exact.resize(static_cast<size_t>(changed));
    const int32_t done =
        RowDistancesUntilError(src.metric, src.tests->Object(q), ch.objects.data(), changed, src.n, s.exact.data(), errors[i]);
    if (done < changed) {
      // A raise at row s leaves s - 1 pairs before it in row order, since the unchanged ones
      // succeeded earlier; a raise at row 7 gives 6.
      failed[i] = ch.rows[static_cast<size_t>(done)] - 1;
      continue;
    }
    Merge(src, base, ch, q, k, false, out, s, computed);
  }
  // x holds the values of up to kKernelTests test objects, n per object, side by side.
  const auto n = static_cast<size_t>(std::max(src.n, 0));
  std::vector<double> x(static_cast<size_t>(kKernelTests) * n);
  // Entries of changed objects in no class stay 0.0; by_class never names them, so Merge never
  // reads them.
  s.quick.assign(static_cast<size_t>(changed), 0.0);
  for (size_t f0 = 0; f0 < filtered.size(); f0 += kKernelTests) {
    const int tests = static_cast<int>(std::min<size_t>(kKernelTests, filtered.size() - f0));
    // A limit of kWhole for every test object makes the kernel keep every pair.
    static const std::vector<double> kAll(kKernelTests, kWhole);
    QuickBlock b;
    // With no voting changed object the kernel is skipped, and Merge only removes changed rows
    // from the base lists.
    if (voting > 0) {
      for (int t = 0; t < tests; ++t) {
        std::copy_n(src.tests->Values(qs[filtered[f0 + static_cast<size_t>(t)]]), n, x.begin() + static_cast<std::ptrdiff_t>(t * n));
        s.index[t].resize(static_cast<size_t>(voting));
        s.value[t].resize(static_cast<size_t>(voting));
        b.index[t] = s.index[t].data();
        b.value[t] = s.value[t].data();
      }
      b.metric = src.metric;
      b.n = src.n;
      b.x = x.data();
      b.tests = tests;
      b.y = ch.columns.data();
      b.y_stride = ch.stride;
      b.count = voting;
      b.limit = kAll.data();
      QuickSelect(b);  // every pair, in order
    }
    for (int t = 0; t < tests; ++t) {
      for (int32_t j = 0; j < voting; ++j) {
        // The quick values are scattered from voting order back to their index in rows, which is
        // the index by_class holds.
        s.quick[static_cast<size_t>(ch.voting[static_cast<size_t>(j)])] = s.value[t][static_cast<size_t>(j)];
      }
      computed += voting;
      Merge(src, base, ch, qs[filtered[f0 + static_cast<size_t>(t)]], k, true, out, s, computed);
    }
  }
}

}  // namespace tolvanek
