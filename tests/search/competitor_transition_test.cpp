// The acceptance measurement of the competitors on Gaussian problems at
// N = 256, delta = 0.5 (M = 128): basis pursuit's 50% transition lies within
// 0.04 of the theoretical l1 curve, and SP and CoSaMP recover every vector at
// rho = 0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "search/test_problems.h"
#include "tools/problem_generator.h"
#include "zentrik/recovery.h"
#include "zentrik/theory.h"

namespace zentrik {
namespace {

constexpr int kN = 256;
constexpr int kM = 128;

tools::Problem gaussianProblem(int K, int count, std::uint64_t seed) {
  return generatedProblem(kN, kM, K, count, seed);
}

// Exactly recovered vectors of p under `s`, two threads.
int exactCount(const tools::Problem& p, const SearchSettings& s) {
  std::vector<float> X(static_cast<std::size_t>(p.N) * p.count);
  BatchOptions options;
  options.threads = 2;
  recoverBatch(
      BatchRequest{s,
                   DictionarySource::single(Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N))),
                   VectorsView{p.measurements.data(), p.M, 1},
                   p.count,
                   options,
                   OutputView{X.data(), p.N, 1},
                   nullptr,
                   {}});
  int exact = 0;
  for (int v = 0; v < p.count; ++v) {
    const float* x = X.data() + static_cast<std::size_t>(v) * p.N;
    exact += (s.algorithm == Algorithm::BasisPursuit ? isExactOnLargest(p.N, s.K, p.target(v), x)
                                                     : isExactReconstruction(p.N, p.target(v), x))
                 ? 1
                 : 0;
  }
  return exact;
}

// rho50 is estimated as the area under the measured success-rate curve from a
// rho where every vector is recovered to one where none is (the trapezoid
// rule over the points' true K / M): for a transition symmetric about its
// midpoint that area is the midpoint, and unlike the first crossing of 50% it
// averages the binomial noise of all points. 15 points of 40 vectors (600 LP
// solves, about 6 s on 2 cores): each rate has a standard error of at most
// 0.08, and summed over the points with a spacing of 0.02 that gives
// rho50 a standard error of at most sqrt(15) * 0.08 * 0.02 ~ 0.006, more than
// four times inside the 0.04 allowed; the seed is fixed, so the test is
// deterministic, and another seed moves the estimate by about that error
// only.
TEST(CompetitorTransition, BasisPursuitRho50MatchesTheTheoreticalCurveAtDeltaHalf) {
  SearchSettings s;
  s.algorithm = Algorithm::BasisPursuit;
  std::vector<double> rhos, rates;
  for (double rho = 0.26; rho < 0.541; rho += 0.02) {
    const int K = static_cast<int>(std::lround(rho * kM));
    s.K = K;
    const tools::Problem p = gaussianProblem(K, 40, 7000 + static_cast<std::uint64_t>(K));
    rhos.push_back(static_cast<double>(K) / kM);
    rates.push_back(exactCount(p, s) / 40.0);
  }
  ASSERT_GE(rates.front(), 0.95) << "the grid must start where BP recovers (nearly) every vector";
  ASSERT_LE(rates.back(), 0.05) << "and end where it recovers (nearly) none";
  double rho50 = rhos.front();
  for (std::size_t i = 1; i < rhos.size(); ++i) rho50 += (rhos[i] - rhos[i - 1]) * (rates[i] + rates[i - 1]) / 2.0;
  const double theory = l1PhaseTransitionRho(0.5);
  std::string table;
  for (std::size_t i = 0; i < rhos.size(); ++i)
    table += std::to_string(rhos[i]) + " " + std::to_string(rates[i]) + "\n";
  EXPECT_NEAR(rho50, theory, 0.04) << table;
  RecordProperty("bp_rho50", std::to_string(rho50));
}

// Far below both transitions (rho = 0.1, K = 13): 100 vectors, every one
// exact for SP and for CoSaMP.
TEST(CompetitorTransition, SubspacePursuitAndCoSaMPRecoverEveryVectorAtRhoOneTenth) {
  const int K = static_cast<int>(std::lround(0.1 * kM));
  const tools::Problem p = gaussianProblem(K, 100, 4242);
  for (Algorithm algorithm : {Algorithm::SubspacePursuit, Algorithm::CoSaMP}) {
    SearchSettings s;
    s.algorithm = algorithm;
    s.K = K;
    EXPECT_EQ(exactCount(p, s), p.count) << algorithmName(algorithm);
  }
}

}  // namespace
}  // namespace zentrik
