#pragma once
// The recovery problem as every part of the search sees it: sizes, the
// dictionary (borrowed) with its column norms, the current measurement
// (borrowed) and the reconstruction buffer the search writes.
#include <cstdint>

#include "numerics/float_matrix.h"

namespace zentrik {

struct SearchProblem {
  SearchProblem(int K, int N, int M, float epsilon, int initialPathLength);

  std::int32_t K;
  std::int32_t N;
  std::int32_t M;
  const FloatMatrix* columns = nullptr;  // N rows of M floats, one per atom
  AlignedFloats columnNorms;             // N
  const float* measurement = nullptr;    // M floats
  float measurementNorm = 0.0f;
  AlignedFloats reconstruction;  // N
  float epsilon;
  std::int32_t initialPathLength;

  // The dictionary again, in panels of up to 64 atoms stored row by row (see
  // rebuildInterleavedColumns), so the score kernel can run one lane per atom
  // and stream its loads. Rebuilt by setDictionary; zero-padded past atom N-1.
  AlignedFloats interleavedColumns;
};

// Installs the dictionary and recomputes its column norms (and the interleaved
// copy the score kernel reads). Call again whenever the contents change.
void setDictionary(SearchProblem& problem, const FloatMatrix& columns);

}  // namespace zentrik
