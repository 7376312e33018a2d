// The library interface: results independent of threads and layouts, the
// outcome of each vector, the one validation, and failures that reach the
// caller instead of ending the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/float_matrix.h"
#include "search/recovery_internal.h"
#include "search/test_problems.h"
#include "tools/problem_generator.h"
#include "zentrik/recovery.h"

namespace zentrik {
namespace {

using ::testing::HasSubstr;

struct BatchRun {
  std::vector<float> X;
  std::vector<VectorOutcome> outcomes;
  std::vector<std::int32_t> order;  // indices in the order the callback saw them
  BatchResult result;
};

DictionarySource sourceOf(const tools::Problem& p) {
  if (!p.multiDictionary)
    return DictionarySource::single(Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(0), p.M, p.N)));
  return DictionarySource::eachVector(p.M, p.N, [&p](std::int32_t v, Dictionary& out) {
    out = Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(v), p.M, p.N));
    return true;
  });
}

BatchRun runBatch(const tools::Problem& p, const SearchSettings& s, int threads) {
  BatchRun run;
  run.X.assign(static_cast<std::size_t>(p.N) * p.count, -1.0f);
  run.outcomes.resize(static_cast<std::size_t>(p.count));
  BatchOptions options;
  options.threads = threads;
  const DictionarySource source = sourceOf(p);
  run.result =
      recoverBatch(BatchRequest{s, source, VectorsView{p.measurements.data(), p.M, 1}, p.count, options,
                                OutputView{run.X.data(), p.N, 1}, run.outcomes.data(), [&](const CommittedVector& v) {
                                  run.order.push_back(v.index);
                                  EXPECT_EQ(0, std::memcmp(v.x, run.X.data() + static_cast<std::size_t>(v.index) * p.N,
                                                           sizeof(float) * static_cast<std::size_t>(p.N)));
                                  return true;
                                }});
  return run;
}

void expectSameOutcomes(const std::vector<VectorOutcome>& a, const std::vector<VectorOutcome>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("vector " + std::to_string(i));
    EXPECT_EQ(a[i].iterations, b[i].iterations);
    EXPECT_EQ(a[i].added, b[i].added);
    EXPECT_EQ(a[i].replaced, b[i].replaced);
    EXPECT_EQ(a[i].equivalent, b[i].equivalent);
    EXPECT_EQ(a[i].ignored, b[i].ignored);
    EXPECT_EQ(0, std::memcmp(&a[i].residualNorm, &b[i].residualNorm, sizeof(float)));
    EXPECT_EQ(0, std::memcmp(&a[i].measurementNorm, &b[i].measurementNorm, sizeof(float)));
    EXPECT_EQ(a[i].nonzeros, b[i].nonzeros);
    EXPECT_EQ(a[i].stop, b[i].stop);
  }
}

// Makes recoverBatch run searches side by side (or one at a time) whatever
// the problem's size, for as long as it lives.
struct SideBySideChoice {
  explicit SideBySideChoice(SideBySide choice) { setSideBySide(choice); }
  ~SideBySideChoice() { setSideBySide(SideBySide::Auto); }
  SideBySideChoice(const SideBySideChoice&) = delete;
  SideBySideChoice& operator=(const SideBySideChoice&) = delete;
};

struct ThreadCase {
  const char* name;
  bool multi;
  CostMode mode;
  bool singlePath;  // I = B = P = 1: with one dictionary, several vectors per pass
  SideBySide side = SideBySide::Auto;
};

class BatchThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(BatchThreads, SameBytesForOneTwoAndFiveThreads) {
  const ThreadCase& c = GetParam();
  const SideBySideChoice side(c.side);
  // 70 vectors: more than a multi-mode window of two workers, so slots are reused.
  tools::Problem p = generatedProblem(64, 32, 8, 70, 11, c.multi);
  // Vectors with nothing to search among the others (inside a group of four
  // searched together): a NaN entry, and an all-zero measurement.
  p.measurements[static_cast<std::size_t>(5 * p.M + 3)] = std::numeric_limits<float>::quiet_NaN();
  for (int m = 0; m < p.M; ++m) p.measurements[static_cast<std::size_t>(10 * p.M + m)] = 0.0f;
  SearchSettings s;
  s.K = 10;
  s.mode = c.mode;
  if (c.singlePath) s = ompSettings(10);
  const BatchRun one = runBatch(p, s, 1);
  EXPECT_EQ(Unsearchable::NonFiniteMeasurement, one.outcomes[5].unsearchable);
  double seconds = 0.0;
  for (const VectorOutcome& o : one.outcomes) {
    EXPECT_TRUE(o.seconds >= 0.0 && std::isfinite(o.seconds));
    if (!o.searched()) { EXPECT_EQ(0.0, o.seconds); }
    seconds += o.seconds;
  }
  EXPECT_GT(seconds, 0.0);
  ASSERT_EQ(BatchEnd::Complete, one.result.end);
  EXPECT_EQ(p.count, one.result.committed);
  for (int threads : {2, 5}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const BatchRun many = runBatch(p, s, threads);
    EXPECT_EQ(BatchEnd::Complete, many.result.end);
    EXPECT_EQ(0, std::memcmp(one.X.data(), many.X.data(), sizeof(float) * one.X.size()));
    expectSameOutcomes(one.outcomes, many.outcomes);
    std::vector<std::int32_t> inOrder(static_cast<std::size_t>(p.count));
    for (int i = 0; i < p.count; ++i) inOrder[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(inOrder, many.order);
  }
  // The solver alone, vector by vector, gives the same.
  const DictionarySource source = sourceOf(p);
  Dictionary d;
  if (!c.multi) d = source.shared;
  std::vector<float> x(static_cast<std::size_t>(p.N));
  std::unique_ptr<Solver> solver;
  for (int i = 0; i < p.count; ++i) {
    if (c.multi) source.perVector(i, d);
    if (!solver) solver = std::make_unique<Solver>(s, d);
    if (c.multi) solver->setDictionary(d);
    const VectorOutcome o = solver->solve(p.measurement(i), x.data());
    ASSERT_EQ(0, std::memcmp(x.data(), one.X.data() + static_cast<std::size_t>(i) * p.N, sizeof(float) * x.size()))
        << "vector " << i;
    expectSameOutcomes({o}, {one.outcomes[static_cast<std::size_t>(i)]});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BatchThreads,
    ::testing::Values(ThreadCase{"single_MUL", false, CostMode::Multiplicative, false},
                      ThreadCase{"single_ADAP", false, CostMode::Adaptive, false},
                      ThreadCase{"multi_ADAPMUL", true, CostMode::AdaptiveMultiplicative, false},
                      ThreadCase{"multi_MUL", true, CostMode::Multiplicative, false},
                      ThreadCase{"single_OMP", false, CostMode::Multiplicative, true},
                      ThreadCase{"multi_OMP", true, CostMode::Multiplicative, true},
                      ThreadCase{"single_MUL_side_by_side", false, CostMode::Multiplicative, false, SideBySide::Always},
                      ThreadCase{"single_ADAPMUL_side_by_side", false, CostMode::AdaptiveMultiplicative, false,
                                 SideBySide::Always},
                      ThreadCase{"single_OMP_one_at_a_time", false, CostMode::Multiplicative, true, SideBySide::Never}),
    [](const ::testing::TestParamInfo<ThreadCase>& tested) { return tested.param.name; });

struct SideBySideCase {
  const char* name;
  bool singlePath;
};

class SideBySideBatches : public ::testing::TestWithParam<SideBySideCase> {};

TEST_P(SideBySideBatches, OfEverySmallSizeMatchTheSolver) {
  // Fewer vectors than a group taken at once (four single paths, sixteen
  // best-first searches), and groups left short at the end.
  const SideBySideChoice side(SideBySide::Always);
  const tools::Problem all = generatedProblem(64, 32, 8, 35, 13);
  SearchSettings s;
  s.K = 10;
  if (GetParam().singlePath) s = ompSettings(10);
  const DictionarySource source = sourceOf(all);
  Solver solver(s, source.shared);
  std::vector<float> x(static_cast<std::size_t>(all.N));
  std::vector<float> alone(static_cast<std::size_t>(all.N) * all.count);
  std::vector<VectorOutcome> aloneOutcomes;
  for (int i = 0; i < all.count; ++i)
    aloneOutcomes.push_back(solver.solve(all.measurement(i), alone.data() + static_cast<std::size_t>(i) * all.N));
  for (int count : {1, 2, 3, 5, 9, 17, 35}) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(count) + " vectors, " + std::to_string(threads) + " threads");
      std::vector<float> X(static_cast<std::size_t>(all.N) * count, -1.0f);
      std::vector<VectorOutcome> outcomes(static_cast<std::size_t>(count));
      BatchOptions options;
      options.threads = threads;
      const BatchResult r = recoverBatch(BatchRequest{s,
                                                      source,
                                                      VectorsView{all.measurements.data(), all.M, 1},
                                                      count,
                                                      options,
                                                      OutputView{X.data(), all.N, 1},
                                                      outcomes.data(),
                                                      {}});
      EXPECT_EQ(count, r.committed);
      EXPECT_EQ(0, std::memcmp(alone.data(), X.data(), sizeof(float) * X.size()));
      expectSameOutcomes(std::vector<VectorOutcome>(aloneOutcomes.begin(), aloneOutcomes.begin() + count), outcomes);
    }
  }
}

