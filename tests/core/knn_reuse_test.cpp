// Distances kept from call to call, and computed across threads: every test
// runs the same script twice, once on a form that keeps distances and uses
// several threads (even for the smallest tables) and once on a form that
// computes every distance on one thread, and compares what each left behind
// byte for byte: every matrix cell after every call (the cells a call must
// not touch included), the errors, the status texts, the progress positions,
// the window events, the Acc table and TRN1.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

#include "common/error.hpp"
#include "fake_window.hpp"
#include "knn/distance.hpp"
#include "knn/knn.hpp"
#include "knn_test_util.hpp"
#include "search/search.hpp"
#include "test_util.hpp"

using namespace tolvanek;
using tolvanek::test::FakeWindow;
using tolvanek::test::Objects;
using tolvanek::test::RowText;

namespace {

// Every cell of the matrix, as bit patterns.
std::string Dump(const DistanceMatrix& m) {
  std::string s = std::to_string(m.Rows()) + "x" + std::to_string(m.Cols()) + ":";
  char cell[24];
  for (int32_t q = 0; q < m.Rows(); ++q) {
    for (int32_t c = 0; c < m.Cols(); ++c) {
      std::snprintf(cell, sizeof cell, " %016llx",
                    static_cast<unsigned long long>(std::bit_cast<uint64_t>(m.At(q, c))));
      s += cell;
    }
    s += "\n";
  }
  return s;
}

std::string Whole(const Table& t) {
  std::string s = std::to_string(t.ColCount()) + "x" + std::to_string(t.RowCount()) + "\n";
  for (int32_t r = 0; r < t.RowCount(); ++r) s += RowText(t, r, 0, t.ColCount() - 1) + "\n";
  return s;
}

// Objects with `attributes` values of two decimals around three class
// centres, the class last.
Objects Generated(std::mt19937_64& rng, int objects, int attributes) {
  std::normal_distribution<double> noise(0.0, 1.5);
  Objects rows;
  char text[32];
  for (int r = 0; r < objects; ++r) {
    const int c = static_cast<int>(rng() % 3);
    std::vector<std::string> row;
    for (int a = 0; a < attributes; ++a) {
      std::snprintf(text, sizeof text, "%.2f", c * (1.0 + 0.1 * a) + noise(rng));
      row.push_back(text);
    }
    row.push_back("k" + std::to_string(c));
    rows.push_back(row);
  }
  return rows;
}

// One form with its scripted window; `fast` keeps distances and uses three
// threads for everything, the other computes every distance on one thread.
struct World {
  explicit World(bool fast) : fast(fast) {
    f.decimal_separator = '.';
    f.uruchomiony = true;
    EvaluationOptions& o = f.odleglosci.options;
    o.reuse = fast;
    o.threads = fast ? 3 : 1;
    o.parallel_work = 0;
  }
  const bool fast;
  Form f;
  FakeWindow w{f};
  Table& R = f.StringGrid1;
  Table& T = f.StringGrid2;
  Table& V = f.StringGrid3;
  Table& R1 = f.StringGrid5;
  std::vector<std::string> log;
  std::vector<EvaluationCounters> counters;  // of every Call

  // The matrix sized for T and R, every cell a value of its own, so that a
  // cell left untouched is told from one written.
  void Size(const Table& test, const Table& train) {
    f.odleglosci.SetLength(test.RowCount(), train.RowCount());
    for (int32_t q = 0; q < f.odleglosci.Rows(); ++q) {
      for (int32_t s = 0; s < f.odleglosci.Cols(); ++s) f.odleglosci.At(q, s) = -1000.0 * q - s - 0.5;
    }
  }
  // One licz_confuzion; its outcome and the whole matrix go to the log.
  void Call(Table& train, Table& test) {
    try {
      licz_confuzion(f, train, test, "Seria1 TST 1");
      log.push_back("done");
    } catch (const Error& e) {
      log.push_back(std::string("error: ") + e.what());
    }
    counters.push_back(f.odleglosci.counters);
    log.push_back(Dump(f.odleglosci));
  }
  const EvaluationCounters& Last() const { return counters.back(); }
};

// Where two texts part: the line and a little of each from there.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t line = static_cast<size_t>(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(i), '\n'));
  const size_t from = i < 40 ? 0 : i - 40;
  return "line " + std::to_string(line) + ": ..." + a.substr(from, 80) + "\n  vs ..." + b.substr(from, 80);
}

using Script = std::function<void(World&)>;

