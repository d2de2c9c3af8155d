// The program's one random source. Only the genetic operators draw from it.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace tolvanek {

class RandomSource {
 public:
  RandomSource() : engine_(0x746f6c76u) {}
  void Seed(uint64_t seed) {
    engine_.seed(seed);
    draws = 0;
  }
  // Seeds from the clock and returns the seed used, so a run can be repeated.
  uint64_t SeedFromClock();
  // The seeding of every press of Start: from fixed_seed when it is set (the
  // batch program's --seed), otherwise from the clock. Returns the seed used.
  uint64_t SeedForStart() {
    if (fixed_seed) {
      Seed(*fixed_seed);
      return *fixed_seed;
    }
    return SeedFromClock();
  }
  // When set, Start seeds from this number instead of the clock, so that the
  // same seed and the same inputs repeat a run exactly.
  std::optional<uint64_t> fixed_seed;
  // A draw below m: 0..m-1 with equal probability; 0 when m <= 0.
  int32_t Below(int32_t m) {
    ++draws;
    if (m <= 0) return 0;
    std::uniform_int_distribution<int32_t> d(0, m - 1);
    return d(engine_);
  }
  // Number of draws made since the last seeding (for tests).
  uint64_t draws = 0;

  // The generator's whole state as text, and the state taken back from such
  // a text (false, nothing changed, when it is not one): a run saved between
  // two draws goes on with the very draws it would have made.
  std::string State() const {
    std::ostringstream out;
    out << engine_;
    return out.str();
  }
  bool Restore(const std::string& state) {
    std::istringstream in(state);
    std::mt19937_64 engine;
    in >> engine;
    if (in.fail()) return false;
    engine_ = engine;
    return true;
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace tolvanek
