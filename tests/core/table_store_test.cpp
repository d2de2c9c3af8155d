// The cell store of a table: room that grows with the texts stored, rows
// shared between a table and its copies until one of them writes, versions
// that name texts, and strings and views that stay valid as promised.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.hpp"
#include "common/numbers.hpp"
#include "program/form.hpp"
#include "tables/table.hpp"
#include "test_util.hpp"

using namespace tolvanek;

namespace {

TEST(TableStore, AWideFirstLineTakesRoomForTheTextsReadNotForRowsTimesColumns) {
  // Every row below the first holds one token, however wide line 1 makes
  // the table: read into TRN and copied into TRN1 and StringGrid6 as Start
  // does, it takes a small multiple of its text.
  const std::string text = bench::WideFirstLine(10000, 300);
  Form f;
  const long long base = test::HeapInUse();
  f.Memo1.SetText(text);
  f.pobierz_macierz(1);
  kopiuj_TRN(f.StringGrid1, f.StringGrid5);
  kopiuj_TRN(f.StringGrid5, f.StringGrid6);
  const long long used = test::HeapInUse() - base;
  EXPECT_LT(used, 20 * static_cast<long long>(text.size())) << used << " bytes for a text of " << text.size();

  for (const Table* t : {&f.StringGrid1, &f.StringGrid5, &f.StringGrid6}) {
    EXPECT_EQ(t->ColCount(), 10001);
    EXPECT_EQ(t->RowCount(), 302);
    EXPECT_EQ(t->Cell(10000, 1), "1");
    EXPECT_EQ(t->Cell(9999, 0), "a9999");
    EXPECT_EQ(t->Cell(10000, 0), "c");
    EXPECT_EQ(t->Cell(1, 301), "1");
    EXPECT_EQ(t->Cell(2, 301), "");
    EXPECT_EQ(t->StoredCells(301), 2u);
  }
  f.zapisz_macierz(5);
  EXPECT_EQ(f.Memo1.Line(0).size(), 19999u);
  EXPECT_EQ(f.Memo1.Line(1), "1" + std::string(9999, ' '));
}

// Texts of every length the store tells apart: empty, inside the slot, just
// over it, long, and with NUL and high bytes.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "",         "1",        "ab",       "1.5",       "1234567",   "12345678",
      "0.123456789012",       "Iris-versicolor",       std::string("a\0b", 3),
      std::string(40, 'x'),   std::string(300, 'y'),   "\xc5\xbc\xc3\xb3\xc5\x82w", "2,5",
  };
  return texts;
}

// A table as a plain map of texts, and its counts.
struct Model {
  int32_t cols = 1, rows = 1;
  std::map<std::pair<int32_t, int32_t>, std::string> cells;  // (row, col)
  std::string At(int32_t c, int32_t r) const {
    auto it = cells.find({r, c});
    return it == cells.end() ? std::string() : it->second;
  }
  void Set(int32_t c, int32_t r, const std::string& text) {
    if (text.empty()) {
      cells.erase({r, c});
    } else {
      cells[{r, c}] = text;
    }
  }
  std::vector<std::string> Row(int32_t r) const {
    std::vector<std::string> row;
    for (int32_t c = 0; c < kSpan; ++c) row.push_back(At(c, r));
    return row;
  }
  static constexpr int32_t kSpan = 14;  // every write lands below this
};

void ModelCopy(const Model& from, Model& to) {
  to.cols = from.cols;
  to.rows = from.rows;
  for (int32_t r = 0; r < from.rows; ++r)
    for (int32_t c = 0; c < from.cols; ++c) to.Set(c, r, from.At(c, r));
}

