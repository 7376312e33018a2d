#pragma once
// Problems drawn by the generator for the recovery tests: Gaussian atoms (one
// dictionary, or one per vector) and targets with exactly K Gaussian
// non-zeros.
#include <cstdint>

#include "tools/problem_generator.h"

namespace zentrik {

inline tools::Problem generatedProblem(int N, int M, int K, int count, std::uint64_t seed,
                                       bool multiDictionary = false) {
  tools::ProblemOptions o;
  o.N = N;
  o.M = M;
  o.K = K;
  o.count = count;
  o.seed = seed;
  o.multiDictionary = multiDictionary;
  return tools::generateProblem(o);
}

}  // namespace zentrik
