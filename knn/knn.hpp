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

// What a vote counted besides the accuracy it writes, for the commands that
// report more than the accuracy; and the vote's leave-one-out form.
struct VoteTally {
  // In: R and T hold the same objects in the same rows, and test object t
  // is voted on without training object t (the others of its class and of
  // every class count as usual; a class left with fewer than k objects does
  // not qualify for it).
  bool leave_one_out = false;
  // In: keep each test object's verdict.
  bool keep_verdicts = false;
  // Out: test objects given a class, given their own class, and given none
  // (a tie, or no class with k training objects): the accuracy is correct /
  // classified, and the unclassified ones do not count in it.
  int64_t classified = 0;
  int64_t correct = 0;
  int64_t unclassified = 0;
  // Out, when kept: [t] for test row t (t from 1; [0] unused): 1 its own
  // class, 0 another class, -1 none.
  std::vector<int8_t> verdicts;
};

// The k-nn vote over f.odleglosci for the same pair of tables; writes the
// accuracy text ("%.12f") into Acc cell (col, row), or nothing when the user
// declines to go on with too large a k. When `tally` is given it receives
// the counts (filled before the error of a vote that classified nothing).
void licz_global(Form& f, Table& R, Table& T, int col, int row, VoteTally* tally = nullptr);

// The counts of licz_global's vote, summed over its test objects: the
// objects voted right and the objects voted at all (the diagonal and the
// whole of pomylki). Counts of parts of a test table add up to the whole's.
struct VoteCounts {
  int64_t correct = 0;
  int64_t classified = 0;
};
// licz_global without writing (the tally as licz_global fills it): its counts, or nullopt when the user
// declined to go on with too large a k (errors, progress and the question as
// licz_global has them).
std::optional<VoteCounts> CountVotes(Form& f, Table& R, Table& T, VoteTally* tally = nullptr);
// The accuracy text of the counts, correct / classified with "%.12f";
// "Invalid floating point operation" when nothing was classified.
std::string AccuracyText(const VoteCounts& counts, char decimal_separator);

// Inserts x into the ascending array `minima`, keeping its length.
void minima_dodaj(std::vector<double>& minima, double x);

}  // namespace tolvanek
