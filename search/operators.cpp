// The genetic operators. Both only swap cell texts between two object rows of
// one column of TRN1, so every column keeps its texts and TRN1 its class
// counts, its labels and its size.
#include <string>

#include "search/search.hpp"

namespace tolvanek {
namespace {

// Swaps the texts of (col, a) and (col, b); a swap of a cell with itself
// writes nothing.
void SwapCells(Table& t, int32_t col, int32_t a, int32_t b) {
  if (a == b) return;
  const std::string first(t.CellView(col, a));
  const std::string second(t.CellView(col, b));
  t.SetCell(col, a, second);
  t.SetCell(col, b, first);
}

}  // namespace

void krzyzowania_start(Form& f, int32_t n) {
  Table& trn1 = f.StringGrid5;
  const int32_t objects = trn1.RowCount() - 1;
  const int32_t cols = trn1.ColCount();
  // The first half of the attributes stays; the rest moves with the decision.
  // C++ division truncates toward zero, so one column gives h = 0.
  const int32_t h = (cols - 2) / 2;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = 1 + f.random.Below(objects);
    const int32_t b = 1 + f.random.Below(objects);
    // With no object row, both draws give row 1: nothing to swap.
    for (int32_t j = h + 1; j <= cols - 1; ++j) SwapCells(trn1, j, a, b);
  }
}

void mutacje_start(Form& f, int32_t n) {
  Table& trn1 = f.StringGrid5;
  const int32_t objects = trn1.RowCount() - 1;
  const int32_t attributes = trn1.ColCount() - 2;
  // A single column has no value to exchange: the label column only.
  if (attributes < 0) return;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = 1 + f.random.Below(objects);
    const int32_t b = 1 + f.random.Below(objects);
    // Without attributes the draw gives 0 and column 1, the decision, is used.
    const int32_t c = 1 + f.random.Below(attributes);
    SwapCells(trn1, c, a, b);
  }
}

}  // namespace tolvanek
