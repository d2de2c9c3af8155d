// The k-nn vote: licz_global and minima_dodaj.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/case_fold.hpp"
#include "common/error.hpp"
#include "fake_window.hpp"
#include "knn/distance.hpp"
#include "knn/knn.hpp"
#include "knn_test_util.hpp"

using namespace tolvanek;
using tolvanek::test::FakeWindow;
using tolvanek::test::FillObjects;

namespace {

constexpr double S = 1.7e308;  // the sentinel

// ---- minima_dodaj -----------------------------------------------------------------

TEST(MinimaDodaj, InsertsKeepingTheLength) {
  struct Case {
    std::vector<double> before;
    double x;
    std::vector<double> after;
  };
  const Case cases[] = {
      {{S, S}, 0.5, {0.5, S}},
      {{0.25, 0.5}, 0.25, {0.25, 0.25}},  // the last value falls off
      {{0.25, 0.5}, 0.75, {0.25, 0.5}},   // nothing greater: unchanged
      {{1, 2, 3}, 0, {0, 1, 2}},
      {{1, S}, S, {1, S}},                // the sentinel is never taken in
      {{1, S}, 1.75e308, {1, S}},
      {{1, S}, INFINITY, {1, S}},
      {{1, S}, NAN, {1, S}},
      {{}, 1, {}},                        // k = 0
      {{5, 1, 9}, 3, {3, 1, 5}},          // the scan from the first slot, also on an unsorted array
  };
  for (const Case& c : cases) {
    std::vector<double> m = c.before;
    minima_dodaj(m, c.x);
    EXPECT_EQ(m, c.after) << c.x;
  }
  // k = 2 and the distances 0.5, 0.25, 0.25, 0.75: the two smallest are kept.
  std::vector<double> m = {S, S};
  for (double d : {0.5, 0.25, 0.25, 0.75}) minima_dodaj(m, d);
  EXPECT_EQ(m, (std::vector<double>{0.25, 0.25}));
  // An equal value goes after the ones present: +0 after -0.
  m = {-0.0, S};
  minima_dodaj(m, 0.0);
  EXPECT_TRUE(std::signbit(m[0]));
  EXPECT_FALSE(std::signbit(m[1]));
}

// ---- licz_global --------------------------------------------------------------------

class Vote : public ::testing::Test {
 protected:
  Form f;
  FakeWindow w{f};
  Table& R = f.StringGrid1;
  Table& T = f.StringGrid2;

