// The evaluation at the edges of what its filter takes: tables without an
// attribute column (a file whose first line is blank gives a column count of
// 1, one whose first line holds one token a column count of 2), and rows of
// tens of thousands of values that are not doubles. Each is compared with
// the plain path (every distance exact, the reference): through the core as
// the window's Start runs it, through tolvanek-batch evaluate and search, and
// in the check mode.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "batch_process.hpp"
#include "common/error.hpp"
#include "fake_window.hpp"
#include "knn/check.hpp"
#include "knn/distance.hpp"
#include "knn/knn.hpp"
#include "knn/snapshot.hpp"
#include "knn_test_util.hpp"
#include "program/form.hpp"
#include "search/search.hpp"
#include "test_util.hpp"

using namespace tolvanek;
using tolvanek::test::FakeWindow;
using tolvanek::test::TempDir;
using tolvanek::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

// ---- Tables without an attribute column ---------------------------------------------

struct Shape {
  const char* name;
  const char* trn;
  const char* tst;
  const char* valid;
};

const Shape kShapes[] = {
    {"every file one empty line", "\r\n", "\r\n", "\r\n"},
    {"a blank first line, then data, in every file", "\r\n1.5 2 a\r\n3 4.25 b\r\n1 2 a\r\n5 1 b\r\n2 2 a\r\n",
     "\r\n1 2 a\r\n3 4 b\r\n", "\r\n2 2 a\r\n4 4 b\r\n"},
    {"only TST begins with a blank line, TRN has a short row", "1 2 a\r\n3 b\r\n", "\r\n1 2 a\r\n3 4 b\r\n",
     "1 a\r\n3 b\r\n"},
    {"only TST begins with a blank line, TST valid has attributes", "1 2 a\r\n3 b\r\n1.5 2.5 a\r\n4 4 b\r\n",
     "\r\n1 2 a\r\n3 4 b\r\n", "1 2 a\r\n3 4 b\r\n"},
    {"a first line of one token in every file", "a\r\n1 2 a\r\n3 4 b\r\n1 2 b\r\n", "b\r\n1 2 a\r\n3 4 b\r\n",
     "a\r\n2 2 a\r\n"},
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

void WriteShape(const Shape& s, const TempDir& dir) {
  WriteBytes(dir / "TRN.txt", s.trn);
  WriteBytes(dir / "TST.txt", s.tst);
  WriteBytes(dir / "TSTvalid.txt", s.valid);
}

// A form that reads the three files as the batch program does, with the
// filter (several threads even for the smallest tables) or the plain path.
struct Session {
  Session(const fs::path& dir, int32_t metric, const std::string& k, bool reuse) {
    f.decimal_separator = '.';
    w.metric = metric;
    w.edits[1] = k;
    EvaluationOptions& o = f.odleglosci.options;
    o.reuse = reuse;
    o.threads = reuse ? 3 : 1;
    o.parallel_work = 0;
    for (int n = 1; n <= 4; ++n) f.macierz_opis(n);
    f.LoadFiles({{1, dir / "TRN.txt"}, {2, dir / "TST.txt"}, {3, dir / "TSTvalid.txt"}});
  }
  // Series 0 as tolvanek-batch evaluate makes it: the Acc row's text, or
  // "error: " and the error's text.
  std::string Evaluate() {
    f.odleglosci.options.list_margin = 0;
    f.uruchomiony = true;
    try {
      for (int col = 1; col <= 2; ++col) {
        Table& test = f.Grid(col + 1);
        f.odleglosci.SetLength(test.RowCount(), f.StringGrid1.RowCount());
        licz_confuzion(f, f.StringGrid1, test, "Seria0");
        licz_global(f, f.StringGrid1, test, col, 1);
      }
    } catch (const Error& e) {
      return "error: " + e.text();
    }
    f.zapisz_macierz(4);
    return f.Memo1.Text();
  }
  // The window's Start from a seed, with small search parameters: how it
  // ended, the Acc table and TRN1.
  std::string Start(uint64_t seed) {
    w.edits[2] = "3";
    w.edits[3] = "3";
    w.edits[4] = "4";
    w.edits[5] = "1";
    f.random.fixed_seed = seed;
    std::string end;
    try {
      end = "end " + std::to_string(static_cast<int>(Button2Click(f, KnnEvaluation())));
    } catch (const Error& e) {
      end = "error: " + e.text();
    }
    f.zapisz_macierz(4);
    const std::string acc = f.Memo1.Text();
    f.zapisz_macierz(5);
    return end + "\n" + acc + "--\n" + f.Memo1.Text();
  }
  // What the window was shown and asked.
  std::string Shown() const {
    std::string s;
    for (const auto& t : w.status) s += t + "|";
    for (int32_t p : w.progress) s += " " + std::to_string(p);
    return s + " questions " + std::to_string(w.questions.size()) + " events " + std::to_string(w.events);
  }
  Form f;
  FakeWindow w{f};
};

// What tolvanek-batch prints for the plain path's outcome: the text on
// stdout, or the error as its last line on stderr.
void ExpectBatchGives(const test::Result& r, const std::string& plain) {
  if (plain.rfind("error: ", 0) == 0) {
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string line = "tolvanek-batch: " + plain.substr(7) + "\n";
    EXPECT_TRUE(r.err.size() >= line.size() && r.err.compare(r.err.size() - line.size(), line.size(), line) == 0)
        << r.err << "\nwanted: " << line;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
  }
}

class NoAttributeColumn : public ::testing::TestWithParam<Shape> {};

TEST_P(NoAttributeColumn, EvaluateAndStartAsThePlainPath) {
  const Shape& shape = GetParam();
  TempDir dir;
  WriteShape(shape, dir);
  for (int32_t metric = kEuklidesa; metric <= kBwkPearsona; ++metric) {
    for (const char* k : {"1", "2", "5"}) {
      SCOPED_TRACE(::testing::Message() << "metric " << metric << ", k " << k);
      Session plain(dir.path(), metric, k, false), fast(dir.path(), metric, k, true);
      const std::string evaluated = plain.Evaluate();
      EXPECT_EQ(fast.Evaluate(), evaluated);
      EXPECT_EQ(evaluated.find("Out of memory"), std::string::npos) << evaluated;
      EXPECT_EQ(fast.Shown(), plain.Shown());
      Session plain_start(dir.path(), metric, k, false), fast_start(dir.path(), metric, k, true);
      EXPECT_EQ(fast_start.Start(7), plain_start.Start(7));
      EXPECT_EQ(fast_start.Shown(), plain_start.Shown());
    }
  }
}

TEST_P(NoAttributeColumn, BatchEvaluateAndSearchAsThePlainPath) {
  const Shape& shape = GetParam();
  TempDir dir, scratch;
  WriteShape(shape, dir);
  const std::map<std::string, std::string> env = {{"LC_ALL", "C"}};
  for (int32_t metric = kEuklidesa; metric <= kBwkPearsona; ++metric) {
    for (const char* k : {"1", "5"}) {
      SCOPED_TRACE(::testing::Message() << "metric " << metric << ", k " << k);
      const std::vector<std::string> common = {dir.path().string(), "--metric", std::to_string(metric), "-k", k};
      std::vector<std::string> evaluate = {"evaluate"};
      evaluate.insert(evaluate.end(), common.begin(), common.end());
      ExpectBatchGives(test::RunBatch(evaluate, scratch.path(), env),
                       Session(dir.path(), metric, k, false).Evaluate());

      // The search prints its Acc table; Start leaves the same one.
      Session plain(dir.path(), metric, k, false);
      const std::string started = plain.Start(7);
      std::string expected = started.rfind("error: ", 0) == 0 ? started.substr(0, started.find('\n')) : "";
      if (expected.empty()) {
        plain.f.zapisz_macierz(4);
        expected = plain.f.Memo1.Text();
      }
      std::vector<std::string> search = {"search", "--seed", "7", "--quiet", "--crossovers", "3", "--mutations", "3",
                                         "--trials", "4", "--stop", "1"};
      search.insert(search.end(), common.begin(), common.end());
      ExpectBatchGives(test::RunBatch(search, scratch.path(), env), expected);
    }
  }
}

TEST_P(NoAttributeColumn, CheckModeRunsOnThem) {
  const Shape& shape = GetParam();
  TempDir dir;
  WriteShape(shape, dir);
  Session run(dir.path(), kManhattan, "1", true);
  for (int32_t metric = kEuklidesa; metric <= kBwkPearsona; ++metric) {
    for (int32_t k : {1, 5, INT_MAX}) {
      SCOPED_TRACE(::testing::Message() << "metric " << metric << ", k " << k);
      for (Table* t : {&run.f.StringGrid2, &run.f.StringGrid3}) {
        const CheckReport r = CheckEvaluation(run.f.StringGrid1, *t, metric, k, '.');
        EXPECT_TRUE(r.Passed()) << r.first;
        if (t->ColCount() < 3) {
          EXPECT_EQ(r.pairs, 0);  // no attribute column: nothing goes through the filter
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, NoAttributeColumn, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return "Shape" + std::to_string(info.index);
                         });

// ---- Very wide rows ------------------------------------------------------------------

// An object's leftover norm (how far its values lie from their doubles) must
// not fall below the true norm however many columns it has. The leftovers
// here are made so that every addition of the 80-bit sum rounds down: one
// leftover of 1 (2^53 + 1 is halfway between two doubles), then n - 1 of
// just under half a unit of the sum's last place, each of which the sum
// loses.
TEST(WideRows, TheLeftoverNormCoversEveryColumn) {
  for (int32_t n : {20000, 100000, 1 << 20}) {
    for (int32_t metric : {kManhattan, kEuklidesa}) {
      SCOPED_TRACE(::testing::Message() << n << " columns, metric " << metric);
      // Manhattan: the sum's unit is 2^-63 near 1, so t = 2^-64 - 2^-73 (a
      // leftover of a value near 2^-10); Euklidesa: t^2 just under 2^-64,
      // t = 2^-32 - 2^-42 (a value near 2^21).
      const long double t = metric == kManhattan ? 0x1p-64L - 0x1p-73L : 0x1p-32L - 0x1p-42L;
      const long double base = metric == kManhattan ? 0x1p-10L : 0x1p21L;
      ObjectValues o;
      o.width = n;
      o.v.assign(static_cast<size_t>(n), base + t);
      o.v[0] = 0x1p53L + 1;
      PrepareObject(o, metric, n);
      std::vector<double> out(static_cast<size_t>(n));
      const QuickInfo q = QuickOf(o, metric, n, out.data());
      ASSERT_TRUE(q.usable);
      ASSERT_EQ(out[1], static_cast<double>(base));
      // leftover = 1 + d, d exact; the true norm is 1 + (n - 1) t, or the
      // root of 1 + (n - 1) t^2.
      const long double d = static_cast<long double>(q.leftover) - 1;
      if (metric == kManhattan) {
        EXPECT_GE(d, (n - 1) * t);
      } else {
        EXPECT_GE(d * (2 + d), (n - 1) * (t * t));
      }
    }
  }
}

// Values of 25 significant digits around three class centres.
std::string ManyDigits(std::mt19937_64& rng, int cls) {
  const long long whole = cls * 3 + static_cast<long long>(rng() % 4);
  std::string digits;
  for (int i = 0; i < 22; ++i) digits += static_cast<char>('0' + rng() % 10);
  return std::to_string(whole) + "." + digits;
}

void WideTable(Table& t, std::mt19937_64& rng, int objects, int attributes) {
  test::Objects rows;
  for (int r = 0; r < objects; ++r) {
    const int cls = r % 3;
    std::vector<std::string> row;
    row.reserve(static_cast<size_t>(attributes) + 1);
    for (int c = 0; c < attributes; ++c) row.push_back(ManyDigits(rng, cls));
    row.push_back("k" + std::to_string(cls));
    rows.push_back(std::move(row));
  }
  test::FillObjects(t, rows);
}

TEST(WideRows, CheckModeAndTheVoteAsThePlainPath) {
  for (int attributes : {20000, 100000}) {
    std::mt19937_64 rng(static_cast<uint64_t>(attributes));
    Table R, T;
    WideTable(R, rng, attributes > 50000 ? 9 : 15, attributes);
    WideTable(T, rng, 4, attributes);
    for (int32_t metric = kEuklidesa; metric <= kManhattan; ++metric) {
      SCOPED_TRACE(::testing::Message() << attributes << " attributes, metric " << metric);
      const CheckReport r = CheckEvaluation(R, T, metric, 2, '.');
      EXPECT_TRUE(r.Passed()) << r.first;
      if (metric != kCamberra) {
        EXPECT_GT(r.pairs, 0);  // the filter took them
      }
      std::string votes[2];
      for (bool reuse : {false, true}) {
        Form f;
        FakeWindow w(f);
        f.decimal_separator = '.';
        f.odleglosci.options.reuse = reuse;
        w.metric = metric;
        w.edits[1] = "2";
        kopiuj_TRN(R, f.StringGrid1);
        kopiuj_TRN(T, f.StringGrid2);
        f.uruchomiony = true;
        f.odleglosci.SetLength(T.RowCount(), R.RowCount());
        licz_confuzion(f, f.StringGrid1, f.StringGrid2, "Seria0");
        licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1);
        votes[reuse ? 1 : 0] = f.StringGrid4.Cell(1, 1);
        if (reuse) {
          // Every distance the matrix gives, as the plain path computes it.
          std::vector<ObjectValues> ys;
          for (int32_t s = 1; s < R.RowCount(); ++s) ys.push_back(ReadObject(R, s, metric, attributes, '.'));
          for (int32_t q = 1; q < T.RowCount(); ++q) {
            const ObjectValues x = ReadObject(T, q, metric, attributes, '.');
            for (int32_t s = 1; s < R.RowCount(); ++s) {
              EXPECT_EQ(f.odleglosci.At(q, s), PairDistance(metric, x, ys[static_cast<size_t>(s - 1)], attributes));
            }
          }
        }
      }
      EXPECT_EQ(votes[1], votes[0]);
      EXPECT_FALSE(votes[0].empty());
    }
  }
}

}  // namespace
