// The competitors behind the library's algorithm choice: the Solver and the
// batch give what the competitor gives over the same atoms, the same bytes for
// any thread count, the keys each algorithm reads, and scoring on the K
// largest entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "search/competitors/competitors.h"
#include "search/test_problems.h"
#include "tools/problem_generator.h"
#include "zentrik/memory.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace {

struct AlgorithmCase {
  Algorithm algorithm;
  competitors::Algorithm competitor;
  StopReason easyStop;  // the end on a problem far below the transition
};

class Algorithms : public ::testing::TestWithParam<AlgorithmCase> {};

tools::Problem easyProblem(bool multi) { return generatedProblem(128, 64, 5, 24, 11, multi); }

SearchSettings settingsFor(Algorithm algorithm, std::int32_t K) {
  SearchSettings s;
  s.algorithm = algorithm;
  s.K = K;
  return s;
}

struct BatchRun {
  std::vector<float> X;
  std::vector<VectorOutcome> outcomes;
};

BatchRun runBatch(const tools::Problem& p, const SearchSettings& s, int threads) {
  BatchRun run;
  run.X.assign(static_cast<std::size_t>(p.N) * p.count, -1.0f);
  run.outcomes.resize(static_cast<std::size_t>(p.count));
  DictionarySource source =
      p.multiDictionary
          ? DictionarySource::eachVector(p.M, p.N,
                                         [&p](std::int32_t v, Dictionary& out) {
                                           out =
                                               Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(v), p.M, p.N));
                                           return true;
                                         })
          : DictionarySource::single(Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N)));
  BatchOptions options;
  options.threads = threads;
  const BatchResult result = recoverBatch(BatchRequest{s,
                                                       source,
                                                       VectorsView{p.measurements.data(), p.M, 1},
                                                       p.count,
                                                       options,
                                                       OutputView{run.X.data(), p.N, 1},
                                                       run.outcomes.data(),
                                                       {}});
  EXPECT_EQ(result.end, BatchEnd::Complete);
  EXPECT_EQ(result.committed, p.count);
  return run;
}

// Every byte but `seconds`.
void expectSameRuns(const BatchRun& a, const BatchRun& b) {
  ASSERT_EQ(a.X.size(), b.X.size());
  EXPECT_EQ(0, std::memcmp(a.X.data(), b.X.data(), a.X.size() * sizeof(float)));
  ASSERT_EQ(a.outcomes.size(), b.outcomes.size());
  for (std::size_t v = 0; v < a.outcomes.size(); ++v) {
    SCOPED_TRACE("vector " + std::to_string(v));
    const VectorOutcome &p = a.outcomes[v], &q = b.outcomes[v];
    EXPECT_EQ(p.iterations, q.iterations);
    EXPECT_EQ(0, std::memcmp(&p.residualNorm, &q.residualNorm, sizeof(float)));
    EXPECT_EQ(0, std::memcmp(&p.measurementNorm, &q.measurementNorm, sizeof(float)));
    EXPECT_EQ(p.nonzeros, q.nonzeros);
    EXPECT_EQ(p.stop, q.stop);
    EXPECT_EQ(p.unsearchable, q.unsearchable);
    EXPECT_EQ(p.solverStatus, q.solverStatus);
  }
}

