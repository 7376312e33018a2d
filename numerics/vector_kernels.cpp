/*
 * Plain loops over float arrays for dot products, norms, scaled subtraction and nonzero counts.
 * With a length of zero or less, sums and counts are 0 and outputs stay untouched.
 */
#include "numerics/vector_kernels.h"

#include <cmath>

namespace zentrik {

float dotProduct(int n, const float* a, const float* b) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float term = a[i] * b[i];
    // Terms are added in index order; regrouping float additions could change the rounded result.
    s = s + term;
  }
  return s;
}

float vectorNorm(int n, const float* v) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float square = v[i] * v[i];
    s = s + square;
  }
  return std::sqrt(s);
}

// Element-wise: every lane is independent, so the compiler may vectorise these
// freely without changing a bit.
void subtractScaled(int n, float* y, const float* x, float s) {
  for (int i = 0; i < n; ++i) {
    const float product = s * x[i];
    y[i] = y[i] - product;
  }
}

void scaledDifference(int n, const float* u, const float* x, float s, float* w) {
  for (int i = 0; i < n; ++i) {
    const float product = s * x[i];
    w[i] = u[i] - product;
  }
}

// Negative zero and NaN both fail the comparison, so neither is counted.
std::int32_t countNonZeros(int n, const float* v) {
  std::int32_t count = 0;
  for (int i = 0; i < n; ++i)
    if (std::fabs(v[i]) > 0.0f) ++count;
  return count;
}

}  // namespace zentrik
