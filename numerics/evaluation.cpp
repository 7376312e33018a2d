/*
 * Measures how close a reconstruction comes to its target and turns that into a yes or no.
 * isSuccess picks one of three tests by criterion: sign agreement at fixed thresholds, support
 * separation, or relative error against a threshold. parseSuccessTest and successTestName convert
 * that choice from and to text. Nothing here keeps state between calls, and a NaN or infinity in
 * either vector makes each of the three tests fail.
 */
#include "numerics/evaluation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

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
    // A target of 0.5 needs a value of at least 2e-6: sign and presence are tested, not amplitude.
    // Targets whose magnitude lies from 1e-6 to 2e-6 accept any finite value.
    if (t > upper && r < upper) return false;
    if (t < -upper && r > -upper) return false;
    if (std::fabs(t) < zero && std::fabs(r) > upper) return false;
  }
  return true;
}

float normalizedSquaredError(std::int32_t n, const float* target, const float* x, float* scratch) {
  // The target's norm is read after this write, so scratch must not overlap target.
  vectorDifference(n, target, x, scratch);
  const float q = vectorNorm(n, scratch) / vectorNorm(n, target);
  return q * q;
}

namespace {

bool allFinite(std::int32_t n, const float* v) {
  for (std::int32_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

// A NaN would lose the comparison and go unnoticed, so relativeError runs allFinite first.
float largestMagnitude(std::int32_t n, const float* v) {
  float m = 0.0f;
  for (std::int32_t k = 0; k < n; ++k) m = std::fabs(v[k]) > m ? std::fabs(v[k]) : m;
  return m;
}

}  // namespace

float relativeError(std::int32_t n, const float* target, const float* x) {
  if (!allFinite(n, target) || !allFinite(n, x)) return std::nanf("");
  const float top =
      largestMagnitude(n, target) > largestMagnitude(n, x) ? largestMagnitude(n, target) : largestMagnitude(n, x);
  if (top == 0.0f) return 0.0f;  // both all zero
  // Scaled so the largest magnitude lies in [0.5, 1): a power of two, exact
  // for every entry that stays normal, and the squares neither overflow nor
  // (for the entries that matter) underflow.
  int exponent = 0;
  // With top = 3, frexp gives 0.75 and exponent 2, so every entry is divided by 4. Both vectors
  // share the scale, which cancels in the ratio.
  std::frexp(top, &exponent);
  float difference = 0.0f, reference = 0.0f;
  for (std::int32_t k = 0; k < n; ++k) {
    const float t = std::ldexp(target[k], -exponent);
    const float d = std::ldexp(x[k], -exponent) - t;
    const float dd = d * d;
    const float tt = t * t;
    difference = difference + dd;
    reference = reference + tt;
  }
  // Reached with a zero target and a nonzero x; infinity exceeds every finite threshold.
  if (reference == 0.0f) return std::numeric_limits<float>::infinity();
  return std::sqrt(difference) / std::sqrt(reference);
}

bool isSupportRecovered(std::int32_t n, const float* target, const float* x) {
  if (!allFinite(n, target) || !allFinite(n, x)) return false;
  float smallestOn = std::numeric_limits<float>::infinity();
  float largestOff = 0.0f;
  bool any = false;
  for (std::int32_t k = 0; k < n; ++k) {
    const float magnitude = std::fabs(x[k]);
    if (std::fabs(target[k]) > 0.0f) {
      any = true;
      // The separate zero test matters for negative targets: there x = 0 gives false on both sides
      // of the sign comparison.
      if ((target[k] > 0.0f) != (x[k] > 0.0f) || x[k] == 0.0f) return false;
      smallestOn = magnitude < smallestOn ? magnitude : smallestOn;
    } else {
      largestOff = magnitude > largestOff ? magnitude : largestOff;
    }
  }
  if (!any) return largestOff == 0.0f;
  // Strict, so a tie fails. Target {1, 0, -2} with x {0.5, 0.1, -0.3} passes, since 0.3 > 0.1.
  return smallestOn > largestOff;
}

bool isSuccess(const SuccessTest& test, std::int32_t n, const float* target, const float* x) {
  switch (test.criterion) {
    case SuccessCriterion::Exact: return isExactReconstruction(n, target, x);
    case SuccessCriterion::Support: return isSupportRecovered(n, target, x);
    case SuccessCriterion::RelativeError: return relativeError(n, target, x) <= test.threshold;  // false for NaN
  }
  return false;
}

// On failure *test stays untouched; the two plain names keep its previous threshold.
bool parseSuccessTest(const std::string& text, SuccessTest* test) {
  if (text == "exact" || text == "support") {
    *test = SuccessTest{text == "exact" ? SuccessCriterion::Exact : SuccessCriterion::Support, test->threshold};
    return true;
  }
  const std::string prefix = "relerr=";
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size()) return false;
  const char* begin = text.c_str() + prefix.size();
  char* end = nullptr;
  const float value = std::strtof(begin, &end);
  // The end check refuses trailing text such as "0.1x", and isfinite refuses "nan", "inf" and
  // overflowing numbers.
  if (end == begin || *end != '\0' || !std::isfinite(value) || value < 0.0f || begin[0] == ' ') return false;
  *test = SuccessTest{SuccessCriterion::RelativeError, value};
  return true;
}

std::string successTestName(const SuccessTest& test) {
  switch (test.criterion) {
    case SuccessCriterion::Exact: return "exact";
    case SuccessCriterion::Support: return "support";
    case SuccessCriterion::RelativeError: {
      char buffer[48];
      // Nine significant digits identify a float uniquely: 0.1f prints as 0.100000001 and parses
      // back to the same value.
      std::snprintf(buffer, sizeof buffer, "relerr=%.9g", static_cast<double>(test.threshold));
      return buffer;
    }
  }
  return "?";
}

}  // namespace zentrik