// Runs the script in both worlds and compares them; returns the fast one.
std::unique_ptr<World> Twins(const Script& script) {
  auto fast = std::make_unique<World>(true);
  World plain(false);
  script(*fast);
  script(plain);
  EXPECT_EQ(fast->log.size(), plain.log.size());
  for (size_t i = 0; i < std::min(fast->log.size(), plain.log.size()); ++i) {
    EXPECT_TRUE(fast->log[i] == plain.log[i])
        << "log entry " << i << ", " << FirstDifference(fast->log[i], plain.log[i]);
  }
  EXPECT_EQ(fast->w.status, plain.w.status);
  EXPECT_EQ(fast->w.progress, plain.w.progress);
  EXPECT_EQ(fast->w.events, plain.w.events);
  EXPECT_EQ(Whole(fast->f.StringGrid4), Whole(plain.f.StringGrid4));
  EXPECT_EQ(Whole(fast->f.StringGrid5), Whole(plain.f.StringGrid5));
  EXPECT_EQ(Whole(fast->f.StringGrid6), Whole(plain.f.StringGrid6));
  return fast;
}

// The tables of most scripts: TRN of 40 objects, TST of 12, TST valid of 12,
// four attributes, the same in both worlds.
void Tables(World& x, int valid_objects = 12) {
  std::mt19937_64 rng(99);
  test::FillObjects(x.R, Generated(rng, 40, 4));
  test::FillObjects(x.T, Generated(rng, 12, 4));
  test::FillObjects(x.V, Generated(rng, valid_objects, 4));
  x.Size(x.T, x.R);
}

int64_t AllPairs(const World& x) { return static_cast<int64_t>(x.T.RowCount() - 1) * (x.R.RowCount() - 1); }

// ---- Between calls ---------------------------------------------------------------

TEST(KeptDistances, UnchangedTablesComputeNothingAgain) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
  });
  EXPECT_EQ(fast->counters[0].pairs_computed, AllPairs(*fast));
  EXPECT_EQ(fast->counters[1].pairs_computed, 0);
  EXPECT_EQ(fast->counters[1].pairs_kept, AllPairs(*fast));
  EXPECT_EQ(fast->counters[2].pairs_computed, 0);
}

TEST(KeptDistances, AnEditedTrainingObjectIsComputedAgainAlone) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.R.SetCell(2, 7, "3.25");
    x.Call(x.R, x.T);
    // The same object changed again, and another one.
    x.R.SetCell(2, 7, x.R.Cell(2, 8));
    x.R.SetCell(4, 30, "-1.5");
    x.Call(x.R, x.T);
    // A new text with the same value (and the decision, never read) keeps it.
    x.R.SetCell(1, 5, x.R.Cell(1, 5) + "0");
    x.R.SetCell(5, 5, "k9");
    x.Call(x.R, x.T);
  });
  const int64_t tests = fast->T.RowCount() - 1;
  EXPECT_EQ(fast->counters[1].pairs_computed, tests);
  EXPECT_EQ(fast->counters[2].pairs_computed, 2 * tests);
  EXPECT_EQ(fast->counters[3].pairs_computed, 0);
}

TEST(KeptDistances, AnEditedTestTableIsComputedAgainWhole) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.T.SetCell(3, 4, "0.5");
    x.Call(x.R, x.T);
    x.T.SetCell(5, 4, "k2");  // the decision: still another version of the table
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
  });
  EXPECT_EQ(fast->counters[1].pairs_computed, AllPairs(*fast));
  EXPECT_EQ(fast->counters[2].pairs_computed, AllPairs(*fast));
  EXPECT_EQ(fast->counters[3].pairs_computed, 0);
}

TEST(KeptDistances, LoadedTables) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    // TRN loaded again from its own text form: new row versions, same values.
    x.f.zapisz_macierz(1);
    x.R = Table();
    x.f.pobierz_macierz(1);
    x.Call(x.R, x.T);
    // Another training table, one object fewer, loaded into the same grid.
    std::mt19937_64 rng(5);
    test::FillObjects(x.R1, Generated(rng, 39, 4));
    x.f.zapisz_macierz(5);
    x.f.pobierz_macierz(1);
    x.Size(x.T, x.R);
    x.Call(x.R, x.T);
    // TST loaded from its own text.
    x.f.zapisz_macierz(2);
    x.f.pobierz_macierz(2);
    x.Call(x.R, x.T);
  });
  EXPECT_EQ(fast->counters[1].pairs_computed, 0);
  EXPECT_EQ(fast->counters[2].pairs_computed, AllPairs(*fast));
}