TEST(TableStore, AgreesWithAPlainModelThroughWritesCopiesAndCountChanges) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    auto below = [&](int n) { return static_cast<int32_t>(gen() % static_cast<uint32_t>(n)); };
    constexpr int kTables = 4;
    std::vector<Table> tables(kTables, Table(5, 6));
    std::vector<Model> models(kTables);
    for (auto& m : models) m.cols = 5, m.rows = 6;
    // What was last seen of every row and table: a changed text must come
    // with a changed version.
    std::map<std::pair<int, int32_t>, std::pair<uint64_t, std::vector<std::string>>> seen_rows;
    std::vector<std::pair<uint64_t, Model>> seen_tables(kTables, {0, Model{}});
    // Strings handed out by Cell(), valid until their table changes.
    struct Handed {
      int table;
      const std::string* text;
      std::string expected;
      uint64_t version;
    };
    std::vector<Handed> handed;

    for (int step = 0; step < 3000; ++step) {
      const int i = below(kTables);
      Table& t = tables[static_cast<size_t>(i)];
      Model& m = models[static_cast<size_t>(i)];
      const int32_t c = below(12);
      const int32_t r = below(12);
      switch (below(10)) {
        case 0:
        case 1:
        case 2: {
          const std::string& text = Texts()[static_cast<size_t>(below(static_cast<int>(Texts().size())))];
          t.SetCell(c, r, text);
          m.Set(c, r, text);
          break;
        }
        case 3: {
          // A text read from the same table, even from the same row: the
          // write must not lose it while it makes room.
          const int32_t c2 = below(12);
          const std::string copy = m.At(c2, r);
          if (below(2) == 0) {
            t.SetCell(c, r, t.CellView(c2, r));
          } else {
            t.SetCell(c, r, t.Cell(c2, r));
          }
          m.Set(c, r, copy);
          break;
        }
        case 4:
          t.SetColCount(below(13));
          m.cols = std::max(t.ColCount(), 1);
          break;
        case 5:
          t.SetRowCount(below(13));
          m.rows = std::max(t.RowCount(), 1);
          break;
        case 6: {
          const int j = below(kTables);
          kopiuj_TRN(tables[static_cast<size_t>(j)], t);
          if (j != i) ModelCopy(models[static_cast<size_t>(j)], m);
          break;
        }
        case 7: {
          const int j = below(kTables);
          if (j == i) break;
          t = tables[static_cast<size_t>(j)];
          m = models[static_cast<size_t>(j)];
          break;
        }
        case 8: {
          // A change worked out on a copy and taken over.
          Table next = t;
          const std::string& text = Texts()[static_cast<size_t>(below(static_cast<int>(Texts().size())))];
          next.SetCell(c, r, text);
          next.SetRowCount(below(13));
          if (below(3) > 0) {
            t.TakeCells(std::move(next));
            m.Set(c, r, text);
            m.rows = t.RowCount();
          }
          break;
        }
        case 9: {
          // Conversions, kept beside shared and written rows alike.
          const char sep = below(2) == 0 ? '.' : ',';
          EXPECT_EQ(t.TryNumber(c, r, sep), TryTextToFloat(m.At(c, r), sep));
          const std::string& text = t.Cell(c, r);
          handed.push_back({i, &text, m.At(c, r), t.Version()});
          break;
        }
      }

      for (int k = 0; k < kTables; ++k) {
        const Table& u = tables[static_cast<size_t>(k)];
        const Model& mu = models[static_cast<size_t>(k)];
        ASSERT_EQ(u.ColCount(), mu.cols) << "table " << k << " step " << step;
        ASSERT_EQ(u.RowCount(), mu.rows) << "table " << k << " step " << step;
        for (int32_t rr = 0; rr < Model::kSpan; ++rr) {
          for (int32_t cc = 0; cc < Model::kSpan; ++cc) {
            ASSERT_EQ(u.CellView(cc, rr), mu.At(cc, rr)) << "table " << k << " cell " << cc << "," << rr
                                                         << " step " << step;
          }
          const std::vector<std::string> now = mu.Row(rr);
          auto [seen, first] = seen_rows.try_emplace({k, rr}, u.RowVersion(rr), now);
          auto& [version, texts] = seen->second;
          if (!first && now != texts) {
            EXPECT_NE(u.RowVersion(rr), version) << "row " << rr << " of table " << k << " changed, step " << step;
          }
          version = u.RowVersion(rr);
          texts = now;
        }
        auto& [table_version, table_model] = seen_tables[static_cast<size_t>(k)];
        if (step > 0 &&
            (table_model.cols != mu.cols || table_model.rows != mu.rows || table_model.cells != mu.cells)) {
          EXPECT_NE(u.Version(), table_version) << "table " << k << " step " << step;
        }
        table_version = u.Version();
        table_model = mu;
      }
      // Equal versions, wherever they are, name equal texts.
      std::map<uint64_t, std::vector<std::string>> by_version;
      for (int k = 0; k < kTables; ++k) {
        for (int32_t rr = 0; rr < Model::kSpan; ++rr) {
          const auto row = models[static_cast<size_t>(k)].Row(rr);
          auto [it, added] = by_version.try_emplace(tables[static_cast<size_t>(k)].RowVersion(rr), row);
          if (!added) {
            ASSERT_EQ(it->second, row) << "version " << it->first << " step " << step;
          }
        }
      }
      // Strings from Cell() of tables that did not change since.
      std::erase_if(handed, [&](const Handed& h) { return tables[static_cast<size_t>(h.table)].Version() != h.version; });
      for (const Handed& h : handed) ASSERT_EQ(*h.text, h.expected) << "step " << step;
    }
  }
}

