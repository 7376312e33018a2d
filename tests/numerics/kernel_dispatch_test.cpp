// Every vector kernel against its reference, bit for bit, over lengths that
// cross the vector width and its tails, and over unaligned starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/float_matrix.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "numerics/kernel_test_support.h"

namespace zentrik {
namespace {

const int kLengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 257};

// Gaussian dictionary of N atoms of length M and a measurement, fixed seed.
struct RandomProblem {
  RandomProblem(int K, int N, int M, std::uint32_t seed) : columns(N, M), problem(K, N, M, 0.0f, 1), y(M) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < M; ++j) columns[i][j] = gaussian(random);
    for (float& v : y) v = gaussian(random);
    setDictionary(problem, columns);
    problem.measurement = y.data();
    problem.measurementNorm = vectorNorm(M, y.data());
  }
  FloatMatrix columns;
  SearchProblem problem;
  std::vector<float> y;
};

class KernelDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!avx2Available()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  void TearDown() override { setVectorKernelsEnabled(true); }
};

// Paths grown atom by atom with both implementations: after every extension
// the returned norm and the whole visible state agree bit for bit. Up to 41
// atoms, so the coordinates cross one to five blocks of eight basis rows; at
// k = M the atom is (nearly) dependent and even the breakdown must agree.
TEST_F(KernelDispatch, ExtendPathMatchesReference) {
  for (const int M : kLengths) {
    const int K = M < 41 ? M : 41;
    RandomProblem p(K, K + 3, M, 1000u + static_cast<std::uint32_t>(M));
    auto reference = newPathNode(p.problem);
    auto vector = newPathNode(p.problem);
    resetPathNode(*reference, p.problem);
    resetPathNode(*vector, p.problem);
    for (int k = 0; k < K; ++k) {
      const std::int32_t atom = (k * 7 + 2) % (K + 3);
      if (std::find(reference->support.begin(), reference->support.end(), atom) != reference->support.end()) continue;
      const float expected = extendPathReference(p.problem, *reference, atom);
      const float actual = extendPathAvx2(p.problem, *vector, atom);
      ASSERT_EQ(bitsOf(expected), bitsOf(actual)) << "M=" << M << " k=" << k;
      ASSERT_EQ(nodeBits(*reference, M), nodeBits(*vector, M)) << "M=" << M << " k=" << k;
      if (expected == kPathBreakdown) break;
    }
  }
}

// The dispatching entry points follow the switch: the vector path and the
// reference path of the whole extension agree.
TEST_F(KernelDispatch, DispatchedExtendPathMatchesEitherWay) {
  RandomProblem p(20, 40, 100, 7u);
  auto a = newPathNode(p.problem);
  auto b = newPathNode(p.problem);
  resetPathNode(*a, p.problem);
  resetPathNode(*b, p.problem);
  for (std::int32_t atom = 0; atom < 20; ++atom) {
    setVectorKernelsEnabled(false);
    const float ra = extendPath(p.problem, *a, atom);
    setVectorKernelsEnabled(true);
    const float rb = extendPath(p.problem, *b, atom);
    ASSERT_EQ(bitsOf(ra), bitsOf(rb)) << atom;
  }
  EXPECT_EQ(nodeBits(*a, 100), nodeBits(*b, 100));
}

// Two branches of one parent extended together: each comes out exactly as if
// extended alone, including when either atom is already on the path (that
// branch breaks down, the other goes on).
TEST_F(KernelDispatch, ExtendPathPairMatchesTwoSingleExtensions) {
  for (const int M : kLengths) {
    for (const int k : {0, 1, 7, 8, 9, 16, 17, 33, 40}) {
      if (k + 2 > M) continue;
      RandomProblem p(k + 1, k + 3, M, 900u + static_cast<std::uint32_t>(M * 64 + k));
      auto parent = newPathNode(p.problem);
      resetPathNode(*parent, p.problem);
      for (int a = 0; a < k; ++a) extendPathReference(p.problem, *parent, a);
      const std::int32_t repeated = k > 0 ? k / 2 : k + 1;
      const std::int32_t fresh[2] = {k + 1, k + 2};
      const std::int32_t pairs[3][2] = {{fresh[0], fresh[1]}, {fresh[0], repeated}, {repeated, fresh[1]}};
      for (const auto& pair : pairs) {
        const std::int32_t atomA = pair[0], atomB = pair[1];
        std::unique_ptr<PathNode> alone[2] = {newPathNode(p.problem), newPathNode(p.problem)};
        std::unique_ptr<PathNode> paired[2] = {newPathNode(p.problem), newPathNode(p.problem)};
        for (int v = 0; v < 2; ++v) {
          copyPathNode(*alone[v], p.problem, *parent);
          copyPathNode(*paired[v], p.problem, *parent);
        }
        const float expected[2] = {extendPathReference(p.problem, *alone[0], atomA),
                                   extendPathReference(p.problem, *alone[1], atomB)};
        float actual[2];
        extendPathPairAvx2(p.problem, *paired[0], atomA, *paired[1], atomB, actual);
        const std::string where = "M=" + std::to_string(M) + " k=" + std::to_string(k) + " atoms " +
                                  std::to_string(atomA) + ", " + std::to_string(atomB);
        for (int v = 0; v < 2; ++v) {
          ASSERT_EQ(bitsOf(expected[v]), bitsOf(actual[v])) << where << " branch " << v;
          if (expected[v] != kPathBreakdown) {
            ASSERT_EQ(nodeBits(*alone[v], M), nodeBits(*paired[v], M)) << where << " branch " << v;
          }
        }
      }
    }
  }
}

