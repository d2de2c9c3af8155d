// Lists brought up to date from a few changed training objects.
//
// A trial changes a few training objects of the last accepted table (a
// crossover moves a decision too), and the TST valid evaluation after an
// accepted series meets the same few changes. So the lists of an earlier
// complete stage of the same test table (knn/nearest.hpp) are brought up to
// date from the changed objects alone:
//
// For test object q and class g, the earlier list without the changed
// objects, plus the changed objects now in g whose exact distance lies at or
// below the earlier limit, keeps the lists' promise with the same limit:
// every unchanged member not listed lay at the limit or beyond it, and every
// changed member now in g is either listed or beyond the limit. Cut to the
// room, the limit becomes the last distance kept. When fewer entries remain
// than the vote needs (changed objects left the class, and the class is not
// held whole), the class is found again from all its members.
//
// The changed objects' pairs go through the filter when it takes them (a
// changed object beyond the earlier limit needs no exact distance), otherwise
// they are computed exactly in row order, which raises the first failing
// pair's error: the unchanged pairs were computed before without one.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "knn/nearest.hpp"
#include "knn/snapshot.hpp"

namespace tolvanek {

struct Changes {
  std::vector<int32_t> rows;       // the changed training objects, ascending
  std::vector<uint8_t> changed;    // [s], s in 1..rows-1
  std::vector<const ObjectValues*> objects;  // of rows[i]
  std::vector<int32_t> class_of;   // of rows[i], -1 for none
  std::vector<std::vector<int32_t>> by_class;  // [g]: the i whose object is now in class g
  // For the filter: whether it takes every changed object; which of them
  // belong to a class (the others need no distance but their errors), those
  // ones' values as doubles column by column (column c of voting[j] at
  // columns[c * stride + j]) and the largest of their leftovers.
  bool usable = false;
  std::vector<int32_t> voting;
  int64_t stride = 0;
  std::vector<double> columns;
  double leftover = 0;
};

// The objects of `now` that differ from those of `base` in their values or
// their class. Nothing when the two cannot be compared (another metric, n,
// number of objects or set of classes), or when so many differ that finding
// the lists anew costs no more.
std::optional<Changes> ChangesBetween(const TrainingSnapshot& base, const TrainingSnapshot& now);

struct TrialScratch {
  ListScratch lists;
  std::vector<int32_t> index[kKernelTests];
  std::vector<double> value[kKernelTests];
  std::vector<double> quick;  // of the changed objects (rows[i]) for one test object
  std::vector<double> exact;
  std::vector<int32_t> need_exact;
  std::vector<const ObjectValues*> ys;
  std::vector<Found> found;
  std::vector<Found> added;
};

// The lists of test objects qs[0..count) in `out` (for `src.training`, the
// newer snapshot) from their lists in `base` and the changes; a class left
// with fewer entries than k and half its room beyond k (and not held whole)
// is found again.
// failed[i] is -1, or the number of pairs of qs[i] before the first changed
// pair that raises, with its error in errors[i] (then qs[i] gets no lists).
void UpdateLists(const ListSource& src, const NearestLists& base, const Changes& changes, const int32_t* qs,
                 int32_t count, int64_t k, NearestLists& out, TrialScratch& s, int32_t* failed,
                 std::exception_ptr* errors, int64_t& computed);

}  // namespace tolvanek
