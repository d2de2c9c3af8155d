// The threads of the k-nn evaluation: oneTBB's. The window's thread works
// along with them and never waits for a thread that has not started: on a
// machine whose cores are busy with other work, a test object is then
// computed by the window's thread alone rather than held up.
//
// Only pure computations run on them: distances, votes over a matrix no one
// writes meanwhile, and the reading of objects from distinct rows of a table
// no one writes meanwhile (reading a row writes nothing but, for a text that
// is not a number, that row's own copy of the text, and no two rows of a
// table share their storage). The window, every change of a table and the
// matrix's stores stay on the window's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "knn/distance.hpp"
#include "knn/matrix.hpp"

namespace tolvanek {

// The threads that `threads` asks for: one per core available to the
// program, or fewer when it is positive and asks for fewer.
int32_t ThreadCount(int32_t threads);

// The arena of `threads` threads, the calling one included, made at its
// first use.
tbb::task_arena& Arena(int32_t threads);

// body(i) for every i in [0, count), spread over `threads` threads when
// there are more than one, in no particular order; on the calling thread
// otherwise. body must not raise.
//
// Every thread computes under the calling thread's floating-point control
// settings (the x87 precision and rounding, the SSE modes) as the loop
// begins: the arithmetic is the same on every thread. They are captured
// before entering the arena, which would otherwise impose the settings it
// captured when it was first used, on the calling thread too.
template <class Body>
void ParallelFor(int32_t threads, int32_t count, const Body& body) {
  if (threads > 1 && count > 1) {
    tbb::task_group_context context(tbb::task_group_context::bound,
                                    tbb::task_group_context::default_traits |
                                        tbb::task_group_context::fp_settings);
    Arena(threads).execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<int32_t>(0, count, 1),
          [&](const tbb::blocked_range<int32_t>& range) {
            for (int32_t i = range.begin(); i < range.end(); ++i) body(i);
          },
          tbb::simple_partitioner(), context);
    });
    return;
  }
  for (int32_t i = 0; i < count; ++i) body(i);
}

// body(begin, end) over consecutive pieces of [0, count), each of at least
// `grain` items, spread over `threads` threads when that makes more than one
// piece; in one call on the calling thread otherwise. body may raise: once
// every piece has ended, the error of the first piece in order that raised
// is raised here (what the other pieces did stays done).
template <class Body>
void ParallelPieces(int32_t threads, int32_t count, int32_t grain, const Body& body) {
  if (count <= 0) return;
  const int32_t wanted = threads > 1 ? std::min(threads * 4, count / std::max(grain, 1)) : 1;
  if (wanted <= 1) {
    body(0, count);
    return;
  }
  const int32_t piece = (count + wanted - 1) / wanted;
  const int32_t pieces = (count + piece - 1) / piece;
  std::vector<std::exception_ptr> errors(static_cast<size_t>(pieces));
  ParallelFor(threads, pieces, [&](int32_t i) {
    try {
      body(i * piece, std::min(count, (i + 1) * piece));
    } catch (...) {
      errors[static_cast<size_t>(i)] = std::current_exception();
    }
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// How many rows of `width` values each make a piece worth a thread of its
// own when they are read (converted from their texts): a value read costs
// about as much as eight of a pair's (EvaluationOptions::parallel_work).
inline int32_t ReadingGrain(const EvaluationOptions& options, int32_t width) {
  const int64_t rows = options.parallel_work / (8 * static_cast<int64_t>(std::max(width, 1)));
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 1, INT32_MAX));
}

// body(begin, end) as ParallelPieces spreads it over the threads of
// `options` (on the calling thread alone when options is null), in pieces
// of rows of `width` values to read.
template <class Body>
void ReadingPieces(const EvaluationOptions* options, int32_t count, int32_t width, const Body& body) {
  const int32_t threads = options != nullptr ? ThreadCount(options->threads) : 1;
  ParallelPieces(threads, count, options != nullptr ? ReadingGrain(*options, width) : 1, body);
}

// RowDistancesUntilError over pairs 0..count-1, spread over the threads of
// `options` when there is enough work. Returns the number of pairs before the
// first pair in order that raises (count when none does), with that pair's
// error in `error`; out[] holds every pair before it (and maybe some after
// it, which the caller must not use).
int32_t ComputePairs(const EvaluationOptions& options, int32_t metric, const ObjectValues& x,
                     const ObjectValues* const* ys, int32_t count, int32_t n, double* out, std::exception_ptr& error);

}  // namespace tolvanek