// appendAtom with a column and a residual that start off any vector boundary.
TEST_F(KernelDispatch, AppendAtomMatchesReferenceOnUnalignedInputs) {
  for (const int M : kLengths) {
    for (int offset = 1; offset < 8; offset += 3) {
      const int k = M > 20 ? 19 : M - 1;
      RandomProblem p(k + 1, k + 1, M, 77u + static_cast<std::uint32_t>(M * 8 + offset));
      std::vector<float> columnStore(static_cast<std::size_t>(M + offset)), residualStore[2];
      for (int j = 0; j < M; ++j) columnStore[offset + j] = p.columns[k][j] * 0.5f + p.columns[0][j];
      std::vector<float> r(2 * (k + 1));
      std::vector<float> projections[2] = {std::vector<float>(k + 1), std::vector<float>(k + 1)};
      std::unique_ptr<PathNode> node[2];
      bool ok[2];
      for (int v = 0; v < 2; ++v) {
        node[v] = newPathNode(p.problem);
        resetPathNode(*node[v], p.problem);
        for (int a = 0; a < k; ++a) extendPathReference(p.problem, *node[v], a);
        residualStore[v].assign(static_cast<std::size_t>(M + offset), 0.0f);
        std::memcpy(residualStore[v].data() + offset, node[v]->residual.get(), sizeof(float) * M);
        float* rRow = r.data() + v * (k + 1);
        ok[v] = (v == 0 ? appendAtomReference : appendAtomAvx2)(node[v]->basis, columnStore.data() + offset, k,
                                                                p.problem, rRow, projections[v].data(),
                                                                residualStore[v].data() + offset);
      }
      const std::string where = "M=" + std::to_string(M) + " offset=" + std::to_string(offset);
      ASSERT_EQ(ok[0], ok[1]) << where;
      for (int i = 0; i <= (ok[0] ? k : k - 1); ++i) ASSERT_EQ(bitsOf(r[i]), bitsOf(r[k + 1 + i])) << where << " i=" << i;
      if (!ok[0]) continue;
      EXPECT_EQ(bitsOf(projections[0][k]), bitsOf(projections[1][k])) << where;
      for (int j = 0; j < M; ++j) {
        ASSERT_EQ(bitsOf(node[0]->basis[k][j]), bitsOf(node[1]->basis[k][j])) << where << " j=" << j;
        ASSERT_EQ(bitsOf(residualStore[0][offset + j]), bitsOf(residualStore[1][offset + j])) << where << " j=" << j;
      }
      // The vector path leaves the row padding as it found it: zero.
      for (std::size_t j = M; j < node[1]->basis.stride(); ++j) ASSERT_EQ(0.0f, node[1]->basis[k][j]) << where;
    }
  }
}

// The copy a branch makes of its parent: every readable float and the row
// padding come out the same whichever path copies.
TEST_F(KernelDispatch, CopyPathNodeMatchesEitherWay) {
  for (const int M : kLengths) {
    const int K = M < 12 ? M : 12;
    RandomProblem p(K, K, M, 500u + static_cast<std::uint32_t>(M));
    auto source = newPathNode(p.problem);
    resetPathNode(*source, p.problem);
    for (int L = 1; L <= K; ++L) {
      if (extendPathReference(p.problem, *source, L - 1) == kPathBreakdown) break;
      std::unique_ptr<PathNode> copies[2] = {newPathNode(p.problem), newPathNode(p.problem)};
      for (int v = 0; v < 2; ++v) {
        setVectorKernelsEnabled(v == 1);
        copyPathNode(*copies[v], p.problem, *source);
      }
      const std::string where = "M=" + std::to_string(M) + " L=" + std::to_string(L);
      ASSERT_EQ(nodeBits(*source, M), nodeBits(*copies[0], M)) << where;
      ASSERT_EQ(nodeBits(*source, M), nodeBits(*copies[1], M)) << where;
      for (int i = 0; i < K; ++i)
        for (std::size_t j = M; j < copies[1]->basis.stride(); ++j) ASSERT_EQ(0.0f, copies[1]->basis[i][j]) << where;
    }
  }
}

