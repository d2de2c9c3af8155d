// One branch of licz_confuzion filling the matrix, and what the matrix keeps
// from one call to the next.
//
// The rows of a call are not stored as cells: a row holds the fill that
// computed it (knn/matrix.hpp), which keeps the objects they came from (a
// snapshot, knn/snapshot.hpp) and, per test object and class, the nearest
// training objects with their exact distances (knn/nearest.hpp). The vote
// takes the k smallest distances of a class from there; a cell read from the
// matrix is computed again from the snapshot, exactly as the call computed
// it. So a call needs no room for every pair, and the vote no pass over them.
//
// A call computes its test objects in blocks ahead of the loop that shows
// the progress and lets window events run after each test object (the
// blocks across the cores); events that change anything a block was computed
// from (a table, its counts, the separator, the matrix's size) make the rest
// of the call start a new stage from what the tables now hold.
//
// A stage whose training objects differ from those of a complete earlier
// fill of the same test table in only a few objects (a trial, or TST valid
// after an accepted series) brings that fill's lists up to date from the
// changed objects alone (knn/trial.hpp).
//
// With options.reuse off, every pair is computed and stored as a cell, on
// the matrix's rows, as the definition reads: the plain path, the reference
// the other is tested against.
#pragma once

#include <cfenv>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "knn/matrix.hpp"
#include "knn/nearest.hpp"
#include "knn/snapshot.hpp"
#include "knn/training.hpp"
#include "knn/trial.hpp"
#include "tables/table.hpp"

namespace tolvanek {

// The floating-point settings of the calling thread (x87 precision and
// rounding, SSE rounding and flushing).
struct FpSettings {
  std::fenv_t env{};
  bool standard = false;  // those the error bounds assume: extended precision, nearest, no flushing
  static FpSettings Current();
};

// The rows one stage of a call computed.
class Fill {
 public:
  int32_t metric = 0;
  int32_t n = 0;
  char sep = 0;
  FpSettings settings;
  std::shared_ptr<const TrainingSnapshot> training;
  std::shared_ptr<TestObjects> tests;
  NearestLists lists;
  std::vector<uint8_t> listed;  // [q]: test object q's lists are written
  bool complete = false;        // every test object's lists are written

  // The distances of test object q with training objects first..first+count-1,
  // as the call computed them.
  void Distances(int32_t q, int32_t first, int32_t count, double* out) const;
  // Whether test object q's lists were written.
  bool Listed(int32_t q) const { return listed[static_cast<size_t>(q)] != 0; }
};

// What the matrix keeps from one call to the next.
class Kept {
 public:
  TrainingObjects training;
  std::vector<std::shared_ptr<Fill>> fills;  // complete ones, oldest first
  // The last fill dropped that nobody else held: a new stage takes over its
  // storage, since memory in use costs less than new memory.
  std::shared_ptr<Fill> spare;
  // The newest stage's fill, complete or not (the matrix's rows may still
  // hold it): its training snapshot may serve the next stage.
  std::weak_ptr<Fill> last;

  // The test objects of this version of T, shared with a kept fill when one
  // read them.
  std::shared_ptr<TestObjects> TestObjectsFor(const Table& T, int32_t tests, int32_t metric, int32_t n, char sep);
  // A complete fill; of the fills for the same test table, metric and
  // separator only the one it was brought up to date from stays beside it.
  void Add(const std::shared_ptr<Fill>& fill, const Fill* base);
};

class BranchFill {
 public:
  // `k` is the vote's k as the call expects it (the lists hold that many and
  // some more); the vote reads its own.
  BranchFill(DistanceMatrix& m, int32_t metric, int32_t tests, int32_t k);
  BranchFill(const BranchFill&) = delete;
  BranchFill& operator=(const BranchFill&) = delete;

  // Test object q against training objects 1..limit-1 into row q. At the
  // first pair that raises, the pairs before it are stored, nothing after it,
  // and its error goes to the caller.
  void Row(int32_t q, int32_t limit, int32_t n, char sep, const Table& R, const Table& T);
  // Every test object is done.
  void Complete();

 private:
  struct Result {
    int32_t stored = 0;      // pairs stored
    std::exception_ptr error;
    int64_t computed = 0;
  };
  struct Stage {
    std::shared_ptr<Fill> fill;
    std::shared_ptr<const Fill> base;
    std::optional<Changes> changes;
    uint64_t r_id = 0, r_version = 0, t_id = 0, t_version = 0;
    int32_t limit = 0;
    int32_t n = 0;
    char sep = 0;
    bool lists = false;       // lists are kept (not when the call ends at this row, or k is near the classes' sizes)
    int32_t first = 0;        // its first test object
    int32_t listed = 0;       // test objects whose lists were written
    int32_t ahead_begin = 0;  // results of test objects ahead_begin..ahead_end-1
    int32_t ahead_end = 0;
    std::vector<Result> results;
  };

  void PlainRow(int32_t q, int32_t limit, int32_t n, char sep, const Table& R, const Table& T);
  bool Holds(int32_t limit, int32_t n, char sep, const Table& R, const Table& T) const;
  void NewStage(int32_t q, int32_t limit, int32_t n, char sep, const Table& R, const Table& T);
  void ComputeAhead(int32_t q, const Table& T);
  // Room per class for the lists, none when they would take too much.
  std::vector<int32_t> Rooms(const TrainingSnapshot& s) const;

  DistanceMatrix& m_;
  Kept& kept_;
  const int32_t metric_;
  const int32_t tests_;
  const int64_t k_;
  const FpSettings settings_;
  std::optional<Stage> stage_;
  // The plain path.
  std::vector<double> out_;
};

}  // namespace tolvanek
