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

// The record every row is held to: the first one of the file.
struct FirstRecord {
  size_t columns = 0;  // 0: none yet
  uint64_t line = 0;
};

// Collects the fields of a piece of the file into a block. Exceptions cannot
// pass through libcsv, so the first failure is kept and raised after the
// call.
class Collector {
 public:
  Collector(const std::string& path, CellBlock& block, const CsvSettings& settings, char delimiter,
            FirstRecord first)
      : path_(path), block_(block), settings_(settings), delimiter_(delimiter), first_(first) {
    for (const auto& m : settings.missing) longest_missing_ = std::max(longest_missing_, m.size());
  }

  static void OnField(void* data, size_t size, void* self) {
    static_cast<Collector*>(self)->Field(std::string_view(static_cast<const char*>(data), size));
  }
  static void OnRow(int, void* self) { static_cast<Collector*>(self)->Row(); }

  const FirstRecord& First() const { return first_; }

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
      if (block_.OpenFields() == 0) first_field_empty_ = text.empty();
      block_.AddField(text, IsMissing(text));
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void Row() {
    if (failure) return;
    try {
      const size_t n = block_.OpenFields();
      // A line of spaces alone is a blank line (unless the file has a
      // single column, where it is an empty value).
      if (n == 1 && first_field_empty_ && first_.columns != 1) {
        block_.DropOpenRow();
        return;
      }
      if (first_.columns == 0) {
        first_.columns = n;
        first_.line = record_line;
      } else if (n != first_.columns) {
        RaiseAt(path_, record_line, 0,
                "this row has " + std::to_string(n) + (n == 1 ? " field" : " fields") + " where the row on line " +
                    std::to_string(first_.line) + " has " + std::to_string(first_.columns) + " (delimiter " +
                    ShownDelimiter(delimiter_) + ")");
      }
      block_.EndRow(record_line);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  const std::string& path_;
  CellBlock& block_;
  const CsvSettings& settings_;
  const char delimiter_;
  FirstRecord first_;
  size_t longest_missing_ = 0;
  bool first_field_empty_ = false;
};

// Room for the fields of a piece, by the fields and rows of its first
// 64 KiB.
void ReserveFor(CellBlock& block, std::string_view text, char delimiter) {
  constexpr size_t kSample = 1 << 16;
  Parser parser(delimiter);
  FieldCounter counter;
  parser.Feed(text.substr(0, kSample), counter);
  const size_t sampled = std::min(text.size(), kSample);
  size_t fields = counter.open;
  for (size_t n : counter.counts) fields += n;
  const double scale = sampled == 0 ? 0 : 1.25 * static_cast<double>(text.size()) / static_cast<double>(sampled);
  block.Reserve(text.size(), static_cast<size_t>(scale * static_cast<double>(fields)) + 16,
                static_cast<size_t>(scale * static_cast<double>(counter.counts.size())) + 16);
}

// Reads a piece of the file, which begins on `line` at the start of a record
// (or of the file), into a block. With `first_only` it stops after the first
// record. Raises the first fault of the piece.
FirstRecord ParsePiece(const std::string& path, std::string_view text, uint64_t line, CellBlock& block,
                       const CsvSettings& settings, char delimiter, FirstRecord first, bool first_only) {
  Parser parser(delimiter);
  Collector collector(path, block, settings, delimiter, first);
  collector.line = line;
  collector.record_line = line;
  bool malformed = false;
  ForEachLine(text, [&](std::string_view bytes) {
    if (parser.BetweenRecords()) collector.record_line = collector.line;
    if (!parser.Feed(bytes, collector)) {
      malformed = true;
      return false;
    }
    if (collector.failure) return false;
    ++collector.line;
    return !(first_only && block.Rows() > 0);
  });
  if (collector.failure) std::rethrow_exception(collector.failure);
  if (malformed) {
    if (parser.OutOfMemory()) Raise(msg::kOutOfMemory);
    RaiseAt(path, collector.line, block.OpenFields() + 1,
            "a quote inside a field that does not begin with one, or text after the closing quote of a "
            "field (a field that holds a quote is written in quotes, with each quote inside it doubled)");
  }
  if (first_only && block.Rows() > 0) return collector.First();
  const size_t open = block.OpenFields();
  if (!parser.Finish(collector)) {
    RaiseAt(path, collector.record_line, open + 1, "the quote that opens this field is never closed");
  }
  if (collector.failure) std::rethrow_exception(collector.failure);
  return collector.First();
}

// The line breaks in a text (CR LF, a lone CR, a lone LF).
uint64_t LineBreaks(std::string_view text) {
  uint64_t n = 0;
  ForEachLine(text, [&](std::string_view line) {
    n += line.back() == '\n' || line.back() == '\r' ? 1 : 0;
    return true;
  });
  return n;
}

// Where the pieces begin (byte and line), the first at 0: near equal cuts,
// each moved on to the start of a line outside quotes. A file that reads
// without fault has an even number of quotes before such a place: its
// quotes open and close quoted fields, and those inside are doubled. (A
// fault before a cut is found by the piece that holds it, which comes first.)
std::vector<std::pair<size_t, uint64_t>> PieceStarts(std::string_view text, size_t pieces) {
  std::vector<std::pair<size_t, uint64_t>> starts = {{0, 1}};
  size_t at = 0;
  uint64_t line = 1;
  bool inside = false;  // an odd number of quotes so far
  auto walk_to = [&](size_t to) {
    const char* p = text.data() + at;
    const char* const stop = text.data() + to;
    while ((p = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(stop - p)))) != nullptr) {
      inside = !inside;
      ++p;
    }
    line += LineBreaks(text.substr(at, to - at));
    at = to;
  };
  for (size_t k = 1; k < pieces; ++k) {
    size_t target = text.size() / pieces * k;
    if (target > 0 && target < text.size() && text[target - 1] == '\r' && text[target] == '\n') ++target;  // CR LF is one break
    if (target <= at) continue;
    walk_to(target);
    // On to the next start of a line outside quotes.
    bool found = false;
    while (at < text.size()) {
      size_t end = text.find_first_of("\r\n", at);
      if (end == std::string_view::npos) break;
      end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
      walk_to(end);
      if (!inside && at < text.size()) {
        found = true;
        break;
      }
    }
    if (!found) break;
    starts.emplace_back(at, line);
  }
  return starts;
}

void ParseInto(SourceFile& file, std::string_view text, const CsvSettings& settings, char delimiter) {
  // The first record, which the rows of every piece are held to.
  CellBlock probe;
  const FirstRecord first = ParsePiece(file.path, text, 1, probe, settings, delimiter, {}, true);
  const size_t wanted = settings.piece_bytes == 0 ? 1 : text.size() / settings.piece_bytes;
  const auto starts = PieceStarts(text, std::max<size_t>(wanted, 1));
  std::vector<CellBlock> blocks(starts.size());
  OnCores(starts.size(), [&](size_t i) {
    const size_t begin = starts[i].first;
    const size_t end = i + 1 < starts.size() ? starts[i + 1].first : text.size();
    const std::string_view piece = text.substr(begin, end - begin);
    ReserveFor(blocks[i], piece, delimiter);
    ParsePiece(file.path, piece, starts[i].second, blocks[i], settings, delimiter, first, false);
  });
  for (auto& block : blocks) file.cells.Append(std::move(block));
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
      const RowRef row = cells.Row(r);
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
