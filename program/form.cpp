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
      line += t.Cell(c, r);
    }
    buffer.Append(std::move(line));
  }
}

void BufferToTable(const TextBuffer& buffer, Table& t, bool accuracy) {
  const auto k = static_cast<int32_t>(CutTokens(buffer.Line(0)).size());
  const auto lines = buffer.Count();
  t.SetColCount(k + 1);
  t.SetRowCount(static_cast<int32_t>(lines + 1));
  WriteLabels(t, accuracy);
  for (size_t i = 0; i < lines; ++i) {
    auto tokens = CutTokens(buffer.Line(i));
    for (size_t j = 0; j < tokens.size(); ++j) {
      t.SetCell(static_cast<int32_t>(j + 1), static_cast<int32_t>(i + 1), tokens[j]);
    }
  }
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