TEST(KopiujTRN, SharesWhatItCanAndCopiesAroundCellsOutsideTheCounts) {
  Table src(4, 3);
  WriteLabels(src, false);
  src.SetCell(1, 1, "12345678901");
  src.SetCell(2, 1, "x");
  src.SetCell(1, 2, "y");
  src.SetCell(6, 2, "beyond");  // outside the counts: not copied
  Table dst(8, 9);
  dst.SetCell(5, 1, "kept");  // outside the new counts: kept
  kopiuj_TRN(src, dst);
  EXPECT_EQ(test::RowText(dst, 1, 0, 5), "y1|12345678901|x|||kept");
  EXPECT_EQ(test::RowText(dst, 2, 0, 6), "y2|y|||||");
  EXPECT_EQ(dst.RowVersion(0), src.RowVersion(0));  // the same texts, shared
  EXPECT_NE(dst.RowVersion(1), src.RowVersion(1));  // copied around "kept"

  // The copies are apart: a write on either side is not seen on the other.
  const uint64_t before = src.RowVersion(0);
  dst.SetCell(1, 0, "changed");
  EXPECT_EQ(src.Cell(1, 0), "a1");
  EXPECT_EQ(src.RowVersion(0), before);
  src.SetCell(2, 0, "also");
  EXPECT_EQ(dst.Cell(2, 0), "a2");

  // Copied over equal texts written apart, a row keeps its version.
  Table a(3, 2), b(3, 2);
  a.SetCell(1, 1, "q");
  b.SetCell(1, 1, "q");
  const uint64_t kept = b.RowVersion(1);
  const uint64_t table_kept = b.Version();
  kopiuj_TRN(a, b);
  EXPECT_EQ(b.RowVersion(1), kept);
  EXPECT_EQ(b.Version(), table_kept);
}

TEST(TableStore, LongTextsWrittenOverAndOverKeepTheRowSmall) {
  // Longer texts live in the row's byte store; texts written over again
  // and again leave no growing trail behind.
  Table t(3, 2);
  const long long base = test::HeapInUse();
  std::string last;
  for (int i = 0; i < 20000; ++i) {
    last = "value number " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), '.');
    t.SetCell(1, 1, last);
    t.SetCell(2, 1, "short");
  }
  EXPECT_EQ(t.Cell(1, 1), last);
  EXPECT_EQ(t.Cell(2, 1), "short");
  EXPECT_LT(test::HeapInUse() - base, 64 * 1024);
}

}  // namespace
