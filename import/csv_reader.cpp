// CSV through libcsv, fed one line at a time so that every row and field
// knows its line.
#include <csv.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "common/error.hpp"
#include "common/numbers.hpp"
#include "import/lines.hpp"
#include "import/cores.hpp"
#include "import/readers.hpp"

namespace tolvanek::import {
namespace {

std::string ShownDelimiter(char d) { return d == '\t' ? std::string("tab") : Quoted(std::string(1, d)); }

// Spaces and tabs around an unquoted field are not part of it (libcsv's
// own rule, and its quicker path); when the tab is the delimiter, only
// spaces.
int IsSpace(unsigned char c) { return c == ' ' ? 1 : 0; }

class Parser {
 public:
  explicit Parser(char delimiter) {
    if (csv_init(&p_, CSV_STRICT | CSV_STRICT_FINI) != 0) Raise(msg::kOutOfMemory);
    csv_set_delim(&p_, static_cast<unsigned char>(delimiter));
    if (delimiter == '\t') csv_set_space_func(&p_, IsSpace);
  }
  ~Parser() { csv_free(&p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Feeds bytes; false on malformed input or a lack of memory.
  template <class Sink>
  bool Feed(std::string_view bytes, Sink& sink) {
    return csv_parse(&p_, bytes.data(), bytes.size(), &Sink::OnField, &Sink::OnRow, &sink) == bytes.size();
  }
  // Ends the last record; false when a quoted field is never closed.
  template <class Sink>
  bool Finish(Sink& sink) {
    return csv_fini(&p_, &Sink::OnField, &Sink::OnRow, &sink) == 0;
  }
  bool OutOfMemory() { return csv_error(&p_) == CSV_ENOMEM || csv_error(&p_) == CSV_ETOOBIG; }
  // No record is begun: what comes next starts a new one. (libcsv's state
  // 0, "row not begun", read from its parser structure.)
  bool BetweenRecords() const { return p_.pstate == 0; }

 private:
  csv_parser p_{};
};

// Counts the fields of the first records of a sample (delimiter finding).
struct FieldCounter {
  std::vector<size_t> counts;
  size_t open = 0;
  static void OnField(void*, size_t, void* self) { ++static_cast<FieldCounter*>(self)->open; }
  static void OnRow(int, void* self) {
    auto* s = static_cast<FieldCounter*>(self);
    s->counts.push_back(s->open);
    s->open = 0;
  }
};

// The delimiter among ';', tab and ',' that cuts the first records into the
// same number of fields, at least two, the most fields winning; on a tie the
// one named first (a semicolon file with decimal commas may cut as evenly at
// its commas). When none cuts evenly, the one that gives the first record the
// most fields.
char FindDelimiter(std::string_view text) {
  constexpr size_t kSampleBytes = 1 << 16, kSampleRecords = 100;
  const bool whole = text.size() <= kSampleBytes;
  std::string_view sample = text.substr(0, kSampleBytes);
  char best_even = ',', best_first = ',';
  size_t most_even = 0, most_first = 0;
  for (char d : {';', '\t', ','}) {
    Parser parser(d);
    FieldCounter counter;
    bool ok = parser.Feed(sample, counter);
    if (ok && whole) ok = parser.Finish(counter);
    std::vector<size_t>& counts = counter.counts;
    // Leave out lines of spaces alone and a record the sample cuts short.
    if (!whole && !counts.empty()) counts.pop_back();
    counts.erase(std::remove(counts.begin(), counts.end(), size_t{1}), counts.end());
    if (counts.size() > kSampleRecords) counts.resize(kSampleRecords);
    if (counts.empty()) continue;
    if (counts[0] > most_first) {
      most_first = counts[0];
      best_first = d;
    }
    const bool even = ok && std::all_of(counts.begin(), counts.end(), [&](size_t c) { return c == counts[0]; });
    if (even && counts[0] > most_even) {
      most_even = counts[0];
      best_even = d;
    }
  }
  return most_even > 0 ? best_even : best_first;
}

// Collects the fields of the whole file into Cells. Exceptions cannot pass
// through libcsv, so the first failure is kept and raised after the call.
class Collector {
 public:
  Collector(SourceFile& file, const CsvSettings& settings, char delimiter)
      : file_(file), settings_(settings), delimiter_(delimiter) {
    for (const auto& m : settings.missing) longest_missing_ = std::max(longest_missing_, m.size());
  }

  static void OnField(void* data, size_t size, void* self) {
    static_cast<Collector*>(self)->Field(std::string_view(static_cast<const char*>(data), size));
  }
  static void OnRow(int, void* self) { static_cast<Collector*>(self)->Row(); }

  uint64_t line = 1;          // the line being fed
  uint64_t record_line = 1;   // the line on which the record being read begins
  std::exception_ptr failure;

 private:
  bool IsMissing(std::string_view text) const {
    if (text.size() > longest_missing_) return false;
    return std::find(settings_.missing.begin(), settings_.missing.end(), text) != settings_.missing.end();
  }

  void Field(std::string_view text) {
    if (failure) return;
    try {
      if (file_.cells.OpenFields() == 0) first_field_empty_ = text.empty();
      file_.cells.AddField(text, IsMissing(text));
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void Row() {
    if (failure) return;
    try {
      const size_t n = file_.cells.OpenFields();
      // A line of spaces alone is a blank line (unless the file has a
      // single column, where it is an empty value).
      if (n == 1 && first_field_empty_ && columns_ != 1) {
        file_.cells.DropOpenRow();
        return;
      }
      if (columns_ == 0) {
        columns_ = n;
        first_line_ = record_line;
      } else if (n != columns_) {
        RaiseAt(file_.path, record_line, 0,
                "this row has " + std::to_string(n) + (n == 1 ? " field" : " fields") + " where the row on line " +
                    std::to_string(first_line_) + " has " + std::to_string(columns_) + " (delimiter " +
                    ShownDelimiter(delimiter_) + ")");
      }
      file_.cells.EndRow(record_line);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  SourceFile& file_;
  const CsvSettings& settings_;
  const char delimiter_;
  size_t longest_missing_ = 0;
  size_t columns_ = 0;
  uint64_t first_line_ = 0;
  bool first_field_empty_ = false;
};

// Room for the fields, by the fields and rows of the first 64 KiB.
void ReserveFor(Cells& cells, std::string_view text, char delimiter) {
  constexpr size_t kSample = 1 << 16;
  Parser parser(delimiter);
  FieldCounter counter;
  parser.Feed(text.substr(0, kSample), counter);
  const size_t sampled = std::min(text.size(), kSample);
  size_t fields = counter.open;
  for (size_t n : counter.counts) fields += n;
  const double scale = sampled == 0 ? 0 : 1.25 * static_cast<double>(text.size()) / static_cast<double>(sampled);
  cells.Reserve(text.size(), static_cast<size_t>(scale * static_cast<double>(fields)) + 16,
                static_cast<size_t>(scale * static_cast<double>(counter.counts.size())) + 16);
}

void ParseInto(SourceFile& file, std::string_view text, const CsvSettings& settings, char delimiter) {
  ReserveFor(file.cells, text, delimiter);
  Parser parser(delimiter);
  Collector collector(file, settings, delimiter);
  bool malformed = false;
  ForEachLine(text, [&](std::string_view bytes) {
    if (parser.BetweenRecords()) collector.record_line = collector.line;
    if (!parser.Feed(bytes, collector)) {
      malformed = true;
      return false;
    }
    if (collector.failure) return false;
    ++collector.line;
    return true;
  });
  if (collector.failure) std::rethrow_exception(collector.failure);
  if (malformed) {
    if (parser.OutOfMemory()) Raise(msg::kOutOfMemory);
    RaiseAt(file.path, collector.line, file.cells.OpenFields() + 1,
            "a quote inside a field that does not begin with one, or text after the closing quote of a "
            "field (a field that holds a quote is written in quotes, with each quote inside it doubled)");
  }
  const size_t open = file.cells.OpenFields();
  if (!parser.Finish(collector)) {
    RaiseAt(file.path, collector.record_line, open + 1, "the quote that opens this field is never closed");
  }
  if (collector.failure) std::rethrow_exception(collector.failure);
}

// How the values of one column read as numbers.
struct ColumnCheck {
  bool all_point = true, all_comma = true;  // every value that is not missing is a number
  size_t first_not_point = 0, first_not_comma = 0;  // rows (1-based; 0 none)
  bool header_again = false;                // the first row's text appears again below
};

// Reads one value: whether it is a number with '.' and with ','. A number
// without either character reads alike with both.
void CheckValue(std::string_view text, size_t row, ColumnCheck& c, uint64_t& only_point, uint64_t& only_comma) {
  const bool point = IsFloatText(text, '.');
  const bool comma = point ? text.find('.') == std::string_view::npos
                           : text.find(',') != std::string_view::npos && IsFloatText(text, ',');
  only_point += point && !comma;
  only_comma += comma && !point;
  if (!point && c.all_point) {
    c.all_point = false;
    c.first_not_point = row + 1;
  }
  if (!comma && c.all_comma) {
    c.all_comma = false;
    c.first_not_comma = row + 1;
  }
}

}  // namespace

std::string_view WithoutByteOrderMark(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

SourceFile ReadCsv(const std::string& path, std::string_view bytes, const CsvSettings& settings) {
  SourceFile file;
  file.path = path;
  file.format = "CSV";
  {
    const std::string_view text = WithoutByteOrderMark(bytes);
    const char delimiter = settings.delimiter != 0 ? settings.delimiter : FindDelimiter(text);
    file.details = "delimiter " + ShownDelimiter(delimiter) + (settings.delimiter != 0 ? " (given)" : " (found)");
    ParseInto(file, text, settings, delimiter);
  }

  Cells& cells = file.cells;
  const size_t rows = cells.Rows();
  if (rows == 0) return file;  // an empty file: no columns, no rows
  const size_t columns = cells.FieldsOf(0);

  // Every value below the first row, column by column; the first row is
  // weighed apart, as it may be a header.
  std::vector<std::string_view> first(columns);
  for (size_t c = 0; c < columns; ++c) first[c] = cells.Field(0, c);
  // Pieces of rows are checked on the cores there are, then joined in order.
  struct Piece {
    std::vector<ColumnCheck> checks;
    uint64_t only_point = 0, only_comma = 0;
  };
  constexpr size_t kPieceRows = 16384;
  const size_t pieces = (rows - 1 + kPieceRows - 1) / kPieceRows;
  std::vector<Piece> done(pieces);
  OnCores(pieces, [&](size_t i) {
    Piece& piece = done[i];
    piece.checks.resize(columns);
    const size_t begin = 1 + i * kPieceRows, end = std::min(rows, begin + kPieceRows);
    for (size_t r = begin; r < end; ++r) {
      const Cells::RowRef row = cells.Row(r);
      for (size_t c = 0; c < columns; ++c) {
        const std::string_view text = row.Field(c);
        ColumnCheck& check = piece.checks[c];
        if (text.size() == first[c].size() && text == first[c]) check.header_again = true;
        if (!row.Missing(c)) CheckValue(text, r, check, piece.only_point, piece.only_comma);
      }
    }
  });
  std::vector<ColumnCheck> checks(columns);
  uint64_t only_point = 0, only_comma = 0;
  for (const Piece& piece : done) {
    only_point += piece.only_point;
    only_comma += piece.only_comma;
    for (size_t c = 0; c < columns; ++c) {
      const ColumnCheck& p = piece.checks[c];
      ColumnCheck& all = checks[c];
      all.header_again = all.header_again || p.header_again;
      if (all.all_point && !p.all_point) all.all_point = false, all.first_not_point = p.first_not_point;
      if (all.all_comma && !p.all_comma) all.all_comma = false, all.first_not_comma = p.first_not_comma;
    }
  }
  // A header line: no field of the first row is a number, at least one is
  // not empty, and none that is not empty appears again in its column.
  bool header = settings.header == 1;
  if (settings.header < 0) {
    bool any_text = false;
    header = true;
    for (size_t c = 0; c < columns && header; ++c) {
      if (first[c].empty()) continue;
      any_text = true;
      if (IsFloatText(first[c], '.') || IsFloatText(first[c], ',') || checks[c].header_again) header = false;
    }
    header = header && any_text;
  }
  if (header) {
    cells.TakeFirstRowAsHeader();
  } else {
    // The first row is data: it counts like the others.
    std::vector<ColumnCheck> row0(columns);
    uint64_t p0 = 0, c0 = 0;
    for (size_t c = 0; c < columns; ++c) {
      if (cells.Missing(0, c)) continue;
      CheckValue(first[c], 0, row0[c], p0, c0);
      if (!row0[c].all_point) checks[c].all_point = false, checks[c].first_not_point = 1;
      if (!row0[c].all_comma) checks[c].all_comma = false, checks[c].first_not_comma = 1;
    }
    only_point += p0;
    only_comma += c0;
  }
  const size_t shift = header ? 1 : 0;  // rows of `checks` count from the file's first row
  file.details += std::string(", ") + (header ? "a header line" : "no header line") +
                  (settings.header < 0 ? " (found)" : " (given)");
  file.named_columns = header;
  // The decimal separator: given, or the one more values need.
  file.decimal_separator = settings.decimal_separator != 0 ? settings.decimal_separator
                                                          : (only_comma > only_point ? ',' : '.');
  file.details += ", decimal separator " + Quoted(std::string(1, file.decimal_separator)) +
                  (settings.decimal_separator != 0 ? " (given)" : " (found)");

  const std::vector<std::string> names = cells.Header();
  file.columns.resize(columns);
  for (size_t c = 0; c < columns; ++c) {
    SourceColumn& col = file.columns[c];
    if (header) col.name = names[c];
    const bool numeric = file.decimal_separator == ',' ? checks[c].all_comma : checks[c].all_point;
    const size_t bad = file.decimal_separator == ',' ? checks[c].first_not_comma : checks[c].first_not_point;
    col.kind = numeric ? Kind::kNumeric : Kind::kNominal;
    if (!numeric) {
      col.first_text_row = bad - 1 - shift;
      col.first_text = std::string(cells.Field(col.first_text_row, c));
    }
  }
  return file;
}

}  // namespace tolvanek::import
