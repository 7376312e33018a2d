#pragma once
#include "numerics/vector_kernels.h"

namespace zentrik {

// d_k <- a_k - b_k
void vectorDifference(int n, const float* a, const float* b, float* d);
// v_0 + v_1 + ... in one float accumulator; n >= 1.
float vectorSum(int n, const float* v);
// Support-and-sign test of a reconstruction against its target.
bool isExactReconstruction(int n, const float* target, const float* reconstruction);

}  // namespace zentrik
