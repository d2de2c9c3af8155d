// The program's state: the six tables, the text buffer, the distance matrix,
// the running flag and the random source, with the table operations that name
// a table by its number. The Qt window and the batch program each own one and
// give it their Window.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/random.hpp"
#include "common/window.hpp"
#include "knn/matrix.hpp"
#include "tables/table.hpp"
#include "tables/text_form.hpp"

namespace tolvanek {

class Form {
 public:
  Form();

  Table StringGrid1{8, 9};  // 1 TRN, the training system
  Table StringGrid2{8, 9};  // 2 TST, the test system
  Table StringGrid3{8, 9};  // 3 TST valid, the validation test system
  Table StringGrid4{3, 2};  // 4 Acc, accuracy per series
  Table StringGrid5{8, 9};  // 5 TRN1, the new training system
  Table StringGrid6{5, 5};  // the last accepted TRN1, never shown
  TextBuffer Memo1;

  DistanceMatrix odleglosci;
  bool uruchomiony = false;  // a search run is in progress
  RandomSource random;
  char decimal_separator = '.';
  Window* window = nullptr;

  // Table by number 1..5.
  Table& Grid(int n);

  // Writes the labels of table n for its current counts.
  void macierz_opis(int n);
  // Replaces the buffer's lines by the text form of table n.
  void zapisz_macierz(int n);
  // Rebuilds table n from the buffer's lines.
  void pobierz_macierz(int n);

  // Reads each file into its table (1..4) as the load command does (the
  // file's lines into Memo1, then pobierz_macierz): the files are read and
  // parsed across the evaluation's threads, then taken in order. The first
  // that cannot be read ends the sequence: its error is raised (or, when
  // `failure` is given, kept there), the tables before it loaded and the
  // others as they were; Memo1 holds the lines of the last file taken.
  // Returns how many were taken.
  int LoadFiles(const std::vector<std::pair<int, std::filesystem::path>>& files,
                std::exception_ptr* failure = nullptr);

  // The start-up loading: labels of tables 1 to 4, then TRN.txt, TST.txt and
  // TSTvalid.txt from `dir` as one guarded sequence; a failing step ends the
  // sequence silently. Returns how many of the three files were read.
  int LoadStartupFiles(const std::filesystem::path& dir = ".");
};

// The data-table labels ("c", "y1".., "a1"..) or, with accuracy=true, the
// Acc labels ("TST acc", "TSTvalid acc", "S0"..), for the table's counts.
void WriteLabels(Table& table, bool accuracy);
// Text form of a table into a buffer, and a buffer into a table.
void TableToBuffer(const Table& table, TextBuffer& buffer);
void BufferToTable(const TextBuffer& buffer, Table& table, bool accuracy);

}  // namespace tolvanek
