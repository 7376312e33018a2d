#pragma once
// The settings of an engine made by hand in a test, in the order the tests'
// tables list them; the other settings keep their defaults.
#include <cstdint>

#include "zentrik/recovery.h"

namespace zentrik {

inline SearchSettings engineSettings(std::int32_t B, std::int32_t P, std::int32_t I, std::int32_t K, float alpha,
                                     float beta, CostMode mode, std::int32_t initialPathLength = 1) {
  SearchSettings s;
  s.B = B;
  s.P = P;
  s.I = I;
  s.K = K;
  s.alpha = alpha;
  s.beta = beta;
  s.mode = mode;
  s.initialPathLength = initialPathLength;
  return s;
}

}  // namespace zentrik
