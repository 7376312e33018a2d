#include "numerics/evaluation.h"

#include <cmath>

namespace zentrik {

void vectorDifference(int n, const float* a, const float* b, float* d) {
  for (int k = 0; k < n; ++k) d[k] = a[k] - b[k];
}

float vectorSum(int n, const float* v) {
  float s = v[0];
  for (int k = 1; k < n; ++k) s = s + v[k];
  return s;
}

bool isExactReconstruction(std::int32_t n, const float* target, const float* reconstruction) {
  const float upper = 2e-6f;
  const float zero = 1e-6f;
  for (int k = 0; k < n; ++k) {
    const float t = target[k];
    const float r = reconstruction[k];
    // The three comparisons are all false for a NaN: a value that is not a
    // finite number on either side is never a match.
    if (!std::isfinite(t) || !std::isfinite(r)) return false;
    if (t > upper && r < upper) return false;
    if (t < -upper && r > -upper) return false;
    if (std::fabs(t) < zero && std::fabs(r) > upper) return false;
  }
  return true;
}

float normalizedSquaredError(std::int32_t n, const float* target, const float* x, float* scratch) {
  vectorDifference(n, target, x, scratch);
  const float q = vectorNorm(n, scratch) / vectorNorm(n, target);
  return q * q;
}

}  // namespace zentrik