TEST(SideBySideChoice, SinglePathsFourBestFirstTwoOrFourPastTheCache) {
  SearchSettings bestFirst;
  bestFirst.K = 10;
  const SearchSettings omp = ompSettings(10);
  struct Case {
    const char* name;
    const SearchSettings& settings;
    std::int32_t N, M;
    bool perVector;
    std::int32_t count;
    int workers;
    int searches;
  };
  const Case cases[] = {
      {"single path, small dictionary", omp, 64, 32, false, 100, 1, 4},
      {"single path, fewer vectors than lanes", omp, 64, 32, false, 3, 1, 3},
      {"single path, a few vectors per worker", omp, 64, 32, false, 20, 8, 4},
      {"one vector", omp, 64, 32, false, 1, 1, 1},
      {"per-vector dictionaries", omp, 1024, 512, true, 100, 1, 1},
      {"best-first, dictionary in the cache", bestFirst, 256, 100, false, 100, 1, 2},
      {"best-first, just below 512 KiB", bestFirst, 1023, 128, false, 100, 1, 2},
      {"best-first in the cache, eight vectors per worker", bestFirst, 256, 100, false, 24, 3, 2},
      {"best-first in the cache, fewer than eight per worker", bestFirst, 256, 100, false, 23, 3, 1},
      {"best-first, 512 KiB", bestFirst, 1024, 128, false, 100, 1, 4},
      {"best-first, 1024 x 512", bestFirst, 1024, 512, false, 100, 1, 4},
      {"best-first, sixteen vectors per worker", bestFirst, 1024, 512, false, 64, 4, 4},
      {"best-first, fewer than sixteen per worker", bestFirst, 1024, 512, false, 63, 4, 1},
      {"best-first per-vector", bestFirst, 1024, 512, true, 100, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.searches, searchesPerThread(c.settings, c.N, c.M, c.perVector, c.count, c.workers));
  }
  {
    const SideBySideChoice never(SideBySide::Never);
    EXPECT_EQ(1, searchesPerThread(omp, 64, 32, false, 100, 1));
  }
  const SideBySideChoice always(SideBySide::Always);
  EXPECT_EQ(4, searchesPerThread(bestFirst, 64, 32, false, 100, 1));
  EXPECT_EQ(4, searchesPerThread(bestFirst, 64, 32, false, 5, 3));
  EXPECT_EQ(1, searchesPerThread(bestFirst, 64, 32, true, 100, 1));
}

