#pragma once
// Scoring of a reconstruction against its known sparse target.
#include <cstdint>

#include "numerics/vector_kernels.h"
#include "zentrik/evaluation.h"

namespace zentrik {

// vectorSum, isExactReconstruction and normalizedSquaredError: in
// zentrik/evaluation.h.

// d_k <- a_k - b_k
void vectorDifference(int n, const float* a, const float* b, float* d);

}  // namespace zentrik
