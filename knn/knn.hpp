// k-nn evaluation: the distance matrix between a test table and a training
// table, and the vote that turns it into one accuracy in the Acc table.
#pragma once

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

// Inserts x into the ascending array `minima`, keeping its length.
void minima_dodaj(std::vector<double>& minima, double x);

}  // namespace tolvanek