TEST(KeptDistances, MetricChangedAndChangedBack) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.w.metric = kEuklidesa;
    x.Call(x.R, x.T);
    x.w.metric = kManhattan;
    x.Call(x.R, x.T);
    x.w.metric = kBwkPearsona;
    x.Call(x.R, x.T);
    x.R.SetCell(1, 1, "9");
    x.Call(x.R, x.T);
  });
  EXPECT_EQ(fast->counters[1].pairs_computed, AllPairs(*fast));
  EXPECT_EQ(fast->counters[2].pairs_computed, 0);  // Manhattan's cells were put aside
  EXPECT_EQ(fast->counters[3].pairs_computed, AllPairs(*fast));
  EXPECT_EQ(fast->counters[4].pairs_computed, fast->T.RowCount() - 1);
}

TEST(KeptDistances, TwoTestTablesOfOneSizeInTurn) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.Call(x.R, x.V);
    x.R.SetCell(3, 11, "7.5");
    x.Call(x.R, x.T);
    x.Call(x.R, x.V);
    x.Call(x.R, x.T);
    // An error while TST valid's cells come back: the cells from the failing
    // pair on keep TST's distances.
    x.R.SetCell(3, 6, "5.5");
    x.R.SetCell(3, 20, "x");
    x.Call(x.R, x.V);
    x.R.SetCell(3, 20, "1");
    x.Call(x.R, x.V);
    x.Call(x.R, x.T);
  });
  const int64_t tests = fast->T.RowCount() - 1;
  EXPECT_EQ(fast->counters[1].pairs_computed, AllPairs(*fast));
  EXPECT_EQ(fast->counters[2].pairs_computed, tests);
  EXPECT_EQ(fast->counters[3].pairs_computed, tests);
  EXPECT_EQ(fast->counters[4].pairs_computed, 0);
}

TEST(KeptDistances, MatrixResizedAndResizedBack) {
  auto fast = Twins([](World& x) {
    Tables(x, 9);
    x.Call(x.R, x.T);
    // TST valid has fewer objects: the matrix is sized for it and back, as
    // the run does, keeping the cells that both sizes share.
    x.f.odleglosci.SetLength(x.V.RowCount(), x.R.RowCount());
    x.Call(x.R, x.V);
    x.f.odleglosci.SetLength(x.T.RowCount(), x.R.RowCount());
    x.Call(x.R, x.T);
    x.f.odleglosci.SetLength(x.V.RowCount(), x.R.RowCount());
    x.Call(x.R, x.V);
    // The training table grows: the matrix with it.
    x.R.SetRowCount(x.R.RowCount() + 2);
    x.R.SetCell(1, 41, "1");
    x.R.SetCell(1, 42, "2");
    for (int c = 2; c <= 4; ++c) {
      x.R.SetCell(c, 41, "0.5");
      x.R.SetCell(c, 42, "1.5");
    }
    x.f.odleglosci.SetLength(x.V.RowCount(), x.R.RowCount());
    x.Call(x.R, x.V);
    x.Call(x.R, x.V);
    // The test table loses an attribute column.
    x.V.SetColCount(x.V.ColCount() - 1);
    x.Call(x.R, x.V);
  });
  EXPECT_EQ(fast->counters[2].pairs_computed, 0);
  EXPECT_EQ(fast->counters[3].pairs_computed, 0);
  EXPECT_EQ(fast->counters[5].pairs_computed, 0);
}

TEST(KeptDistances, MatrixWrittenFromOutsideIsComputedAgain) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.f.odleglosci.At(3, 3) = 42.0;
    x.Call(x.R, x.T);
  });
  EXPECT_EQ(fast->counters[1].pairs_computed, AllPairs(*fast));
}

TEST(KeptDistances, TablesThatDoNotFitTheMatrix) {
  Twins([](World& x) {
    Tables(x);
    x.f.odleglosci.SetLength(x.T.RowCount() + 2, x.R.RowCount() + 3);
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
    x.f.odleglosci.SetLength(x.T.RowCount(), x.R.RowCount() - 4);
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
  });
}

// ---- During a call -------------------------------------------------------------------

TEST(KeptDistances, CellsEditedWhileACallRuns) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.w.on_events = [&](int count) {
      if (count == 4) x.R.SetCell(2, 9, "4.75");   // after test object 3 of the second call
      if (count == 8) x.T.SetCell(1, 10, "1.25");  // after test object 7
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.w.on_events = nullptr;
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
  });
  EXPECT_EQ(fast->counters[3].pairs_computed, 0);
}

TEST(KeptDistances, TrainingTableEmptiedForAWhileDuringACall) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.R.SetCell(1, 9, "2.5");
    // Test objects 4 and 5 meet no training object: their rows stay as they
    // were, old distances in column 9 among them.
    x.w.on_events = [&](int count) {
      if (count == 4) x.R.SetRowCount(1);
      if (count == 6) x.R.SetRowCount(41);
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.w.on_events = nullptr;
    x.Call(x.R, x.T);
  });
  EXPECT_EQ(fast->counters[2].pairs_computed, fast->T.RowCount() - 1);
}

