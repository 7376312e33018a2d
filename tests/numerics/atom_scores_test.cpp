// Candidate scores and the best-atom selections, and every AVX2 kernel (scores,
// path extension) against its one-dot-product-at-a-time reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/float_matrix.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "numerics/kernel_test_support.h"

namespace zentrik {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A dictionary and the problem that borrows it, kept together so the borrowed
// pointer cannot outlive its storage.
struct Dictionary {
  Dictionary(int N, int M, int K = 4) : columns(N, M), problem(K, N, M, 0.0f, 1) {}
  Dictionary(const std::vector<std::vector<float>>& atoms)
      : Dictionary(static_cast<int>(atoms.size()), static_cast<int>(atoms.at(0).size())) {
    for (int i = 0; i < problem.N; ++i)
      for (int j = 0; j < problem.M; ++j) columns[i][j] = atoms[i][j];
    install();
  }
  void install() { setDictionary(problem, columns); }
  FloatMatrix columns;
  SearchProblem problem;
};


TEST(AtomScores, ScoreIsTheMagnitudeOfTheNormalisedCorrelation) {
  // Columns: a unit vector, a scaled one, an anti-correlated one, a zero column
  // (score 0 rather than 0/0), a NaN column and one at infinity (both 0
  // rather than an undefined score).
  Dictionary d({{1, 0, 0}, {0, 3, 4}, {-2, 0, 0}, {0, 0, 0}, {kNaN, 1, 0}, {kInf, 0, 0}});
  const float v[] = {2.0f, 1.0f, -1.0f};
  const float expected[] = {2.0f, 0.2f, 2.0f, 0.0f, 0.0f, 0.0f};
  ASSERT_EQ(bitsOf(0.2f), bitsOf(std::fabs((3.0f - 4.0f) / 5.0f)));
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    std::vector<float> scores(6, -1.0f);
    computeAtomScores(d.problem, v, scores.data());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bitsOf(expected[i]), bitsOf(scores[i])) << "atom " << i << ": " << scores[i];
  }
}

TEST(AtomScores, AVectorThatIsNotANumberScoresZeroEverywhere) {
  Dictionary d({{1, 0}, {0, 1}, {1, 1}});
  const float v[] = {kNaN, 1.0f};
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    std::vector<float> scores(3, -1.0f);
    computeAtomScores(d.problem, v, scores.data());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bitsOf(0.0f), bitsOf(scores[i])) << "atom " << i;
  }
}

TEST(AtomScores, ScoresFollowASecondDictionaryInTheSameStorage) {
  // The vector kernel reads its own interleaved copy of the dictionary; it
  // must be rebuilt when the contents change.
  Dictionary d({{1, 0}, {0, 1}});
  d.columns[0][0] = 0.0f;
  d.columns[0][1] = 2.0f;
  d.columns[1][0] = 3.0f;
  d.columns[1][1] = 0.0f;
  d.install();
  const float v[] = {1.0f, 5.0f};
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    float scores[2];
    computeAtomScores(d.problem, v, scores);
    EXPECT_EQ(5.0f, scores[0]);
    EXPECT_EQ(1.0f, scores[1]);
  }
}

// --- Selection ---------------------------------------------------------------


TEST(BestAtoms, PicksTheLargestDistinctScoresBestFirst) {
  // Scores 1, 1 and about 1.4: atom 1 ties with atom 0 and is never chosen.
  Dictionary d({{1, 0}, {0, 1}, {0.6f, 0.8f}});
  const float residual[] = {1.0f, 1.0f};
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    std::vector<float> scratch(3);
    TopScores top;
    std::int32_t out[3] = {-7, -7, -7};
    ASSERT_EQ(2, selectBestAtoms(d.problem, residual, 2, scratch.data(), top, out));
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(-7, out[2]) << "wrote past the count";

    // Asking for more than exist: the tie still leaves only two distinct scores.
    std::fill(out, out + 3, -7);
    ASSERT_EQ(2, selectBestAtoms(d.problem, residual, 3, scratch.data(), top, out));
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(-7, out[2]);
  }
}

