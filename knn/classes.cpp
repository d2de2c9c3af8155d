#include "knn/classes.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "common/case_fold.hpp"

namespace tolvanek {

const std::string& CellInside(const Table& t, int32_t c, int32_t r) {
  static const std::string kEmpty;
  if (c < 0 || r < 0 || c >= t.ColCount() || r >= t.RowCount()) return kEmpty;
  return t.Cell(c, r);
}

TestClasses ClassesOf(const Table& T, int32_t decision, int32_t tests) {
  TestClasses out;
  out.actual.assign(static_cast<size_t>(std::max(tests, 1)), -1);
  std::unordered_map<std::string, int32_t> by_folded;
  for (int32_t t = 1; t < tests; ++t) {
    const std::string& text = CellInside(T, decision, t);
    auto [it, added] = by_folded.try_emplace(FoldCase(text), static_cast<int32_t>(out.names.size()));
    if (added) out.names.push_back(text);
    out.actual[static_cast<size_t>(t)] = it->second;
  }
  return out;
}

std::vector<int32_t> MembersOf(const Table& R, int32_t decision, int32_t rows, const std::vector<std::string>& names) {
  std::unordered_map<std::string_view, int32_t> by_name;
  for (size_t i = 0; i < names.size(); ++i) by_name.emplace(names[i], static_cast<int32_t>(i));
  std::vector<int32_t> of(static_cast<size_t>(std::max(rows - 1, 0)), -1);
  for (int32_t r = 1; r < rows; ++r) {
    auto it = by_name.find(CellInside(R, decision, r));
    if (it != by_name.end()) of[static_cast<size_t>(r - 1)] = it->second;
  }
  return of;
}

}  // namespace tolvanek
