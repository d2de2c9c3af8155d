#include "knn/knn.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/numbers.hpp"
#include "knn/classes.hpp"
#include "knn/distance.hpp"
#include "knn/fill.hpp"
#include "knn/nearest.hpp"
#include "knn/parallel.hpp"

namespace tolvanek {
namespace {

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
// The pairs are computed by BranchFill (knn/fill.hpp), test objects ahead in
// blocks across the cores; each is stored here, on the window's thread,
// before the events run.
//
// Returns false when it ended early because the running flag was cleared.
bool RunBranch(Form& f, Window& w, Table& R, Table& T, int32_t b) {
  w.SetProgressPosition(0);
  w.ProcessMessages();
  const int32_t tests = T.RowCount();
  // The k the vote will likely read: how many nearest distances to keep.
  const int32_t k = TryTextToInt(w.EditText(1)).value_or(1);
  BranchFill fill(f.odleglosci, b, tests, k);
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

}  // namespace

// Where the vote takes a test object's k smallest distances of a class from:
// the lists of the fill that computed its row, when they serve this vote (the
// row is whole, and the fill's classes are the vote's classes with the same
// members), or else the row's cells.
class VoteRows {
 public:
  VoteRows(const DistanceMatrix& m, const Table& R, int32_t decision, int32_t rows,
           const std::vector<std::string>& names, int32_t tests)
      : m_(m), rows_(rows) {
    for (int32_t t = 1; t < tests && t < m.Rows(); ++t) {
      const Fill* fill = m.rows_[static_cast<size_t>(t)].fill.get();
      if (fill == nullptr || serves_.count(fill) != 0) continue;
      serves_[fill] = Serves(*fill, R, decision, rows, names);
    }
  }

  // The k smallest distances of class i for test row t, ascending, the
  // sentinel in slots no distance fills, when the lists tell them.
  bool FromLists(int32_t t, int32_t i, size_t k, double* minima) const {
    const DistanceMatrix::MatrixRow& row = m_.rows_[static_cast<size_t>(t)];
    if (!row.fill || row.limit != rows_ || !serves_.at(row.fill.get()) || !row.fill->Listed(t)) return false;
    return SmallestOf(row.fill->lists, t, i, k, minima);
  }

 private:
  static bool Serves(const Fill& fill, const Table& R, int32_t decision, int32_t rows,
                     const std::vector<std::string>& names) {
    const TrainingSnapshot& s = *fill.training;
    if (s.rows != rows || s.class_names != names || fill.lists.Classes() != static_cast<int32_t>(names.size())) {
      return false;
    }
    if (s.table_id == R.Id() && s.table_version == R.Version() && s.decision == decision) return true;
    return MembersOf(R, decision, rows, names) == s.class_of;
  }

