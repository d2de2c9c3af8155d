// A test table voted in slices (one process's share of a run across many):
// with the whole table's classes, the slices' counts add up to the whole's,
// under every metric and through either path; and the random source's state
// taken and given back repeats its draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fake_window.hpp"
#include "knn/classes.hpp"
#include "knn/knn.hpp"
#include "program/form.hpp"

namespace tolvanek {
namespace {

// Whole numbers 1..3, so that many class sums tie; the test table spells
// class "A" first so and later "a": a slice of the later rows alone would
// take "a" for its class, which no training object bears.
Table MakeTable(int objects, bool test, uint32_t seed) {
  std::mt19937 gen(seed);
  Table t(5, objects + 1);
  for (int r = 1; r <= objects; ++r) {
    for (int c = 1; c <= 3; ++c) t.SetCell(c, r, std::to_string(1 + gen() % 3));
    std::string cls(1, static_cast<char>('A' + gen() % 3));
    if (test && cls == "A" && r > objects / 2) cls = "a";
    if (test && r == 1) cls = "A";
    t.SetCell(4, r, cls);
  }
  return t;
}

VoteCounts Counts(Form& f, Table& R, Table& T) {
  f.odleglosci.SetLength(T.RowCount(), R.RowCount());
  f.uruchomiony = true;
  licz_confuzion(f, R, T, "slice");
  return CountVotes(f, R, T).value();
}

Table Rows(const Table& T, int first, int count) {
  Table s(T.ColCount(), count + 1);
  for (int r = 0; r < count; ++r) {
    for (int c = 0; c < T.ColCount(); ++c) s.SetCell(c, r + 1, T.CellView(c, first + r));
  }
  return s;
}

TEST(SliceVote, SlicesWithTheWholeClassesAddUpToTheWhole) {
  const Table trn = MakeTable(60, false, 1);
  const Table tst = MakeTable(31, true, 2);
  for (bool reuse : {true, false}) {
    for (int32_t metric = 0; metric <= 4; ++metric) {
      SCOPED_TRACE("metric " + std::to_string(metric) + (reuse ? ", lists" : ", plain"));
      Form f;
      test::FakeWindow w(f);
      w.metric = metric;
      w.edits[1] = "3";
      f.odleglosci.options.reuse = reuse;
      Table R = trn;
      Table T = tst;
      const VoteCounts whole = Counts(f, R, T);
      const std::vector<std::string> names = ClassesOf(T, R.ColCount() - 1, T.RowCount()).names;
      VoteCounts sum;
      for (const auto& [first, count] : std::vector<std::pair<int, int>>{{1, 10}, {11, 10}, {21, 11}}) {
        Table slice = Rows(T, first, count);
        SetClassesOfSlice(slice, R.ColCount() - 1, names);
        const VoteCounts part = Counts(f, R, slice);
        ForgetClassesOfSlice(slice);
        sum.correct += part.correct;
        sum.classified += part.classified;
      }
      EXPECT_EQ(sum.correct, whole.correct);
      EXPECT_EQ(sum.classified, whole.classified);
      EXPECT_EQ(AccuracyText(sum, '.'), AccuracyText(whole, '.'));
      // Without the whole's classes the last slice (only "a") votes otherwise.
      Table last = Rows(T, 21, 11);
      const VoteCounts alone = Counts(f, R, last);
      Table last_with = Rows(T, 21, 11);
      SetClassesOfSlice(last_with, R.ColCount() - 1, names);
      const VoteCounts with = Counts(f, R, last_with);
      ForgetClassesOfSlice(last_with);
      EXPECT_NE(alone.correct, with.correct);
    }
  }
}

TEST(RandomSourceState, RestoredStateRepeatsTheDraws) {
  RandomSource a;
  a.Seed(7);
  for (int i = 0; i < 100; ++i) a.Below(1000);
  const std::string state = a.State();
  std::vector<int32_t> next;
  for (int i = 0; i < 50; ++i) next.push_back(a.Below(97));
  RandomSource b;
  ASSERT_TRUE(b.Restore(state));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(b.Below(97), next[static_cast<size_t>(i)]);
  EXPECT_FALSE(b.Restore("not a state"));
  EXPECT_EQ(b.State(), a.State());  // a failed restore changes nothing
}

}  // namespace
}  // namespace tolvanek
