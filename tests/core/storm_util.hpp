// Shared by the storm tests: random table texts of every shape a user may
// load or paste, random cell and parameter texts, the check that an error is
// in the program's own words, and the number of sequences to run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tolvanek::test {

// The number of storm sequences: TOLVANEK_STORM_SEQUENCES when set (for long
// runs), otherwise the given default.
inline int StormSequences(int fallback) {
  const char* v = std::getenv("TOLVANEK_STORM_SEQUENCES");
  if (v == nullptr || *v == '\0') return fallback;
  const long n = std::strtol(v, nullptr, 10);
  return n > 0 ? static_cast<int>(n) : fallback;
}

// The seed of the storm: TOLVANEK_STORM_SEED when set, otherwise fixed.
inline uint32_t StormSeed() {
  const char* v = std::getenv("TOLVANEK_STORM_SEED");
  if (v == nullptr || *v == '\0') return 20240611u;
  return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
}

// True when `text` is one of the program's error texts (as raised, before
// the report appends its full stop).
inline bool IsProgramErrorText(std::string_view text) {
  for (std::string_view exact : {msg::kInvalidOperation, msg::kDivisionByZero, msg::kOverflow,
                                 msg::kRangeCheck, msg::kOutOfMemory, msg::kNoMetric}) {
    if (text == exact) return true;
  }
  auto quoted = [&](std::string_view tail) {
    return text.size() > tail.size() && text.front() == '\'' &&
           text.substr(text.size() - tail.size()) == tail;
  };
  if (quoted("' is not a valid floating point value") || quoted("' is not a valid integer value")) return true;
  for (std::string_view head : {std::string_view("Cannot open file \""), std::string_view("Cannot create file \"")}) {
    if (text.substr(0, head.size()) == head && text.find("\". ", head.size()) != std::string_view::npos) return true;
  }
  return false;
}

class StormRandom {
 public:
  explicit StormRandom(uint32_t seed) : rng_(seed) {}

  int Below(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[static_cast<size_t>(Below(static_cast<int>(N)))];
  }

  // A value a cell may hold: mostly a number, sometimes text that is not one.
  std::string Value() {
    static const char* const kOdd[] = {"x", "1,5", "'a b'", "1e4000", "-", ".", "1e", "nan", "\xb1", "1\t2"};
    if (Chance(8)) return Pick(kOdd);
    return Number();
  }
  // A number's text.
  std::string Number() {
    std::string v = std::to_string(Below(21) - 5);
    if (Chance(40)) v += "." + std::to_string(Below(100));
    if (Chance(3)) v += "e" + std::to_string(Below(40) - 20);
    return v;
  }
  // A decision text.
  std::string Decision() {
    static const char* const kClasses[] = {"A", "B", "C", "a", "1"};
    return Pick(kClasses);
  }

  // A data table in its text form: any number of rows and columns, the empty
  // text, lines shorter or longer than the first, CR LF or LF breaks.
  std::string TableText() {
    if (Chance(6)) return "";
    const int rows = Chance(10) ? Below(3) : 1 + Below(14);
    const int attributes = Chance(10) ? Below(2) : 1 + Below(5);
    const bool odd = Chance(25);  // texts that are no numbers here and there
    std::string text;
    for (int r = 0; r < rows; ++r) {
      int n = attributes;
      if (Chance(8)) n += Below(5) - 2;
      for (int c = 0; c < n; ++c) text += (odd ? Value() : Number()) + " ";
      text += Decision();
      text += Chance(90) ? "\r\n" : "\n";
    }
    if (Chance(5)) text += "\r\n";
    return text;
  }

  // An accuracy table in its text form.
  std::string AccText() {
    if (Chance(10)) return "";
    const int rows = Below(6);
    std::string text;
    for (int r = 0; r < rows; ++r) {
      const int n = Chance(80) ? 2 : Below(5);
      for (int c = 0; c < n; ++c) {
        if (c > 0) text += ' ';
        text += Chance(90) ? "0." + std::to_string(100 + Below(900)) : Value();
      }
      text += "\r\n";
    }
    return text;
  }

  // A text typed into a parameter's edit box (1: k, 2 and 3: crossovers and
  // mutations, 4: trials, 5: stop).
  std::string Parameter(int box) {
    static const char* const kK[] = {"1", "2", "3", "5", "0", "-1", "abc", "100", "", "$2"};
    static const char* const kOps[] = {"0", "1", "5", "40", "-3", "x", "2"};
    static const char* const kTrials[] = {"0", "1", "2", "3", "-1", "y", "4"};
    static const char* const kStop[] = {"0", "1", "2", "-1", "z", "3"};
    switch (box) {
      case 1: return Pick(kK);
      case 2:
      case 3: return Pick(kOps);
      case 4: return Pick(kTrials);
      default: return Pick(kStop);
    }
  }

 private:
  std::mt19937 rng_;
};

// A small data set on which a run ends soon by itself.
inline const char* kStormTrn =
    "1 2 3 A\r\n2 1 3 A\r\n3 3 1 A\r\n1 1 1 A\r\n2 2 2 A\r\n3 1 2 A\r\n"
    "7 8 9 B\r\n8 7 9 B\r\n9 9 7 B\r\n7 7 7 B\r\n8 8 8 B\r\n3 8 2 B\r\n";
inline const char* kStormTst = "1 2 2 A\r\n2 3 1 A\r\n8 8 9 B\r\n9 7 8 B\r\n4 4 4 A\r\n6 6 6 B\r\n3 7 3 B\r\n";
inline const char* kStormValid = "2 2 1 A\r\n7 9 8 B\r\n5 5 5 A\r\n1 3 2 B\r\n";

}  // namespace tolvanek::test
