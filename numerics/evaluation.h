#pragma once
// Scoring of a reconstruction against its known sparse target.
#include <cstdint>

#include "numerics/vector_kernels.h"

namespace zentrik {

// d_k <- a_k - b_k
void vectorDifference(int n, const float* a, const float* b, float* d);
// v_0 + v_1 + ... in one float accumulator; n >= 1.
float vectorSum(int n, const float* v);
// Support-and-sign test of a reconstruction against its target; false when
// either holds a NaN or an infinity.
bool isExactReconstruction(std::int32_t n, const float* target, const float* reconstruction);
// ||target - x||^2 / ||target||^2 in float, the difference held in `scratch`
// (n floats).
float normalizedSquaredError(std::int32_t n, const float* target, const float* x, float* scratch);

}  // namespace zentrik
