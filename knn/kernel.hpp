// The filter's SIMD kernel: quick distances in double between a few test
// objects and a run of one class's training objects, and the pairs whose
// quick distance lies at or below a limit per test object.
//
// Built with Google Highway for every instruction set it knows (SSSE3 up to
// AVX-512, and a portable scalar one), the best one this machine runs chosen
// when the program runs. The quick values follow knn/bounds.hpp: the sum of
// |x - y| ("Manhattan"), of (x - y)^2 without the root ("Euklidesa"), of
// |(x - y) / (x + y)| ("Camberra"; no pair may have x + y = 0, see
// TrainingSnapshot::ZeroDenominator), the largest |x - y| ("Czebyszewa"), the
// columns added in order, with or without fused multiply-add.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvanek {

// Test objects per kernel call, and the multiple of training objects the
// kernel reads at a time: the training columns must hold that many values
// (the ones past `count` may be anything).
inline constexpr int32_t kKernelTests = 8;
inline constexpr int32_t kKernelPad = 16;

struct QuickBlock {
  int32_t metric = 0;
  int32_t n = 0;                // attribute columns
  const double* x = nullptr;    // the test objects: `tests` rows of n values
  int32_t tests = 0;            // 1..kKernelTests
  const double* y = nullptr;    // column c of the training objects at y + c * y_stride
  int64_t y_stride = 0;
  int32_t count = 0;            // training objects
  const double* limit = nullptr;  // per test object: pairs with a quick value at most this are selected
  // Out, per test object: the selected training objects (0..count-1) and
  // their quick values, in order; room for `count` each.
  int32_t* index[kKernelTests] = {};
  double* value[kKernelTests] = {};
  int32_t selected[kKernelTests] = {};
};

void QuickSelect(QuickBlock& block);

// The instruction sets the kernel can use on this machine, best first, by
// name ("AVX3", "AVX2", ..., "EMU128" the portable one).
std::vector<std::string> KernelTargets();
// Makes later calls use only the named instruction set; "" for the best one
// again. For tests and benchmarks.
void UseKernelTarget(const std::string& name);
// The instruction set the next call uses.
std::string KernelTarget();

}  // namespace tolvanek
