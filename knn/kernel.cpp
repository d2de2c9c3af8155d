// Compiled once per instruction set: Highway includes this file again for
// each target, inside its own namespace.
#undef HWY_TARGET_INCLUDE
// Names this file for foreach_target.h, which includes it again once per instruction set; it must
// be set before that include.
#define HWY_TARGET_INCLUDE "knn/kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "knn/distance.hpp"
#include "knn/kernel.hpp"

HWY_BEFORE_NAMESPACE();
namespace tolvanek {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

// Each term folds one column of one test object and one vector of training objects into the
// running value; after all n columns, each lane holds that pair's quick value.
struct ManhattanTerm {
  HWY_INLINE V operator()(V acc, V x, V y) const { return hn::Add(acc, hn::Abs(hn::Sub(x, y))); }
};
struct EuklidesaTerm {
  HWY_INLINE V operator()(V acc, V x, V y) const {
    const V d = hn::Sub(x, y);
    // Whether MulAdd is fused depends on the target, so a quick value's last bit may differ
    // between instruction sets.
    return hn::MulAdd(d, d, acc);
  }
};
struct CzebyszewaTerm {
  HWY_INLINE V operator()(V acc, V x, V y) const { return hn::Max(acc, hn::Abs(hn::Sub(x, y))); }
};
struct CamberraTerm {
  HWY_INLINE V operator()(V acc, V x, V y) const {
    return hn::Add(acc, hn::Abs(hn::Div(hn::Sub(x, y), hn::Add(x, y))));
  }
};

// The selected pairs of one vector of quick values: lanes j.. of test t.
HWY_INLINE void Collect(QuickBlock& b, int t, int32_t j, V acc, M keep) {
  const D d;
  // No lane selected: nothing is written and the count stays.
  if (hn::AllFalse(d, keep)) return;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t& n = b.selected[t];
  // All lanes selected: one store and consecutive indices. With 4 lanes, j = 8 and 3 already
  // selected, the values go to slots 3..6, the indices are 8..11, and the count becomes 7.
  if (hn::AllTrue(d, keep)) {
    hn::StoreU(acc, d, b.value[t] + n);
    for (int32_t i = 0; i < lanes; ++i) b.index[t][n + i] = j + i;
    n += lanes;
    return;
  }
  HWY_ALIGN double values[HWY_LANES(double)];
  uint8_t bits[(HWY_LANES(double) + 7) / 8 + 8] = {};
  hn::Store(acc, d, values);
  hn::StoreMaskBits(d, keep, bits);
  // StoreMaskBits put lane i at bit i % 8 of byte i / 8. Kept lanes are appended in lane order, so
  // each test's indices stay ascending across the whole pass.
  for (int32_t i = 0; i < lanes; ++i) {
    if ((bits[i / 8] >> (i % 8)) & 1) {
      b.index[t][n] = j + i;
      b.value[t][n] = values[i];
      ++n;
    }
  }
}

// TB test objects against the block's training objects, two vectors of
// them at a time.
template <int TB, class Term>
HWY_NOINLINE void Tests(QuickBlock& b, int t0, Term term) {
  const D d;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const int32_t n = b.n;
  const double* x = b.x + static_cast<size_t>(t0) * static_cast<size_t>(n);
  V limit[TB];
#pragma GCC unroll 8
  for (int t = 0; t < TB; ++t) limit[t] = hn::Set(d, b.limit[t0 + t]);
  for (int32_t j = 0; j < b.count; j += 2 * lanes) {
    V a0[TB], a1[TB];
#pragma GCC unroll 8
    for (int t = 0; t < TB; ++t) {
      a0[t] = hn::Zero(d);
      a1[t] = hn::Zero(d);
    }
    const double* y = b.y + j;
    // Column outside, tests inside: each training column is loaded once and used by all TB tests,
    // whose sums stay in registers.
    for (int32_t c = 0; c < n; ++c) {
      const V y0 = hn::LoadU(d, y);
      const V y1 = hn::LoadU(d, y + lanes);
      y += b.y_stride;
#pragma GCC unroll 8
      for (int t = 0; t < TB; ++t) {
        const V xv = hn::Set(d, x[t * n + c]);
        a0[t] = term(a0[t], xv, y0);
        a1[t] = term(a1[t], xv, y1);
      }
    }
    // Lanes past `count` hold whatever the padding gave: never taken.
    const int32_t left = b.count - j;
    // With 4 lanes and count 10: at j = 0, left = 10 gives all 4 lanes in both vectors; at j = 8,
    // left = 2 gives 2 valid lanes and none in the second vector.
    const M valid0 = hn::FirstN(d, static_cast<size_t>(left < lanes ? left : lanes));
    const M valid1 = hn::FirstN(d, static_cast<size_t>(left < 2 * lanes ? (left > lanes ? left - lanes : 0) : lanes));
#pragma GCC unroll 8
    for (int t = 0; t < TB; ++t) {
      // Le keeps a pair whose quick value equals the limit; a NaN sum compares false and is never
      // selected.
      Collect(b, t0 + t, j, a0[t], hn::And(hn::Le(a0[t], limit[t]), valid0));
      Collect(b, t0 + t, j + lanes, a1[t], hn::And(hn::Le(a1[t], limit[t]), valid1));
    }
  }
}

// Test objects a pass takes together: as many as keep their sums in
// registers (32 vector registers from AVX-512 on, 16 below).
#if HWY_TARGET <= HWY_AVX3
constexpr int kTogether = 8;
#else
constexpr int kTogether = 4;
#endif

template <class Term>
void Run(QuickBlock& b, Term term) {
  int t0 = 0;
  for (; b.tests - t0 >= kTogether; t0 += kTogether) Tests<kTogether>(b, t0, term);
  // The remaining 1..kTogether-1 tests. With kTogether 4 and 7 tests, one pass of 4 runs, then
  // Tests<3>; when none are left, the default case does nothing.
  switch (b.tests - t0) {
    case 1: Tests<1>(b, t0, term); break;
    case 2: Tests<2>(b, t0, term); break;
    case 3: Tests<3>(b, t0, term); break;
    case 4: Tests<4>(b, t0, term); break;
    case 5: Tests<5>(b, t0, term); break;
    case 6: Tests<6>(b, t0, term); break;
    case 7: Tests<7>(b, t0, term); break;
    default: break;
  }
}

void QuickSelectHere(QuickBlock& b) {
  // Counts start at zero for every slot, so each call's results replace the last call's.
  for (int t = 0; t < kKernelTests; ++t) b.selected[t] = 0;
  switch (b.metric) {
    case kEuklidesa: Run(b, EuklidesaTerm{}); break;
    case kCamberra: Run(b, CamberraTerm{}); break;
    case kCzebyszewa: Run(b, CzebyszewaTerm{}); break;
    // Any metric number other than the three above takes the Manhattan term.
    default: Run(b, ManhattanTerm{}); break;
  }
}

// The target this copy was compiled for; dispatched, it tells which copy the dispatcher picks.
int64_t TargetHere() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace tolvanek
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tolvanek {

HWY_EXPORT(QuickSelectHere);
HWY_EXPORT(TargetHere);

static_assert(kKernelPad >= 2 * 8, "the kernel reads two vectors of training objects at a time");

void QuickSelect(QuickBlock& block) { HWY_DYNAMIC_DISPATCH(QuickSelectHere)(block); }

std::vector<std::string> KernelTargets() {
  std::vector<std::string> names;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) names.emplace_back(hwy::TargetName(target));
  return names;
}

void UseKernelTarget(const std::string& name) {
  // 0 lifts any earlier restriction; a name matching no available target leaves the best one in
  // use.
  hwy::SetSupportedTargetsForTest(0);
  if (name.empty()) return;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (name == hwy::TargetName(target)) {
      hwy::SetSupportedTargetsForTest(target);
      return;
    }
  }
}

std::string KernelTarget() { return hwy::TargetName(HWY_DYNAMIC_DISPATCH(TargetHere)()); }

}  // namespace tolvanek
#endif  // HWY_ONCE