// Searches side by side share out their group's processor time by
// iterations, so seconds per iteration is one figure across a group; one at a
// time, each search is timed on its own. A cap of one keeps to one at a time.
TEST(SideBySideChoice, ACapOfOneSearchesOneAtATime) {
  const SideBySideChoice side(SideBySide::Always);
  const tools::Problem p = generatedProblem(64, 32, 8, 8, 17);
  SearchSettings s;
  s.K = 10;
  const DictionarySource source = sourceOf(p);
  for (int cap : {0, 1}) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    BatchTuning tuning;
    tuning.searchesPerThread = cap;
    std::vector<VectorOutcome> outcomes(static_cast<std::size_t>(p.count));
    recoverBatch(BatchRequest{s,
                              source,
                              VectorsView{p.measurements.data(), p.M, 1},
                              p.count,
                              BatchOptions{},
                              OutputView{},
                              outcomes.data(),
                              {}},
                 tuning);
    std::vector<double> perIteration;
    for (const VectorOutcome& o : outcomes)
      if (o.iterations > 0) perIteration.push_back(o.seconds / o.iterations);
    ASSERT_GE(perIteration.size(), 4u);
    const auto [least, most] = std::minmax_element(perIteration.begin(), perIteration.end());
    if (cap == 0) {
      EXPECT_NEAR(*least, *most, 1e-9 * *most) << "one group's time shared out by iterations";
    } else {
      EXPECT_LT(*least, *most) << "every search timed on its own";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SideBySideBatches,
                         ::testing::Values(SideBySideCase{"single_path", true}, SideBySideCase{"best_first", false}),
                         [](const ::testing::TestParamInfo<SideBySideCase>& tested) { return tested.param.name; });

TEST(DictionaryLayouts, AtomAfterAtomAndColumnsOfARowMajorArrayGiveTheSameResult) {
  const tools::Problem p = generatedProblem(40, 20, 4, 12, 3);
  // The same dictionary as NumPy holds an (M, N) array: entry m of atom a at [m * N + a].
  std::vector<float> rowMajor(static_cast<std::size_t>(p.M) * p.N);
  for (int a = 0; a < p.N; ++a)
    for (int m = 0; m < p.M; ++m) rowMajor[static_cast<std::size_t>(m) * p.N + a] = p.dictionaryFor(0)[a * p.M + m];
  // And measurements as an (M, count) array: vector v's entry m at [m * count + v].
  std::vector<float> Y(static_cast<std::size_t>(p.M) * p.count);
  for (int v = 0; v < p.count; ++v)
    for (int m = 0; m < p.M; ++m) Y[static_cast<std::size_t>(m) * p.count + v] = p.measurement(v)[m];
  SearchSettings bestFirst;
  bestFirst.K = 4;
  // The single path runs several vectors per pass, each from its own column of Y.
  for (const SearchSettings& s : {bestFirst, ompSettings(4)}) {
    SCOPED_TRACE(s.P == 1 ? "single path" : "best first");
    const BatchRun files = runBatch(p, s, 1);
    std::vector<float> X(static_cast<std::size_t>(p.N) * p.count);
    const DictionarySource source =
        DictionarySource::single(Dictionary(DictionaryView::rowMajor(rowMajor.data(), p.M, p.N)));
    recoverBatch(BatchRequest{s,
                              source,
                              VectorsView{Y.data(), 1, p.count},
                              p.count,
                              BatchOptions{},
                              OutputView{X.data(), 1, p.count},
                              nullptr,
                              {}});
    for (int v = 0; v < p.count; ++v)
      for (int a = 0; a < p.N; ++a)
        ASSERT_EQ(0, std::memcmp(&files.X[static_cast<std::size_t>(v) * p.N + a],
                                 &X[static_cast<std::size_t>(a) * p.count + v], sizeof(float)))
            << "vector " << v << " atom " << a;
  }
}

// Unit atoms: the search's steps can be followed by hand.
Dictionary unitAtoms(int N) {
  std::vector<float> identity(static_cast<std::size_t>(N) * N, 0.0f);
  for (int a = 0; a < N; ++a) identity[static_cast<std::size_t>(a) * N + a] = 1.0f;
  return Dictionary(DictionaryView::atomAfterAtom(identity.data(), N, N));
}

TEST(VectorOutcomes, StopReasonsResidualAndNonZeros) {
  struct Case {
    const char* name;
    std::vector<float> dictionary;  // atom after atom, M = 4; empty: unit atoms
    std::vector<float> y;
    int K;
    StopReason stop;
    float residual;
    int nonzeros;
  };
  const std::vector<float> zeros(16, 0.0f);
  const Case cases[] = {
      {"two atoms explain y before K", {}, {3, 0, -2, 0}, 3, StopReason::ResidualBelowEps, 0.0f, 2},
      {"K reached first", {}, {3, 4, 0, 0}, 1, StopReason::ReachedK, 3.0f, 1},
      {"zero dictionary", zeros, {1, 2, 3, 4}, 2, StopReason::NoInitialPath, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dictionary d =
        c.dictionary.empty() ? unitAtoms(4) : Dictionary(DictionaryView::atomAfterAtom(c.dictionary.data(), 4, 4));
    SearchSettings s;
    s.K = c.K;
    s.I = 1;
    Solver solver(s, d);
    std::vector<float> x(4, 99.0f);
    const VectorOutcome o = solver.solve(c.y.data(), x.data());
    EXPECT_EQ(c.stop, o.stop) << stopReasonName(o.stop);
    EXPECT_FLOAT_EQ(c.residual, o.residualNorm);
    EXPECT_EQ(c.nonzeros, o.nonzeros);
    EXPECT_EQ(c.stop <= StopReason::NoOpenPath, o.searched());
    float norm = 0.0f;
    for (float v : c.y) norm += v * v;
    EXPECT_FLOAT_EQ(std::sqrt(norm), o.measurementNorm);
    if (!o.searched()) { EXPECT_EQ(std::vector<float>(4, 0.0f), x); }
  }
}

TEST(VectorOutcomes, CountersAddUpToTheSearchesSteps) {
  const tools::Problem p = generatedProblem(64, 32, 8, 20, 5);
  SearchSettings s;
  s.K = 12;
  const BatchRun run = runBatch(p, s, 1);
  for (const VectorOutcome& o : run.outcomes) {
    // Every expansion offers B = 2 branches: each is added, replaces its parent,
    // is equivalent or is ignored; the initial paths are added on top.
    EXPECT_EQ(o.iterations * 2 + s.I, o.added + o.replaced + o.equivalent + o.ignored);
    EXPECT_LE(o.nonzeros, s.K);
    EXPECT_GE(o.seconds, 0.0);
    EXPECT_TRUE(o.searched());
  }
}

TEST(StopReasonNames, AreTheDocumentedWords) {
  EXPECT_STREQ("eps", stopReasonName(StopReason::ResidualBelowEps));
  EXPECT_STREQ("K", stopReasonName(StopReason::ReachedK));
  EXPECT_STREQ("exhausted", stopReasonName(StopReason::NoOpenPath));
  EXPECT_STREQ("no-initial-path", stopReasonName(StopReason::NoInitialPath));
  EXPECT_STREQ("not-started", stopReasonName(StopReason::NotStarted));
}

TEST(SettingsValidation, NamesEveryBrokenRuleInOrder) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    SearchSettings s;
    std::int64_t N, M;
    std::vector<std::string> messages;
  };
  auto with = [](auto change) {
    SearchSettings s;
    s.K = 5;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"defaults at K = 5", with([](SearchSettings&) {}), 20, 10, {}},
      {"K above M",
       with([](SearchSettings& s) { s.K = 11; }),
       20,
       10,
       {"K = 11 is out of range (accepted: 1 to 10, not above M or N)"}},
      {"sizes",
       with([](SearchSettings&) {}),
       0,
       -1,
       {"K = 5 is out of range (accepted: at least 1, not above M or N)",
        "N = 0 is out of range (accepted: at least 1)", "M = -1 is out of range (accepted: at least 1)",
        "I = 3 is out of range (accepted: 1 to N (0))", "B = 2 is out of range (accepted: 1 to N (0))"}},
      {"branch counts",
       with([](SearchSettings& s) {
         s.I = 21;
         s.B = 0;
         s.P = 0;
       }),
       20,
       10,
       {"I = 21 is out of range (accepted: 1 to N (20))", "B = 0 is out of range (accepted: 1 to N (20))",
        "P = 0 is out of range (accepted: at least 1)"}},
      {"InitPL above K",
       with([](SearchSettings& s) {
         s.K = 1;
         s.initialPathLength = 2;
       }),
       20,
       10,
       {"InitPL = 2 is out of range (accepted: 1 or 2, not above K)"}},
      // A rejected K is reported once: InitPL is held to it only once K passes.
      {"K 0 with InitPL 1",
       with([](SearchSettings& s) { s.K = 0; }),
       20,
       10,
       {"K = 0 is out of range (accepted: 1 to 10, not above M or N)"}},
      {"K above M with InitPL 2",
       with([](SearchSettings& s) {
         s.K = 11;
         s.initialPathLength = 2;
       }),
       20,
       10,
       {"K = 11 is out of range (accepted: 1 to 10, not above M or N)"}},
      {"K 0 with InitPL 3",
       with([](SearchSettings& s) {
         s.K = 0;
         s.initialPathLength = 3;
       }),
       20,
       10,
       {"K = 0 is out of range (accepted: 1 to 10, not above M or N)",
        "InitPL = 3 is out of range (accepted: 1 or 2, not above K)"}},
      {"alpha 0 in MUL",
       with([](SearchSettings& s) { s.alpha = 0.0f; }),
       20,
       10,
       {"alpha = 0 is out of range (accepted: a finite number above 0)"}},
      {"alpha 0 in ADAP is unused",
       with([](SearchSettings& s) {
         s.alpha = 0.0f;
         s.mode = CostMode::Adaptive;
       }),
       20,
       10,
       {}},
      {"negative beta in ADAP",
       with([](SearchSettings& s) {
         s.beta = -1.0f;
         s.mode = CostMode::Adaptive;
       }),
       20,
       10,
       {"beta = -1 is out of range (accepted: a finite number, 0 or above)"}},
      {"negative beta in MUL is unused", with([](SearchSettings& s) { s.beta = -1.0f; }), 20, 10, {}},
      {"non-finite in any mode",
       with([](SearchSettings& s) {
         s.alpha = inf;
         s.beta = nan;
         s.epsilon = -inf;
       }),
       20,
       10,
       {"alpha = inf is out of range (accepted: a finite number above 0)",
        "beta = nan is out of range (accepted: a finite number)",
        "Eps = -inf is out of range (accepted: a finite number)"}},
      {"NaN Eps",
       with([](SearchSettings& s) { s.epsilon = nan; }),
       20,
       10,
       {"Eps = nan is out of range (accepted: a finite number)"}},
      {"negative Eps: never stop on the residual", with([](SearchSettings& s) { s.epsilon = -1e-3f; }), 20, 10, {}},
      {"sizes unknown",
       with([](SearchSettings& s) {
         s.K = 0;
         s.I = 1000;
         s.initialPathLength = 3;
       }),
       kSizesUnknown,
       kSizesUnknown,
       {"InitPL = 3 is out of range (accepted: 1 or 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> messages;
    for (const SettingViolation& v : validateSettings(c.s, c.N, c.M)) messages.push_back(describeViolation(v));
    EXPECT_EQ(c.messages, messages);
  }
}

TEST(SettingsValidation, SolverAndBatchRefuseWhatItRefuses) {
  const Dictionary d = unitAtoms(4);
  SearchSettings s;
  s.K = 5;
  try {
    Solver solver(s, d);
    FAIL() << "accepted K above N";
  } catch (const InvalidSettings& e) {
    ASSERT_EQ(1u, e.violations().size());
    EXPECT_EQ("K", e.violations()[0].key);
    EXPECT_THAT(e.what(), HasSubstr("K = 5 is out of range"));
  }
  const float y[4] = {1, 0, 0, 0};
  EXPECT_THROW(recoverBatch(BatchRequest{
                   s, DictionarySource::single(d), VectorsView{y, 4, 1}, 1, BatchOptions{}, OutputView{}, nullptr, {}}),
               InvalidSettings);
}

// An algorithm this build does not know is a broken rule like any other: the
// solver and every runner refuse it before a search, naming it.
TEST(SettingsValidation, UnknownAlgorithmIsRefusedBeforeAnySearch) {
  const tools::Problem p = generatedProblem(32, 16, 3, 6, 5);
  SearchSettings s;
  s.K = 3;
  s.algorithm = static_cast<Algorithm>(7);
  const std::vector<SettingViolation> violations = validateSettings(s, p.N, p.M);
  ASSERT_EQ(1u, violations.size());
  EXPECT_EQ("algorithm = 7 is out of range (accepted: best-first, SP, CoSaMP, IHT or BP)",
            describeViolation(violations[0]));
  const DictionarySource source = sourceOf(p);
  EXPECT_THROW(Solver(s, source.shared), InvalidSettings);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    int committed = 0;
    BatchRequest request{s,
                         source,
                         VectorsView{p.measurements.data(), p.M, 1},
                         p.count,
                         BatchOptions{},
                         OutputView{},
                         nullptr,
                         [&](const CommittedVector&) { return ++committed, true; }};
    request.options.threads = threads;
    ThreadedBatchRunner threaded;
    BatchRunner& runner = threaded;
    EXPECT_THROW(runner.run(request), InvalidSettings);
    EXPECT_THROW(recoverBatch(request), InvalidSettings);
    EXPECT_EQ(0, committed);
  }
  EXPECT_STREQ("best-first", algorithmName(Algorithm::BestFirst));
}