TEST(BestAtoms, CountTellsHowManyDistinctScoresThereAre) {
  const struct {
    const char* name;
    std::vector<std::vector<float>> atoms;
    std::vector<float> v;
    int b;
    std::vector<std::int32_t> expected;
  } cases[] = {
      {"identical columns: one score", {{1, 2}, {1, 2}, {1, 2}, {1, 2}}, {1, 1}, 3, {0}},
      {"scaled copies score alike", {{0, 1}, {1, 2}, {2, 4}, {-4, -8}}, {1, 1}, 4, {1, 0}},
      {"capacity beyond N", {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, {1, 2, 3}, 10, {2, 1, 0}},
      {"zero vector: everything scores 0", {{1, 0}, {0, 1}, {1, 1}}, {0, 0}, 2, {0}},
      {"zero column scores 0, after real ones", {{0, 0}, {1, 0}, {0, 1}}, {-1, 0.5f}, 3, {1, 2, 0}},
      {"capacity one", {{1, 0}, {0, 1}, {1, 1}}, {1, 3}, 1, {1}},
  };
  for (const auto& c : cases) {
    Dictionary d(c.atoms);
    for (const KernelLevel level : availableKernelLevels()) {
      KernelLevelGuard use(level);
      const char* const name = kernelLevelName(level);
      SCOPED_TRACE(std::string(c.name) + " / " + name);
      std::vector<float> scratch(d.problem.N);
      TopScores top;
      const int count = topAtomsByScore(d.problem, c.v.data(), c.b, scratch.data(), top);
      ASSERT_EQ(static_cast<int>(c.expected.size()), count);
      ASSERT_EQ(count, top.size());
      for (int k = 0; k < count; ++k) EXPECT_EQ(c.expected[k], top.atom(k)) << "position " << k;
      for (int k = 1; k < count; ++k) EXPECT_GT(top.score(k - 1), top.score(k));
    }
  }
}

// Independent model of the selection: sort (score, index) by score descending
// and index ascending, keep the first atom of every distinct score.
std::vector<std::int32_t> modelSelection(const std::vector<float>& scores, int b) {
  std::vector<std::int32_t> order(scores.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t c) { return scores[a] > scores[c]; });
  std::vector<std::int32_t> picked;
  for (std::size_t k = 0; k < order.size() && static_cast<int>(picked.size()) < b; ++k)
    if (picked.empty() || scores[order[k]] != scores[picked.back()]) picked.push_back(order[k]);
  return picked;
}

// Random dictionary with deliberate exact ties: some atoms are copies of an
// earlier one scaled by a power of two, which scales the dot product and the
// norm alike and so reproduces the score bit for bit.
void fillWithTies(Dictionary& d, std::mt19937& random) {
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

TEST(BestAtoms, AgreesWithAModelSelectionOnRandomDictionariesWithTies) {
  std::mt19937 random(424242);
  std::normal_distribution<float> gauss;
  for (int trial = 0; trial < 40; ++trial) {
    const int N = 1 + trial * 3, M = 1 + trial % 9;
    Dictionary d(N, M);
    fillWithTies(d, random);
    std::vector<float> v(M);
    for (float& x : v) x = gauss(random);
    std::vector<float> reference(N);
    computeAtomScoresReference(d.problem, v.data(), reference.data());
    for (int b : {1, 2, 5, N, N + 3}) {
      const std::vector<std::int32_t> expected = modelSelection(reference, b);
      for (const KernelLevel level : availableKernelLevels()) {
        KernelLevelGuard use(level);
        const char* const name = kernelLevelName(level);
        SCOPED_TRACE("N=" + std::to_string(N) + " M=" + std::to_string(M) + " b=" + std::to_string(b) + " " + name);
        std::vector<float> scratch(N);
        TopScores top;
        std::vector<std::int32_t> out(b + 1, -7);
        const int count = selectBestAtoms(d.problem, v.data(), b, scratch.data(), top, out.data());
        ASSERT_EQ(static_cast<int>(expected.size()), count);
        for (int k = 0; k < count; ++k) EXPECT_EQ(expected[k], out[k]) << "position " << k;
        for (int k = count; k <= b; ++k) EXPECT_EQ(-7, out[k]) << "wrote past the count at " << k;
      }
    }
  }
}

TEST(TopScoresHolder, ReuseWithASmallerCapacityForgetsTheOldEntries) {
  TopScores top;
  top.reset(5);
  for (int i = 0; i < 5; ++i) top.offer(static_cast<float>(i), i);
  ASSERT_EQ(5, top.size());
  EXPECT_EQ(4, top.atom(0));

  top.reset(2);
  EXPECT_EQ(0, top.size());
  top.offer(0.5f, 0);
  top.offer(0.25f, 1);
  top.offer(0.75f, 2);
  top.offer(0.5f, 3);  // ties with atom 0, which keeps the place
  ASSERT_EQ(2, top.size());
  EXPECT_EQ(2, top.atom(0));
  EXPECT_EQ(0, top.atom(1));
  EXPECT_EQ(0.5f, top.score(1));
}

// --- AVX2 kernels against their references, bit for bit ---------------------

const int kSizes[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 257};

class Avx2Kernels : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override {
    if (!avx2Available()) GTEST_SKIP() << "this processor has no AVX2";
    saved_ = vectorKernelsEnabled();
  }
  void TearDown() override {
    if (avx2Available()) setVectorKernelsEnabled(saved_);
  }
  bool saved_ = false;
};

