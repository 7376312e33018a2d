#pragma once
// The recovery problem as every part of the search sees it: sizes, the
// dictionary (borrowed) with its column norms and score panels, the current
// measurement (borrowed) and the reconstruction buffer the search writes.
#include <cstddef>
#include <cstdint>

#include "numerics/float_matrix.h"

namespace zentrik {

// A dictionary as the search reads it: the atoms (row a is atom a), their
// norms and the score panels (see buildScorePanels). Built once and read-only
// after that, so the problem records of several workers can share one.
struct DictionaryTables {
  DictionaryTables() = default;
  // Takes the atoms and computes the norms and panels; throws AllocationFailure.
  explicit DictionaryTables(FloatMatrix atoms);

  FloatMatrix columns;        // N x M
  AlignedFloats norms;        // N
  AlignedFloats scorePanels;  // see buildScorePanels
};

struct SearchProblem {
  SearchProblem(int K, int N, int M, float epsilon, int initialPathLength);

  std::int32_t K;
  std::int32_t N;
  std::int32_t M;
  const FloatMatrix* columns = nullptr;  // N rows of M floats, one per atom
  const float* columnNorms = nullptr;    // N
  const float* measurement = nullptr;    // M floats
  float measurementNorm = 0.0f;
  AlignedFloats reconstruction;      // N
  AlignedFloats coefficientScratch;  // K: the back-substitution's copy of a path's projections
  float epsilon;
  std::int32_t initialPathLength;

  // The dictionary again, in panels of up to 16 atoms stored row by row (see
  // buildScorePanels), so the score kernel can run one lane per atom and
  // stream its loads; zero-padded past atom N-1. Null when there is none.
  const float* interleavedColumns = nullptr;
  std::size_t interleavedCount = 0;  // floats in the panels

  // The norms and panels of a dictionary installed by setDictionary(problem,
  // columns); unused when the tables are shared.
  AlignedFloats ownNorms;
  AlignedFloats ownPanels;
};

// Installs the dictionary and recomputes its column norms and score panels
// into the problem's own tables. Call again whenever the contents change.
void setDictionary(SearchProblem& problem, const FloatMatrix& columns);
// Installs a prepared dictionary without copying anything; the tables must
// outlive their use and have the problem's N and M.
void setDictionary(SearchProblem& problem, const DictionaryTables& tables);

// Points the problem at measurement y (M floats) and takes its norm.
void setMeasurement(SearchProblem& problem, const float* y);

}  // namespace zentrik
