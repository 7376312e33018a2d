// Interleaved searches: R engines side by side, their residuals scored in one
// pass, give every vector exactly what one engine searching it alone gives:
// the same success, counters, end, final residual norm and reconstruction
// bytes, for every R, in every cost mode and on both kernel levels.
#include "search/batch_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/kernel_level.h"
#include "numerics/kernel_test_support.h"
#include "search_steps.h"
#include "test_support.h"

namespace {

using namespace zentrik;

// Everything a search hands back, as bits.
struct Result {
  bool seen = false;
  bool ok = false;
  std::array<std::int32_t, 5> counters{};
  SearchEnd end = SearchEnd::NoInitialPath;
  std::uint32_t finalNorm = 0;
  std::vector<std::uint32_t> x;
  bool operator==(const Result& o) const {
    return seen == o.seen && ok == o.ok && counters == o.counters && end == o.end && finalNorm == o.finalNorm &&
           x == o.x;
  }
};

Result resultOf(bool ok, const BestFirstSearch& engine, const SearchProblem& problem) {
  Result r;
  r.seen = true;
  r.ok = ok;
  const SearchStatistics& s = engine.statistics();
  r.counters = {s.iterations, s.equivalent, s.added, s.ignored, s.replaced};
  r.end = engine.searchEnd();
  r.finalNorm = bitsOf(engine.finalResidualNorm());
  for (int i = 0; i < problem.N; ++i) r.x.push_back(bitsOf(problem.reconstruction[static_cast<std::size_t>(i)]));
  return r;
}

struct Case {
  const char* name;
  int N, M, K, vectors;
  SearchSettings settings;
};

SearchSettings settingsOf(int K, int B, int P, int I, CostMode mode, int initialPathLength) {
  SearchSettings s;
  s.K = K;
  s.B = B;
  s.P = P;
  s.I = I;
  s.mode = mode;
  s.initialPathLength = initialPathLength;
  return s;
}

const Case kCases[] = {
    {"best-first MUL", 64, 24, 8, 13, settingsOf(8, 2, 200, 3, CostMode::Multiplicative, 1)},
    {"ADAP, two-atom initial paths, small stack", 64, 24, 10, 11, settingsOf(10, 3, 20, 3, CostMode::Adaptive, 2)},
    {"single path", 96, 32, 12, 9, settingsOf(12, 1, 1, 1, CostMode::Multiplicative, 1)},
    {"ADAPMUL, stack full at once", 40, 20, 10, 7, settingsOf(10, 2, 5, 4, CostMode::AdaptiveMultiplicative, 1)},
    {"no initial paths", 30, 12, 4, 5, settingsOf(4, 2, 10, 0, CostMode::Multiplicative, 1)},
    // InitPL 3 is a programming error the engine asserts (best_first_search_test).
};

TEST(InterleavedSearch, EveryVectorGetsWhatASearchAloneGivesIt) {
  for (const Case& c : kCases) {
    const zt::Problem data = zt::makeProblem(c.N, c.M, c.vectors, c.K, 40u + static_cast<std::uint64_t>(c.N));
    FloatMatrix atoms(c.N, c.M);
    for (int i = 0; i < c.N; ++i)
      for (int j = 0; j < c.M; ++j) atoms[i][j] = data.dictionary[static_cast<std::size_t>(i * c.M + j)];
    const DictionaryTables tables(std::move(atoms));
    auto measurement = [&](std::int32_t v) { return data.measurements.data() + static_cast<std::size_t>(v) * c.M; };
    for (const KernelLevel kernels : availableKernelLevels()) {
      KernelLevelGuard use(kernels);
      SCOPED_TRACE(std::string(c.name) + " / " + kernelLevelName(kernels));
      // One engine, one vector after another.
      const SearchSettings& s = c.settings;
      SearchProblem problem(s.K, c.N, c.M, s.epsilon, s.initialPathLength);
      setDictionary(problem, tables);
      BestFirstSearch engine(s, c.N);
      engine.setProblem(&problem);
      std::vector<Result> alone;
      for (int v = 0; v < c.vectors; ++v) {
        setMeasurement(problem, measurement(v));
        bool ok = engine.initialize();
        if (ok) ok = engine.run();
        alone.push_back(resultOf(ok, engine, problem));
      }
      for (int R = 1; R <= kMaxScoreBatch; ++R) {
        SCOPED_TRACE("R " + std::to_string(R));
        InterleavedSearch batch(s, tables, R);
        std::vector<Result> interleaved(static_cast<std::size_t>(c.vectors));
        int calls = 0;
        searchAll(batch, c.vectors, measurement,
                         [&](std::int32_t v, bool ok, const BestFirstSearch& e, const SearchProblem& p) {
                           ++calls;
                           ASSERT_FALSE(interleaved[static_cast<std::size_t>(v)].seen) << "vector " << v << " twice";
                           interleaved[static_cast<std::size_t>(v)] = resultOf(ok, e, p);
                         });
        EXPECT_EQ(calls, c.vectors);
        for (int v = 0; v < c.vectors; ++v)
          EXPECT_TRUE(interleaved[static_cast<std::size_t>(v)] == alone[static_cast<std::size_t>(v)]) << "vector " << v;
      }
    }
  }
}

}  // namespace