// The Solver over the library's Dictionary (rows padded to its stride) gives
// exactly what the competitor gives over the contiguous atoms, outcome and
// x, and recovers every vector of an easy problem.
TEST_P(Algorithms, SolverGivesTheCompetitorsResultOverTheSameAtoms) {
  const AlgorithmCase& c = GetParam();
  const tools::Problem p = easyProblem(false);
  const SearchSettings s = settingsFor(c.algorithm, 5);
  Solver solver(s, Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N)));
  auto direct = competitors::makeCompetitor(c.competitor, competitors::Settings{5, s.epsilon, 0}, p.M, p.N);
  direct->setDictionary(p.dictionaryFor(0));
  std::vector<float> x(static_cast<std::size_t>(p.N)), expected(x.size());
  for (int v = 0; v < p.count; ++v) {
    SCOPED_TRACE("vector " + std::to_string(v));
    const VectorOutcome o = solver.solve(p.measurement(v), x.data());
    const competitors::Outcome e = direct->solve(p.measurement(v), expected.data());
    EXPECT_EQ(0, std::memcmp(x.data(), expected.data(), x.size() * sizeof(float)));
    EXPECT_EQ(o.iterations, e.iterations);
    EXPECT_EQ(o.residualNorm, e.residualNorm);
    EXPECT_EQ(o.measurementNorm, e.measurementNorm);
    EXPECT_EQ(o.nonzeros, e.nonzeros);
    EXPECT_EQ(o.solverStatus, e.solverStatus);
    EXPECT_EQ(o.stop, c.easyStop);
    EXPECT_TRUE(o.searched());
    EXPECT_EQ(o.unsearchable, Unsearchable::No);
    EXPECT_TRUE(isExactOnLargest(p.N, 5, p.target(v), x.data()));
    if (c.algorithm != Algorithm::BasisPursuit) { EXPECT_LE(o.nonzeros, 5); }
  }
}

// One dictionary or one per vector, 1 thread or 4: the same bytes, and the
// same as the Solver alone.
TEST_P(Algorithms, BatchGivesTheSameBytesForAnyThreadCount) {
  const AlgorithmCase& c = GetParam();
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "per-vector dictionaries" : "one dictionary");
    const tools::Problem p = easyProblem(multi);
    const SearchSettings s = settingsFor(c.algorithm, 5);
    const BatchRun one = runBatch(p, s, 1);
    const BatchRun four = runBatch(p, s, 4);
    expectSameRuns(one, four);
    Solver solver(s, Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(p.count - 1), p.M, p.N)));
    std::vector<float> x(static_cast<std::size_t>(p.N));
    solver.solve(p.measurement(p.count - 1), x.data());
    EXPECT_EQ(
        0, std::memcmp(x.data(), one.X.data() + static_cast<std::size_t>(p.count - 1) * p.N, x.size() * sizeof(float)));
  }
}

// A measurement holding NaN is not searched, as with the best-first search.
TEST_P(Algorithms, NonFiniteMeasurementIsNotSearched) {
  const tools::Problem p = easyProblem(false);
  Solver solver(settingsFor(GetParam().algorithm, 5),
                Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N)));
  std::vector<float> y(p.measurement(0), p.measurement(0) + p.M);
  y[7] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> x(static_cast<std::size_t>(p.N), 5.0f);
  const VectorOutcome o = solver.solve(y.data(), x.data());
  EXPECT_EQ(o.stop, StopReason::NoInitialPath);
  EXPECT_EQ(o.unsearchable, Unsearchable::NonFiniteMeasurement);
  EXPECT_FALSE(o.searched());
  for (float v : x) EXPECT_EQ(v, 0.0f);
}

// The cap reaches the competitor: one iteration is all SP, CoSaMP and IHT get.
TEST_P(Algorithms, IterationCapReachesTheAlgorithm) {
  const AlgorithmCase& c = GetParam();
  if (c.algorithm == Algorithm::BasisPursuit) GTEST_SKIP() << "BP has no iteration cap";
  const tools::Problem p = generatedProblem(128, 48, 14, 6, 3);
  SearchSettings s = settingsFor(c.algorithm, 14);
  s.maxIterations = 1;
  Solver solver(s, Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N)));
  std::vector<float> x(static_cast<std::size_t>(p.N));
  for (int v = 0; v < p.count; ++v) {
    const VectorOutcome out = solver.solve(p.measurement(v), x.data());
    EXPECT_LE(out.iterations, 1) << v;
    EXPECT_TRUE(out.stop == StopReason::IterationLimit || out.stop == StopReason::ResidualBelowEps ||
                out.stop == StopReason::Stalled)
        << stopReasonName(out.stop);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Competitors, Algorithms,
    ::testing::Values(
        AlgorithmCase{Algorithm::SubspacePursuit, competitors::Algorithm::SubspacePursuit,
                      StopReason::ResidualBelowEps},
        AlgorithmCase{Algorithm::CoSaMP, competitors::Algorithm::CoSaMP, StopReason::ResidualBelowEps},
        AlgorithmCase{Algorithm::NormalizedIHT, competitors::Algorithm::NormalizedIHT, StopReason::ResidualBelowEps},
        AlgorithmCase{Algorithm::BasisPursuit, competitors::Algorithm::BasisPursuit, StopReason::Optimal}),
    [](const ::testing::TestParamInfo<AlgorithmCase>& param) {
      return std::string(algorithmName(param.param.algorithm));
    });