  const DistanceMatrix& m_;
  const int32_t rows_;
  std::unordered_map<const Fill*, bool> serves_;
};

void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption) {
  Window& w = *f.window;
  w.SetStatusText(caption);
  try {
    bool ran = false;
    for (int32_t b = kEuklidesa; b <= kBwkPearsona; ++b) {
      // The choice is read before each branch: a change to a later metric
      // made while a branch runs makes that metric's branch run after it.
      if (w.MetricIndex() != b) continue;
      ran = true;
      if (!RunBranch(f, w, R, T, b)) return;  // stopped: no later branch either
    }
    // No metric chosen: no distance was computed for the vote that follows.
    if (!ran) f.odleglosci.SetUnfilled(true);
  } catch (const std::bad_alloc&) {
    throw Error(std::string(msg::kOutOfMemory));
  } catch (const std::length_error&) {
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

void licz_global(Form& f, Table& R, Table& T, int col, int row, VoteTally* tally) {
  const std::optional<VoteCounts> counts = CountVotes(f, R, T, tally);
  if (counts) f.StringGrid4.SetCell(col, row, AccuracyText(*counts, f.decimal_separator));
}

std::string AccuracyText(const VoteCounts& counts, char decimal_separator) {
  if (counts.classified == 0) Raise(msg::kInvalidOperation);  // 0 / 0
  const long double accuracy =
      static_cast<long double>(counts.correct) / static_cast<long double>(counts.classified);
  return FormatFixed(accuracy, 12, decimal_separator);
}

std::optional<VoteCounts> CountVotes(Form& f, Table& R, Table& T, VoteTally* tally) {
  Window& w = *f.window;
  const int32_t k = TextToInt(w.EditText(1));
  const bool leave_one_out = tally != nullptr && tally->leave_one_out;
  if (leave_one_out && R.RowCount() != T.RowCount()) Raise(msg::kRangeCheck);

  // The vote works on the tables as they are now: their counts and decision
  // texts are read here, before the question, whose window lets no command
  // of the main window run. A text is a class like any other whatever it
  // holds ("=", spaces, none).
  const int32_t decision = R.ColCount() - 1;
  const int32_t tests = T.RowCount();
  const int32_t rows = R.RowCount();
  const TestClasses classes = ClassesOf(T, decision, tests);
  const std::vector<int32_t> class_of = MembersOf(R, decision, rows, classes.names);
  std::vector<std::vector<int32_t>> members(classes.names.size());
  for (int32_t r = 1; r < rows; ++r) {
    const int32_t c = class_of[static_cast<size_t>(r - 1)];
    if (c >= 0) members[static_cast<size_t>(c)].push_back(r);
  }

  // Only a class with at least k training objects can have k distances
  // below the sentinel; the others never qualify and are not summed. So
  // minima never needs more slots than the training table has objects.
  std::vector<int32_t> qualifying;
  int32_t last_member = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (static_cast<int64_t>(members[i].size()) >= k) qualifying.push_back(static_cast<int32_t>(i));
    if (!members[i].empty()) last_member = std::max(last_member, members[i].back());
  }
  const bool reads_cells = k > 0 && !qualifying.empty() && tests > 1;
  DistanceMatrix& m = f.odleglosci;
  // With no metric chosen the evaluation computed nothing: a vote over the
  // cells of another evaluation would show an accuracy of nothing measured.
  if (reads_cells && m.Unfilled()) Raise(msg::kNoMetric);

  // Too large a k: asked once, for the first class with fewer than k
  // training objects; No ends the call with nothing written.
  for (const auto& c : members) {
    if (static_cast<int64_t>(c.size()) < k) {
      if (!w.AskYesNo(std::string(msg::kKTooLarge))) return std::nullopt;
      break;
    }
  }
  if (k < 0) Raise(msg::kRangeCheck);  // minima of a negative length

  if (reads_cells && (tests > m.Rows() || last_member >= m.Cols())) {
    Raise(msg::kRangeCheck);  // the matrix was not sized for these tables
  }
  const size_t slots = qualifying.empty() || k <= 0 ? 0 : static_cast<size_t>(k);
  const VoteRows lists(m, R, decision, rows, classes.names, reads_cells ? tests : 0);

  // The vote of test object t: the class it goes to, or kNowhere. The first
  // class that qualifies always sets the best sum, the winner and the tie
  // flag afresh (its sum is below the sentinel the best sum starts at), and
  // an object for which no class qualifies has no winner of its own and is
  // counted nowhere: so an object's vote depends on its own distances alone,
  // and the winner and the tie flag need not outlive it.
  constexpr int32_t kNowhere = -1;
  constexpr int32_t kAgain = -2;  // voted on another thread and failed: vote again here
  struct Scratch {
    std::vector<double> minima;
    std::vector<double> cells;  // the row's cells, when the lists do not tell
  };
  auto vote = [&](int32_t t, Scratch& s) -> int32_t {
    double best = kSentinel;
    bool qualified = false;
    bool tie = false;
    int32_t winner = kNowhere;
    bool cells_read = false;
    for (int32_t i : qualifying) {
      double sum = 0.0;  // k = 0: no slots
      if (slots > 0) {
        // Left out of its own vote, an object's row is read from its cells:
        // the lists may hold the object itself.
        if (leave_one_out || !lists.FromLists(t, i, slots, s.minima.data())) {
          if (!cells_read) {
            s.cells.resize(static_cast<size_t>(last_member) + 1);
            m.ReadRow(t, last_member + 1, s.cells.data());
            cells_read = true;
          }
          std::fill(s.minima.begin(), s.minima.end(), kSentinel);
          for (int32_t r : members[static_cast<size_t>(i)]) {
            if (leave_one_out && r == t) continue;
            InsertAscending(s.minima.data(), slots, s.cells[static_cast<size_t>(r)]);
          }
        }
        sum = SumOfSlots(s.minima.data(), slots);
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
    for (int32_t i : qualifying) work += static_cast<int64_t>(members[static_cast<size_t>(i)].size());
  }
  work *= std::max(tests - 1, 0);
  const int32_t threads = ThreadCount(m.options.threads);
  if (threads > 1 && work >= m.options.parallel_work && tests > 2) {
    outcome.assign(static_cast<size_t>(tests), kAgain);
    const int32_t per_piece = std::max((tests - 1 + threads * 4 - 1) / (threads * 4), 1);
    const int32_t pieces = (tests - 1 + per_piece - 1) / per_piece;
    ParallelFor(threads, pieces, [&](int32_t piece) {
      try {
        Scratch s;
        s.minima.assign(slots, kSentinel);
        const int32_t first = 1 + piece * per_piece;
        const int32_t last = std::min(first + per_piece, tests);
        for (int32_t t = first; t < last; ++t) {
          try {
            outcome[static_cast<size_t>(t)] = vote(t, s);
          } catch (...) {
            outcome[static_cast<size_t>(t)] = kAgain;
          }
        }
      } catch (...) {
        // No room for minima: these objects are voted on below.
      }
    });
  }

  Scratch s;
  s.minima.assign(slots, kSentinel);
  // pomylki[predicted][actual], held sparsely: only counted pairs take room.
  std::map<std::pair<int32_t, int32_t>, int64_t> pomylki;
  if (tally != nullptr && tally->keep_verdicts) tally->verdicts.assign(static_cast<size_t>(std::max(tests, 1)), -1);
  for (int32_t t = 1; t < tests; ++t) {
    int32_t to = outcome.empty() ? kAgain : outcome[static_cast<size_t>(t)];
    if (to == kAgain) to = vote(t, s);
    const int32_t actual = classes.actual[static_cast<size_t>(t)];
    if (to != kNowhere) ++pomylki[{to, actual}];
    if (tally != nullptr && tally->keep_verdicts) {
      tally->verdicts[static_cast<size_t>(t)] = to == kNowhere ? -1 : (to == actual ? 1 : 0);
    }
    w.SetProgressPosition(t);
  }

  VoteCounts counts;
  for (const auto& [cell, count] : pomylki) {
    counts.classified += count;
    if (cell.first == cell.second) counts.correct += count;
  }
  if (tally != nullptr) {
    tally->classified = counts.classified;
    tally->correct = counts.correct;
    tally->unclassified = std::max(tests - 1, 0) - counts.classified;
  }
  return counts;
}

}  // namespace tolvanek