// Wide exponent range so partial sums round often; ties by scaled copies.
void fillWide(Dictionary& d, std::mt19937& random) {
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-8, 8);
  for (int i = 0; i < d.problem.N; ++i)
    for (int j = 0; j < d.problem.M; ++j) d.columns[i][j] = std::ldexp(mantissa(random), exponent(random));
  if (d.problem.N > 4)
    for (int j = 0; j < d.problem.M; ++j) d.columns[d.problem.N - 1][j] = 4.0f * d.columns[1][j];
  d.install();
}

TEST_P(Avx2Kernels, ScoresBitIdenticalToReferenceAtEveryVectorOffset) {
  const auto [N, M] = GetParam();
  std::mt19937 random(static_cast<std::uint32_t>(N * 1000 + M));
  Dictionary d(N, M);
  fillWide(d, random);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  // v at every offset within a 32-byte line: the kernel must not assume v is aligned.
  AlignedFloats buffer(static_cast<std::size_t>(M) + 8);
  for (int offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE("v offset " + std::to_string(offset));
    float* v = buffer.get() + offset;
    for (int j = 0; j < M; ++j) v[j] = uniform(random);
    std::vector<float> reference(N + 8, -1.0f), vector(N + 8, -1.0f);
    computeAtomScoresReference(d.problem, v, reference.data());
    computeAtomScoresAvx2(d.problem, v, vector.data());
    EXPECT_EQ(0, std::memcmp(reference.data(), vector.data(), sizeof(float) * N));
    for (int i = 0; i < N; ++i)
      if (bitsOf(reference[i]) != bitsOf(vector[i])) {
        ADD_FAILURE() << "first difference at atom " << i << ": " << reference[i] << " vs " << vector[i];
        break;
      }
    for (int i = N; i < N + 8; ++i) EXPECT_EQ(-1.0f, vector[i]) << "wrote past atom N-1 at " << i;
  }
}

TEST_P(Avx2Kernels, SelectionsPickTheSameAtomsInTheSameOrder) {
  const auto [N, M] = GetParam();
  std::mt19937 random(static_cast<std::uint32_t>(N * 7919 + M));
  Dictionary d(N, M);
  fillWithTies(d, random);
  std::normal_distribution<float> gauss;
  std::vector<float> v(M);
  for (float& x : v) x = gauss(random);
  for (int b : {1, 3, N}) {
    SCOPED_TRACE("b = " + std::to_string(b));
    std::vector<float> scratch(N);
    TopScores top;
    setVectorKernelsEnabled(false);
    const int referenceCount = topAtomsByScore(d.problem, v.data(), b, scratch.data(), top);
    std::vector<std::int32_t> referenceAtoms;
    for (int k = 0; k < referenceCount; ++k) referenceAtoms.push_back(top.atom(k));
    setVectorKernelsEnabled(true);
    ASSERT_TRUE(vectorKernelsEnabled());
    const int vectorCount = topAtomsByScore(d.problem, v.data(), b, scratch.data(), top);
    std::vector<std::int32_t> vectorAtoms;
    for (int k = 0; k < vectorCount; ++k) vectorAtoms.push_back(top.atom(k));
    EXPECT_EQ(referenceAtoms, vectorAtoms);
  }
}

