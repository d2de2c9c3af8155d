/*
 * Reads the training and test objects, builds the class snapshot, then fills the nearest lists the
 * way the evaluation does: the test objects the filter takes go through FilterLists, the others
 * through ExactLists. For each test object it then computes every exact distance with
 * RowDistancesUntilError and checks them class by class. It checks the quick distance's bounds,
 * then each list's order, limit and completeness, then the class sum of its k smallest. Each
 * failure only raises a counter of the report; only the first failure is described.
 */
#include "knn/check.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <vector>

#include "common/error.hpp"
#include "knn/classes.hpp"
#include "knn/fill.hpp"
#include "knn/kernel.hpp"
#include "knn/nearest.hpp"
#include "knn/snapshot.hpp"
#include "knn/training.hpp"

namespace tolvanek {
namespace {

// snprintf cuts a longer text at the 200-byte buffer, so a description is at most 199 characters.
std::string Describe(const char* what, int32_t q, int32_t r, double a, double b) {
  char text[200];
  std::snprintf(text, sizeof text, "%s: test object %d, training object %d: %.17g against %.17g", what, q, r, a, b);
  return text;
}

// rep.first is set once, by the first failure of the whole check under any counter; later failures
// only count.
void Fail(CheckReport& rep, int64_t& counter, const std::string& what) {
  if (counter == 0 && rep.first.empty()) rep.first = what;
  ++counter;
}

// Compares bit patterns, so +0 and -0 differ: lists and sums must match the exact computation bit
// for bit.
bool Same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

CheckReport CheckEvaluation(const Table& R, const Table& T, int32_t metric, int32_t k, char sep) {
  CheckReport rep;
  // The attribute columns are the test table's columns less two.
  const int32_t n = T.ColCount() - 2;
  const int32_t rows = R.RowCount();
  const int32_t tests = T.RowCount();
  // The decision column is taken at the training table's last column index.
  const std::vector<std::string> names = ClassesOf(T, R.ColCount() - 1, tests).names;
  TrainingObjects training;
  training.Refresh(R, rows, metric, n, sep);
  const auto snap = Snapshot(R, rows, metric, n, training, names, MembersOf(R, R.ColCount() - 1, rows, names));
  TestObjects objects(T, tests, metric, n, sep);
  for (int32_t q = 1; q < tests; ++q) objects.Read(T, q);
  const ListSource src{metric, n, snap.get(), &objects, FpSettings::Current().standard};
  // The k smallest distances of a class are compared only for a class of at
  // least k members (as the vote sums only those): never more slots than the
  // largest class has members.
  size_t largest = 1;
  for (const auto& c : snap->classes) largest = std::max(largest, c.rows.size());
  // Example: k 5 with a largest class of 3 members gives 3 slots; k 0 still gives 1.
  const size_t slots = std::min(static_cast<size_t>(std::max(k, 1)), largest);

  // The lists as licz_confuzion finds them, with some room beyond k.
  std::vector<int32_t> rooms;
  // Example: a class of 100 members with 5 slots gets room for 21 entries; a class of 4 gets room
  // for 4.
  for (const auto& c : snap->classes) rooms.push_back(static_cast<int32_t>(std::min<size_t>(c.rows.size(), slots + 16)));
  NearestLists lists;
  lists.Reset(tests, rooms);
  ListScratch s;
  std::vector<int32_t> filtered, exact;
  for (int32_t q = 1; q < tests; ++q) (src.Filtered(q) ? filtered : exact).push_back(q);
  int64_t computed = 0;
  FilterLists(src, filtered.data(), static_cast<int32_t>(filtered.size()), lists, s, exact, computed);
  // Sized at least 1 so that the vector is never empty, even when tests is 0.
  std::vector<uint8_t> failed(static_cast<size_t>(std::max(tests, 1)), 0);
  for (int32_t q : exact) {
    std::exception_ptr error;
    // A test object whose exact lists stop before all rows - 1 training objects is marked failed
    // and left out of every later check.
    if (ExactLists(src, q, rows, &lists, s, error) < rows - 1) failed[static_cast<size_t>(q)] = 1;
  }

  // Holds the exact distance of training row r at index r - 1.
  std::vector<double> row(static_cast<size_t>(std::max(rows - 1, 0)));
  std::vector<int32_t> index;
  std::vector<double> quick;
  std::vector<double> smallest(slots);
  std::vector<double> from_list(slots);
  std::vector<Found> members;
  for (int32_t q = 1; q < tests; ++q) {
    std::exception_ptr error;
    // A test object whose exact distances raise counts in rows_failed and gets no checks.
    if (failed[static_cast<size_t>(q)] ||
        RowDistancesUntilError(metric, objects.Object(q), snap->pointers.data(), rows - 1, n, row.data(), error) <
            rows - 1) {
      ++rep.rows_failed;
      continue;
    }
    // Every pair of a class the filter takes: its exact distance within the
    // bounds of its quick one.
    if (src.Filtered(q) && !(metric == kCamberra && snap->ZeroDenominator(objects.Values(q)))) {
      // Camberra objects with a zero denominator against the snapshot skip the bounds check.
      const ErrorBounds bounds = BoundsOf(src, q);
      for (int32_t g = 0; g < static_cast<int32_t>(snap->classes.size()); ++g) {
        const auto& c = snap->classes[static_cast<size_t>(g)];
        const auto m = static_cast<int32_t>(c.rows.size());
        if (m == 0) continue;
        index.resize(static_cast<size_t>(m));
        quick.resize(static_cast<size_t>(m));
        static const double kAll = kWhole;
        QuickBlock b;
        b.metric = metric;
        b.n = n;
        b.x = objects.Values(q);
        // One test object against all m members of class g.
        b.tests = 1;
        b.y = snap->Columns(g);
        b.y_stride = snap->Stride(g);
        b.count = m;
        b.limit = &kAll;
        b.index[0] = index.data();
        b.value[0] = quick.data();
        QuickSelect(b);
        for (int32_t j = 0; j < m; ++j) {
          const int32_t r = c.rows[static_cast<size_t>(j)];
          const double e = row[static_cast<size_t>(r - 1)];
          const double a = j < b.selected[0] ? quick[static_cast<size_t>(j)] : -1.0;
          // The leftovers of this very pair, both objects added, as Lower and Upper take them.
          const double leftover = objects.Quick(q).leftover + snap->quick[static_cast<size_t>(r - 1)].leftover;
          ++rep.pairs;
          // Written as a negation so that a NaN distance also counts as outside.
          if (!(bounds.Lower(a, leftover) <= e && e <= bounds.Upper(a, leftover))) {
            Fail(rep, rep.outside, Describe("exact distance outside the bounds of the quick one", q, r, e, a));
          }
        }
      }
    }
    // Every list: its promise against the class's exact distances, and its
    // class sum.
    for (int32_t g = 0; g < lists.Classes(); ++g) {
      const auto& c = snap->classes[static_cast<size_t>(g)];
      members.clear();
      for (int32_t r : c.rows) {
        const double e = row[static_cast<size_t>(r - 1)];
        // Only class members whose exact distance lies below kSentinel take part in the list
        // checks.
        if (e < kSentinel) members.push_back({e, r});
      }
      ++rep.lists;
      const int32_t count = lists.Count(q, g);
      const double limit = lists.Limit(q, g);
      const double* d = lists.Distances(q, g);
      const int32_t* rs = lists.Rows(q, g);
      // Sized by rows so that row numbers 1..rows-1 index it directly.
      std::vector<uint8_t> listed(static_cast<size_t>(rows), 0);
      for (int32_t i = 0; i < count; ++i) {
        listed[static_cast<size_t>(rs[i])] = 1;
        const double e = row[static_cast<size_t>(rs[i] - 1)];
        // Each entry must equal the exact distance bit for bit, stay within the limit and not fall
        // below the entry before it.
        if (!Same(d[i], e) || d[i] > limit || (i > 0 && d[i] < d[i - 1])) {
          Fail(rep, rep.wrong, Describe("a listed distance", q, rs[i], d[i], e));
        }
      }
      for (const Found& f : members) {
        // A member strictly below the limit must be listed; one equal to the limit may be missing.
        if (!listed[static_cast<size_t>(f.row)] && f.distance < limit) {
          Fail(rep, rep.wrong, Describe("a distance below the limit not listed", q, f.row, f.distance, limit));
        }
      }
      std::sort(members.begin(), members.end(),
                [](const Found& a, const Found& b) { return a.distance < b.distance; });
      // Padded with kSentinel: with 3 slots and 2 members, the third slot is kSentinel.
      std::fill(smallest.begin(), smallest.end(), kSentinel);
      for (size_t i = 0; i < slots && i < members.size(); ++i) smallest[i] = members[i].distance;
      // Sums are compared only for a class of at least k members whose list has room, as the vote
      // sums only those.
      if (static_cast<int64_t>(c.rows.size()) >= k && lists.Room(g) > 0) {
        if (!SmallestOf(lists, q, g, slots, from_list.data())) {
          Fail(rep, rep.wrong, Describe("a list too short for k", q, 0, count, k));
        } else {
          // A sum beyond the double range raises: then both must.
          auto sum = [&](const std::vector<double>& v) {
            try {
              return SumOfSlots(v.data(), slots);
            } catch (const Error&) {
              // A raising sum gives -1, so both raising compares equal while only one raising
              // fails.
              return -1.0;
            }
          };
          const double want = sum(smallest);
          const double got = sum(from_list);
          if (!Same(want, got)) Fail(rep, rep.wrong, Describe("a class sum", q, 0, got, want));
        }
      }
    }
  }
  return rep;
}

}  // namespace tolvanek
