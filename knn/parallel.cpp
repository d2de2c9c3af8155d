#include "knn/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <tbb/info.h>

namespace tolvanek {

int32_t ThreadCount(int32_t threads) {
  const int32_t cores = std::max(tbb::info::default_concurrency(), 1);
  return threads > 0 ? std::min(threads, cores) : cores;
}

tbb::task_arena& Arena(int32_t threads) {
  static std::mutex lock;
  // Never destroyed: an arena must not outlive the library's own state, which
  // is torn down in no order with ours when the program ends.
  static auto* arenas = new std::map<int32_t, std::unique_ptr<tbb::task_arena>>();
  std::lock_guard<std::mutex> hold(lock);
  auto& arena = (*arenas)[threads];
  if (!arena) arena = std::make_unique<tbb::task_arena>(threads);
  return *arena;
}

int32_t ComputePairs(const EvaluationOptions& options, int32_t metric, const ObjectValues& x,
                     const ObjectValues* const* ys, int32_t count, int32_t n, double* out, std::exception_ptr& error) {
  const int32_t threads = ThreadCount(options.threads);
  const int64_t work = static_cast<int64_t>(count) * std::max(x.width, 1);
  if (threads <= 1 || count < 2 || work < options.parallel_work) {
    return RowDistancesUntilError(metric, x, ys, count, n, out, error);
  }
  // A few pieces per thread, so that a thread slowed by other work on its
  // core holds up no more than a piece; whole blocks of eight pairs each.
  int32_t piece = (count + threads * 4 - 1) / (threads * 4);
  piece = std::max((piece + 7) / 8 * 8, 8);
  const int32_t pieces = (count + piece - 1) / piece;
  std::vector<int32_t> done(static_cast<size_t>(pieces), -1);
  std::vector<std::exception_ptr> errors(static_cast<size_t>(pieces));
  // The first failing pair found so far: pieces wholly after it are not needed.
  std::atomic<int32_t> first_failure{count};
  ParallelFor(threads, pieces, [&](int32_t i) {
    const int32_t begin = i * piece;
    if (begin > first_failure.load(std::memory_order_relaxed)) return;
    const int32_t length = std::min(piece, count - begin);
    const int32_t stored = RowDistancesUntilError(metric, x, ys + begin, length, n, out + begin,
                                                  errors[static_cast<size_t>(i)]);
    done[static_cast<size_t>(i)] = stored;
    if (stored < length) {
      int32_t seen = first_failure.load(std::memory_order_relaxed);
      while (begin + stored < seen && !first_failure.compare_exchange_weak(seen, begin + stored)) {
      }
    }
  });
  // In order: the first piece that stopped short holds the first failing pair.
  for (int32_t i = 0; i < pieces; ++i) {
    const int32_t begin = i * piece;
    const int32_t length = std::min(piece, count - begin);
    const int32_t stored = done[static_cast<size_t>(i)];
    if (stored < length) {
      error = errors[static_cast<size_t>(i)];
      return begin + stored;
    }
  }
  return count;
}

}  // namespace tolvanek