TEST(KeptDistances, TableLoadedWhileACallRuns) {
  Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    std::mt19937_64 rng(17);
    test::FillObjects(x.R1, Generated(rng, 40, 4));
    x.w.on_events = [&](int count) {
      if (count == 6) {
        x.f.zapisz_macierz(5);
        x.f.pobierz_macierz(1);
      }
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.w.on_events = nullptr;
    x.Call(x.R, x.T);
  });
}

TEST(KeptDistances, MetricChangedWhileACallRuns) {
  Twins([](World& x) {
    Tables(x);
    x.w.metric = kEuklidesa;
    x.Call(x.R, x.T);
    // To a later metric during the branch: that branch runs after it.
    x.w.on_events = [&](int count) {
      if (count == 3) x.w.metric = kManhattan;
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.w.on_events = nullptr;
    x.Call(x.R, x.T);
    x.w.metric = kEuklidesa;
    x.Call(x.R, x.T);
  });
}

TEST(KeptDistances, StopWhileACallRuns) {
  auto fast = Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.R.SetCell(1, 2, "8.5");
    x.R.SetCell(1, 3, "7.5");
    x.w.on_events = [&](int count) {
      if (count == 6) x.f.uruchomiony = false;  // after test object 5
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.w.on_events = nullptr;
    x.f.uruchomiony = true;
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
  });
  const int64_t tests = fast->T.RowCount() - 1;
  EXPECT_EQ(fast->counters[1].pairs_computed, 2 * 5);
  // The two columns were left part new, part old: computed again; the others
  // were whole all along.
  EXPECT_EQ(fast->counters[2].pairs_computed, 2 * tests);
  EXPECT_EQ(fast->counters[3].pairs_computed, 0);
}

TEST(KeptDistances, StopWhileTheOtherTestTableIsBroughtBack) {
  Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    x.Call(x.R, x.V);
    x.w.on_events = [&](int count) {
      if (count == 4) x.f.uruchomiony = false;
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.w.on_events = nullptr;
    x.f.uruchomiony = true;
    x.Call(x.R, x.V);
    x.Call(x.R, x.T);
    x.Call(x.R, x.V);
  });
}

