#pragma once
// The benchmark's own test problems: a Gaussian dictionary and K-sparse
// Gaussian signals, drawn from a fixed-seed generator so every run sees the
// same numbers. The Gaussian draws go through the C library's log and cos,
// which differ between implementations in the last bit, so another C library
// may draw a slightly different problem: compare figures measured on one
// machine (zentrik-gen, which avoids the C library's functions, is the
// generator whose problems are the same everywhere).
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/float_matrix.h"

namespace zentrik::bench {

struct GeneratedProblem {
  int N = 0;
  int M = 0;
  int K = 0;
  int vectors = 0;
  FloatMatrix dictionary;           // N rows (atoms) of M floats, entries N(0, 1/M)
  std::vector<float> measurements;  // vectors x M, y = A x
  std::vector<float> targets;       // vectors x N, K non-zeros each, N(0, 1)
  const float* measurement(int i) const { return measurements.data() + static_cast<std::size_t>(i) * M; }
  const float* target(int i) const { return targets.data() + static_cast<std::size_t>(i) * N; }
};

GeneratedProblem makeProblem(int N, int M, int K, int vectors, std::uint64_t seed);

// The problem the figures in docs/performance.md are quoted for.
constexpr int kStandardN = 256;
constexpr int kStandardM = 100;
constexpr int kStandardVectors = 100;
constexpr std::uint64_t kStandardSeed = 20240611;

// Writes dict.bin, meas.bin and target.bin into `directory` (which must exist).
bool writeProblemFiles(const GeneratedProblem& problem, const std::string& directory);

}  // namespace zentrik::bench
