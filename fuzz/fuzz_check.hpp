// Fails the fuzz run when a property does not hold.
#pragma once

#include <cstdlib>

#define CHECK(cond)        \
  do {                     \
    if (!(cond)) abort();  \
  } while (0)
