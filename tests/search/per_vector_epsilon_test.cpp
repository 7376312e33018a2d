// BatchRequest::epsilons: each vector searched with its own Eps gives exactly
// what a batch with that Eps for every vector gives it, on any thread count
// (and so whether searches run side by side or alone).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_support.h"
#include "zentrik/recovery.h"

namespace {

TEST(PerVectorEpsilon, GivesTheBytesOfABatchWithThatEpsForEveryVector) {
  constexpr int kN = 64, kM = 32, kCount = 40;
  const zt::Problem p = zt::makeProblem(kN, kM, kCount, 8, 13);
  const zentrik::Dictionary d(zentrik::DictionaryView::atomAfterAtom(p.dictionary.data(), kM, kN));
  const float choices[] = {0.3f, 1e-6f, -1.0f, 0.0f, 0.05f};
  std::vector<float> eps(kCount);
  for (int v = 0; v < kCount; ++v) eps[static_cast<std::size_t>(v)] = choices[v % 5];
  for (const bool singlePath : {false, true}) {
    zentrik::SearchSettings s = singlePath ? zentrik::ompSettings(12) : zentrik::SearchSettings{};
    s.K = 12;
    auto run = [&](const float* epsilons, float scalar, int threads, std::vector<float>& x,
                   std::vector<zentrik::VectorOutcome>& o) {
      zentrik::BatchRequest r;
      r.settings = s;
      r.settings.epsilon = scalar;
      r.dictionaries = zentrik::DictionarySource::single(d);
      r.Y = zentrik::VectorsView{p.measurements.data(), kM, 1};
      r.count = kCount;
      r.options.threads = threads;
      x.assign(static_cast<std::size_t>(kN * kCount), 0.0f);
      o.assign(kCount, zentrik::VectorOutcome());
      r.X = zentrik::OutputView{x.data(), kN, 1};
      r.outcomes = o.data();
      r.epsilons = epsilons;
      zentrik::recoverBatch(r);
    };
    std::vector<std::vector<float>> byEps(5);
    std::vector<std::vector<zentrik::VectorOutcome>> outcomesByEps(5);
    for (int c = 0; c < 5; ++c)
      run(nullptr, choices[c], 1, byEps[static_cast<std::size_t>(c)], outcomesByEps[static_cast<std::size_t>(c)]);
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + (singlePath ? " threads, single path" : " threads"));
      std::vector<float> x;
      std::vector<zentrik::VectorOutcome> o;
      run(eps.data(), 1e-6f, threads, x, o);
      for (int v = 0; v < kCount; ++v) {
        const std::vector<float>& expected = byEps[static_cast<std::size_t>(v % 5)];
        const zentrik::VectorOutcome& e = outcomesByEps[static_cast<std::size_t>(v % 5)][static_cast<std::size_t>(v)];
        for (int k = 0; k < kN; ++k)
          ASSERT_EQ(x[static_cast<std::size_t>(v * kN + k)], expected[static_cast<std::size_t>(v * kN + k)]) << v;
        EXPECT_EQ(o[static_cast<std::size_t>(v)].iterations, e.iterations) << v;
        EXPECT_EQ(o[static_cast<std::size_t>(v)].stop, e.stop) << v;
        EXPECT_EQ(o[static_cast<std::size_t>(v)].residualNorm, e.residualNorm) << v;
      }
    }
    // The fixture shows the difference: the choices stop at different places.
    EXPECT_NE(outcomesByEps[0][0].nonzeros, outcomesByEps[2][0].nonzeros);
  }
}

TEST(PerVectorEpsilon, ANonFiniteValueIsRefusedBeforeAnySearch) {
  const zt::Problem p = zt::makeProblem(16, 8, 3, 2, 3);
  const zentrik::Dictionary d(zentrik::DictionaryView::atomAfterAtom(p.dictionary.data(), 8, 16));
  const float eps[] = {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.1f};
  zentrik::BatchRequest r;
  r.settings.K = 2;
  r.dictionaries = zentrik::DictionarySource::single(d);
  r.Y = zentrik::VectorsView{p.measurements.data(), 8, 1};
  r.count = 3;
  r.epsilons = eps;
  int committed = 0;
  r.onCommitted = [&](const zentrik::CommittedVector&) { return ++committed, true; };
  try {
    zentrik::recoverBatch(r);
    ADD_FAILURE() << "no throw";
  } catch (const zentrik::InvalidSettings& e) {
    EXPECT_EQ(e.violations().at(0).key, "Eps");
    EXPECT_NE(std::string(e.what()).find("vector 1"), std::string::npos) << e.what();
  }
  EXPECT_EQ(committed, 0);
  zentrik::Solver solver(r.settings, d);
  EXPECT_THROW(solver.setEpsilon(std::numeric_limits<float>::infinity()), zentrik::InvalidSettings);
}

}  // namespace