TEST_P(Avx2Kernels, PathExtensionBitIdenticalToReference) {
  // A path of N atoms in R^M: the coordinates run over one to many blocks of
  // eight basis rows, and past M atoms the numbers are rounding noise, which
  // must still agree (down to the step where both break down).
  const auto [N, M] = GetParam();
  std::mt19937 random(static_cast<std::uint32_t>(N * 31 + M));
  Dictionary d(N + 1, M, N + 1);
  fillWide(d, random);
  std::vector<float> y(M);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  for (float& x : y) x = uniform(random);
  d.problem.measurement = y.data();
  auto reference = newPathNode(d.problem);
  auto vector = newPathNode(d.problem);
  resetPathNode(*reference, d.problem);
  resetPathNode(*vector, d.problem);
  bool brokeDown = false;
  for (int atom = 0; atom < N && !brokeDown; ++atom) {
    SCOPED_TRACE("atom " + std::to_string(atom));
    const float expected = extendPathReference(d.problem, *reference, atom);
    const float actual = extendPathAvx2(d.problem, *vector, atom);
    ASSERT_EQ(bitsOf(expected), bitsOf(actual));
    brokeDown = expected == kPathBreakdown;
    if (brokeDown) break;
    for (int j = 0; j < M; ++j) {
      ASSERT_EQ(bitsOf(reference->basis[atom][j]), bitsOf(vector->basis[atom][j])) << "basis entry " << j;
      ASSERT_EQ(bitsOf(reference->residual[j]), bitsOf(vector->residual[j])) << "residual entry " << j;
    }
  }
  if (!brokeDown) {
    ASSERT_EQ(nodeBits(*reference, M), nodeBits(*vector, M));
  }

  // One more atom through appendAtom, with the column and the residual
  // starting off any vector boundary.
  const int k = reference->length() - (brokeDown ? 1 : 0);
  reference->support.resize(static_cast<std::size_t>(k));
  std::vector<float> column(static_cast<std::size_t>(M) + 8), residual[2];
  for (int offset : {1, 3, 6}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    for (int j = 0; j < M; ++j) column[offset + j] = d.columns[N][j];
    std::unique_ptr<PathNode> node[2] = {newPathNode(d.problem), newPathNode(d.problem)};
    bool ok[2];
    for (int v = 0; v < 2; ++v) {
      copyPathNode(*node[v], d.problem, *reference);
      residual[v].assign(static_cast<std::size_t>(M) + 8, 0.0f);
      std::memcpy(residual[v].data() + offset, node[v]->residual.get(), sizeof(float) * M);
      ok[v] = (v == 0 ? appendAtomReference : appendAtomAvx2)(node[v]->basis, column.data() + offset, k, d.problem,
                                                              node[v]->rFactorRow(k), node[v]->projections.get(),
                                                              residual[v].data() + offset);
    }
    ASSERT_EQ(ok[0], ok[1]);
    for (int i = 0; i < k; ++i)
      ASSERT_EQ(bitsOf(node[0]->rFactorRow(k)[i]), bitsOf(node[1]->rFactorRow(k)[i])) << "rFactor entry " << i;
    if (!ok[0]) continue;
    ASSERT_EQ(bitsOf(node[0]->rFactorRow(k)[k]), bitsOf(node[1]->rFactorRow(k)[k]));
    ASSERT_EQ(bitsOf(node[0]->projections[k]), bitsOf(node[1]->projections[k]));
    EXPECT_EQ(0, std::memcmp(node[0]->basis[k], node[1]->basis[k], sizeof(float) * M));
    EXPECT_EQ(0, std::memcmp(residual[0].data(), residual[1].data(), residual[0].size() * sizeof(float)))
        << "residual differs or was written outside its M entries";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Avx2Kernels,
                         ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::ValuesIn(kSizes)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& row) {
                           return "N" + std::to_string(std::get<0>(row.param)) + "_M" +
                                  std::to_string(std::get<1>(row.param));
                         });

