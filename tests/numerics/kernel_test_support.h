#pragma once
// What the numeric tests share: exact bit comparison of floats and of a path
// node's readable state, and a guard that runs a behaviour under one kernel
// level and restores the choice afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/kernel_level.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"

namespace zentrik {

inline std::uint32_t bitsOf(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// A dictionary, a measurement and the problem that borrows both, kept
// together so that the borrowed pointers cannot outlive their storage.
struct TestDictionary {
  // N atoms of length M, all zero: fill `columns` (and `measurement`), then install().
  TestDictionary(int N, int M, int K = 4, int initialPathLength = 1)
      : columns(N, M),
        problem(K, N, M, 0.0f, initialPathLength),
        measurement(static_cast<std::size_t>(M)),
        rows(K, M) {}
  // The atoms given (each of the same length), measurement y (zero when empty).
  TestDictionary(const std::vector<std::vector<float>>& atoms, const std::vector<float>& y = {}, int K = 4,
                 int initialPathLength = 1)
      : TestDictionary(static_cast<int>(atoms.size()), static_cast<int>(atoms.at(0).size()), K, initialPathLength) {
    for (int i = 0; i < problem.N; ++i)
      for (int j = 0; j < problem.M; ++j) columns[i][j] = atoms[i].at(j);
    if (!y.empty()) measurement = y;
    install();
  }
  // Installs the dictionary (column norms, score panels) and the measurement.
  // Call again after changing either.
  void install() {
    setDictionary(problem, columns);
    setMeasurement(problem, measurement.data());
  }
  // Standard Gaussian entries and measurement from a fixed seed.
  void fillGaussian(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    for (int i = 0; i < problem.N; ++i)
      for (int j = 0; j < problem.M; ++j) columns[i][j] = gaussian(random);
    for (float& v : measurement) v = gaussian(random);
    install();
  }
  FloatMatrix columns;
  SearchProblem problem;
  std::vector<float> measurement;
  RowStore rows;  // for the problem's paths: newPathNode(rows, problem)
};

// Random Gaussian dictionary with deliberate exact ties: some atoms are copies
// of an earlier one scaled by a power of two, which scales the dot product and
// the norm alike and so reproduces the score bit for bit.
inline void fillWithTies(TestDictionary& d, std::mt19937& random) {
  std::normal_distribution<float> gauss;
  std::uniform_int_distribution<int> coin(0, 3);
  const int N = d.problem.N, M = d.problem.M;
  for (int i = 0; i < N; ++i) {
    if (i > 0 && coin(random) == 0) {
      const int source = std::uniform_int_distribution<int>(0, i - 1)(random);
      const float scale = (coin(random) % 2 ? -1.0f : 1.0f) * std::ldexp(1.0f, coin(random) - 1);
      for (int j = 0; j < M; ++j) d.columns[i][j] = scale * d.columns[source][j];
    } else {
      for (int j = 0; j < M; ++j) d.columns[i][j] = gauss(random);
    }
  }
  d.install();
}

// Every float a later reader can see of a node.
inline std::vector<std::uint32_t> nodeBits(const PathNode& node, int M) {
  std::vector<std::uint32_t> bits;
  const int L = node.length();
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < M; ++j) bits.push_back(bitsOf(node.basisRow(i)[j]));
  for (int i = 0; i < L; ++i)
    for (int j = 0; j <= i; ++j) bits.push_back(bitsOf(node.rFactorRow(i)[j]));
  for (int i = 0; i < L; ++i) bits.push_back(bitsOf(node.projection(i)));
  for (int j = 0; j < M; ++j) bits.push_back(bitsOf(node.residual[j]));
  return bits;
}

// Every float of row i of a node, padding included: basis row, factor row,
// projection.
inline std::vector<std::uint32_t> rowBits(const PathNode& node, int i) {
  std::vector<std::uint32_t> bits;
  const std::size_t stride = node.store().stride();
  for (std::size_t j = 0; j < stride; ++j) bits.push_back(bitsOf(node.basisRow(i)[j]));
  for (int j = 0; j <= i; ++j) bits.push_back(bitsOf(node.rFactorRow(i)[j]));
  bits.push_back(bitsOf(node.projection(i)));
  return bits;
}

// Uses one kernel level while it lives and restores the level in use before,
// so the order of tests does not matter. Tests of a behaviour run it under
// every level this processor has:
//   for (KernelLevel level : availableKernelLevels()) {
//     KernelLevelGuard use(level);
//     SCOPED_TRACE(kernelLevelName(level));
//     ...
//   }
class KernelLevelGuard {
 public:
  explicit KernelLevelGuard(KernelLevel level) : saved_(activeKernelLevel()) { setKernelLevel(level); }
  ~KernelLevelGuard() { setKernelLevel(saved_); }
  KernelLevelGuard(const KernelLevelGuard&) = delete;
  KernelLevelGuard& operator=(const KernelLevelGuard&) = delete;

 private:
  KernelLevel saved_;
};

}  // namespace zentrik
