/*
 * ClassesOf numbers the test rows' decisions into classes, one class per case-folded text. When
 * SetClassesOfSlice has registered names for the same table Id and decision column, those names
 * stay fixed and texts outside them get -1. Otherwise names are added as first met. MembersOf then
 * maps training rows onto the names by exact text. The registry is shared between threads under
 * one mutex.
 */
#include "knn/classes.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/case_fold.hpp"

namespace tolvanek {

// Cells outside the table read as empty text, which ClassesOf may turn into a class of its own.
std::string_view CellInside(const Table& t, int32_t c, int32_t r) {
  if (c < 0 || r < 0 || c >= t.ColCount() || r >= t.RowCount()) return {};
  return t.CellView(c, r);
}

namespace {

struct SliceClasses {
  int32_t decision;
  std::vector<std::string> names;
};
// Guards g_slices; ClassesOf holds it only while copying the names.
std::mutex g_slices_mutex;
std::map<uint64_t, SliceClasses> g_slices;

}  // namespace

void SetClassesOfSlice(const Table& slice, int32_t decision, std::vector<std::string> names) {
  std::lock_guard lock(g_slices_mutex);
  g_slices[slice.Id()] = SliceClasses{decision, std::move(names)};
}

void ForgetClassesOfSlice(const Table& slice) {
  std::lock_guard lock(g_slices_mutex);
  g_slices.erase(slice.Id());
}

TestClasses ClassesOf(const Table& T, int32_t decision, int32_t tests) {
  TestClasses out;
  out.actual.assign(static_cast<size_t>(std::max(tests, 1)), -1);
  std::unordered_map<std::string, int32_t> by_folded;
  bool fixed = false;
  {
    std::lock_guard lock(g_slices_mutex);
    auto it = g_slices.find(T.Id());
    // Registered names apply only for the decision column they were set with.
    if (it != g_slices.end() && it->second.decision == decision) {
      out.names = it->second.names;
      fixed = true;
    }
  }
  // try_emplace keeps the first index when two names fold to the same text.
  for (size_t i = 0; i < out.names.size(); ++i) by_folded.try_emplace(FoldCase(out.names[i]), static_cast<int32_t>(i));
  // Texts met before, as they are spelt: most rows repeat one of a few
  // decisions, which are then neither folded nor copied again. The views
  // stay valid while the table is not changed, which nothing does here.
  std::unordered_map<std::string_view, int32_t> by_text;
  for (int32_t t = 1; t < tests; ++t) {
    const std::string_view text = CellInside(T, decision, t);
    auto seen = by_text.find(text);
    if (seen == by_text.end()) {
      if (fixed) {
        auto it = by_folded.find(FoldCase(text));
        seen = by_text.emplace(text, it == by_folded.end() ? -1 : it->second).first;
      } else {
        // A new folded text takes the next index, with its spelling from the first row that has
        // it.
        auto [it, added] = by_folded.try_emplace(FoldCase(text), static_cast<int32_t>(out.names.size()));
        if (added) out.names.emplace_back(text);
        seen = by_text.emplace(text, it->second).first;
      }
    }
    out.actual[static_cast<size_t>(t)] = seen->second;
  }
  return out;
}

std::vector<int32_t> MembersOf(const Table& R, int32_t decision, int32_t rows, const std::vector<std::string>& names) {
  std::unordered_map<std::string_view, int32_t> by_name;
  for (size_t i = 0; i < names.size(); ++i) by_name.emplace(names[i], static_cast<int32_t>(i));
  // Row r lands at index r - 1; rows whose text matches no name exactly stay -1.
  std::vector<int32_t> of(static_cast<size_t>(std::max(rows - 1, 0)), -1);
  for (int32_t r = 1; r < rows; ++r) {
    auto it = by_name.find(CellInside(R, decision, r));
    if (it != by_name.end()) of[static_cast<size_t>(r - 1)] = it->second;
  }
  return of;
}

}  // namespace tolvanek
