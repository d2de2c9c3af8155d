#include "knn/knn.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/case_fold.hpp"
#include "common/error.hpp"
#include "common/numbers.hpp"
#include "knn/distance.hpp"
#include "knn/parallel.hpp"
#include "knn/reuse.hpp"

namespace tolvanek {
namespace {

// An empty slot of minima, and a class sum that does not count.
constexpr double kSentinel = 1.7e308;

// One branch of licz_confuzion: metric b over every test object.
//
// Window events run after each test object and may change the tables or
// resize the matrix. The test-object bound is read once, when the branch
// starts; the training row count is read anew for each test object and n
// (from the test table's column count) for each pair. A cell outside a
// table's current counts reads as the empty text, which is not a number. A
// pair that would fall outside the matrix's current size ends the call with
// "Range check error", the pairs before it stored.
//
// The pairs of one test object are computed together (BranchFill): those
// whose distances the matrix still holds from an earlier call are kept, the
// others are computed, across the cores when there are enough of them; all
// are stored here, on the window's thread, before the events run.
//
// Returns false when it ended early because the running flag was cleared.
bool RunBranch(Form& f, Window& w, Table& R, Table& T, int32_t b) {
  w.SetProgressPosition(0);
  w.ProcessMessages();
  const int32_t tests = T.RowCount();
  BranchFill fill(f.odleglosci, R, T, b, f.decimal_separator, tests);
  for (int32_t q = 1; q < tests; ++q) {
    const int32_t rows = R.RowCount();
    if (rows > 1) {
      DistanceMatrix& m = f.odleglosci;
      if (q >= m.Rows()) Raise(msg::kRangeCheck);
      const int32_t limit = std::min(rows, m.Cols());
      const int32_t n = T.ColCount() - 2;
      if (limit > 1) fill.Row(q, limit, n, f.decimal_separator, R, T);
      if (limit < rows) Raise(msg::kRangeCheck);
    }
    w.SetProgressPosition(q);
    w.ProcessMessages();
    if (!f.uruchomiony) return false;
  }
  fill.Complete();
  return true;
}

// The text of a cell inside the table's counts; the empty text outside them.
const std::string& CellInside(const Table& t, int32_t c, int32_t r) {
  static const std::string kEmpty;
  if (c < 0 || r < 0 || c >= t.ColCount() || r >= t.RowCount()) return kEmpty;
  return t.Cell(c, r);
}

// minima_dodaj for an array known to be ascending: nothing to do unless x is
// below the last slot, then x goes in after the values not greater than it.
inline void InsertAscending(double* minima, size_t k, double x) {
  if (!(x < minima[k - 1])) return;
  size_t i = k - 1;
  while (i > 0 && minima[i - 1] > x) {
    minima[i] = minima[i - 1];
    --i;
  }
  minima[i] = x;
}

// The class sum: the slots from the smallest on, a double running sum; the
// sentinel as soon as a slot holds it (or more).
double SumOfSlots(const double* minima, size_t k) {
  double sum = 0.0;
  for (size_t i = 0; i < k; ++i) {
    const double v = minima[i];
    if (v >= kSentinel) return kSentinel;
    sum = static_cast<double>(static_cast<long double>(sum) + v);
    if (!std::isfinite(sum)) Raise(msg::kOverflow);
  }
  return sum;
}

}  // namespace

void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption) {
  Window& w = *f.window;
  w.SetStatusText(caption);
  try {
    for (int32_t b = kEuklidesa; b <= kBwkPearsona; ++b) {
      // The choice is read before each branch: a change to a later metric
      // made while a branch runs makes that metric's branch run after it.
      if (w.MetricIndex() != b) continue;
      if (!RunBranch(f, w, R, T, b)) return;  // stopped: no later branch either
    }
  } catch (const std::bad_alloc&) {
    throw Error(std::string(msg::kOutOfMemory));
  }
}

void minima_dodaj(std::vector<double>& minima, double x) {
  // The first slot holding a value greater than x takes x, and the value it
  // held is inserted the same way from the first slot on. The slots before
  // hold values not greater than x, which is below the displaced value, so
  // that scan goes on from the next slot: one pass carries each displaced
  // value along, and the last one falls off.
  double carry = x;
  for (double& slot : minima) {
    if (slot > carry) std::swap(slot, carry);
  }
}