// Each algorithm is checked on what it reads; what it does not read is left
// alone (a front end refuses such keys when they are given).
TEST(AlgorithmSettings, EachAlgorithmIsCheckedOnWhatItReads) {
  struct Case {
    Algorithm algorithm;
    void (*change)(SearchSettings&);
    const char* key;  // "" when the settings are valid
  } cases[] = {
      {Algorithm::SubspacePursuit, [](SearchSettings& s) { s.I = 0, s.B = 0, s.P = 0, s.alpha = -1.0f; }, ""},
      {Algorithm::CoSaMP, [](SearchSettings& s) { s.initialPathLength = 7, s.beta = NAN; }, ""},
      {Algorithm::NormalizedIHT, [](SearchSettings& s) { s.maxIterations = 1000; }, ""},
      {Algorithm::SubspacePursuit, [](SearchSettings& s) { s.maxIterations = -1; }, "maxIterations"},
      {Algorithm::CoSaMP, [](SearchSettings& s) { s.epsilon = -1.0f; }, "Eps"},
      {Algorithm::BasisPursuit, [](SearchSettings& s) { s.epsilon = INFINITY; }, "Eps"},
      {Algorithm::BasisPursuit, [](SearchSettings& s) { s.K = 0; }, "K"},
      {Algorithm::NormalizedIHT, [](SearchSettings& s) { s.K = 65; }, "K"},
      {Algorithm::BestFirst, [](SearchSettings& s) { s.maxIterations = 5; }, ""},
      {Algorithm::BestFirst, [](SearchSettings& s) { s.maxIterations = -1; }, "maxIterations"},
      {Algorithm::BestFirst, [](SearchSettings& s) { s.epsilon = -1.0f; }, ""},
  };
  for (const Case& c : cases) {
    SearchSettings s = settingsFor(c.algorithm, 5);
    c.change(s);
    const std::vector<SettingViolation> found = validateSettings(s, 128, 64);
    SCOPED_TRACE(std::string(algorithmName(c.algorithm)) + " " + c.key);
    if (*c.key == '\0') {
      EXPECT_TRUE(found.empty()) << describeViolation(found.front());
    } else {
      ASSERT_EQ(1u, found.size());
      EXPECT_EQ(c.key, found[0].key);
    }
  }
  SearchSettings s = settingsFor(Algorithm::SubspacePursuit, 5);
  s.maxIterations = -2;
  EXPECT_EQ("maxIterations = -2 is out of range (accepted: 0 (the default) or above)",
            describeViolation(validateSettings(s, 128, 64).at(0)));
}

