#include "knn/trial.hpp"

#include <algorithm>
#include <cmath>

#include "knn/kernel.hpp"

namespace tolvanek {
namespace {

// The same extended value, sign of zero included. Values come from texts, so
// they are never NaN.
bool Same(long double a, long double b) { return a == b && std::signbit(a) == std::signbit(b); }

bool SameObject(const ObjectValues& a, const ObjectValues& b) {
  if (&a == &b) return true;
  if (a.width != b.width || a.v.size() != b.v.size() || a.bad_text != b.bad_text) return false;
  for (size_t i = 0; i < a.v.size(); ++i) {
    if (!Same(a.v[i], b.v[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<Changes> ChangesBetween(const TrainingSnapshot& base, const TrainingSnapshot& now) {
  if (base.metric != now.metric || base.n != now.n || base.rows != now.rows || base.class_names != now.class_names) {
    return std::nullopt;
  }
  Changes ch;
  const int32_t objects = now.Objects();
  ch.changed.assign(static_cast<size_t>(std::max(now.rows, 1)), 0);
  for (int32_t s = 1; s < now.rows; ++s) {
    const auto i = static_cast<size_t>(s - 1);
    if (base.class_of[i] == now.class_of[i] && SameObject(*base.objects[i], *now.objects[i])) continue;
    ch.rows.push_back(s);
    ch.changed[static_cast<size_t>(s)] = 1;
    // Beyond half the objects, finding every list anew is as cheap.
    if (static_cast<int64_t>(ch.rows.size()) * 2 > objects) return std::nullopt;
  }
  ch.usable = true;
  for (size_t i = 0; i < ch.rows.size(); ++i) {
    const auto r = static_cast<size_t>(ch.rows[i] - 1);
    ch.objects.push_back(now.pointers[r]);
    ch.class_of.push_back(now.class_of[r]);
    if (!FilterTakes(now.metric, now.quick[r])) ch.usable = false;
    if (now.class_of[r] >= 0) ch.voting.push_back(static_cast<int32_t>(i));
  }
  if (!ch.usable) return ch;
  const size_t count = ch.voting.size();
  const auto n = static_cast<size_t>(std::max(now.n, 1));
  ch.stride = static_cast<int64_t>((count + kKernelPad - 1) / kKernelPad * kKernelPad);
  ch.columns.assign(static_cast<size_t>(ch.stride) * n, 0.0);
  std::vector<double> values(n);
  for (size_t j = 0; j < count; ++j) {
    const auto r = static_cast<size_t>(ch.rows[static_cast<size_t>(ch.voting[j])] - 1);
    ch.leftover = std::max(ch.leftover, now.quick[r].leftover);
    QuickOf(*now.pointers[r], now.metric, now.n, values.data());
    for (size_t c = 0; c < n; ++c) ch.columns[c * static_cast<size_t>(ch.stride) + j] = values[c];
  }
  return ch;
}

int32_t UpdateLists(const ListSource& src, const NearestLists& base, const Changes& ch, int32_t q, int32_t need,
                    NearestLists& out, TrialScratch& s, std::exception_ptr& error, int64_t& computed) {
  const TrainingSnapshot& tr = *src.training;
  const ObjectValues& x = src.tests->Object(q);
  const auto count = static_cast<int32_t>(ch.rows.size());

  // The changed pairs: quick values through the filter (only those of
  // objects in a class are needed), or exact ones in order. A "Camberra"
  // pair with a zero denominator raises: the pairs one by one, in order.
  bool filter = src.quick && ch.usable && FilterTakes(src.metric, src.tests->Quick(q)) &&
                !(src.metric == kCamberra && tr.ZeroDenominator(src.tests->Values(q)));
  s.quick.assign(static_cast<size_t>(count), 0.0);
  const auto voting = static_cast<int32_t>(ch.voting.size());
  if (filter && voting > 0) {
    static const double kAll = kWhole;
    s.index.resize(static_cast<size_t>(voting));
    s.value.resize(static_cast<size_t>(voting));
    QuickBlock b;
    b.metric = src.metric;
    b.n = src.n;
    b.x = src.tests->Values(q);
    b.tests = 1;
    b.y = ch.columns.data();
    b.y_stride = ch.stride;
    b.count = voting;
    b.limit = &kAll;
    b.index[0] = s.index.data();
    b.value[0] = s.value.data();
    QuickSelect(b);
    for (int32_t e = 0; e < b.selected[0]; ++e) {
      s.quick[static_cast<size_t>(ch.voting[static_cast<size_t>(s.index[static_cast<size_t>(e)])])] =
          s.value[static_cast<size_t>(e)];
    }
  }
  if (filter) {
    computed += voting;
  } else {
    computed += count;
    s.exact.resize(static_cast<size_t>(count));
    const int32_t done = RowDistancesUntilError(src.metric, x, ch.objects.data(), count, src.n, s.exact.data(), error);
    if (done < count) return ch.rows[static_cast<size_t>(done)] - 1;
  }

  const ErrorBounds bounds = BoundsOf(src, q);
  const double leftover = src.tests->Quick(q).leftover + ch.leftover;
  for (int32_t g = 0; g < out.Classes(); ++g) {
    const auto members = static_cast<int32_t>(tr.classes[static_cast<size_t>(g)].rows.size());
    if (out.Room(g) == 0) {
      out.Write(q, g, nullptr, 0, members == 0 ? kWhole : 0.0);
      continue;
    }
    const double limit_before = base.Limit(q, g);
    // The quick value beyond which a changed object lies beyond the limit.
    const double keep = limit_before == kWhole ? kWhole : bounds.KeepUpTo(limit_before, leftover);
    s.found.clear();
    const int32_t listed = base.Count(q, g);
    const double* d = base.Distances(q, g);
    const int32_t* r = base.Rows(q, g);
    for (int32_t i = 0; i < listed; ++i) {
      if (!ch.changed[static_cast<size_t>(r[i])]) s.found.push_back({d[i], r[i]});
    }
    s.need_exact.clear();
    for (int32_t i = 0; i < count; ++i) {
      if (ch.class_of[static_cast<size_t>(i)] != g) continue;
      double e = 0;
      if (!filter) {
        e = s.exact[static_cast<size_t>(i)];
      } else if (!(s.quick[static_cast<size_t>(i)] <= keep)) {
        continue;
      } else if (bounds.Identity()) {
        e = s.quick[static_cast<size_t>(i)];
      } else if (bounds.DistanceOfQuick()) {
        e = PowerHalf(s.quick[static_cast<size_t>(i)]);
      } else {
        s.need_exact.push_back(i);
        continue;
      }
      if (e < kSentinel && e <= limit_before) s.found.push_back({e, ch.rows[static_cast<size_t>(i)]});
    }
    if (!s.need_exact.empty()) {
      s.ys.clear();
      for (int32_t i : s.need_exact) s.ys.push_back(ch.objects[static_cast<size_t>(i)]);
      s.exact.resize(s.ys.size());
      std::exception_ptr none;
      const auto size = static_cast<int32_t>(s.ys.size());
      RowDistancesUntilError(src.metric, x, s.ys.data(), size, src.n, s.exact.data(), none);
      for (size_t e = 0; e < s.need_exact.size(); ++e) {
        if (s.exact[e] < kSentinel && s.exact[e] <= limit_before) {
          s.found.push_back({s.exact[e], ch.rows[static_cast<size_t>(s.need_exact[e])]});
        }
      }
    }
    double limit = limit_before;
    SortAndCut(s.found, out.Room(g), limit);
    if (limit != kWhole && static_cast<int32_t>(s.found.size()) < std::min(need, members)) {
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
  return -1;
}

}  // namespace tolvanek