// The batch call behind the runner interface is the batch call: the same
// bytes, outcomes and order as recoverBatch and as one solver per vector.
TEST(BatchRunners, ThreadedRunnerGivesWhatSolverGives) {
  const tools::Problem p = generatedProblem(64, 32, 8, 12, 21);
  SearchSettings s;
  s.K = 10;
  const DictionarySource source = sourceOf(p);
  Solver solver(s, source.shared);
  std::vector<float> alone(static_cast<std::size_t>(p.N) * p.count);
  std::vector<VectorOutcome> aloneOutcomes(static_cast<std::size_t>(p.count));
  for (int v = 0; v < p.count; ++v)
    aloneOutcomes[static_cast<std::size_t>(v)] = solver.solve(p.measurements.data() + static_cast<std::size_t>(v) * p.M,
                                                              alone.data() + static_cast<std::size_t>(v) * p.N);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<float> X(alone.size(), -1.0f);
    std::vector<VectorOutcome> outcomes(static_cast<std::size_t>(p.count));
    std::vector<std::int32_t> order;
    BatchRequest request;
    request.settings = s;
    request.dictionaries = source;
    request.Y = VectorsView{p.measurements.data(), p.M, 1};
    request.count = p.count;
    request.options.threads = threads;
    request.X = OutputView{X.data(), p.N, 1};
    request.outcomes = outcomes.data();
    request.onCommitted = [&](const CommittedVector& v) {
      order.push_back(v.index);
      return true;
    };
    ThreadedBatchRunner threaded;
    BatchRunner& runner = threaded;
    const BatchResult r = runner.run(request);
    EXPECT_EQ(BatchEnd::Complete, r.end);
    EXPECT_EQ(p.count, r.committed);
    EXPECT_EQ(0, std::memcmp(alone.data(), X.data(), sizeof(float) * X.size()));
    expectSameOutcomes(aloneOutcomes, outcomes);
    std::vector<std::int32_t> inOrder(static_cast<std::size_t>(p.count));
    for (int v = 0; v < p.count; ++v) inOrder[static_cast<std::size_t>(v)] = v;
    EXPECT_EQ(inOrder, order);
  }
}

