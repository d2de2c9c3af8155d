#include "baselines/methods.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>
#include <vector>

#include "baselines/quiet_window.hpp"
#include "common/random.hpp"
#include "knn/knn.hpp"
#include "program/form.hpp"
#include "search/search.hpp"

namespace tolvanek::baselines {

namespace {

// A form that evaluates with the setup: its window, separator and threads.
struct EvalForm {
  explicit EvalForm(const EvalSetup& s) : setup(s), window(setup) {
    f.window = &window;
    f.decimal_separator = setup.decimal_separator;
    f.odleglosci.options.threads = setup.threads;
  }
  // The verdicts of the vote of every object of StringGrid2 against
  // StringGrid1.
  VoteTally Vote(bool leave_one_out) {
    f.uruchomiony = true;
    f.odleglosci.SetLength(f.StringGrid2.RowCount(), f.StringGrid1.RowCount());
    licz_confuzion(f, f.StringGrid1, f.StringGrid2, "Seria0 TST");
    VoteTally tally;
    tally.leave_one_out = leave_one_out;
    tally.keep_verdicts = true;
    licz_global(f, f.StringGrid1, f.StringGrid2, 1, 1, &tally);
    f.uruchomiony = false;
    return tally;
  }

  EvalSetup setup;
  QuietWindow window;
  Form f;
};

// Appends training row `row` to the end of `t`.
void AppendRow(Table& t, const Table& trn, int32_t row) {
  const int32_t r = t.RowCount();
  t.SetRowCount(r + 1);
  for (int32_t c = 1; c < trn.ColCount(); ++c) t.SetCell(c, r, trn.CellView(c, row));
}

}  // namespace

Table EditedNearestNeighbour(const Table& trn, const EvalSetup& setup) {
  EvalForm e(setup);
  kopiuj_TRN(trn, e.f.StringGrid1);
  kopiuj_TRN(trn, e.f.StringGrid2);
  const VoteTally tally = e.Vote(true);
  std::vector<int32_t> kept;
  for (int32_t r = 1; r < trn.RowCount(); ++r) {
    if (tally.verdicts[static_cast<size_t>(r)] == 1) kept.push_back(r);
  }
  return TableOfRows(trn, kept);
}

Table CondensedNearestNeighbour(const Table& trn, const EvalSetup& setup, uint64_t seed) {
  const int32_t objects = trn.RowCount() - 1;
  if (objects <= 0) return TableOfRows(trn, {});
  // The order of visits: a Fisher-Yates shuffle by the seeded source.
  RandomSource random;
  random.Seed(seed);
  std::vector<int32_t> order(static_cast<size_t>(objects));
  std::iota(order.begin(), order.end(), 1);
  for (int32_t i = objects - 1; i > 0; --i) {
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(random.Below(i + 1))]);
  }
  // The vote takes its classes from the test table: every class of TRN
  // stands in each batch of objects voted on, by its first object, so the
  // kept objects of every class count as they would against the whole TRN.
  const int32_t decision = trn.ColCount() - 1;
  std::vector<int32_t> class_rows;
  std::set<std::string_view> seen;
  for (int32_t r = 1; r <= objects; ++r) {
    if (seen.insert(trn.CellView(decision, r)).second) class_rows.push_back(r);
  }

  EvalSetup one = setup;
  one.k = 1;
  one.ask = nullptr;  // a class with no kept object yet simply does not qualify
  EvalForm e(one);
  Table& store = e.f.StringGrid1;
  kopiuj_TRN(TableOfRows(trn, {order[0]}), store);
  std::vector<char> kept(static_cast<size_t>(objects) + 1, 0);
  kept[static_cast<size_t>(order[0])] = 1;
  // Objects are voted on in batches against the kept ones; the first one
  // the vote gets wrong is kept, and the batch starts again after it: the
  // objects before it saw the same kept objects as one by one.
  bool added = true;
  while (added) {
    added = false;
    size_t at = 0;
    size_t batch = 16;
    while (at < order.size()) {
      std::vector<int32_t> rows;
      std::vector<size_t> places;
      for (size_t i = at; i < order.size() && rows.size() < batch; ++i) {
        if (kept[static_cast<size_t>(order[i])] != 0) continue;
        rows.push_back(order[i]);
        places.push_back(i);
      }
      if (rows.empty()) break;
      const size_t voted = rows.size();
      rows.insert(rows.end(), class_rows.begin(), class_rows.end());
      kopiuj_TRN(TableOfRows(trn, rows), e.f.StringGrid2);
      const VoteTally tally = e.Vote(false);
      size_t wrong = voted;
      for (size_t i = 0; i < voted; ++i) {
        if (tally.verdicts[i + 1] != 1) {
          wrong = i;
          break;
        }
      }
      if (wrong == voted) {
        at = places.back() + 1;
        batch = std::min<size_t>(batch * 2, 1024);
        continue;
      }
      const int32_t row = rows[wrong];
      AppendRow(store, trn, row);
      WriteLabels(store, false);
      kept[static_cast<size_t>(row)] = 1;
      added = true;
      at = places[wrong] + 1;
      batch = 16;
    }
  }
  return store;
}

Table RandomEdits(const Table& trn, int32_t rounds, int32_t crossovers, int32_t mutations, uint64_t seed) {
  Form f;
  kopiuj_TRN(trn, f.StringGrid5);
  f.random.fixed_seed = seed;
  f.random.SeedForStart();
  for (int32_t i = 0; i < rounds; ++i) {
    krzyzowania_start(f, crossovers);
    mutacje_start(f, mutations);
  }
  return f.StringGrid5;
}

}  // namespace tolvanek::baselines
