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
#include "search/test_engine_settings.h"
#include "search_steps.h"
#include "test_support.h"

namespace {

using namespace zentrik;

// Everything a search hands back, as bits.
struct Result {
  // Stays false until a result is stored. Results from the lone engine have it true, so a vector
  // that the batch never reports compares unequal.
  bool seen = false;
  bool ok = false;
  std::array<std::int32_t, 5> counters{};
  SearchEnd end = SearchEnd::NoInitialPath;
  std::uint32_t finalNorm = 0;
  std::vector<std::uint32_t> x;
  // Floats are held as bit patterns, so two NaNs with the same bits count as equal while 0.0 and
  // -0.0 differ.
  bool operator==(const Result& o) const {
    return seen == o.seen && ok == o.ok && counters == o.counters && end == o.end && finalNorm == o.finalNorm &&
           x == o.x;
  }
};

// Copies everything out of the engine and the problem, because both are reused for the next
// vector. It has to be called before the next measurement is set.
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

// The last case has I = 0, where run() returns false. That false, the search end and the
// reconstruction are compared like any other result.
const Case kCases[] = {
    {"best-first MUL", 64, 24, 8, 13, engineSettings(2, 200, 3, 8, 0.8f, 1.25f, CostMode::Multiplicative)},
    {"ADAP, two-atom initial paths, small stack", 64, 24, 10, 11,
     engineSettings(3, 20, 3, 10, 0.8f, 1.25f, CostMode::Adaptive, 2)},
    {"single path", 96, 32, 12, 9, engineSettings(1, 1, 1, 12, 0.8f, 1.25f, CostMode::Multiplicative)},
    {"ADAPMUL, stack full at once", 40, 20, 10, 7,
     engineSettings(2, 5, 4, 10, 0.8f, 1.25f, CostMode::AdaptiveMultiplicative)},
    {"no initial paths", 30, 12, 4, 5, engineSettings(2, 10, 0, 4, 0.8f, 1.25f, CostMode::Multiplicative)},
    // InitPL 3 is a programming error the engine asserts (best_first_search_test).
};

TEST(InterleavedSearch, EveryVectorGetsWhatASearchAloneGivesIt) {
  for (const Case& c : kCases) {
    const zt::Problem data = zt::makeProblem(c.N, c.M, c.vectors, c.K, 40u + static_cast<std::uint64_t>(c.N));
    FloatMatrix atoms(c.N, c.M);
    for (int i = 0; i < c.N; ++i)
      for (int j = 0; j < c.M; ++j) atoms[i][j] = data.dictionary[static_cast<std::size_t>(i * c.M + j)];
    // Built once per case and used by the lone engine and every batch, on each kernel level, so a
    // difference cannot come from the tables.
    const DictionaryTables tables(std::move(atoms));
    auto measurement = [&](std::int32_t v) { return data.measurements.data() + static_cast<std::size_t>(v) * c.M; };
    for (const KernelLevel kernels : availableKernelLevels()) {
      // In scope for the lone searches as well as the interleaved ones, so results are compared
      // within one kernel level and never across two.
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
        // run() needs the stack that initialize() seeds, so it is skipped when that fails; ok is
        // then false for either reason.
        if (ok) ok = engine.run();
        alone.push_back(resultOf(ok, engine, problem));
      }
      for (int R = 1; R <= kMaxScoreBatch; ++R) {
        SCOPED_TRACE("R " + std::to_string(R));
        // A new batch for each R, so no engine state carries over from the previous width.
        InterleavedSearch batch(s, tables, R);
        std::vector<Result> interleaved(static_cast<std::size_t>(c.vectors));
        int calls = 0;
        searchAll(batch, c.vectors, measurement,
                  [&](std::int32_t v, bool ok, const BestFirstSearch& e, const SearchProblem& p) {
                    // Counted before the check below, since ASSERT_FALSE returns from this lambda
                    // only: a repeated vector still adds to calls, but does not overwrite the
                    // first result.
                    ++calls;
                    ASSERT_FALSE(interleaved[static_cast<std::size_t>(v)].seen) << "vector " << v << " twice";
                    // Stored by vector index, not by order of arrival, because searches side by
                    // side can take different numbers of iterations and need not finish in order.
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
