#include "program/form.hpp"

#include "common/numbers.hpp"
#include "tables/text_form.hpp"

namespace tolvanek {

Form::Form() : decimal_separator(SystemDecimalSeparator()) { Memo1.Append("Memo1"); }

Table& Form::Grid(int n) {
  switch (n) {
    case 1: return StringGrid1;
    case 2: return StringGrid2;
    case 3: return StringGrid3;
    case 4: return StringGrid4;
    default: return StringGrid5;
  }
}

void WriteLabels(Table& t, bool accuracy) {
  if (accuracy) {
    t.SetCell(1, 0, "TST acc");
    t.SetCell(2, 0, "TSTvalid acc");
    for (int32_t r = 1; r < t.RowCount(); ++r) t.SetCell(0, r, "S" + std::to_string(r - 1));
    return;
  }
  t.SetCell(t.ColCount() - 1, 0, "c");
  for (int32_t r = 1; r < t.RowCount(); ++r) t.SetCell(0, r, "y" + std::to_string(r));
  for (int32_t c = 1; c <= t.ColCount() - 2; ++c) t.SetCell(c, 0, "a" + std::to_string(c));
}

void TableToBuffer(const Table& t, TextBuffer& buffer) {
  buffer.Clear();
  for (int32_t r = 1; r < t.RowCount(); ++r) {
    std::string line;
    for (int32_t c = 1; c < t.ColCount(); ++c) {
      if (!line.empty()) line += ' ';
      line += t.CellView(c, r);
    }
    buffer.Append(std::move(line));
  }
}

void BufferToTable(const TextBuffer& buffer, Table& table, bool accuracy) {
  // Worked out on a copy (whose rows are the table's until written) and
  // taken over at the end: a read that runs out of room changes nothing.
  Table t = table;
  int32_t k = 0;
  ForEachToken(buffer.Line(0), [&](std::string_view) { ++k; });
  const auto lines = buffer.Count();
  t.SetColCount(k + 1);
  t.SetRowCount(static_cast<int32_t>(lines + 1));
  // Labels and tokens never meet (labels are in row 0 and column 0), so each
  // object row is written in one go, with room for its label and its tokens
  // made first; the labels follow.
  for (size_t i = 0; i < lines; ++i) {
    const std::string& line = buffer.Line(i);
    const auto row = static_cast<int32_t>(i + 1);
    int32_t cells = 1;
    size_t bytes = 0;
    ForEachToken(line, [&](std::string_view token) {
      ++cells;
      bytes += Table::RoomBeyondSlot(token);
    });
    if (cells > 1) t.ReserveRow(row, cells, bytes);
    int32_t col = 1;
    ForEachToken(line, [&](std::string_view token) { t.SetCell(col++, row, token); });
  }
  WriteLabels(t, accuracy);
  table.TakeCells(std::move(t));
}

void Form::macierz_opis(int n) { WriteLabels(Grid(n), n == 4); }

void Form::zapisz_macierz(int n) { TableToBuffer(Grid(n), Memo1); }

void Form::pobierz_macierz(int n) { BufferToTable(Memo1, Grid(n), n == 4); }

int Form::LoadStartupFiles(const std::filesystem::path& dir) {
  for (int n = 1; n <= 4; ++n) macierz_opis(n);
  static const char* const kFiles[] = {"TRN.txt", "TST.txt", "TSTvalid.txt"};
  int loaded = 0;
  try {
    for (int n = 1; n <= 3; ++n) {
      Memo1.LoadFromFile(dir / kFiles[n - 1]);
      pobierz_macierz(n);
      ++loaded;
    }
  } catch (const std::exception&) {
    // The start-up loading reports nothing: what could be read stays loaded.
  }
  return loaded;
}

}  // namespace tolvanek