void licz_global(Form& f, Table& R, Table& T, int col, int row) {
  Window& w = *f.window;
  const int32_t k = TextToInt(w.EditText(1));

  // The vote works on the tables as they are now: their counts and decision
  // texts are read here, before the question, whose window lets no command
  // of the main window run.
  const int32_t decision = R.ColCount() - 1;
  const int32_t tests = T.RowCount();
  const int32_t rows = R.RowCount();

  // The class list: the test table's decision texts, one class for texts
  // that differ only in letter case, kept in the spelling met first. Its
  // order decides nothing, so it stays in the order the classes were met.
  // A text is a class like any other whatever it holds ("=", spaces, none).
  struct Class {
    std::string name;
    std::vector<int32_t> members;  // training rows whose decision is exactly `name`
  };
  std::vector<Class> classes;
  std::vector<int32_t> actual(static_cast<size_t>(std::max(tests, 1)), -1);
  {
    std::unordered_map<std::string, int32_t> by_folded;
    for (int32_t t = 1; t < tests; ++t) {
      const std::string& text = CellInside(T, decision, t);
      auto [it, added] = by_folded.try_emplace(FoldCase(text), static_cast<int32_t>(classes.size()));
      if (added) classes.push_back(Class{text, {}});
      actual[static_cast<size_t>(t)] = it->second;
    }
  }
  {
    std::unordered_map<std::string_view, int32_t> by_name;
    for (size_t i = 0; i < classes.size(); ++i) by_name.emplace(classes[i].name, static_cast<int32_t>(i));
    for (int32_t r = 1; r < rows; ++r) {
      auto it = by_name.find(CellInside(R, decision, r));
      if (it != by_name.end()) classes[static_cast<size_t>(it->second)].members.push_back(r);
    }
  }

  // Too large a k: asked once, for the first class with fewer than k
  // training objects; No ends the call with nothing written.
  for (const Class& c : classes) {
    if (static_cast<int64_t>(c.members.size()) < k) {
      if (!w.AskYesNo(std::string(msg::kKTooLarge))) return;
      break;
    }
  }
  if (k < 0) Raise(msg::kRangeCheck);  // minima of a negative length

  // Only a class with at least k training objects can have k distances
  // below the sentinel; the others never qualify and are not summed. So
  // minima never needs more slots than the training table has objects.
  std::vector<int32_t> qualifying;
  int32_t last_member = 0;
  for (size_t i = 0; i < classes.size(); ++i) {
    if (static_cast<int64_t>(classes[i].members.size()) >= k) qualifying.push_back(static_cast<int32_t>(i));
    if (!classes[i].members.empty()) last_member = std::max(last_member, classes[i].members.back());
  }
  const DistanceMatrix& m = f.odleglosci;
  if (k > 0 && !qualifying.empty() && tests > 1 && (tests > m.Rows() || last_member >= m.Cols())) {
    Raise(msg::kRangeCheck);  // the matrix was not sized for these tables
  }
  const size_t slots = qualifying.empty() || k <= 0 ? 0 : static_cast<size_t>(k);

  // The vote of test object t: the class it goes to, or kNowhere. The first
  // class that qualifies always sets the best sum, the winner and the tie
  // flag afresh (its sum is below the sentinel the best sum starts at), and
  // an object for which no class qualifies has no winner of its own and is
  // counted nowhere: so an object's vote depends on its own distances alone,
  // and the winner and the tie flag need not outlive it.
  constexpr int32_t kNowhere = -1;
  constexpr int32_t kAgain = -2;  // voted on another thread and failed: vote again here
  auto vote = [&](int32_t t, std::vector<double>& minima) -> int32_t {
    double best = kSentinel;
    bool qualified = false;
    bool tie = false;
    int32_t winner = kNowhere;
    for (int32_t i : qualifying) {
      double sum = 0.0;  // k = 0: no slots
      if (slots > 0) {
        std::fill(minima.begin(), minima.end(), kSentinel);
        const double* distances = m.Row(t);
        for (int32_t r : classes[static_cast<size_t>(i)].members) {
          InsertAscending(minima.data(), slots, distances[r]);
        }
        sum = SumOfSlots(minima.data(), slots);
      }
      if (sum < kSentinel) {
        qualified = true;
        if (sum == best) {
          tie = true;
        } else if (sum < best) {
          best = sum;
          winner = i;
          tie = false;
        }
      }
    }
    return qualified && !tie ? winner : kNowhere;
  };

  // With many distances the objects are voted on across the cores first;
  // they are counted, and the progress shown, in row order below, where an
  // object whose vote failed is voted on again to raise its error in place.
  std::vector<int32_t> outcome;
  int64_t work = 0;
  if (k > 0) {
    for (int32_t i : qualifying) work += static_cast<int64_t>(classes[static_cast<size_t>(i)].members.size());
  }
  work *= std::max(tests - 1, 0);
  const int32_t threads = ThreadCount(m.options.threads);
  if (threads > 1 && work >= m.options.parallel_work && tests > 2) {
    outcome.assign(static_cast<size_t>(tests), kAgain);
    const int32_t per_piece = std::max((tests - 1 + threads * 4 - 1) / (threads * 4), 1);
    const int32_t pieces = (tests - 1 + per_piece - 1) / per_piece;
    ParallelFor(threads, pieces, [&](int32_t piece) {
      try {
        std::vector<double> minima(slots, kSentinel);
        const int32_t first = 1 + piece * per_piece;
        const int32_t last = std::min(first + per_piece, tests);
        for (int32_t t = first; t < last; ++t) {
          try {
            outcome[static_cast<size_t>(t)] = vote(t, minima);
          } catch (...) {
            outcome[static_cast<size_t>(t)] = kAgain;
          }
        }
      } catch (...) {
        // No room for minima: these objects are voted on below.
      }
    });
  }

  std::vector<double> minima(slots, kSentinel);
  // pomylki[predicted][actual], held sparsely: only counted pairs take room.
  std::map<std::pair<int32_t, int32_t>, int64_t> pomylki;
  for (int32_t t = 1; t < tests; ++t) {
    int32_t to = outcome.empty() ? kAgain : outcome[static_cast<size_t>(t)];
    if (to == kAgain) to = vote(t, minima);
    if (to != kNowhere) ++pomylki[{to, actual[static_cast<size_t>(t)]}];
    w.SetProgressPosition(t);
  }

  int64_t classified = 0;
  int64_t correct = 0;
  for (const auto& [cell, count] : pomylki) {
    classified += count;
    if (cell.first == cell.second) correct += count;
  }
  if (classified == 0) Raise(msg::kInvalidOperation);  // 0 / 0
  const long double accuracy = static_cast<long double>(correct) / static_cast<long double>(classified);
  f.StringGrid4.SetCell(col, row, FormatFixed(accuracy, 12, f.decimal_separator));
}

}  // namespace tolvanek