TEST(AlgorithmSettings, NamesKeysAndStopReasons) {
  const char* names[] = {"best-first", "SP", "CoSaMP", "IHT", "BP"};
  for (int a = 0; a < 5; ++a) {
    Algorithm parsed = Algorithm::BestFirst;
    ASSERT_TRUE(parseAlgorithm(names[a], &parsed)) << names[a];
    EXPECT_EQ(a, static_cast<int>(parsed));
    EXPECT_STREQ(names[a], algorithmName(parsed));
  }
  Algorithm parsed = Algorithm::CoSaMP;
  EXPECT_FALSE(parseAlgorithm("sp", &parsed));
  EXPECT_FALSE(parseAlgorithm("OMP", &parsed));
  EXPECT_EQ(parsed, Algorithm::CoSaMP);

  for (const char* key : {"K", "Eps"})
    for (int a = 0; a < 5; ++a) EXPECT_TRUE(algorithmReadsKey(static_cast<Algorithm>(a), key)) << key << a;
  for (const char* key : {"I", "B", "P", "InitPL", "alpha", "beta", "mode"}) {
    EXPECT_TRUE(algorithmReadsKey(Algorithm::BestFirst, key)) << key;
    for (int a = 1; a < 5; ++a) EXPECT_FALSE(algorithmReadsKey(static_cast<Algorithm>(a), key)) << key << a;
  }
  EXPECT_TRUE(algorithmReadsKey(Algorithm::BestFirst, "maxIterations"));
  EXPECT_TRUE(algorithmReadsKey(Algorithm::SubspacePursuit, "maxIterations"));
  EXPECT_TRUE(algorithmReadsKey(Algorithm::NormalizedIHT, "maxIterations"));
  EXPECT_FALSE(algorithmReadsKey(Algorithm::BasisPursuit, "maxIterations"));

  // The existing reasons keep their numbers and names; the new ones follow.
  const char* stops[] = {"eps",     "K",       "exhausted",    "no-initial-path", "not-started", "iteration-limit",
                         "stalled", "optimal", "solver-failed"};
  for (int r = 0; r < 9; ++r) EXPECT_STREQ(stops[r], stopReasonName(static_cast<StopReason>(r)));
  VectorOutcome o;
  for (int r = 0; r < 9; ++r) {
    o.stop = static_cast<StopReason>(r);
    EXPECT_EQ(r != 3 && r != 4, o.searched()) << stops[r];
  }
}

// The worst case bounds the best-first search's open paths; the competitors
// keep none, so a limit that refuses the search lets them run.
TEST(AlgorithmSettings, MemoryLimitBoundsTheBestFirstSearchOnly) {
  const tools::Problem p = easyProblem(false);
  SearchSettings s = settingsFor(Algorithm::BestFirst, 5);
  EXPECT_GT(estimateBatchMemory(s, p.M, p.N, 2).bytes, 1000.0);
  BatchOptions options;
  options.threads = 2;
  options.memoryLimit = 1000;
  const Dictionary d(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N));
  auto request = [&](const SearchSettings& settings) {
    return BatchRequest{settings,
                        DictionarySource::single(d),
                        VectorsView{p.measurements.data(), p.M, 1},
                        p.count,
                        options,
                        OutputView{},
                        nullptr,
                        {}};
  };
  EXPECT_THROW(recoverBatch(request(s)), MemoryLimitExceeded);
  for (Algorithm a :
       {Algorithm::SubspacePursuit, Algorithm::CoSaMP, Algorithm::NormalizedIHT, Algorithm::BasisPursuit}) {
    s = settingsFor(a, 5);
    EXPECT_EQ(estimateBatchMemory(s, p.M, p.N, 2).bytes, 0.0) << algorithmName(a);
    EXPECT_EQ(recoverBatch(request(s)).committed, p.count) << algorithmName(a);
  }
}

TEST(ExactOnLargest, KeepsTheKLargestOnlyAndLeavesXAlone) {
  struct Case {
    std::vector<float> target, x;
    std::int32_t K;
    bool exact;
  } cases[] = {
      {{1, 0, 0, -2}, {0.9f, 1e-4f, 0, -2.1f}, 2, true},   // the small entry is dropped
      {{1, 0, 0, -2}, {0.9f, 1e-4f, 0, -2.1f}, 3, false},  // ... and kept
      {{1, 0, 0, -2}, {0.9f, 1e-4f, 0, 2.1f}, 2, false},   // a wrong sign
      {{0, 1, 0, 0}, {0, 1, 1, 0}, 1, true},               // a tie goes to the lower index
      {{0, 0, 1, 0}, {0, 1, 1, 0}, 1, false},
      {{0, 1, 0, 0}, {0, 1, NAN, 0}, 1, false},  // a NaN is kept, and fails
      {{0, 1, 0, 0}, {0, 1, 0, 0}, 4, true},
  };
  for (const Case& c : cases) {
    const std::vector<float> before = c.x;
    EXPECT_EQ(c.exact, isExactOnLargest(4, c.K, c.target.data(), c.x.data())) << c.K;
    EXPECT_EQ(0, std::memcmp(before.data(), c.x.data(), 4 * sizeof(float)));
  }
}

}  // namespace
}  // namespace zentrik
