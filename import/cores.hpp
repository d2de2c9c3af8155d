// Work spread over the cores there are, for the import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "knn/parallel.hpp"

namespace tolvanek::import {

// f(i) for every i in [0, count) on the program's threads, in no particular
// order. When some raise, the error of the smallest i is raised here, after
// all have ended, so the error reported does not depend on the threads.
template <class F>
void OnCores(size_t count, const F& f) {
  std::vector<std::exception_ptr> failures(count);
  ParallelFor(ThreadCount(0), static_cast<int32_t>(count), [&](int32_t i) {
    try {
      f(static_cast<size_t>(i));
    } catch (...) {
      failures[static_cast<size_t>(i)] = std::current_exception();
    }
  });
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace tolvanek::import
