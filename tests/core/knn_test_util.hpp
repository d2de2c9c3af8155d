// Helpers shared by the k-nn tests.
#pragma once

#include <string>
#include <vector>

#include "program/form.hpp"
#include "tables/table.hpp"

namespace tolvanek::test {

using Objects = std::vector<std::vector<std::string>>;

// Makes t a labelled data table whose objects are the given rows of cell
// texts (attributes, then the decision): ColCount is `cols` (or one more than
// the first object's cells), RowCount one more than the objects.
inline void FillObjects(Table& t, const Objects& objects, int cols = 0) {
  if (cols == 0) cols = objects.empty() ? 1 : static_cast<int>(objects[0].size()) + 1;
  t.SetColCount(cols);
  t.SetRowCount(static_cast<int>(objects.size()) + 1);
  WriteLabels(t, false);
  for (size_t r = 0; r < objects.size(); ++r) {
    for (size_t c = 0; c < objects[r].size(); ++c) {
      t.SetCell(static_cast<int>(c) + 1, static_cast<int>(r) + 1, objects[r][c]);
    }
  }
}

}  // namespace tolvanek::test