TEST(BatchEnds, CallbackSourceAndInterruptStopInOrder) {
  const tools::Problem p = generatedProblem(32, 16, 3, 30, 9, true);
  SearchSettings s;
  s.K = 3;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    BatchOptions options;
    options.threads = threads;
    std::vector<std::int32_t> seen;
    auto record = [&](const CommittedVector& v) {
      seen.push_back(v.index);
      return v.index < 6;  // stop after vector 6
    };
    const DictionarySource all = sourceOf(p);
    BatchResult r = recoverBatch(BatchRequest{s, all, VectorsView{p.measurements.data(), p.M, 1}, p.count, options,
                                              OutputView{}, nullptr, record});
    EXPECT_EQ(BatchEnd::Stopped, r.end);
    EXPECT_EQ(6, r.committed);
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6}), seen);

    seen.clear();
    const DictionarySource shortSource = DictionarySource::eachVector(p.M, p.N, [&](std::int32_t v, Dictionary& out) {
      if (v == 11) return false;
      out = Dictionary(DictionaryView::atomAfterAtom(p.dictionaryFor(v), p.M, p.N));
      return true;
    });
    r = recoverBatch(BatchRequest{s, shortSource, VectorsView{p.measurements.data(), p.M, 1}, p.count, options,
                                  OutputView{}, nullptr, [&](const CommittedVector& v) {
                                    seen.push_back(v.index);
                                    return true;
                                  }});
    EXPECT_EQ(BatchEnd::SourceEnded, r.end);
    EXPECT_EQ(11, r.committed);
    EXPECT_EQ(11u, seen.size());

    int polls = 0;
    options.interrupted = [&] { return ++polls > 4; };
    r = recoverBatch(
        BatchRequest{s, all, VectorsView{p.measurements.data(), p.M, 1}, p.count, options, OutputView{}, nullptr, {}});
    EXPECT_EQ(BatchEnd::Interrupted, r.end);
    EXPECT_LT(r.committed, p.count);
  }
}

