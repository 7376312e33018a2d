#pragma once
// What the numeric tests share: exact bit comparison of floats and of a path
// node's readable state, and a fixture that runs a behaviour under every
// kernel path and restores the choice afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "numerics/atom_scores.h"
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

// Restores whichever kernel path was in use, so the order of tests does not
// matter.
class KernelChoice : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = vectorKernelsEnabled(); }
  void TearDown() override { setVectorKernelsEnabled(saved_); }
  // The kernels to run a behaviour test under: always the reference, and the
  // vector path when this processor has one.
  static std::vector<std::pair<const char*, bool>> kernels() {
    std::vector<std::pair<const char*, bool>> list = {{"reference", false}};
    if (avx2Available()) list.push_back({"avx2", true});
    return list;
  }

 private:
  bool saved_ = false;
};

}  // namespace zentrik
