#include "program/form.hpp"

#include "common/numbers.hpp"
#include "knn/parallel.hpp"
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

int Form::LoadFiles(const std::vector<std::pair<int, std::filesystem::path>>& files, std::exception_ptr* failure) {
  struct Read {
    TextBuffer lines;
    Table table;
    std::exception_ptr error;
  };
  std::vector<Read> read(files.size());
  for (size_t i = 0; i < files.size(); ++i) read[i].table = Grid(files[i].first);
  ParallelFor(ThreadCount(odleglosci.options.threads), static_cast<int32_t>(files.size()), [&](int32_t i) {
    Read& r = read[static_cast<size_t>(i)];
    const auto& [n, path] = files[static_cast<size_t>(i)];
    try {
      r.lines.LoadFromFile(path);
      BufferToTable(r.lines, r.table, n == 4);
    } catch (...) {
      r.error = std::current_exception();
    }
  });
  int taken = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Read& r = read[i];
    if (r.error) {
      if (failure == nullptr) std::rethrow_exception(r.error);
      *failure = r.error;
      break;
    }
    Grid(files[i].first).TakeCells(std::move(r.table));
    Memo1 = std::move(r.lines);
    ++taken;
  }
  return taken;
}

int Form::LoadStartupFiles(const std::filesystem::path& dir) {
  for (int n = 1; n <= 4; ++n) macierz_opis(n);
  // The start-up loading reports nothing: what could be read stays loaded.
  std::exception_ptr ignored;
  return LoadFiles({{1, dir / "TRN.txt"}, {2, dir / "TST.txt"}, {3, dir / "TSTvalid.txt"}}, &ignored);
}

}  // namespace tolvanek
