// The nearest training objects of each class, per test object: what the vote
// needs (the k smallest distances of a class) and what a later trial needs to
// vote again without computing every pair (knn/trial.hpp).
//
// For test object q and class g a list holds exact distances of members of
// g, the smallest first (ties by row), and a limit: every member not listed
// lies at the limit or beyond it, every listed one at the limit or before it.
// So when k entries are listed, the first k are the k smallest distances of
// the class. A class held whole has the limit +inf. A list holds at most the
// class's room; members tied at the limit beyond the room are left out.
// Distances at or above the vote's sentinel are never listed: the vote never
// takes them in.
//
// The lists are found in one of two ways:
//   - through the filter: every pair's quick distance from the SIMD kernel
//     (knn/kernel.hpp), and exact distances only for the pairs the error
//     bounds (knn/bounds.hpp) cannot rule out; for pairs of objects the
//     filter takes (knn/snapshot.hpp);
//   - from every pair's exact distance, in order, which also raises the
//     first failing pair's error: for anything else.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "knn/distance.hpp"
#include "knn/kernel.hpp"
#include "knn/snapshot.hpp"

namespace tolvanek {

// An empty slot of minima, and a class sum that does not count.
inline constexpr double kSentinel = 1.7e308;
inline constexpr double kWhole = std::numeric_limits<double>::infinity();

// The vote's class sum of k ascending distances: a double running sum from
// the smallest on; the sentinel as soon as a slot holds it (or more);
// "Floating point overflow" when the sum leaves the double range.
double SumOfSlots(const double* minima, size_t k);

struct Found {
  double distance;
  int32_t row;
};

class NearestLists {
 public:
  // Room for test objects 0..tests-1, `room[g]` entries for class g; every
  // list empty. The storage of `recycle`, when given and large enough, is
  // taken over (memory already in use costs less than new memory). May raise
  // std::bad_alloc.
  void Reset(int32_t tests, const std::vector<int32_t>& room, NearestLists* recycle = nullptr);

  int32_t Classes() const { return static_cast<int32_t>(room_.size()); }
  int32_t Room(int32_t g) const { return room_[static_cast<size_t>(g)]; }
  int32_t Count(int32_t q, int32_t g) const { return count_[Slot(q, g)]; }
  double Limit(int32_t q, int32_t g) const { return limit_[Slot(q, g)]; }
  const double* Distances(int32_t q, int32_t g) const { return distance_.get() + Start(q, g); }
  const int32_t* Rows(int32_t q, int32_t g) const { return row_.get() + Start(q, g); }

  // List (q, g): `found` sorted, at most the room.
  void Write(int32_t q, int32_t g, const Found* found, int32_t count, double limit);


 private:
  size_t Slot(int32_t q, int32_t g) const { return static_cast<size_t>(q) * room_.size() + static_cast<size_t>(g); }
  size_t Start(int32_t q, int32_t g) const { return static_cast<size_t>(q) * stride_ + offset_[static_cast<size_t>(g)]; }

  std::vector<int32_t> room_;
  std::vector<size_t> offset_;
  size_t stride_ = 0;
  size_t size_ = 0;      // entries of distance_ and row_ in use
  size_t capacity_ = 0;  // ... and allocated
  // Only the first Count(q, g) entries of a list are ever read: the room
  // need not be cleared first.
  std::unique_ptr<double[]> distance_;
  std::unique_ptr<int32_t[]> row_;
  std::vector<int32_t> count_;
  std::vector<double> limit_;
};

// The k smallest distances of list (q, g), ascending, into minima, the
// sentinel in slots beyond the class's distances; false when the list cannot
// tell (fewer than k listed, and the class not held whole).
bool SmallestOf(const NearestLists& lists, int32_t q, int32_t g, size_t k, double* minima);

// What a stage's lists are computed from.
struct ListSource {
  int32_t metric = 0;
  int32_t n = 0;
  const TrainingSnapshot* training = nullptr;
  const TestObjects* tests = nullptr;
  // The floating-point settings are the ones the error bounds assume.
  bool quick = false;

  // Whether test object q's pairs go through the filter: never without an
  // attribute column (n < 1), where every pair is computed exactly.
  bool Filtered(int32_t q) const {
    return quick && n >= 1 && training->usable && FilterTakes(metric, tests->Quick(q));
  }
};

// Per thread: buffers reused from one test object to the next.
struct ListScratch {
  struct Candidate {
    double quick;
    int32_t index;  // the member of the class, from 0
  };
  // One test object's scan of a class (knn/nearest.cpp, Meet).
  struct Pending {
    std::vector<Candidate> top;
    std::vector<Candidate> candidates;
    bool refused = false;  // an exact distance failed: computed pair by pair instead
  };
  std::vector<double> x;
  std::vector<double> keep;  // per test object: the quick value beyond which members are ruled out
  std::vector<int32_t> index[kKernelTests];
  std::vector<double> value[kKernelTests];
  std::vector<Pending> pending;
  std::vector<const ObjectValues*> ys;
  std::vector<double> exact;
  std::vector<Found> found;
};

// The error bounds of test object q against the snapshot's objects.
ErrorBounds BoundsOf(const ListSource& src, int32_t q);

// The lists of test objects qs[0..count) for every class, through the
// filter; each must be taken by the filter together with the snapshot (both
// usable). A test object with a pair whose "Camberra" denominator is zero
// gets no lists: it goes to `refused`, to be computed pair by pair. Adds the
// pairs computed to `computed`.
void FilterLists(const ListSource& src, const int32_t* qs, int32_t count, NearestLists& out, ListScratch& s,
                 std::vector<int32_t>& refused, int64_t& computed);

// The list of test object q and class g alone, through the filter.
void FilterList(const ListSource& src, int32_t q, int32_t g, NearestLists& out, ListScratch& s, int64_t& computed);

// Every pair of test object q with training objects 1..limit-1 exactly, in
// order. Returns the number of pairs before the first pair that raises
// (limit - 1 when none does), with that pair's error in `error`. When every
// pair was computed and `out` is given, writes q's lists from them.
int32_t ExactLists(const ListSource& src, int32_t q, int32_t limit, NearestLists* out, ListScratch& s,
                   std::exception_ptr& error);

// The list of test object q and class g alone, from its members' exact
// distances (which raise nothing: they were computed before).
void ExactList(const ListSource& src, int32_t q, int32_t g, NearestLists& out, ListScratch& s, int64_t& computed);

// `found` sorted by distance then row, cut to `room`; the limit becomes the
// last kept distance when anything was cut.
void SortAndCut(std::vector<Found>& found, int32_t room, double& limit);

}  // namespace tolvanek