// The selection's scan: offering all scores at once must keep exactly what
// offering them one by one keeps, whatever the pattern of values.
class Avx2TopScores : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!avx2Available()) GTEST_SKIP() << "this processor has no AVX2";
  }
};

TEST_P(Avx2TopScores, OfferAllKeepsWhatOfferingOneByOneKeeps) {
  const int n = GetParam();
  std::mt19937 random(static_cast<std::uint32_t>(n) * 2654435761u);
  std::uniform_real_distribution<float> uniform(0.0f, 3.0f);
  std::uniform_int_distribution<int> small(0, 4);
  const struct {
    const char* name;
    std::function<float(int)> value;
  } patterns[] = {
      {"random", [&](int) { return uniform(random); }},
      {"few distinct values", [&](int) { return 0.25f * static_cast<float>(small(random)); }},
      {"rising", [](int i) { return static_cast<float>(i); }},
      {"falling", [n](int i) { return static_cast<float>(n - i); }},
      {"all equal", [](int) { return 0.5f; }},
      {"zeros of both signs", [](int i) { return i % 3 == 1 ? -0.0f : 0.0f; }},
      {"infinities among values", [&](int i) { return i % 5 == 2 ? kInf : uniform(random); }},
      {"best score last", [n](int i) { return i == n - 1 ? 10.0f : 1.0f / static_cast<float>(i + 1); }},
      {"a NaN among values", [&](int i) { return i == n / 2 ? kNaN : uniform(random); }},
      {"a NaN first", [&](int i) { return i == 0 ? kNaN : uniform(random); }},
  };
  for (const auto& pattern : patterns) {
    std::vector<float> scores(n);
    for (int i = 0; i < n; ++i) scores[i] = pattern.value(i);
    for (int capacity : {0, 1, 2, 3, 7, 8, 9, 16, n, n + 1}) {
      SCOPED_TRACE(std::string(pattern.name) + ", capacity " + std::to_string(capacity));
      TopScores reference, vector;
      reference.reset(capacity);
      vector.reset(capacity);
      reference.offerAllReference(scores.data(), n);
      vector.offerAllAvx2(scores.data(), n);
      ASSERT_EQ(reference.size(), vector.size());
      for (int k = 0; k < reference.size(); ++k) {
        EXPECT_EQ(reference.atom(k), vector.atom(k)) << "position " << k;
        EXPECT_EQ(bitsOf(reference.score(k)), bitsOf(vector.score(k))) << "position " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Avx2TopScores, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<int>& row) { return "N" + std::to_string(row.param); });

TEST(Avx2ScoresOddValues, ZeroNaNInfinityAndSubnormalColumnsMatchTheReference) {
  if (!avx2Available()) GTEST_SKIP() << "this processor has no AVX2";
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Eleven atoms: one full block of eight and a partial block of three.
  Dictionary d({{0, 0, 0},
                {kNaN, 1, 1},
                {kInf, 0, 0},
                {-kInf, 1, 0},
                {tiny, 0, 0},
                {tiny, tiny, -tiny},
                {1e30f, 1e30f, 0},
                {-0.0f, 1, 0},
                {1, 2, 3},
                {0, 0, 0},
                {3e-20f, 0, 4e-20f}});
  const std::vector<std::vector<float>> vectors = {
      {1, 1, 1}, {0, 0, 0}, {-0.0f, 1, -1}, {kNaN, 0, 1}, {kInf, 1, 1}, {1e-30f, 1e30f, 1}, {tiny, 1, tiny}};
  for (std::size_t t = 0; t < vectors.size(); ++t) {
    SCOPED_TRACE("vector " + std::to_string(t));
    float reference[11], vector[11];
    computeAtomScoresReference(d.problem, vectors[t].data(), reference);
    computeAtomScoresAvx2(d.problem, vectors[t].data(), vector);
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(bitsOf(reference[i]), bitsOf(vector[i])) << "atom " << i << ": " << reference[i] << " vs " << vector[i];
  }
}

}  // namespace
}  // namespace zentrik