TEST(BatchFailures, AnAllocationFailureInASearchReachesTheCallerAfterTheVectorsBeforeIt) {
  const tools::Problem p = generatedProblem(64, 32, 8, 40, 21);
  SearchSettings s;
  s.K = 16;
  s.P = 50;
  const DictionarySource source = sourceOf(p);
  const VectorsView Y{p.measurements.data(), p.M, 1};
  // A serial run shows which vector first needs more path states than the
  // ones before it left in the pool: a failure injected there hits its search.
  std::vector<std::int64_t> tablesAfter;
  const std::int64_t start = tableAllocationCount();
  recoverBatch(BatchRequest{s, source, Y, p.count, BatchOptions{}, OutputView{}, nullptr, [&](const CommittedVector&) {
                              tablesAfter.push_back(tableAllocationCount() - start);
                              return true;
                            }});
  int growing = 1;
  while (growing < p.count &&
         tablesAfter[static_cast<std::size_t>(growing)] == tablesAfter[static_cast<std::size_t>(growing - 1)])
    ++growing;
  ASSERT_LT(growing, p.count);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    BatchOptions options;
    options.threads = threads;
    std::vector<std::int32_t> seen;
    failTableAllocationAfter(tablesAfter[static_cast<std::size_t>(growing - 1)]);
    try {
      recoverBatch(BatchRequest{s, source, Y, p.count, options, OutputView{}, nullptr, [&](const CommittedVector& v) {
                                  seen.push_back(v.index);
                                  return true;
                                }});
      failTableAllocationAfter(-1);
      FAIL() << "no failure reached the caller";
    } catch (const VectorSearchError& e) {
      failTableAllocationAfter(-1);
      if (threads == 1) { EXPECT_EQ(growing, e.vector()); }
      EXPECT_TRUE(e.outOfMemory());
      EXPECT_GT(e.bytes(), 0);
      EXPECT_EQ(static_cast<std::size_t>(e.vector()), seen.size()) << "every vector before it was committed";
      EXPECT_THAT(e.what(), HasSubstr("out of memory while searching vector " + std::to_string(e.vector()) + " (" +
                                      std::to_string(e.bytes()) + " bytes requested)"));
    }
  }
}

class SideBySideFailures : public ::testing::TestWithParam<SideBySideCase> {};

