// The training-set search: the genetic operators on TRN1 and the run with
// early stopping, started by Start and ended by Stop.
#pragma once

#include <cstdint>

#include "tables/form.hpp"

namespace tolvanek {

// n crossovers on TRN1 (StringGrid5): each swaps the second half of two random
// objects, their decisions included. n <= 0 does nothing.
void krzyzowania_start(Form& f, int32_t n);
// n mutations on TRN1: each swaps one attribute value between two random
// objects. n <= 0 does nothing.
void mutacje_start(Form& f, int32_t n);

// Start: one whole search run; a press while a run is in progress is refused.
void Button2Click(Form& f);
// Stop: clears the running flag and restores TRN1 from StringGrid6.
void Button5Click(Form& f);

}  // namespace tolvanek
