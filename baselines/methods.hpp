// The methods an experiment compares the search with, each making a
// training table from TRN: Wilson's edited nearest neighbour, Hart's
// condensed nearest neighbour, and random edits by the search's own
// operators. Every vote among them is the program's own (knn/knn.hpp).
#pragma once

#include <cstdint>

#include "baselines/evaluation.hpp"
#include "tables/table.hpp"

namespace tolvanek::baselines {

// Wilson's edited nearest neighbour: TRN without every object to which the
// vote (the setup's metric and k, the object itself left out) gives another
// class or none (a tie).
Table EditedNearestNeighbour(const Table& trn, const EvalSetup& setup);

// Hart's condensed nearest neighbour: the objects visited in an order drawn
// from `seed`, the first one kept; each object that the kept ones, by the
// 1-nn vote of the setup's metric, do not give its own class is kept too;
// passes are made until one keeps nothing more. The kept objects in the
// order they were kept.
Table CondensedNearestNeighbour(const Table& trn, const EvalSetup& setup, uint64_t seed);

// TRN after `rounds` rounds of `crossovers` crossovers and then `mutations`
// mutations, drawn from the random source seeded with `seed` as a run's
// Start seeds it; nothing is accepted or refused.
Table RandomEdits(const Table& trn, int32_t rounds, int32_t crossovers, int32_t mutations, uint64_t seed);

}  // namespace tolvanek::baselines
