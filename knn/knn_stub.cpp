// Placeholder until the evaluation lands; replaced by the real one.
#include "knn/knn.hpp"

namespace tolvanek {
void licz_confuzion(Form&, Table&, Table&, const std::string&) {}
void licz_global(Form&, Table&, Table&, int, int) {}
void minima_dodaj(std::vector<double>&, double) {}
}  // namespace tolvanek
