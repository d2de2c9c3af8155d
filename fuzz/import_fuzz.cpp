// The import's readers on any bytes: CSV (found or given settings), ARFF and
// KEEL either read the file or raise the program's error, never crash; what
// they read is consistent (every row as wide as the columns, lines in
// order), and a CSV file read in small pieces reads as in one piece, faults
// included. And any decision text becomes one token of the text form that
// gives the text back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "fuzz/fuzz_check.hpp"
#include "import/import.hpp"
#include "import/readers.hpp"
#include "tables/text_form.hpp"

using namespace tolvanek;
using namespace tolvanek::import;

namespace {

void CheckRead(const SourceFile& f) {
  const Cells& cells = f.cells;
  uint64_t line = 0;
  for (size_t r = 0; r < cells.Rows(); ++r) {
    CHECK(cells.FieldsOf(r) == f.columns.size());
    CHECK(cells.Line(r) > line);
    line = cells.Line(r);
    for (size_t c = 0; c < cells.FieldsOf(r); ++c) {
      CHECK(cells.FieldLine(r, c) >= line);
      CHECK(cells.Row(r).Field(c) == cells.Field(r, c));
      CHECK(cells.Row(r).Missing(c) == cells.Missing(r, c));
    }
  }
}

// The text of a token made of quoted stretches (or a plain token).
std::string Unquote(std::string_view token) {
  if (token.empty() || (token[0] != '\'' && token[0] != '"')) return std::string(token);
  std::string out;
  size_t i = 0;
  while (i < token.size()) {
    const char q = token[i];
    const size_t close = token.find(q, i + 1);
    CHECK(close != std::string_view::npos);
    out += token.substr(i + 1, close - i - 1);
    i = close + 1;
  }
  return out;
}

// Everything read from a CSV file, or its error.
std::string Reading(std::string_view bytes, const CsvSettings& settings) {
  try {
    const SourceFile f = ReadCsv("fuzz.csv", bytes, settings);
    std::string out = f.details + "\n";
    for (const auto& c : f.columns) out += c.name + "|" + std::to_string(static_cast<int>(c.kind)) + "\n";
    for (size_t r = 0; r < f.cells.Rows(); ++r) {
      out += std::to_string(f.cells.Line(r)) + ":";
      for (size_t c = 0; c < f.cells.FieldsOf(r); ++c) {
        out += std::string(f.cells.Field(r, c)) + (f.cells.Missing(r, c) ? "?" : "") + "\x1f";
      }
      out += "\n";
    }
    return out;
  } catch (const Error& e) {
    return "error: " + e.text();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (mode % 4) {
      case 0:
        CheckRead(ReadCsv("fuzz.csv", bytes, CsvSettings{}));
        break;
      case 1: {
        CsvSettings s;
        s.delimiter = (mode & 4) ? ';' : ',';
        s.header = (mode & 8) ? 1 : -1;
        s.piece_bytes = 0;
        const std::string whole = Reading(bytes, s);
        s.piece_bytes = 1 + (mode >> 4);
        CHECK(Reading(bytes, s) == whole);
        CheckRead(ReadCsv("fuzz.csv", bytes, CsvSettings{}));
        break;
      }
      default:
        CheckRead(ReadAttributeFile("fuzz.arff", bytes, mode % 4 == 3));
        break;
    }
  } catch (const Error&) {
    // Bad input: the program's error, with its file and place.
  }

  // A decision: its token is one token of a line, and gives the text back.
  if (bytes.find_first_of("\r\n") == std::string_view::npos) {
    const std::string token = DecisionToken(bytes);
    const std::string line = "1 " + token;
    const auto tokens = CutTokens(line);
    CHECK(tokens.size() == 2);
    CHECK(tokens[1] == token);
    CHECK(Unquote(token) == bytes);
  }
  return 0;
}
