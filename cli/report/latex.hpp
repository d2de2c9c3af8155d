// The report's tables for LaTeX: booktabs, data sets × methods.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvanek::report {

// The text as LaTeX prints it: its special characters escaped.
std::string LatexText(std::string_view text);

// A p-value for math mode: "0.0084", or "3.97 \\times 10^{-11}" below 0.001.
std::string LatexP(double p);

struct LatexTable {
  std::string caption;               // LaTeX already
  std::string label;                 // \label{...}
  std::vector<std::string> columns;  // the methods
  struct Row {
    std::string name;              // the data set
    std::vector<double> mean, sd;  // per column; NaN: none
    std::vector<bool> marked;      // differs from the control
  };
  std::vector<Row> rows;
  std::vector<double> average_ranks;  // the last row
  std::vector<bool> rank_marked;
};

// A table environment: one column per method, "mean ± sd" in percent with
// two decimals, the highest mean of each row in bold (all of them that print
// alike), a star where marked, the average ranks in the last row.
std::string LatexTableText(const LatexTable& table);

}  // namespace tolvanek::report