// Breakdown: an atom already on the path, a zero column, and non-finite input
// fail (or pass) alike on both paths.
TEST_F(KernelDispatch, BreakdownAgrees) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float first[9];
    float second[9];
  };
  const Case cases[] = {
      {"repeated atom", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"zero column", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative zeros", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {-0.0f, -0.0f, -0.0f, 1, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f}},
      {"infinite entry", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, inf, 0, 0, 0, 0, 0, 0, 0}},
      {"NaN entry", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, nan}},
      {"huge entries", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3e38f, 3e38f, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    RandomProblem p(2, 2, 9, 5u);
    for (int j = 0; j < 9; ++j) {
      p.columns[0][j] = c.first[j];
      p.columns[1][j] = c.second[j];
    }
    setDictionary(p.problem, p.columns);
    auto a = newPathNode(p.problem);
    auto b = newPathNode(p.problem);
    resetPathNode(*a, p.problem);
    resetPathNode(*b, p.problem);
    for (std::int32_t atom = 0; atom < 2; ++atom) {
      const float ra = extendPathReference(p.problem, *a, atom);
      const float rb = extendPathAvx2(p.problem, *b, atom);
      ASSERT_EQ(bitsOf(ra), bitsOf(rb)) << c.name << " atom " << atom;
      if (ra == kPathBreakdown) break;
      ASSERT_EQ(nodeBits(*a, 9), nodeBits(*b, 9)) << c.name;
    }
  }
}

// The score kernel reads its own copy of the dictionary in panels of 64
// atoms; every panel width, every length and an unaligned vector give the
// reference's scores bit for bit.
TEST_F(KernelDispatch, ScoresMatchReferenceForEveryPanelWidth) {
  std::vector<int> atomCounts(std::begin(kLengths), std::end(kLengths));
  for (int N = 56; N <= 72; ++N) atomCounts.push_back(N);
  for (int N = 120; N <= 130; ++N) atomCounts.push_back(N);
  for (const int N : atomCounts) {
    for (const int M : {1, 3, 8, 9, 17, 64, 100}) {
      RandomProblem p(1, N, M, 31u * static_cast<std::uint32_t>(N) + static_cast<std::uint32_t>(M));
      std::vector<float> store(static_cast<std::size_t>(M + 1));
      for (int j = 0; j < M; ++j) store[1 + j] = p.y[j];
      std::vector<float> expected(static_cast<std::size_t>(N)), actual(static_cast<std::size_t>(N) + 1, -1.0f);
      computeAtomScoresReference(p.problem, store.data() + 1, expected.data());
      computeAtomScoresAvx2(p.problem, store.data() + 1, actual.data());
      for (int i = 0; i < N; ++i)
        ASSERT_EQ(bitsOf(expected[i]), bitsOf(actual[i])) << "N=" << N << " M=" << M << " atom " << i;
      EXPECT_EQ(-1.0f, actual[N]) << "N=" << N << " M=" << M << ": wrote past the last atom";
    }
  }
}