  void SetUp() override {
    f.decimal_separator = '.';
    f.StringGrid4.SetCell(1, 1, "old");
  }
  // Test and training decisions (one attribute column, never read here) and
  // the distances: d[t - 1][r - 1] for test object t, training object r.
  void Tables(const std::vector<std::string>& test, const std::vector<std::string>& train,
              const std::vector<std::vector<double>>& d) {
    test::Objects t, r;
    for (const auto& c : test) t.push_back({"0", c});
    for (const auto& c : train) r.push_back({"0", c});
    FillObjects(T, t, 3);
    FillObjects(R, r, 3);
    f.odleglosci.SetLength(T.RowCount(), R.RowCount());
    for (size_t q = 0; q < d.size(); ++q) {
      for (size_t s = 0; s < d[q].size(); ++s) f.odleglosci.At(static_cast<int>(q) + 1, static_cast<int>(s) + 1) = d[q][s];
    }
  }
  // licz_global with k; the Acc cell's text, or the error's.
  std::string Run(const std::string& k) {
    w.edits[1] = k;
    try {
      licz_global(f, R, T, 1, 1);
    } catch (const Error& e) {
      return std::string("error: ") + e.what();
    }
    return f.StringGrid4.Cell(1, 1);
  }
};

TEST_F(Vote, AccuracyOfClassifiedObjects) {
  // Object 1 voted right, 2 right, 3 wrong, 4 tied (its class sums are equal).
  Tables({"a", "b", "a", "b"}, {"a", "b"},
         {{1, 2}, {2, 1}, {2, 1}, {3, 3}});
  EXPECT_EQ(Run("1"), "0.666666666667");
  EXPECT_TRUE(w.questions.empty());
  EXPECT_EQ(w.progress, (std::vector<int32_t>{1, 2, 3, 4}));
  f.decimal_separator = ',';
  EXPECT_EQ(Run("1"), "0,666666666667");
  // Had object 4 been voted wrong instead of tied: 2 / 4.
  f.decimal_separator = '.';
  f.odleglosci.At(4, 1) = 2;
  EXPECT_EQ(Run("1"), "0.500000000000");
}

TEST_F(Vote, SmallestSumOfKNearestWins) {
  // For object 1 class "a" has the single nearest object, but "b"'s three
  // nearest lie nearer in sum: 0.1 + 5 + 5 against 1 + 1 + 1.
  Tables({"a", "b"}, {"a", "a", "a", "b", "b", "b", "b"},
         {{0.1, 5, 5, 1, 1, 1, 9}, {9, 9, 9, 1, 1, 1, 1}});
  EXPECT_EQ(Run("3"), "0.500000000000");
  EXPECT_EQ(Run("1"), "1.000000000000");
  // Equal distances all count: 0.25 three times (0.75) against 0.7 + 0.02 + 0.04.
  Tables({"a", "b"}, {"a", "a", "a", "a", "b", "b", "b"},
         {{0.25, 0.25, 0.25, 1.0, 0.7, 0.02, 0.04}, {9, 9, 9, 9, 1, 1, 1}});
  EXPECT_EQ(Run("3"), "1.000000000000");
}

TEST_F(Vote, TiesAmongTheSmallestSumsOnly) {
  // Object 1: sums 3, 3 and 2: the 2 wins; a tie above the smallest sum
  // does not matter.
  Tables({"c", "a", "b"}, {"a", "b", "c"}, {{3, 3, 2}, {1, 9, 9}, {9, 1, 9}});
  EXPECT_EQ(Run("1"), "1.000000000000");
  // Sums 3, 3 and 4: object 1 is counted nowhere (had it counted, it would
  // have been wrong).
  f.odleglosci.At(1, 3) = 4;
  EXPECT_EQ(Run("1"), "1.000000000000");
  // Objects 2 and 3 tie as well: nothing is classified, 0 / 0.
  f.odleglosci.At(2, 2) = 1;
  f.odleglosci.At(3, 1) = 1;
  EXPECT_EQ(Run("1"), "error: Invalid floating point operation");
  EXPECT_EQ(f.StringGrid4.Cell(1, 1), "1.000000000000");
}

TEST_F(Vote, KZero) {
  Tables({"a", "a"}, {"b"}, {{1}, {2}});
  EXPECT_EQ(Run("0"), "1.000000000000");  // one class: every object voted right
  EXPECT_TRUE(w.questions.empty());
  Tables({"a", "b"}, {"a", "b"}, {{1, 2}, {2, 1}});
  EXPECT_EQ(Run("0"), "error: Invalid floating point operation");  // every object ties
  EXPECT_EQ(f.StringGrid4.Cell(1, 1), "1.000000000000");
}

TEST_F(Vote, TooLargeK) {
  // Class "b" of the test table has one training object, "c" none.
  Tables({"a", "b", "c"}, {"a", "a", "b"}, {{1, 1, 5}, {1, 1, 5}, {4, 4, 1}});
  w.answers = {false};
  EXPECT_EQ(Run("2"), "old");  // No: nothing written, progress untouched
  EXPECT_EQ(w.questions, std::vector<std::string>{"Parametr k jest za duży. Kontynuować?"});
  EXPECT_TRUE(w.progress.empty());
  // Yes: asked once; "b" and "c" can never win, so their objects count as
  // voted wrong when "a" wins.
  EXPECT_EQ(Run("2"), "0.333333333333");
  EXPECT_EQ(w.questions.size(), 2u);
  EXPECT_EQ(w.progress, (std::vector<int32_t>{1, 2, 3}));
  // No class with k training objects: no object is voted.
  EXPECT_EQ(Run("3"), "error: Invalid floating point operation");
  // A k beyond every table is asked about and then needs no room for its slots.
  EXPECT_EQ(Run("2147483647"), "error: Invalid floating point operation");
  EXPECT_EQ(w.questions.size(), 4u);
}

TEST_F(Vote, KErrors) {
  Tables({"a"}, {"a"}, {{1}});
  EXPECT_EQ(Run("-1"), "error: Range check error");
  EXPECT_EQ(Run("5x"), "error: '5x' is not a valid integer value");
  EXPECT_EQ(Run("$2"), "error: Invalid floating point operation");  // the question is answered Yes
  EXPECT_EQ(w.questions.size(), 1u);  // none for the negative k
  EXPECT_EQ(f.StringGrid4.Cell(1, 1), "old");
}

TEST_F(Vote, EmptyTestTable) {
  Tables({}, {"a"}, {});
  EXPECT_EQ(Run("5"), "error: Invalid floating point operation");
  EXPECT_TRUE(w.questions.empty());
}

TEST_F(Vote, ClassNames) {
  // "A" and "a" in the test table are one class, kept as "A": the training
  // object "A" is its member, the training object "a" is not. So "b" at 1
  // beats "A" at 2, and objects 1 and 2 are voted wrong.
  Tables({"A", "a", "b"}, {"a", "A", "b"}, {{0.5, 2, 1}, {0.5, 2, 1}, {9, 9, 1}});
  EXPECT_EQ(Run("1"), "0.333333333333");
  // The empty text, and texts holding "=" or spaces, are classes like others.
  for (const char* name : {"", "x=1", "=", "a b"}) {
    SCOPED_TRACE(name);
    Tables({name, "z"}, {"z", name}, {{5, 1}, {1, 5}});
    EXPECT_EQ(Run("1"), "1.000000000000");
  }
}

TEST_F(Vote, LettersBeyondAsciiIgnoringCase) {
  Tables({"Łódź", "ŁÓDŹ", "Zürich", "ZÜRICH"}, {"Łódź", "Zürich"}, {{1, 2}, {1, 2}, {2, 1}, {2, 1}});
  EXPECT_EQ(Run("1"), "1.000000000000");
  EXPECT_EQ(FoldCase("ĄĆĘŁŃÓŚŹŻ ÀÉÎÕÜ ΑΩ АЯЁ Ÿ"), "ąćęłńóśźż àéîõü αω аяё ÿ");
  EXPECT_EQ(FoldCase("× ß ı"), "× ß ı");
  // Bytes of an 8-bit code page (Windows-1250 "Ł" and "ł") compare exactly.
  EXPECT_FALSE(SameIgnoringCase("\xA3", "\xB3"));
  EXPECT_TRUE(SameIgnoringCase("\xA3X", "\xA3x"));
}

TEST_F(Vote, ObjectWithNoQualifyingClassIsCountedNowhere) {
  // Object 2's distances all lie beyond the sentinel, so no class sum counts
  // for it: it does not inherit object 1's winner.
  Tables({"a", "b"}, {"a", "b"}, {{1, 2}, {1.75e308, 1.75e308}});
  EXPECT_EQ(Run("1"), "1.000000000000");
}

TEST_F(Vote, ClassSumBeyondTheDoubleRange) {
  Tables({"a"}, {"a", "a"}, {{1e308, 1e308}});
  EXPECT_EQ(Run("2"), "error: Floating point overflow");
  EXPECT_EQ(f.StringGrid4.Cell(1, 1), "old");
}

TEST_F(Vote, MatrixSmallerThanTheTables) {
  Tables({"a", "a"}, {"a", "a"}, {{1, 1}, {1, 1}});
  f.odleglosci.SetLength(3, 2);  // no room for training object 2
  EXPECT_EQ(Run("1"), "error: Range check error");
  EXPECT_EQ(f.StringGrid4.Cell(1, 1), "old");
}

TEST_F(Vote, AfterTheDistanceMatrix) {
  // The whole evaluation, as the search run makes it.
  FillObjects(R, {{"1", "1", "a"}, {"1", "2", "a"}, {"6", "6", "b"}, {"6", "7", "b"}});
  FillObjects(T, {{"1", "1.5", "a"}, {"6", "6.5", "b"}, {"5", "5", "a"}});
  f.uruchomiony = true;
  for (int32_t metric = 0; metric <= 3; ++metric) {
    SCOPED_TRACE(metric);
    w.metric = metric;
    f.odleglosci.SetLength(T.RowCount(), R.RowCount());
    licz_confuzion(f, R, T, "Seria0 TST");
    w.edits[1] = "2";
    licz_global(f, R, T, 2, 1);
    EXPECT_EQ(f.StringGrid4.Cell(2, 1), "0.666666666667");  // object 3 lies among the "b"s
  }
}

TEST_F(Vote, AfterAnEvaluationWithNoMetric) {
  // Text typed into the metric box runs no branch: the matrix still holds the
  // distances of the evaluation before (here Manhattan's, where object 3
  // lies among the "a"s). A vote over them would show their accuracy as this
  // evaluation's; it raises an error instead, and writes nothing.
  FillObjects(R, {{"1", "1", "a"}, {"1", "2", "a"}, {"6", "6", "b"}, {"6", "7", "b"}});
  FillObjects(T, {{"1", "1.5", "a"}, {"6", "6.5", "b"}, {"2", "2", "b"}});
  f.uruchomiony = true;
  f.odleglosci.SetLength(T.RowCount(), R.RowCount());
  w.metric = kManhattan;
  licz_confuzion(f, R, T, "Seria0 TST");
  EXPECT_EQ(Run("1"), "0.666666666667");
  w.progress.clear();
  w.metric = -1;
  licz_confuzion(f, R, T, "Seria1 TST 1");
  EXPECT_EQ(Run("1"), std::string("error: ") + std::string(msg::kNoMetric));
  EXPECT_EQ(f.StringGrid4.Cell(1, 1), "0.666666666667");
  EXPECT_TRUE(w.progress.empty());
  EXPECT_TRUE(w.questions.empty());
  // A vote that reads no distance still counts (one class, k = 0), and an
  // evaluation that runs a branch again clears the state.
  EXPECT_EQ(Run("0"), "error: Invalid floating point operation");
  w.metric = kCzebyszewa;
  licz_confuzion(f, R, T, "Seria1 TST 2");
  EXPECT_EQ(Run("1"), "0.666666666667");
  // So does writing the cells from outside, as a caller with its own
  // distances does.
  w.metric = -1;
  licz_confuzion(f, R, T, "Seria1 TST 3");
  f.odleglosci.At(3, 3) = 0;
  EXPECT_EQ(Run("1"), "1.000000000000");
}

}  // namespace
