#pragma once
// What the numeric tests share: exact bit comparison of floats and of a path
// node's readable state, and a guard that runs a behaviour under one kernel
// level and restores the choice afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/kernel_level.h"
#include "numerics/path_node.h"

namespace zentrik {

inline std::uint32_t bitsOf(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Every float a later reader can see of a node.
inline std::vector<std::uint32_t> nodeBits(const PathNode& node, int M) {
  std::vector<std::uint32_t> bits;
  const int L = node.length();
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < M; ++j) bits.push_back(bitsOf(node.basis[i][j]));
  for (int i = 0; i < L; ++i)
    for (int j = 0; j <= i; ++j) bits.push_back(bitsOf(node.rFactorRow(i)[j]));
  for (int i = 0; i < L; ++i) bits.push_back(bitsOf(node.projections[i]));
  for (int j = 0; j < M; ++j) bits.push_back(bitsOf(node.residual[j]));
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
