// k-nn evaluation: the distance matrix between a test table and a training
// table, and the vote that turns it into one accuracy in the Acc table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "program/form.hpp"

namespace tolvanek {

// Fills f.odleglosci[q][s] with the distance between test object q of T and
// training object s of R under the metric of the metric box; shows `caption`
// as the status text, moves the progress position after each test object,
// lets pending window events run and returns early when f.uruchomiony has
// been cleared.
void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption);

// The k-nn vote over f.odleglosci for the same pair of tables; writes the
// accuracy text ("%.12f") into Acc cell (col, row), or nothing when the user
// declines to go on with too large a k.
void licz_global(Form& f, Table& R, Table& T, int col, int row);

// The counts of licz_global's vote, summed over its test objects: the
// objects voted right and the objects voted at all (the diagonal and the
// whole of pomylki). Counts of parts of a test table add up to the whole's.
struct VoteCounts {
  int64_t correct = 0;
  int64_t classified = 0;
};
// licz_global without writing: its counts, or nullopt when the user
// declined to go on with too large a k (errors, progress and the question as
// licz_global has them).
std::optional<VoteCounts> CountVotes(Form& f, Table& R, Table& T);
// The accuracy text of the counts, correct / classified with "%.12f";
// "Invalid floating point operation" when nothing was classified.
std::string AccuracyText(const VoteCounts& counts, char decimal_separator);

// Inserts x into the ascending array `minima`, keeping its length.
void minima_dodaj(std::vector<double>& minima, double x);

}  // namespace tolvanek
