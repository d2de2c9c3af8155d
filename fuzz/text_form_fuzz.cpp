// Cuts arbitrary bytes into lines and tokens, reads them into a table, writes
// the table back and reads that again, checking the documented properties of
// the text form rather than only the absence of a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tables/form.hpp"
#include "tables/text_form.hpp"

using namespace tolvanek;

#define CHECK(cond)        \
  do {                     \
    if (!(cond)) abort();  \
  } while (0)

static bool IsSep(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// A token whose last quoted stretch is never closed runs to the end of its
// line, so the spaces that the writer puts after it (for empty cells that
// follow) become part of it when the text is read again.
static bool OpenQuote(std::string_view t) {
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

static std::string_view TrimRight(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Lines: no line holds a break, and the lines with their breaks cover the text.
  auto lines = CutLines(text);
  size_t covered = 0;
  for (const auto& l : lines) {
    CHECK(l.find('\r') == std::string::npos && l.find('\n') == std::string::npos);
    covered += l.size();
  }
  CHECK(covered <= size);

  // Tokens: never empty, in order inside the line, and a token ends at a
  // separator or the end of the line.
  for (const auto& l : lines) {
    auto tokens = CutTokens(l);
    size_t pos = 0;
    for (auto t : tokens) {
      CHECK(!t.empty());
      CHECK(!IsSep(t.front()));
      size_t at = static_cast<size_t>(t.data() - l.data());
      CHECK(at >= pos && at + t.size() <= l.size());
      CHECK(at + t.size() == l.size() || IsSep(l[at + t.size()]));
      pos = at + t.size();
    }
    // Joining the tokens by single spaces cuts into the same tokens again.
    std::string joined;
    for (auto t : tokens) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    auto again = CutTokens(joined);
    CHECK(again.size() == tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) CHECK(again[i] == tokens[i]);
  }

  // Read into a fresh table: counts from the first line's tokens and the lines.
  Form f;
  f.Memo1.SetText(text);
  f.pobierz_macierz(1);
  const size_t k = CutTokens(f.Memo1.Line(0)).size();
  CHECK(f.StringGrid1.ColCount() == static_cast<int32_t>(k + 1));
  CHECK(f.StringGrid1.RowCount() == static_cast<int32_t>(lines.size() + 1));

  // Written back, each line holds the line's first k tokens, in order.
  f.zapisz_macierz(1);
  CHECK(f.Memo1.Count() == lines.size());
  bool open_quote = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto original = CutTokens(lines[i]);
    auto written = CutTokens(f.Memo1.Line(i));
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

  // Without such a token the text form is a fixed point after one round.
  const std::string first = f.Memo1.Text();
  if (open_quote) return 0;
  Form g;
  g.Memo1.SetText(first);
  g.pobierz_macierz(1);
  g.zapisz_macierz(1);
  CHECK(g.Memo1.Text() == first);
  return 0;
}