TEST(KeptDistances, ErrorsInTheMiddleOfACall) {
  Twins([](World& x) {
    Tables(x);
    x.Call(x.R, x.T);
    // A training object that is not a number: the call ends at its first pair.
    x.R.SetCell(3, 20, "x");
    x.Call(x.R, x.T);
    x.Call(x.R, x.V);
    x.Call(x.R, x.T);
    x.R.SetCell(3, 20, "2");
    x.Call(x.R, x.T);
    // A test object that is not a number, set while the call runs.
    x.w.on_events = [&](int count) {
      if (count == 3) x.T.SetCell(2, 6, "?");
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.w.on_events = nullptr;
    x.T.SetCell(2, 6, "1");
    x.Call(x.R, x.T);
    // Camberra: 0 / 0 in the middle of a test object's pairs.
    x.w.metric = kCamberra;
    x.Call(x.R, x.T);
    x.R.SetCell(1, 25, "0");
    x.T.SetCell(1, 7, "0");
    x.Call(x.R, x.T);
    x.Call(x.R, x.V);
    x.Call(x.R, x.T);
  });
}

TEST(KeptDistances, ACallNestedInAnother) {
  Twins([](World& x) {
    Tables(x, 9);
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
    // While the call runs, a command starts another evaluation on the same
    // matrix, sized for its own tables, then sizes it back.
    x.w.on_events = [&](int count) {
      if (count == 5) {
        x.w.on_events = nullptr;
        x.f.odleglosci.SetLength(x.V.RowCount(), x.R.RowCount());
        x.Call(x.R, x.V);
        x.f.odleglosci.SetLength(x.T.RowCount(), x.R.RowCount());
      }
    };
    x.R.SetCell(2, 2, "6");
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
    // A nested call on the same table, then a training object changed: the
    // rest of the call computes it anew, and when it is changed back after
    // the call, its column is not whole for either value.
    const std::string before = x.R.Cell(2, 4);
    x.w.on_events = [&](int count) {
      if (count == 6) {
        x.w.on_events = nullptr;
        x.Call(x.R, x.T);
        x.R.SetCell(2, 4, "9.5");
      }
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.R.SetCell(2, 4, before);
    x.Call(x.R, x.T);
    // The nested call within the last events of the call, for a training
    // object changed just before it and changed back just after it.
    x.R.SetCell(2, 3, "6");
    x.w.on_events = [&](int count) {
      if (count == 13) {
        x.w.on_events = nullptr;
        x.R.SetCell(2, 3, "7");
        x.Call(x.R, x.T);
        x.R.SetCell(2, 3, "6");
      }
    };
    x.w.events = 0;
    x.Call(x.R, x.T);
    x.Call(x.R, x.T);
  });
}

// ---- Threads --------------------------------------------------------------------------

TEST(KeptDistances, AnErrorKeepsItsPlaceAmongThreads) {
  // A long row of pairs split among threads: the pairs before the first
  // failing one are stored, none after it, and its error is the one raised,
  // whichever thread met another error first.
  Twins([](World& x) {
    std::mt19937_64 rng(3);
    test::FillObjects(x.R, Generated(rng, 3000, 3));
    test::FillObjects(x.T, Generated(rng, 3, 3));
    x.R.SetCell(2, 2500, "late");
    x.R.SetCell(2, 1700, "first");
    x.R.SetCell(1, 2999, "last");
    x.Size(x.T, x.R);
    x.Call(x.R, x.T);
    x.R.SetCell(2, 1700, "1");
    x.Call(x.R, x.T);
    x.w.metric = kCamberra;
    x.R.SetCell(2, 2500, "1");
    x.R.SetCell(1, 2999, "1");
    x.T.SetCell(1, 2, x.R.Cell(1, 2000));
    x.T.SetCell(2, 2, "-" + x.R.Cell(2, 2000));
    x.Call(x.R, x.T);
  });
}

#if defined(__x86_64__) || defined(__i386__)
TEST(KeptDistances, OtherThreadsComputeUnderTheCallersPrecision) {
  // With the x87 precision set to a double's 53 bits on the calling thread,
  // 1 + (2^-53 + 2^-65) rounds once, up, to 1 + 2^-52; with the 64 bits of an
  // extended value it rounds twice, to 1 + 2^-53 and then to even, 1. Every
  // thread must round as the calling one does.
  const std::string term = "1.1104940751682779165321335312910377979278564453125E-16";
  auto script = [&](World& x) {
    Objects train(2000, {"0", "0", "a"});
    Objects test(40, {"1", term, "a"});
    test::FillObjects(x.R, train);
    test::FillObjects(x.T, test);
    x.Size(x.T, x.R);
    // The threads are first used under the usual precision: they must not
    // keep it for the next call.
    x.Call(x.R, x.T);
    x.f.odleglosci.At(0, 0) = 0;  // computed anew
    fpu_control_t saved = 0;
    _FPU_GETCW(saved);
    const fpu_control_t double_precision = (saved & ~_FPU_EXTENDED) | _FPU_DOUBLE;
    _FPU_SETCW(double_precision);
    x.Call(x.R, x.T);
    _FPU_SETCW(saved);
  };
  auto fast = Twins(script);
  EXPECT_EQ(fast->f.odleglosci.At(40, 2000), 1.0 + 0x1p-52);
  // And with the usual precision, once rounded twice.
  World usual(false);
  Objects train(1, {"0", "0", "a"});
  test::FillObjects(usual.R, train);
  test::FillObjects(usual.T, Objects{{"1", term, "a"}});
  usual.Size(usual.T, usual.R);
  usual.Call(usual.R, usual.T);
  EXPECT_EQ(usual.f.odleglosci.At(1, 1), 1.0);
}
#endif

TEST(KeptDistances, TheVoteAmongThreads) {
  // Ties, wins and a class sum beyond the double range at test object 9:
  // the same Acc text, or the same error after the same progress positions.
  Twins([](World& x) {
    std::mt19937_64 rng(8);
    test::FillObjects(x.R, Generated(rng, 60, 2));
    test::FillObjects(x.T, Generated(rng, 14, 2));
    x.f.odleglosci.SetLength(x.T.RowCount(), x.R.RowCount());
    for (int32_t q = 1; q < x.T.RowCount(); ++q) {
      for (int32_t s = 1; s < x.R.RowCount(); ++s) x.f.odleglosci.At(q, s) = static_cast<double>((q * 7 + s * 3) % 11);
    }
    auto vote = [&](const std::string& k) {
      x.w.edits[1] = k;
      try {
        licz_global(x.f, x.R, x.T, 1, 1);
        x.log.push_back(x.f.StringGrid4.Cell(1, 1));
      } catch (const Error& e) {
        x.log.push_back(std::string("error: ") + e.what());
      }
    };
    vote("1");
    vote("3");
    for (int32_t s = 1; s < x.R.RowCount(); ++s) x.f.odleglosci.At(9, s) = 1.6e308;
    vote("2");
    vote("1");
  });
}

// ---- The nearest lists and the filter ----------------------------------------------
//
// The same scripts on tables the filter takes in its several ways, the votes
// logged after each call: the Acc text (or the error) must be the plain
// path's.

// Objects of the given kind of values, `classes` classes.
Objects OfKind(std::mt19937_64& rng, const std::string& kind, int objects, int attributes, int classes) {
  Objects rows;
  char text[64];
  for (int r = 0; r < objects; ++r) {
    const int c = static_cast<int>(rng() % static_cast<uint64_t>(classes));
    std::vector<std::string> row;
    for (int a = 0; a < attributes; ++a) {
      const double v = c * 3.0 + std::normal_distribution<double>(0.0, 2.5)(rng);
      if (kind == "integers") {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::lround(v)));
      } else if (kind == "quarters") {
        std::snprintf(text, sizeof text, "%.2f", std::round(v * 4) / 4);
      } else if (kind == "positive") {
        std::snprintf(text, sizeof text, "%.3f", 1.0 + std::fabs(v));
      } else {
        std::snprintf(text, sizeof text, "%.3f", v);
      }
      row.push_back(text);
    }
    row.push_back("k" + std::to_string(c));
    rows.push_back(row);
  }
  return rows;
}

