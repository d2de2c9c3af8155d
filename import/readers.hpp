// Reading the source formats into a SourceFile.
#pragma once

#include <string>
#include <vector>

#include "import/source.hpp"

namespace tolvanek::import {

struct CsvSettings {
  char delimiter = 0;        // 0: found among ',', ';' and tab
  int header = -1;           // -1: found, 0: no header line, 1: a header line
  char decimal_separator = 0;  // of the numbers in the file; 0: found ('.' or ',')
  std::vector<std::string> missing = {"", "?", "NA", "NaN"};  // texts of a missing value
  // A large file is read in pieces of about this many bytes, on the cores
  // there are (0: in one piece).
  size_t piece_bytes = size_t{16} << 20;
};

// CSV (RFC 4180: quotes, delimiters and line breaks inside quotes, CR LF, a
// UTF-8 byte-order mark), read with libcsv. Columns get the kind their values
// show: numeric when every value that is not missing is a number in the
// file's decimal separator, nominal otherwise.
// The bytes are the file's whole content.
SourceFile ReadCsv(const std::string& path, std::string_view bytes, const CsvSettings& settings);

// ARFF and KEEL (.dat): a header of @relation, @attribute and (KEEL)
// @inputs/@outputs lines, then @data with comma-separated values; comments
// after '%'; quoted names and values; '?' (and KEEL's "<null>") for a missing
// value; ARFF's sparse rows "{index value, ...}".
SourceFile ReadAttributeFile(const std::string& path, std::string_view bytes, bool keel);

// "csv", "arff" or "keel", by content (a header of @ lines), then by the file
// name's extension (.arff, .dat), else "csv".
std::string DetectFormat(const std::string& path, std::string_view bytes);

// A file's whole content: mapped into memory where the system allows it
// (nothing is copied), read otherwise (a pipe, a device); gzip data is
// uncompressed. Raises "Cannot open file ..." when it cannot be read, and
// names a file in UTF-16 or UTF-32 as such.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path);
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::string_view View() const { return view_; }
  bool Compressed() const { return compressed_; }

 private:
  void Decode(const std::string& path);

  void* map_ = nullptr;
  size_t mapped_ = 0;
  std::string read_;
  std::string_view view_;
  bool compressed_ = false;
};

// The bytes of the file without a leading UTF-8 byte-order mark.
std::string_view WithoutByteOrderMark(std::string_view bytes);

}  // namespace tolvanek::import
