// The vote's tally and its leave-one-out form: each object voted on without
// itself gets the verdict it gets as a test object against the training
// table with its row taken out, bit for bit, on both evaluation paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/numbers.hpp"
#include "fake_window.hpp"
#include "knn/knn.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"

using namespace tolvanek;
using tolvanek::test::FakeWindow;

namespace {

const std::string kIris = std::string(TOLVANEK_EXAMPLES_DIR) + "/iris";

// Copies both tables into the form's grids, sizes the distance matrix to the test grid's rows by
// the training grid's rows, fills it with licz_confuzion, then votes with licz_global into a tally
// that keeps one verdict per test row.
VoteTally VoteOf(Form& f, FakeWindow& w, const Table& trn, const Table& tst, bool leave_one_out) {
  kopiuj_TRN(trn, f.StringGrid1);
  kopiuj_TRN(tst, f.StringGrid2);
  // Set for the duration of both calls; the run flag is what lets an evaluation go on to its last
  // test object, and it is cleared afterwards.
  f.uruchomiony = true;
  f.odleglosci.SetLength(f.StringGrid2.RowCount(), f.StringGrid1.RowCount());
  licz_confuzion(f, f.StringGrid1, f.StringGrid2, "t");
  VoteTally tally;
  tally.leave_one_out = leave_one_out;
  tally.keep_verdicts = true;
  licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1, &tally);
  f.uruchomiony = false;
  (void)w;
  return tally;
}

// Builds a table one row shorter with every row but `row` copied in order, so removing row 3 of
// rows 1..5 moves rows 4 and 5 up to 3 and 4; the labels are written anew for the shorter table.
Table Without(const Table& t, int32_t row) {
  Table out(t.ColCount(), t.RowCount() - 1);
  for (int32_t r = 1, to = 1; r < t.RowCount(); ++r) {
    if (r == row) continue;
    for (int32_t c = 1; c < t.ColCount(); ++c) out.SetCell(c, to, t.CellView(c, r));
    ++to;
  }
  WriteLabels(out, false);
  return out;
}

TEST(LeaveOneOut, EachVerdictIsThatOfTheTableWithoutTheObject) {
  Form loader;
  loader.decimal_separator = '.';
  loader.LoadFiles({{1, kIris + "/TRN.txt"}});
  // A repeated object of another class makes ties and wrong votes.
  Table trn = loader.StringGrid1;
  // Appends a copy of object 1 under another class, which gives the vote exact ties at distance
  // zero.
  trn.SetRowCount(trn.RowCount() + 1);
  for (int32_t c = 1; c < trn.ColCount(); ++c) trn.SetCell(c, trn.RowCount() - 1, trn.CellView(c, 1));
  trn.SetCell(trn.ColCount() - 1, trn.RowCount() - 1, "Iris-virginica");
  WriteLabels(trn, false);
  for (bool reuse : {true, false}) {
    for (int32_t metric : {0, 2, 3, 4}) {
      for (int32_t k : {1, 3, 24}) {
        SCOPED_TRACE(std::to_string(metric) + " k " + std::to_string(k) + (reuse ? " reuse" : " plain"));
        Form f;
        f.decimal_separator = '.';
        f.odleglosci.options.reuse = reuse;
        FakeWindow w(f);
        w.metric = metric;
        w.edits[1] = std::to_string(k);
        // One leave-one-out vote over the whole table; its verdicts are compared row by row with
        // separate votes in which that row is left out of the training table.
        const VoteTally all = VoteOf(f, w, trn, trn, true);
        int64_t right = 0, none = 0;
        for (int32_t t = 1; t < trn.RowCount(); ++t) {
          Form g;
          g.decimal_separator = '.';
          g.odleglosci.options.reuse = reuse;
          FakeWindow v(g);
          v.metric = metric;
          v.edits[1] = std::to_string(k);
          const VoteTally one = VoteOf(g, v, Without(trn, t), trn, false);
          // A verdict of 1 counts as correct and -1 as unclassified, which the totals below must
          // match.
          ASSERT_EQ(all.verdicts.at(static_cast<size_t>(t)), one.verdicts.at(static_cast<size_t>(t))) << t;
          right += all.verdicts[static_cast<size_t>(t)] == 1;
          none += all.verdicts[static_cast<size_t>(t)] == -1;
        }
        EXPECT_EQ(all.correct, right);
        EXPECT_EQ(all.unclassified, none);
        EXPECT_EQ(all.classified + all.unclassified, trn.RowCount() - 1);
        // The accuracy written is correct / classified.
        EXPECT_EQ(f.StringGrid4.Cell(1, 1),
                  FormatFixed(static_cast<long double>(all.correct) / static_cast<long double>(all.classified), 12, '.'));
      }
    }
  }
}

TEST(LeaveOneOut, TablesOfOtherSizesAreRefused) {
  Form f;
  FakeWindow w(f);
  Table a(3, 4), b(3, 5);
  // Leave-one-out needs the test table to be the training table, so two tables with different row
  // counts must throw.
  EXPECT_THROW(VoteOf(f, w, a, b, true), Error);
}

}  // namespace