// licz_confuzion, then licz_global with the k of Edit1; both logged.
void CallAndVote(World& x, Table& train, Table& test, int col = 1) {
  x.Call(train, test);
  try {
    licz_global(x.f, train, test, col, 1);
    x.log.push_back("vote " + x.f.StringGrid4.Cell(col, 1));
  } catch (const Error& e) {
    x.log.push_back(std::string("vote error: ") + e.what());
  }
}

struct FilterCase {
  const char* kind;
  int32_t metric;
  int train;    // training objects (classes larger than the lists' room or not)
  int classes;
  int32_t margin = 8;  // distances kept beyond k (0: as tolvanek-batch evaluate keeps them)
};

class FilterTwins : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTwins, CallsEditsAndVotesAsThePlainPath) {
  const FilterCase c = GetParam();
  auto fast = Twins([&](World& x) {
    std::mt19937_64 rng(31);
    x.w.metric = c.metric;
    x.f.odleglosci.options.list_margin = c.margin;
    x.w.edits[1] = "3";
    test::FillObjects(x.R, OfKind(rng, c.kind, c.train, 5, c.classes));
    test::FillObjects(x.T, OfKind(rng, c.kind, 20, 5, c.classes));
    test::FillObjects(x.V, OfKind(rng, c.kind, 20, 5, c.classes));
    x.Size(x.T, x.R);
    CallAndVote(x, x.R, x.T);
    CallAndVote(x, x.R, x.V, 2);
    // A few training objects change, one of them its class: brought up to
    // date from them, for TST and for TST valid.
    for (int r : {3, 17, 40}) x.R.SetCell(2, r, x.R.Cell(4, r + 1));
    x.R.SetCell(6, 9, x.R.Cell(6, 10));
    CallAndVote(x, x.R, x.T);
    CallAndVote(x, x.R, x.V, 2);
    // Changed back; then most objects of one class leave it (lists run short
    // and are found again).
    for (int r : {3, 17, 40}) x.R.SetCell(2, r, "0.5");
    for (int r = 1; r < x.R.RowCount(); r += 2) {
      if (x.R.Cell(6, r) == "k0") x.R.SetCell(6, r, "k1");
    }
    CallAndVote(x, x.R, x.T);
    // k larger than the lists hold; then k = 1; then a k no class reaches.
    x.w.edits[1] = "40";
    CallAndVote(x, x.R, x.T);
    x.w.edits[1] = "1";
    CallAndVote(x, x.R, x.T);
    x.w.edits[1] = "2000";
    CallAndVote(x, x.R, x.T);
    x.w.edits[1] = "3";
    // k changed, and a decision edited, after the last test object: the vote
    // reads what the tables and Edit1 hold then.
    x.w.on_events = [&](int count) {
      if (count == 21) {
        x.w.edits[1] = "7";
        x.R.SetCell(6, 2, x.R.Cell(6, 2) == "k0" ? "k1" : "k0");
      }
    };
    x.w.events = 0;
    CallAndVote(x, x.R, x.T);
    x.w.on_events = nullptr;
  });
  int64_t computed = 0;
  for (const auto& n : fast->counters) computed += n.pairs_computed;
  EXPECT_LT(computed, static_cast<int64_t>(fast->counters.size()) * 20 * c.train);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FilterTwins,
    ::testing::Values(FilterCase{"integers", kManhattan, 300, 2}, FilterCase{"integers", kEuklidesa, 300, 3},
                      FilterCase{"integers", kCzebyszewa, 300, 2}, FilterCase{"quarters", kEuklidesa, 120, 3},
                      FilterCase{"decimals", kManhattan, 300, 3}, FilterCase{"decimals", kCzebyszewa, 60, 3},
                      FilterCase{"positive", kCamberra, 300, 2}, FilterCase{"integers", kCamberra, 120, 2},
                      FilterCase{"decimals", kBwkPearsona, 120, 2}, FilterCase{"decimals", kManhattan, 300, 3, 0},
                      FilterCase{"integers", kEuklidesa, 300, 3, 0}, FilterCase{"quarters", kCzebyszewa, 120, 2, 0}));

