#pragma once
// What the library's front ends inside this project may use beyond the
// public interface: a dictionary made from a table already in the search's
// layout, without another copy.
#include "numerics/float_matrix.h"
#include "numerics/search_problem.h"
#include "zentrik/recovery.h"

namespace zentrik {

struct Dictionary::Tables {
  DictionaryTables search;
  std::int64_t nonFiniteCount = 0;
  std::int32_t firstNonFiniteAtom = -1;
  std::int32_t firstNonFiniteEntry = -1;
};

// Takes `atoms` (N rows of M floats, row a is atom a); throws AllocationFailure.
Dictionary makeDictionary(FloatMatrix atoms);

}  // namespace zentrik
