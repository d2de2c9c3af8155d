// Cuts arbitrary bytes into lines and tokens, reads them into a table, writes
// the table back and reads that again, checking the documented properties of
// the text form rather than only the absence of a crash: the lines and tokens
// against a plain second cutting, every cell a read writes, the cells it
// leaves alone, the labels, the written lines, and the round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"

using namespace tolvanek;


namespace {

bool IsSep(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// A second cutting into lines: CR LF, a lone CR or a lone LF ends a line; no
// empty line after a final break.
std::vector<std::string> PlainLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;  // a line has begun since the last break
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

// A second cutting into tokens, one character at a time: outside a quoted
// stretch a separator ends a token; a quote opens a stretch that only the same
// quote closes.
std::vector<std::string> PlainTokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  bool in_token = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      current += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (IsSep(c)) {
      if (in_token) tokens.push_back(current);
      current.clear();
      in_token = false;
      continue;
    }
    in_token = true;
    current += c;
    if (c == '\'' || c == '"') quote = c;
  }
  if (in_token) tokens.push_back(current);
  return tokens;
}

// A token whose last quoted stretch is never closed runs to the end of its
// line, so the spaces that the writer puts after it (for empty cells that
// follow) become part of it when the text is read again.
bool OpenQuote(std::string_view t) {
  char open = 0;
  for (char c : t) {
    if (open == 0 && (c == '\'' || c == '"')) {
      open = c;
    } else if (c == open) {
      open = 0;
    }
  }
  return open != 0;
}