// TST valid after TST on the same training table: the training objects read
// for one test table serve the other while the vote's classes are the same,
// and are classed anew when the other table brings other classes.
TEST(KeptDistances, TheTrainingObjectsOfOneTestTableServeTheOther) {
  Twins([](World& x) {
    std::mt19937_64 rng(5);
    x.w.edits[1] = "3";
    test::FillObjects(x.R, OfKind(rng, "decimals", 300, 5, 3));
    test::FillObjects(x.T, OfKind(rng, "decimals", 20, 5, 3));
    test::FillObjects(x.V, OfKind(rng, "decimals", 20, 5, 3));
    x.Size(x.T, x.R);
    CallAndVote(x, x.R, x.T);
    CallAndVote(x, x.R, x.V, 2);
    // TST valid without the class k2 (its training objects are then in no
    // class of its vote), and with a class only it has; then TST again.
    const int32_t d = x.V.ColCount() - 1;
    for (int32_t r = 1; r < x.V.RowCount(); ++r) {
      if (x.V.Cell(d, r) == "k2") x.V.SetCell(d, r, "k0");
    }
    x.V.SetCell(d, 4, "k7");
    CallAndVote(x, x.R, x.V, 2);
    CallAndVote(x, x.R, x.T);
    CallAndVote(x, x.R, x.V, 2);
    // A class of TST in other letters (the vote folds the case of test
    // classes).
    x.T.SetCell(d, 2, "K1");
    CallAndVote(x, x.R, x.T);
    CallAndVote(x, x.R, x.V, 2);
    // A training object and TST valid change together: the last snapshot is
    // of the old training table and serves no more; then a training object's
    // class changes.
    x.R.SetCell(1, 7, "0.125");
    x.V.SetCell(1, 3, "0.5");
    CallAndVote(x, x.R, x.V, 2);
    CallAndVote(x, x.R, x.T);
    x.R.SetCell(d, 7, x.R.Cell(d, 7) == "k0" ? "k2" : "k0");
    x.T.SetCell(2, 5, "1.5");
    CallAndVote(x, x.R, x.T);
    CallAndVote(x, x.R, x.V, 2);
  });
}

TEST(KeptDistances, NoListsWhenTheyWouldTakeTooMuch) {
  // k near the classes' sizes: the lists would hold nearly every distance.
  // None are kept; the vote computes the rows it reads.
  auto fast = Twins([](World& x) {
    std::mt19937_64 rng(40);
    x.f.odleglosci.options.lists_limit = 20 * 12 * 30;  // (room for 30 entries per test object)
    x.w.edits[1] = "40";
    test::FillObjects(x.R, OfKind(rng, "decimals", 120, 4, 2));
    test::FillObjects(x.T, OfKind(rng, "decimals", 20, 4, 2));
    x.Size(x.T, x.R);
    CallAndVote(x, x.R, x.T);
    x.w.edits[1] = "3";
    CallAndVote(x, x.R, x.T);  // and the lists are back
    CallAndVote(x, x.R, x.T);
  });
  EXPECT_EQ(fast->counters[2].pairs_computed, 0);
}

TEST(KeptDistances, DistancesAtOrBeyondTheSentinel) {
  // Values so large that some distances, and class sums, lie at or beyond the
  // vote's sentinel (1.7e308) without overflowing: the vote never takes them
  // in, so a class with fewer than k distances below it does not count for
  // that object.
  auto fast = Twins([](World& x) {
    x.w.edits[1] = "2";
    test::FillObjects(x.R, {{"0", "a"}, {"1.72e308", "a"}, {"1", "a"}, {"1.71e308", "b"}, {"2", "b"},
                            {"3", "b"}, {"1.75e308", "a"}});
    test::FillObjects(x.T, {{"0.5", "a"}, {"1e307", "b"}, {"4", "a"}, {"2.5", "b"}, {"1.69e308", "a"}});
    for (int32_t metric : {kManhattan, kCzebyszewa}) {
      x.w.metric = metric;
      x.Size(x.T, x.R);
      CallAndVote(x, x.R, x.T);
      x.R.SetCell(1, 3, "1.73e308");  // class a keeps one distance below the sentinel for object 1
      CallAndVote(x, x.R, x.T);
      x.R.SetCell(1, 3, "1");
    }
  });
  for (const auto& e : fast->log) EXPECT_EQ(e.find("error"), std::string::npos) << e;
}

