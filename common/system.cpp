#include <chrono>

#include "common/random.hpp"
#include "common/window.hpp"

namespace tolvanek {

uint32_t SteadyTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<uint32_t>(ms);
}

uint64_t RandomSource::SeedFromClock() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seed = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  Seed(seed);
  return seed;
}

}  // namespace tolvanek