std::string_view TrimRight(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// The old cells a read may leave in place: a block that reaches past the
// counts most small inputs give.
constexpr int32_t kOld = 12;
std::string OldText(int32_t c, int32_t r) { return "old" + std::to_string(c) + "," + std::to_string(r); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Lines: as the plain cutting gives them; none holds a break.
  const auto lines = CutLines(text);
  CHECK(lines == PlainLines(text));
  for (const auto& l : lines) CHECK(l.find('\r') == std::string::npos && l.find('\n') == std::string::npos);

  // Tokens: as the plain cutting gives them, each a stretch of its line that
  // is never empty, begins with no separator and ends at a separator or the
  // end of the line; what lies between tokens is separators only.
  for (const auto& l : lines) {
    const auto tokens = CutTokens(l);
    const auto plain = PlainTokens(l);
    CHECK(tokens.size() == plain.size());
    size_t pos = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      const auto t = tokens[i];
      CHECK(t == plain[i]);
      CHECK(!t.empty());
      CHECK(!IsSep(t.front()));
      const size_t at = static_cast<size_t>(t.data() - l.data());
      CHECK(at >= pos && at + t.size() <= l.size());
      for (size_t j = pos; j < at; ++j) CHECK(IsSep(l[j]));
      CHECK(at + t.size() == l.size() || IsSep(l[at + t.size()]));
      pos = at + t.size();
    }
    for (size_t j = pos; j < l.size(); ++j) CHECK(IsSep(l[j]));
    // Joining the tokens by single spaces cuts into the same tokens again.
    std::string joined;
    for (auto t : tokens) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    const auto again = CutTokens(joined);
    CHECK(again.size() == tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) CHECK(again[i] == tokens[i]);
  }

  // The buffer's whole text cuts back into the same lines.
  Form f;
  f.Memo1.SetText(text);
  CHECK(f.Memo1.Lines() == lines);
  TextBuffer copy;
  copy.SetText(f.Memo1.Text());
  CHECK(copy.Lines() == lines);

  // Read into a table whose cells already hold texts.
  for (int32_t r = 0; r < kOld; ++r) {
    for (int32_t c = 0; c < kOld; ++c) f.StringGrid1.SetCell(c, r, OldText(c, r));
  }
  f.pobierz_macierz(1);
  const Table& t = f.StringGrid1;
  const size_t k = CutTokens(f.Memo1.Line(0)).size();
  CHECK(t.ColCount() == static_cast<int32_t>(k + 1));
  CHECK(t.RowCount() == static_cast<int32_t>(lines.size() + 1));
  // Every token in its cell, those past the k-th outside the table too.
  std::vector<size_t> reached(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto tokens = CutTokens(lines[i]);
    reached[i] = tokens.size();
    for (size_t j = 0; j < tokens.size(); ++j) {
      CHECK(t.Cell(static_cast<int32_t>(j + 1), static_cast<int32_t>(i + 1)) == tokens[j]);
    }
  }
  // The labels for the new counts; every other old cell as it was.
  const int32_t cols = t.ColCount();
  const int32_t rows = t.RowCount();
  for (int32_t r = 0; r < kOld; ++r) {
    for (int32_t c = 0; c < kOld; ++c) {
      const std::string& cell = t.Cell(c, r);
      if (r == 0 && c == cols - 1) {
        CHECK(cell == "c");
      } else if (r == 0 && c >= 1 && c <= cols - 2) {
        CHECK(cell == "a" + std::to_string(c));
      } else if (c == 0 && r >= 1 && r < rows) {
        CHECK(cell == "y" + std::to_string(r));
      } else if (r >= 1 && static_cast<size_t>(r) <= lines.size() && c >= 1 &&
                 static_cast<size_t>(c) <= reached[static_cast<size_t>(r - 1)]) {
        // a token's cell: checked above
      } else {
        CHECK(cell == OldText(c, r));
      }
    }
  }

  // Written back: each line is the row's cells 1..k joined by single spaces,
  // an empty cell adding nothing while the line is still empty.
  f.zapisz_macierz(1);
  CHECK(f.Memo1.Count() == lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string want;
    for (int32_t c = 1; c < cols; ++c) {
      if (!want.empty()) want += ' ';
      want += t.Cell(c, static_cast<int32_t>(i + 1));
    }
    CHECK(f.Memo1.Line(i) == want);
  }
  // A copy of the table writes the same text.
  kopiuj_TRN(t, f.StringGrid6);
  TextBuffer copied;
  TableToBuffer(f.StringGrid6, copied);
  CHECK(copied.Lines() == f.Memo1.Lines());

  // On a fresh table, the written text holds each line's first k tokens in
  // order.
  Form g;
  g.Memo1.SetText(text);
  g.pobierz_macierz(1);
  g.zapisz_macierz(1);
  CHECK(g.Memo1.Count() == lines.size());
  bool open_quote = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto original = CutTokens(lines[i]);
    auto written = CutTokens(g.Memo1.Line(i));
    size_t expect = original.size() < k ? original.size() : k;
    CHECK(written.size() == expect);
    for (size_t j = 0; j < expect; ++j) {
      if (j + 1 == expect && OpenQuote(original[j])) {
        CHECK(TrimRight(written[j]) == TrimRight(original[j]));
      } else {
        CHECK(written[j] == original[j]);
      }
    }
    if (expect > 0 && OpenQuote(original[expect - 1])) open_quote = true;
  }

  // The accuracy table: the same cells, its own labels.
  g.pobierz_macierz(4);
  const Table& acc = g.StringGrid4;
  CHECK(acc.ColCount() == static_cast<int32_t>(k + 1));
  CHECK(acc.RowCount() == static_cast<int32_t>(lines.size() + 1));
  CHECK(acc.Cell(1, 0) == "TST acc" && acc.Cell(2, 0) == "TSTvalid acc");
  for (int32_t r = 1; r < acc.RowCount(); ++r) CHECK(acc.Cell(0, r) == "S" + std::to_string(r - 1));

  // Without such a token the text form is a fixed point after one round.
  const std::string first = g.Memo1.Text();
  if (open_quote) return 0;
  Form h;
  h.Memo1.SetText(first);
  h.pobierz_macierz(1);
  h.zapisz_macierz(1);
  CHECK(h.Memo1.Text() == first);
  return 0;
}
