// Recovery on random Gaussian problems that the search must solve exactly, and
// the single-path search against orthogonal matching pursuit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/vector_kernels.h"
#include "search/best_first_search.h"
#include "search/test_engine_settings.h"
#include "test_support.h"

namespace {

using namespace zentrik;

// The dictionary of a generated problem wired into a SearchProblem; the
// measurement is switched vector by vector.
struct RandomProblem {
  RandomProblem(const zt::Problem& generated, int K, int initialPathLength)
      : data(generated), columns(data.N, data.M), problem(K, data.N, data.M, 1e-6f, initialPathLength) {
    for (int i = 0; i < data.N; ++i)
      for (int j = 0; j < data.M; ++j) columns[i][j] = data.dictionary[static_cast<std::size_t>(i * data.M + j)];
    setDictionary(problem, columns);
  }
  void select(int v) { setMeasurement(problem, data.measurements.data() + static_cast<std::size_t>(v) * data.M); }
  const float* target(int v) const { return data.targets.data() + static_cast<std::size_t>(v) * data.N; }

  const zt::Problem& data;
  FloatMatrix columns;
  SearchProblem problem;
};

// The support-and-sign rule of the evaluation: every clear non-zero of the
// target is matched in sign, every zero of the target stays near zero.
bool sameSupportAndSigns(int n, const float* target, const float* x) {
  const float clear = 2e-6f;
  for (int k = 0; k < n; ++k) {
    if (target[k] > clear && x[k] < clear) return false;
    if (target[k] < -clear && x[k] > -clear) return false;
    if (std::fabs(target[k]) < 1e-6f && std::fabs(x[k]) > clear) return false;
  }
  return true;
}

struct RecoveryCase {
  const char* name;
  int initialPathLength;
  CostMode mode;
  float alpha, beta;
};

const RecoveryCase kRecoveryCases[] = {
    {"InitPL1_Multiplicative", 1, CostMode::Multiplicative, 0.8f, 1.25f},
    {"InitPL2_Multiplicative", 2, CostMode::Multiplicative, 0.8f, 1.25f},
    {"InitPL1_AdaptiveAdditive", 1, CostMode::Adaptive, 0.8f, 1.25f},
    {"InitPL2_AdaptiveAdditive", 2, CostMode::Adaptive, 0.8f, 1.25f},
    {"InitPL1_AdaptiveMultiplicative", 1, CostMode::AdaptiveMultiplicative, 0.8f, 1.25f},
    {"InitPL2_AdaptiveMultiplicative", 2, CostMode::AdaptiveMultiplicative, 0.8f, 1.25f},
};

// Failure lines name the case, not its bytes.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, EveryEightSparseVectorIsRecoveredExactly) {
  const RecoveryCase& c = GetParam();
  constexpr int N = 128, M = 64, K = 8, I = 3, B = 2, P = 50, vectors = 24;
  for (std::uint64_t seed : {101u, 202u, 303u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const zt::Problem data = zt::makeProblem(N, M, vectors, K, seed);
    RandomProblem p(data, K, c.initialPathLength);
    BestFirstSearch engine(engineSettings(B, P, I, K, c.alpha, c.beta, c.mode), N);
    engine.setProblem(&p.problem);
    for (int v = 0; v < vectors; ++v) {
      SCOPED_TRACE("vector " + std::to_string(v));
      p.select(v);
      ASSERT_TRUE(engine.initialize());
      ASSERT_TRUE(engine.run());
      EXPECT_TRUE(sameSupportAndSigns(N, p.target(v), p.problem.reconstruction.get()));
      const SearchStatistics& s = engine.statistics();
      EXPECT_EQ(s.equivalent + s.replaced + s.added + s.ignored, I + B * s.iterations);
      EXPECT_LE(engine.searchStack().size(), static_cast<std::size_t>(std::max(P, I)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Gaussian, Recovery, ::testing::ValuesIn(kRecoveryCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& row) { return row.param.name; });

// Orthogonal matching pursuit as in the textbooks, in double precision: pick
// the atom of largest |<a_i, r>| / |a_i|, refit y by least squares on the
// atoms picked so far, K times. Returns the atoms in the order picked.
std::vector<std::int32_t> orthogonalMatchingPursuit(const zt::Problem& d, int v, int K) {
  const int N = d.N, M = d.M;
  auto atom = [&](int i, int j) { return static_cast<double>(d.dictionary[static_cast<std::size_t>(i * M + j)]); };
  std::vector<double> y(static_cast<std::size_t>(M));
  for (int j = 0; j < M; ++j) y[j] = d.measurements[static_cast<std::size_t>(v * M + j)];
  std::vector<double> norm(static_cast<std::size_t>(N), 0.0);
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < M; ++j) norm[i] += atom(i, j) * atom(i, j);
    norm[i] = std::sqrt(norm[i]);
  }
  std::vector<std::int32_t> chosen;
  std::vector<double> r = y;
  for (int k = 0; k < K; ++k) {
    int best = 0;
    double bestScore = -1.0;
    for (int i = 0; i < N; ++i) {
      double dot = 0.0;
      for (int j = 0; j < M; ++j) dot += atom(i, j) * r[j];
      const double score = std::fabs(dot) / norm[i];
      if (score > bestScore) {
        bestScore = score;
        best = i;
      }
    }
    chosen.push_back(best);
    // Normal equations G x = b on the chosen atoms, solved by Cholesky.
    const int L = static_cast<int>(chosen.size());
    std::vector<double> G(static_cast<std::size_t>(L * L)), b(static_cast<std::size_t>(L)), x(b.size());
    for (int p = 0; p < L; ++p) {
      for (int q = 0; q < L; ++q) {
        double g = 0.0;
        for (int j = 0; j < M; ++j) g += atom(chosen[p], j) * atom(chosen[q], j);
        G[p * L + q] = g;
      }
      double s = 0.0;
      for (int j = 0; j < M; ++j) s += atom(chosen[p], j) * y[j];
      b[p] = s;
    }
    for (int p = 0; p < L; ++p) {
      for (int q = 0; q <= p; ++q) {
        double s = G[p * L + q];
        for (int t = 0; t < q; ++t) s -= G[p * L + t] * G[q * L + t];
        G[p * L + q] = p == q ? std::sqrt(s) : s / G[q * L + q];
      }
    }
    for (int p = 0; p < L; ++p) {  // forward: L z = b
      double s = b[p];
      for (int t = 0; t < p; ++t) s -= G[p * L + t] * x[t];
      x[p] = s / G[p * L + p];
    }
    for (int p = L - 1; p >= 0; --p) {  // backward: L^T x = z
      double s = x[p];
      for (int t = p + 1; t < L; ++t) s -= G[t * L + p] * x[t];
      x[p] = s / G[p * L + p];
    }
    for (int j = 0; j < M; ++j) {
      double fit = 0.0;
      for (int p = 0; p < L; ++p) fit += x[p] * atom(chosen[p], j);
      r[j] = y[j] - fit;
    }
  }
  return chosen;
}

TEST(SinglePathSearch, PicksTheAtomsOfOrthogonalMatchingPursuitInTheSameOrder) {
  struct Case {
    const char* name;
    int N, M, K;
    std::uint64_t seed;
  };
  // The second set is too hard for the pursuit to always find the target;
  // the search must still make the same choices.
  const Case cases[] = {
      {"N=128 M=64 K=8", 128, 64, 8, 101},
      {"N=128 M=64 K=8", 128, 64, 8, 202},
      {"N=128 M=32 K=8", 128, 32, 8, 404},
  };
  constexpr int vectors = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed));
    const zt::Problem data = zt::makeProblem(c.N, c.M, vectors, c.K, c.seed);
    RandomProblem p(data, c.K, 1);
    BestFirstSearch engine(engineSettings(1, 1, 1, c.K, 0.8f, 1.25f, CostMode::Multiplicative), c.N);
    engine.setProblem(&p.problem);
    for (int v = 0; v < vectors; ++v) {
      SCOPED_TRACE("vector " + std::to_string(v));
      p.select(v);
      ASSERT_TRUE(engine.initialize());
      ASSERT_TRUE(engine.run());
      ASSERT_EQ(engine.searchStack().size(), 1u);
      EXPECT_EQ(engine.searchStack().begin()->second.pathNode->support, orthogonalMatchingPursuit(data, v, c.K));
    }
  }
}

}  // namespace
