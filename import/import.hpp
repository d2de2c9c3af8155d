// The import: source files (CSV, ARFF, KEEL) to the folder of TRN.txt,
// TST.txt and TSTvalid.txt that the window and tolvanek-batch read (and
// TSTholdout.txt, the table nothing but the final scoring reads), with the
// record of what was done in import.txt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/readers.hpp"

namespace tolvanek::import {

struct Options {
  // 1: split; 2: training and test (or held-out, by `second`); 3: as they
  // are; 4: the four tables. None with `partitions`.
  std::vector<std::string> files;
  std::string out;
  std::string format = "auto";     // auto, csv, arff, keel
  std::string class_column;        // a name or a column number; empty: the default
  std::vector<std::string> ignore; // columns left out
  std::string split = "0.5,0.25,0.25";
  std::string valid_fraction = "0.25";
  int folds = 0;                   // 0: no folds
  std::string holdout;             // one file: the held-out share or count; empty: none
  std::string second = "test";     // two files: the second is "test" or "holdout"
  std::string partitions;          // a pattern of KEEL cross-validation files; empty: none
  uint64_t seed = 0;
  bool seed_given = false;
  std::string missing = "error";   // error, drop, mean
  std::string nominal = "error";   // error, onehot
  std::string normalize = "none";  // none, minmax, zscore
  char decimal_separator = '.';    // of the numbers written
  bool decimal_separator_given = false;
  CsvSettings csv;
  std::vector<std::string> given;  // the options given on the command line
};

// Whether the import shuffles (and so needs a seed): one file, or two with a
// validation share.
bool Shuffles(const Options& options);

// Reads, checks, splits and writes. Returns lines for the user (what was
// found and written). Raises the program's Error on bad input; nothing is
// written then.
std::vector<std::string> Import(const Options& options);

// A decision as one token of the text form (the decision holds no line
// break): the text as it is when it holds no space or quote; otherwise in
// quoted stretches that the text form reads back as one token, different
// texts giving different tokens.
std::string DecisionToken(std::string_view text);

// The names of the files an import writes into a folder.
inline const std::vector<std::string> kWrittenNames = {"TRN.txt", "TST.txt", "TSTvalid.txt", "TSTholdout.txt",
                                                       "import.txt"};

}  // namespace tolvanek::import
