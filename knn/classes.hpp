// The classes of a vote: the test table's decision texts, one class for
// texts that differ only in letter case, kept in the spelling met first, in
// the order met (the order decides nothing). A training object belongs to a
// class when its decision text equals the class's text exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/table.hpp"

namespace tolvanek {

// The text of a cell inside the table's counts; the empty text outside them.
std::string_view CellInside(const Table& t, int32_t c, int32_t r);

struct TestClasses {
  std::vector<std::string> names;
  std::vector<int32_t> actual;  // [t] the class of test row t (t from 1; [0] unused)
};

// The classes of test rows 1..tests-1, decisions in column `decision`.
TestClasses ClassesOf(const Table& T, int32_t decision, int32_t tests);

// A test table that is a slice of a larger one (one process's share of a run
// across many): its classes are the larger table's, in their spelling, so
// that its objects are voted on as in the whole table. Kept for the slice's
// identity and decision column until forgotten.
void SetClassesOfSlice(const Table& slice, int32_t decision, std::vector<std::string> names);
void ForgetClassesOfSlice(const Table& slice);

// The class of each training row 1..rows-1 ([s - 1]), -1 for none.
std::vector<int32_t> MembersOf(const Table& R, int32_t decision, int32_t rows, const std::vector<std::string>& names);

}  // namespace tolvanek