// The batched score kernel: for every batch size, every panel width and
// length, vectors starting anywhere in memory and a dictionary with a zero
// column, an infinite and a NaN entry, each vector of the batch gets the
// reference's scores bit for bit, and nothing is written past atom N-1.
TEST_F(KernelDispatch, BatchScoresMatchReferenceForEveryBatchSize) {
  std::vector<int> atomCounts(std::begin(kLengths), std::end(kLengths));
  for (int N = 56; N <= 72; N += 4) atomCounts.push_back(N);
  for (const int N : {120, 127, 128, 129, 200}) atomCounts.push_back(N);
  for (const int N : atomCounts) {
    for (const int M : {1, 3, 8, 9, 17, 64, 100}) {
      RandomProblem p(1, N, M, 17u * static_cast<std::uint32_t>(N) + static_cast<std::uint32_t>(M));
      if (N > 5) {
        for (int j = 0; j < M; ++j) p.columns[2][j] = 0.0f;
        p.columns[3][M / 2] = std::numeric_limits<float>::infinity();
        p.columns[N - 1][0] = std::numeric_limits<float>::quiet_NaN();
        setDictionary(p.problem, p.columns);
      }
      std::mt19937 random(static_cast<std::uint32_t>(N * 1000 + M));
      std::normal_distribution<float> gaussian(0.0f, 1.0f);
      for (int R = 1; R <= kMaxScoreBatch; ++R) {
        // Vector r starts r floats into its own storage: every alignment.
        std::vector<std::vector<float>> store(static_cast<std::size_t>(R));
        std::vector<std::vector<float>> actual(static_cast<std::size_t>(R));
        std::vector<const float*> v(static_cast<std::size_t>(R));
        std::vector<float*> out(static_cast<std::size_t>(R));
        for (int r = 0; r < R; ++r) {
          auto& s = store[static_cast<std::size_t>(r)];
          s.assign(static_cast<std::size_t>(M + r), 0.0f);
          for (int j = 0; j < M; ++j) s[static_cast<std::size_t>(r + j)] = gaussian(random);
          if (r == 1) s[static_cast<std::size_t>(r)] = 0.0f;
          v[static_cast<std::size_t>(r)] = s.data() + r;
          actual[static_cast<std::size_t>(r)].assign(static_cast<std::size_t>(N) + 1, -1.0f);
          out[static_cast<std::size_t>(r)] = actual[static_cast<std::size_t>(r)].data();
        }
        computeAtomScoresBatchAvx2(p.problem, R, v.data(), out.data());
        for (int r = 0; r < R; ++r) {
          std::vector<float> expected(static_cast<std::size_t>(N));
          computeAtomScoresReference(p.problem, v[static_cast<std::size_t>(r)], expected.data());
          const std::vector<float>& got = actual[static_cast<std::size_t>(r)];
          for (int i = 0; i < N; ++i)
            ASSERT_EQ(bitsOf(expected[static_cast<std::size_t>(i)]), bitsOf(got[static_cast<std::size_t>(i)]))
                << "N=" << N << " M=" << M << " R=" << R << " vector " << r << " atom " << i;
          ASSERT_EQ(-1.0f, got[static_cast<std::size_t>(N)])
              << "N=" << N << " M=" << M << " R=" << R << ": wrote past the last atom";
        }
      }
    }
  }
}

// The selection scan: the same atoms in the same order as offering every score
// one by one, starting anywhere in the array, for capacities from none to more
// than there are scores; over distinct scores, over few values (many ties,
// zeros of both signs, infinity) and over few values with NaN among them.
TEST_F(KernelDispatch, OfferAllMatchesOneByOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  enum Kind { Distinct, Ties, TiesAndNaN };
  const char* const kindNames[] = {"distinct", "ties", "ties+NaN"};
  std::mt19937 random(99u);
  std::uniform_int_distribution<int> level(0, 40);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (const Kind kind : {Distinct, Ties, TiesAndNaN}) {
    for (const int n : kLengths) {
      for (int offset = 0; offset < 3; ++offset) {
        std::vector<float> store(static_cast<std::size_t>(n + offset));
        for (float& x : store) {
          const int l = level(random);
          if (kind == Distinct)
            x = uniform(random);
          else
            x = l == 0 ? (kind == TiesAndNaN ? nan : 0.0f) : l == 1 ? inf : l == 2 ? -0.0f : (l / 4) * 0.25f;
        }
        const float* scores = store.data() + offset;
        for (const int capacity : {0, 1, 2, 3, 5, 8, 17, 300}) {
          TopScores expected, actual;
          expected.reset(capacity);
          actual.reset(capacity);
          expected.offerAllReference(scores, n);
          actual.offerAllAvx2(scores, n);
          const std::string where = std::string(kindNames[kind]) + " n=" + std::to_string(n) +
                                    " offset=" + std::to_string(offset) + " capacity=" + std::to_string(capacity);
          ASSERT_EQ(expected.size(), actual.size()) << where;
          for (int k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(expected.atom(k), actual.atom(k)) << where << " k=" << k;
            ASSERT_EQ(bitsOf(expected.score(k)), bitsOf(actual.score(k))) << where << " k=" << k;
          }
        }
      }
    }
  }
}

// A selection that is not empty goes on from where it stands.
TEST_F(KernelDispatch, OfferAllContinuesAPartialSelection) {
  std::mt19937 random(5u);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> scores(100);
  for (float& x : scores) x = uniform(random);
  for (const int capacity : {1, 2, 3, 8}) {
    TopScores expected, actual;
    expected.reset(capacity);
    actual.reset(capacity);
    expected.offer(0.5f, 1000);
    actual.offer(0.5f, 1000);
    expected.offerAllReference(scores.data(), 100);
    actual.offerAllAvx2(scores.data(), 100);
    ASSERT_EQ(expected.size(), actual.size()) << capacity;
    for (int k = 0; k < expected.size(); ++k) EXPECT_EQ(expected.atom(k), actual.atom(k)) << capacity;
  }
}

}  // namespace
}  // namespace zentrik