TEST(KeptDistances, CamberraZeroDenominatorAmongTheFilteredPairs) {
  // The filter takes the pairs, but one of them would divide by zero: its
  // test object is computed pair by pair and raises at that pair.
  Twins([](World& x) {
    std::mt19937_64 rng(12);
    x.w.metric = kCamberra;
    test::FillObjects(x.R, OfKind(rng, "positive", 200, 3, 2));
    test::FillObjects(x.T, OfKind(rng, "positive", 10, 3, 2));
    x.Size(x.T, x.R);
    CallAndVote(x, x.R, x.T);
    x.T.SetCell(2, 6, "-" + x.R.Cell(2, 150));  // test object 6 against training object 150
    CallAndVote(x, x.R, x.T);
    x.T.SetCell(2, 6, "1");
    x.R.SetCell(3, 77, "-" + x.T.Cell(3, 2));  // a training object changed: test object 2
    CallAndVote(x, x.R, x.T);
  });
}

// ---- Whole runs ----------------------------------------------------------------------

// The search from one seed on tables large enough for several series.
struct RunCase {
  int32_t metric;
  int valid_objects;  // equal to the 30 test objects, or not
};

class SameRun : public ::testing::TestWithParam<RunCase> {};

// Every licz_confuzion leaves its matrix in the log.
class Recording : public Evaluation {
 public:
  explicit Recording(World& x) : x_(x) {}
  void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption) override {
    KnnEvaluation().licz_confuzion(f, R, T, caption);
    x_.counters.push_back(f.odleglosci.counters);
    x_.log.push_back(caption + "\n" + Dump(f.odleglosci));
  }
  void licz_global(Form& f, Table& R, Table& T, int col, int row) override {
    KnnEvaluation().licz_global(f, R, T, col, row);
  }

 private:
  World& x_;
};

void RunTables(World& x, int valid_objects) {
  std::mt19937_64 rng(2024);
  test::FillObjects(x.R, Generated(rng, 150, 6));
  test::FillObjects(x.T, Generated(rng, 30, 6));
  test::FillObjects(x.V, Generated(rng, valid_objects, 6));
  x.w.edits[1] = "3";
  x.w.edits[2] = "6";
  x.w.edits[3] = "6";
  x.w.edits[4] = "6";
  x.w.edits[5] = "-1";  // no early stop: until a series uses up its trials
  x.f.random.fixed_seed = 11;
  x.f.uruchomiony = false;
}

void Start(World& x) {
  Recording eval(x);
  try {
    const RunEnd end = Button2Click(x.f, eval);
    x.log.push_back("end " + std::to_string(static_cast<int>(end)));
  } catch (const Error& e) {
    x.log.push_back(std::string("error: ") + e.what());
  }
}

TEST_P(SameRun, WithAndWithoutKeptDistances) {
  const RunCase c = GetParam();
  auto fast = Twins([&](World& x) {
    RunTables(x, c.valid_objects);
    x.w.metric = c.metric;
    Start(x);
    // And once more from the same state: TRN again for series 0.
    Start(x);
  });
  int64_t computed = 0;
  int64_t kept = 0;
  for (const auto& n : fast->counters) {
    computed += n.pairs_computed;
    kept += n.pairs_kept;
  }
  EXPECT_GT(fast->counters.size(), 12u);  // several series, several trials each
  EXPECT_GT(kept, 2 * computed);
  // Every evaluation after the first two kept most distances, TST valid's
  // and series 0's of the second run included.
  for (size_t i = 2; i < fast->counters.size(); ++i) {
    EXPECT_GT(fast->counters[i].pairs_kept, fast->counters[i].pairs_computed) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, SameRun,
                         ::testing::Values(RunCase{kManhattan, 30}, RunCase{kManhattan, 25},
                                           RunCase{kBwkPearsona, 30}, RunCase{kEuklidesa, 25}));

TEST(SameRunStopped, StopAndStartAgainDuringATrial) {
  Twins([](World& x) {
    RunTables(x, 25);
    // Stop during the third evaluation's test objects, then Start again from
    // within the same events (a new run nested in the stopped one); later a
    // cell of TRN1 is edited during a trial.
    x.w.on_events = [&](int count) {
      if (count == 70) {
        Button5Click(x.f);
        Start(x);
      }
      if (count == 400) x.R1.SetCell(3, 12, "0.5");
    };
    Start(x);
  });
}

}  // namespace
