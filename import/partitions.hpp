// KEEL's ready-made cross-validation files: NAME-K-Itra.dat (training) and
// NAME-K-Itst.dat (test) for I = 1 ... K (also NAME-5dobscv-Itra.dat and the
// like), found by a pattern and paired by their number.
#pragma once

#include <string>
#include <vector>

namespace tolvanek::import {

struct PartitionPair {
  std::string training;  // NAME-K-Itra.dat
  std::string test;      // NAME-K-Itst.dat
};

struct Partitions {
  std::string name;  // the data set's name, NAME
  size_t folds = 0;  // K
  std::vector<PartitionPair> pairs;  // pair I at I - 1
};

// Expands the pattern (a shell glob: * ? [...]) and pairs the files it
// matches. Raises the program's Error, naming the files, when it matches
// nothing, when a file is not named like a partition file, when the files
// are of different data sets or fold counts, or when a number has no
// training or no test file (or has two).
Partitions FindPartitions(const std::string& pattern);

}  // namespace tolvanek::import