TEST_P(SideBySideFailures, AnAllocationFailureAmongSearchesRunTogetherKeepsEveryVectorBeforeIt) {
  // Searches run several to a pass: a failure in one of them must still end
  // the batch at that vector, every vector before it committed with what a
  // search without the failure gives it, even those the pass had not
  // finished when the failure came.
  const SideBySideChoice side(SideBySide::Always);
  const tools::Problem p = generatedProblem(64, 32, 8, 40, 21);
  SearchSettings s;
  s.K = 12;
  s.P = 50;
  if (GetParam().singlePath) s = ompSettings(12);
  const DictionarySource source = sourceOf(p);
  const VectorsView Y{p.measurements.data(), p.M, 1};
  const BatchRun clean = runBatch(p, s, 1);
  ASSERT_EQ(p.count, clean.result.committed);
  const std::int64_t start = tableAllocationCount();
  recoverBatch(BatchRequest{s, source, Y, p.count, BatchOptions{}, OutputView{}, nullptr, {}});
  const std::int64_t tables = tableAllocationCount() - start;
  std::vector<std::int32_t> failedVectors;
  for (int threads : {1, 3}) {
    // Serially every table the batch allocates; with workers, who allocates
    // what depends on timing, so only the first few (each worker makes its
    // own engines).
    for (std::int64_t n = 0; n < (threads == 1 ? tables : 8); ++n) {
      SCOPED_TRACE(std::to_string(threads) + " threads, failing table " + std::to_string(n));
      BatchOptions options;
      options.threads = threads;
      std::vector<std::int32_t> seen;
      std::vector<float> X(static_cast<std::size_t>(p.N) * p.count, -1.0f);
      std::vector<VectorOutcome> outcomes(static_cast<std::size_t>(p.count));
      failTableAllocationAfter(n);
      try {
        recoverBatch(BatchRequest{s, source, Y, p.count, options, OutputView{X.data(), p.N, 1}, outcomes.data(),
                                  [&](const CommittedVector& v) {
                                    seen.push_back(v.index);
                                    return true;
                                  }});
        failTableAllocationAfter(-1);
        ADD_FAILURE() << "no failure reached the caller";
      } catch (const VectorSearchError& e) {
        failTableAllocationAfter(-1);
        EXPECT_TRUE(e.outOfMemory());
        EXPECT_GT(e.bytes(), 0);
        const std::int32_t v = e.vector();
        if (threads == 1) failedVectors.push_back(v);
        std::vector<std::int32_t> before(static_cast<std::size_t>(v));
        for (std::int32_t i = 0; i < v; ++i) before[static_cast<std::size_t>(i)] = i;
        ASSERT_EQ(before, seen);
        EXPECT_EQ(0,
                  std::memcmp(clean.X.data(), X.data(), sizeof(float) * static_cast<std::size_t>(p.N) * before.size()));
        expectSameOutcomes(std::vector<VectorOutcome>(clean.outcomes.begin(), clean.outcomes.begin() + v),
                           std::vector<VectorOutcome>(outcomes.begin(), outcomes.begin() + v));
        EXPECT_THAT(e.what(), HasSubstr("out of memory while searching vector " + std::to_string(v) + " ("));
      }
    }
  }
  // Failures reached searches in the middle of a group, not only at its start.
  EXPECT_TRUE(std::any_of(failedVectors.begin(), failedVectors.end(), [](std::int32_t v) { return v % 4 != 0; }))
      << ::testing::PrintToString(failedVectors);
}

INSTANTIATE_TEST_SUITE_P(Settings, SideBySideFailures,
                         ::testing::Values(SideBySideCase{"single_path", true}, SideBySideCase{"best_first", false}),
                         [](const ::testing::TestParamInfo<SideBySideCase>& tested) { return tested.param.name; });

TEST(AllocationFailureType, IsABadAllocCarryingTheSize) {
  try {
    throw AllocationFailure(1234);
  } catch (const std::bad_alloc& e) {
    const auto* failure = dynamic_cast<const AllocationFailure*>(&e);
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(1234, failure->bytes);
  }
}

TEST(Evaluation, NmseAndExactRule) {
  const float target[4] = {1.0f, 0.0f, -2.0f, 0.0f};
  const float same[4] = {1.0f, 0.0f, -2.0f, 0.0f};
  const float off[4] = {1.0f, 0.0f, -1.0f, 0.0f};
  const float wrongSign[4] = {1.0f, 0.0f, 2e-6f, 0.0f};
  const float extra[4] = {1.0f, 3e-6f, -2.0f, 0.0f};
  EXPECT_EQ(0.0f, normalizedSquaredError(4, target, same));
  EXPECT_FLOAT_EQ(0.2f, normalizedSquaredError(4, target, off));
  EXPECT_TRUE(isExactReconstruction(4, target, same));
  EXPECT_TRUE(isExactReconstruction(4, target, off));
  EXPECT_FALSE(isExactReconstruction(4, target, wrongSign));
  EXPECT_FALSE(isExactReconstruction(4, target, extra));
}

}  // namespace
}  // namespace zentrik
