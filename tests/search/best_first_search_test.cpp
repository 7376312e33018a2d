// The search engine on problems small enough to follow on paper: mostly unit
// atoms (the identity dictionary), where the residual of a support is the
// measurement with those entries zeroed and every norm is a square root of an
// integer.
#include "search/best_first_search.h"
#include "search/test_engine_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/kernel_level.h"
#include "numerics/kernel_test_support.h"
#include "numerics/vector_kernels.h"
#include "test_support.h"

namespace {

using namespace zentrik;
using Atoms = std::vector<std::vector<float>>;
using Supports = std::vector<std::vector<std::int32_t>>;

Atoms identityAtoms(int n) {
  Atoms atoms(static_cast<std::size_t>(n), std::vector<float>(static_cast<std::size_t>(n), 0.0f));
  for (int i = 0; i < n; ++i) atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 1.0f;
  return atoms;
}

// A dictionary and the current measurement, wired into a SearchProblem.
struct Problem {
  Problem(const Atoms& atoms, int K, float epsilon = 1e-6f, int initialPathLength = 1)
      : N(static_cast<int>(atoms.size())),
        M(static_cast<int>(atoms[0].size())),
        columns(N, M),
        problem(K, N, M, epsilon, initialPathLength),
        rows(K, M) {
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < M; ++j) columns[i][j] = atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    setDictionary(problem, columns);
  }
  void measure(const std::vector<float>& y) {
    measurement = y;
    setMeasurement(problem, measurement.data());
  }
  std::vector<float> reconstruction() const {
    return std::vector<float>(problem.reconstruction.get(), problem.reconstruction.get() + N);
  }

  int N, M;
  FloatMatrix columns;
  SearchProblem problem;
  RowStore rows;  // for paths made outside an engine
  std::vector<float> measurement;
};

struct Params {
  int B, P, I;
  CostMode mode;
  float alpha, beta;
};

// Engine for the problem's K and N.
struct Engine {
  Engine(Problem& p, const Params& params)
      : engine(engineSettings(params.B, params.P, params.I, p.problem.K, params.alpha, params.beta, params.mode), p.N) {
    engine.setProblem(&p.problem);
  }
  BestFirstSearch engine;
};

// A fresh path state of the problem (no atoms yet) and a stack entry of
// length 1 over it, for pricing atoms with ComputeCost.
struct PricedPath {
  PricedPath(Problem& p, float residualNorm) : node(newPathNode(p.rows, p.problem)) {
    resetPathNode(*node, p.problem);
    entry.pathNode = node.get();
    entry.residualNorm = residualNorm;
    entry.length = 1;
  }
  std::unique_ptr<PathNode> node;
  StackEntry entry;
};

// iterations, equivalent, added, ignored, replaced
using Counters = std::array<int, 5>;
Counters counters(const BestFirstSearch& e) {
  const SearchStatistics& s = e.statistics();
  return {s.iterations, s.equivalent, s.added, s.ignored, s.replaced};
}

Supports stackSupports(const BestFirstSearch& e) {
  Supports out;
  for (const auto& entry : e.searchStack()) out.push_back(entry.second.pathNode->support);
  return out;
}

// Every candidate and every initial path is counted exactly once.
void expectCountersAddUp(const BestFirstSearch& e, int I, int B) {
  const SearchStatistics& s = e.statistics();
  EXPECT_EQ(s.equivalent + s.replaced + s.added + s.ignored, I + B * s.iterations);
}

// Each path state is either open in the stack or back in the pool.
void expectNoPathStateLost(const BestFirstSearch& e) {
  EXPECT_EQ(e.nodesCreated(), e.nodesInPool() + e.searchStack().size());
}

// Reconstruction of unit atoms: y on the support, zero elsewhere.
std::vector<float> restrictTo(const std::vector<float>& y, const std::vector<std::int32_t>& support) {
  std::vector<float> x(y.size(), 0.0f);
  for (std::int32_t a : support) x[static_cast<std::size_t>(a)] = y[static_cast<std::size_t>(a)];
  return x;
}

// ---------------------------------------------------------------------------
// Search stack order

TEST(SearchStackOrder, EqualCostsKeepInsertionOrderAndCostsThatAreNoNumberGoLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  NodeArena arena;
  SearchStack stack{CostOrder{}, SearchStack::allocator_type(&arena)};
  // Labelled through `length`, in insertion order.
  const std::vector<std::pair<double, int>> inserted = {{2.0, 1}, {nan, 2},  {1.0, 3}, {2.0, 4},
                                                        {nan, 5}, {-inf, 6}, {inf, 7}, {2.0, 8}};
  for (const auto& [cost, label] : inserted) {
    StackEntry entry;
    entry.length = label;
    stack.emplace(cost, entry);
  }
  std::vector<int> order;
  for (const auto& entry : stack) order.push_back(entry.second.length);
  EXPECT_EQ(order, (std::vector<int>{6, 3, 1, 4, 8, 7, 2, 5}));
}

// ---------------------------------------------------------------------------
// Cost model. Unit atoms and y = (4, 3, 12, 0): |y| = 13; after atom 2 the
// residual norm is 5, after atoms 2 and 0 it is 3; atom 3 removes nothing.

struct CostCase {
  const char* name;
  CostMode mode;
  float alpha, beta;
  int K;
  std::vector<std::int32_t> atoms;
  float residualNorm;
  double cost;
};

const CostCase kCostCases[] = {
    // r - ((prev - r) * beta) * d
    {"additive, first atom: 5 - (13 - 5) * 0.5 * 2", CostMode::Adaptive, 0.8f, 0.5f, 3, {2}, 5.0f, -3.0},
    {"additive, second atom: 3 - (5 - 3) * 1 * 2", CostMode::Adaptive, 0.8f, 1.0f, 4, {2, 0}, 3.0f, -1.0},
    {"additive, no decrease", CostMode::Adaptive, 0.8f, 2.5f, 4, {3}, 13.0f, 13.0},
    {"additive, beta 0", CostMode::Adaptive, 0.8f, 0.0f, 4, {2}, 5.0f, 5.0},
    // alpha^d * r
    {"multiplicative: 0.5^2 * 5", CostMode::Multiplicative, 0.5f, 1.0f, 3, {2}, 5.0f, 1.25},
    {"multiplicative, second atom: 0.5^2 * 3", CostMode::Multiplicative, 0.5f, 1.0f, 4, {2, 0}, 3.0f, 0.75},
    // 0.8f^2 = 0.640000019..., kept in double.
    {"multiplicative, power kept in double", CostMode::Multiplicative, 0.8f, 1.0f, 3, {2}, 5.0f, 3.2000000953674324},
    {"multiplicative, alpha 1", CostMode::Multiplicative, 1.0f, 1.0f, 4, {2}, 5.0f, 5.0},
    // q = fl(r / prev), t = fl(q * alpha), u = fl(t^d), u * r.
    // q = fl(5/13) = 0.384615391, t = fl(q * 0.7f) = 0.269230783,
    // u = fl(t^2) = 0.072485216; cost = 5u.
    {"adaptive multiplicative, float steps",
     CostMode::AdaptiveMultiplicative,
     0.7f,
     1.0f,
     3,
     {2},
     5.0f,
     0.3624260798096657},
    // q = 0.600000024, t = 0.540000021, u = 0.291600019; cost = 3u.
    {"adaptive multiplicative, second atom",
     CostMode::AdaptiveMultiplicative,
     0.9f,
     1.0f,
     4,
     {2, 0},
     3.0f,
     0.874800056219101},
    {"adaptive multiplicative, alpha 1 and no decrease",
     CostMode::AdaptiveMultiplicative,
     1.0f,
     1.0f,
     4,
     {3},
     13.0f,
     13.0},
    // A full path (d = 0) costs its residual norm whatever the parameters.
    {"additive, full path", CostMode::Adaptive, 0.37f, 2.5f, 1, {2}, 5.0f, 5.0},
    {"multiplicative, full path", CostMode::Multiplicative, 0.37f, 2.5f, 1, {2}, 5.0f, 5.0},
    {"adaptive multiplicative, full path", CostMode::AdaptiveMultiplicative, 0.37f, 2.5f, 1, {2}, 5.0f, 5.0},
    {"adaptive multiplicative, full path of two", CostMode::AdaptiveMultiplicative, 0.37f, 2.5f, 2, {2, 0}, 3.0f, 3.0},
};

// Failure lines name the case, not its bytes.
void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class CostModel : public ::testing::TestWithParam<CostCase> {};

TEST_P(CostModel, ExtendsThePathAndPricesIt) {
  const CostCase& c = GetParam();
  Problem p(identityAtoms(4), 4);
  p.measure({4, 3, 12, 0});
  BestFirstSearch engine(engineSettings(1, 1, 1, c.K, c.alpha, c.beta, c.mode), p.N);
  engine.setProblem(&p.problem);

  PricedPath path(p, p.problem.measurementNorm);
  std::optional<double> cost;
  for (std::size_t j = 0; j < c.atoms.size(); ++j) {
    path.entry.length = static_cast<std::int32_t>(j + 1);
    cost = engine.ComputeCost(c.atoms[j], path.entry);
    ASSERT_TRUE(cost.has_value());
  }
  EXPECT_EQ(*cost, c.cost);
  EXPECT_EQ(path.entry.residualNorm, c.residualNorm);
  EXPECT_EQ(path.node->support, c.atoms);
}

INSTANTIATE_TEST_SUITE_P(CostModes, CostModel, ::testing::ValuesIn(kCostCases),
                         [](const ::testing::TestParamInfo<CostCase>& row) {
                           std::string name = row.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The settings' validation admits the three modes and InitPL 1 or 2 only:
// the engine asserts them, so no text of its own reaches a caller.
TEST(EngineDeathTest, AModeOrInitialPathLengthTheValidationRefusesIsAProgrammingError) {
#if defined(NDEBUG) && !defined(ZENTRIK_KEEP_ASSERTS)
  GTEST_SKIP() << "ZENTRIK_ASSERT is compiled out (ZENTRIK_KEEP_ASSERTS=OFF)";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Problem p(identityAtoms(4), 4);
        p.measure({4, 3, 12, 0});
        Engine e(p, {1, 1, 1, static_cast<CostMode>(3), 0.5f, 0.5f});
        PricedPath path(p, 13.0f);
        e.engine.ComputeCost(2, path.entry);
      },
      "best_first_search\\.cpp:[0-9]+: internal error: ZENTRIK_ASSERT");
  EXPECT_DEATH(
      {
        Problem p(identityAtoms(4), 3);
        p.measure({4, 3, 2, 1});
        Engine e(p, {2, 10, 2, CostMode::Multiplicative, 1.0f, 0.0f});
        p.problem.initialPathLength = 3;
        e.engine.initialize();
      },
      "best_first_search\\.cpp:[0-9]+: internal error: ZENTRIK_ASSERT");
}

TEST(CostModelFailures, AtomInTheSpanOfThePathHasNoCost) {
  Problem p(identityAtoms(4), 4);
  p.measure({4, 3, 12, 0});
  Engine e(p, {1, 1, 1, CostMode::Multiplicative, 0.5f, 0.5f});
  PricedPath path(p, 13.0f);
  ASSERT_TRUE(e.engine.ComputeCost(2, path.entry).has_value());
  path.entry.length = 2;
  EXPECT_FALSE(e.engine.ComputeCost(2, path.entry).has_value());
}

// ---------------------------------------------------------------------------
// Initialization

struct InitCase {
  const char* name;
  int initialPathLength;
  std::vector<float> y;
  int I;
  Supports supports;  // in stack order
};

TEST(EngineInitialize, SeedsTheStackAndTheTreeWithTheInitialSupports) {
  const InitCase cases[] = {
      {"one atom: the best atoms against y", 1, {1, 4, 3, 2}, 3, {{1}, {2}, {3}}},
      {"one atom: only as many as distinct scores", 1, {3, 0, 0, 0}, 3, {{0}, {1}}},
      // Atom 1 matches y best; y without it is (1, 0, 3, 2).
      {"two atoms: best atom first, then the best against what it leaves", 2, {1, 4, 3, 2}, 2, {{1, 2}, {1, 3}}},
      {"two atoms: the first atom is not its own second", 2, {1, 4, 3, 2}, 4, {{1, 2}, {1, 3}, {1, 0}}},
      {"two atoms: equal best scores go to the lower index", 2, {3, 4, 4, 0}, 2, {{1, 2}, {1, 0}}},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p(identityAtoms(4), 3, 1e-6f, c.initialPathLength);
    p.measure(c.y);
    Engine e(p, {2, 10, c.I, CostMode::Multiplicative, 1.0f, 0.0f});
    e.engine.setEquivalenceCrossCheck(true);  // keeps the support tree as well
    ASSERT_TRUE(e.engine.initialize());
    EXPECT_EQ(stackSupports(e.engine), c.supports);
    const int count = static_cast<int>(c.supports.size());
    EXPECT_EQ(counters(e.engine), (Counters{0, 0, count, 0, 0}));
    for (const auto& entry : e.engine.searchStack()) {
      EXPECT_EQ(entry.second.length, c.initialPathLength);
      EXPECT_EQ(entry.first, entry.second.residualNorm);  // cost = r with alpha 1
    }
    // Every initial support is recorded; with two atoms the shared first atom
    // is too, and it ranks above every second atom.
    const SupportTree& tree = e.engine.supportTree();
    const std::int32_t first = c.supports[0][0];
    const TreeNodeId firstNode = tree.findChild(tree.root(), first);
    ASSERT_NE(firstNode, kNoTreeNode);
    EXPECT_TRUE(tree.node(firstNode).reached);
    if (c.initialPathLength == 1) {
      for (const auto& s : c.supports) {
        const TreeNodeId n = tree.findChild(tree.root(), s[0]);
        ASSERT_NE(n, kNoTreeNode);
        EXPECT_TRUE(tree.node(n).reached);
      }
      EXPECT_EQ(tree.nodeCount(), 1u + c.supports.size());
    } else {
      for (const auto& s : c.supports) {
        const TreeNodeId n = tree.findChild(firstNode, s[1]);
        ASSERT_NE(n, kNoTreeNode);
        EXPECT_TRUE(tree.node(n).reached);
      }
      EXPECT_EQ(tree.nodeCount(), 2u + c.supports.size());
    }
    // The support set holds the same supports, and only those.
    SupportSet& reached = e.engine.supportSet();
    EXPECT_TRUE(reached.contains(&first, 1));
    for (const auto& s : c.supports) EXPECT_TRUE(reached.contains(s.data(), static_cast<int>(s.size())));
    EXPECT_EQ(reached.size(), c.supports.size() + (c.initialPathLength == 2 ? 1u : 0u));
    EXPECT_EQ(e.engine.equivalenceMismatches(), 0);
  }
}

TEST(EngineInitialize, InitialCostsUseTheNormBeforeTheLastAtom) {
  // Additive costs with beta 1 and K = 4; y = (1, 4, 3, 2), |y| = sqrt(30).
  struct Case {
    int initialPathLength;
    float prev, r;
    int d;
  };
  const Case cases[] = {
      {1, std::sqrt(30.0f), std::sqrt(14.0f), 3},  // {1}: prev is |y|
      {2, std::sqrt(14.0f), std::sqrt(5.0f), 2},   // {1, 2}: prev is the norm after atom 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initialPathLength);
    Problem p(identityAtoms(4), 4, 1e-6f, c.initialPathLength);
    p.measure({1, 4, 3, 2});
    Engine e(p, {2, 10, 1, CostMode::Adaptive, 1.0f, 1.0f});
    ASSERT_TRUE(e.engine.initialize());
    ASSERT_EQ(e.engine.searchStack().size(), 1u);
    const double r = c.r, prev = c.prev;
    EXPECT_EQ(e.engine.searchStack().begin()->first, r - (prev - r) * c.d);
  }
}

TEST(EngineInitialize, NoInitialPathsLeavesRunNothingToDo) {
  Problem p(identityAtoms(4), 3);
  p.measure({4, 3, 2, 1});
  Engine e(p, {2, 10, 0, CostMode::Multiplicative, 1.0f, 0.0f});
  for (int i = 0; i < p.N; ++i) p.problem.reconstruction[static_cast<std::size_t>(i)] = 7.0f;  // a previous result
  ASSERT_TRUE(e.engine.initialize());
  EXPECT_TRUE(e.engine.searchStack().empty());
  EXPECT_FALSE(e.engine.run());
  EXPECT_EQ(e.engine.searchEnd(), SearchEnd::NoInitialPath);
  EXPECT_EQ(p.reconstruction(), std::vector<float>(4, 0.0f));
}

// A reused engine gives every vector exactly what a fresh engine gives it:
// nothing of a previous search (tree, counters, path contents) leaks.
TEST(EngineInitialize, ReusedEngineMatchesAFreshOneForEveryVector) {
  const zt::Problem data = zt::makeProblem(24, 12, 6, 3, 11);
  Atoms atoms;
  for (int i = 0; i < data.N; ++i)
    atoms.emplace_back(data.dictionary.begin() + i * data.M, data.dictionary.begin() + (i + 1) * data.M);
  for (int initialPathLength : {1, 2}) {
    SCOPED_TRACE(initialPathLength);
    const Params params{3, 6, 3, CostMode::AdaptiveMultiplicative, 0.9f, 0.0f};
    Problem reused(atoms, 4, 1e-6f, initialPathLength);
    Engine warm(reused, params);
    for (int v = 0; v < data.count; ++v) {
      SCOPED_TRACE(v);
      const std::vector<float> y(data.measurements.begin() + v * data.M, data.measurements.begin() + (v + 1) * data.M);
      reused.measure(y);
      ASSERT_TRUE(warm.engine.initialize());
      ASSERT_TRUE(warm.engine.run());
      Problem single(atoms, 4, 1e-6f, initialPathLength);
      single.measure(y);
      Engine fresh(single, params);
      ASSERT_TRUE(fresh.engine.initialize());
      ASSERT_TRUE(fresh.engine.run());

      EXPECT_EQ(reused.reconstruction(), single.reconstruction());
      EXPECT_EQ(counters(warm.engine), counters(fresh.engine));
      EXPECT_EQ(stackSupports(warm.engine), stackSupports(fresh.engine));
      std::vector<double> warmCosts, freshCosts;
      for (const auto& entry : warm.engine.searchStack()) warmCosts.push_back(entry.first);
      for (const auto& entry : fresh.engine.searchStack()) freshCosts.push_back(entry.first);
      EXPECT_EQ(warmCosts, freshCosts);
      expectCountersAddUp(warm.engine, params.I, params.B);
    }
  }
}

// run() one iteration at a time: the scores of some iterations come with the
// kernel's summary, the others are written without one (as a caller scoring
// on its own would), and the search is still exactly run()'s. A summary left
// over from an earlier iteration would set the selection's threshold from
// another residual's scores.
TEST(EngineStepwise, ScoresWithAndWithoutASummaryGiveWhatRunGives) {
  const zt::Problem data = zt::makeProblem(72, 20, 6, 6, 23);
  Atoms atoms;
  for (int i = 0; i < data.N; ++i)
    atoms.emplace_back(data.dictionary.begin() + i * data.M, data.dictionary.begin() + (i + 1) * data.M);
  const Params params{3, 30, 3, CostMode::Multiplicative, 0.8f, 1.25f};
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    SCOPED_TRACE(kernelLevelName(level));
    for (int v = 0; v < data.count; ++v) {
      SCOPED_TRACE(v);
      const std::vector<float> y(data.measurements.begin() + v * data.M, data.measurements.begin() + (v + 1) * data.M);
      Problem whole(atoms, 6), stepwise(atoms, 6);
      whole.measure(y);
      stepwise.measure(y);
      Engine a(whole, params), b(stepwise, params);
      ASSERT_TRUE(a.engine.initialize());
      ASSERT_TRUE(a.engine.run());
      ASSERT_TRUE(b.engine.initialize());
      ASSERT_TRUE(b.engine.beginRun());
      int t = 0;
      while (const float* residual = b.engine.nextResidual()) {
        if (t++ % 2 == 0)
          computeAtomScores(stepwise.problem, residual, b.engine.scoreBuffer(), b.engine.scoreSummary());
        else
          computeAtomScoresReference(stepwise.problem, residual, b.engine.scoreBuffer());
        b.engine.expandScored();
      }
      EXPECT_GT(t, 2);
      EXPECT_EQ(whole.reconstruction(), stepwise.reconstruction());
      EXPECT_EQ(counters(a.engine), counters(b.engine));
      EXPECT_EQ(stackSupports(a.engine), stackSupports(b.engine));
    }
  }
}

// ---------------------------------------------------------------------------
// Whole searches traced by hand on unit atoms, InitPL 1. Each case lists the
// counters {iterations, equivalent, added, ignored, replaced} and the supports
// left in the stack, best first; the result is the first of them.

struct TracedCase {
  const char* name;
  std::vector<float> y;
  int K;
  Params params;
  Counters counters;
  Supports stack;
};

const TracedCase kTracedCases[] = {
    // y = (4, 3, 2, 1), K = 3, I = 2, B = 2: initial {0} r = sqrt14, {1} r = sqrt21.
    // Expanding {0} gives {0,1} (sqrt5) and {0,2} (sqrt10). With cost = r
    // {0,1} comes next and gives {0,1,2} (1), {0,1,3} (2): done.
    {"multiplicative_alpha_1_goes_straight_down",
     {4, 3, 2, 1},
     3,
     {2, 10, 2, CostMode::Multiplicative, 1.0f, 0.0f},
     {2, 0, 4, 0, 2},
     {{0, 1, 2}, {0, 1, 3}, {0, 2}, {1}}},
    // alpha 0.4: {1} costs 0.16 sqrt21 = 0.733 < {0,1} at 0.4 sqrt5 = 0.894, so
    // {1} is expanded second: {1,0} is equivalent, {1,2} enters at 0.4 sqrt17.
    {"multiplicative_alpha_0_4_expands_the_second_initial_path",
     {4, 3, 2, 1},
     3,
     {2, 10, 2, CostMode::Multiplicative, 0.4f, 0.0f},
     {3, 1, 5, 0, 2},
     {{0, 1, 2}, {0, 2}, {1, 2}, {0, 1, 3}}},
    {"additive_beta_0_goes_straight_down",
     {4, 3, 2, 1},
     3,
     {2, 10, 2, CostMode::Adaptive, 0.0f, 0.0f},
     {2, 0, 4, 0, 2},
     {{0, 1, 2}, {0, 1, 3}, {0, 2}, {1}}},
    // beta 10: {1} = sqrt21 - 20 (sqrt30 - sqrt21) = -13.3 beats {0,1} =
    // sqrt5 - 10 (sqrt14 - sqrt5) = -12.8; after {0,1} the negative costs of
    // {0,2} (-2.6) and {1,2} (-0.5) come before the full path {0,1,2} (1).
    {"additive_beta_10_prefers_large_decreases",
     {4, 3, 2, 1},
     3,
     {2, 10, 2, CostMode::Adaptive, 0.0f, 10.0f},
     {5, 3, 7, 0, 2},
     {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}},
    {"adaptive_multiplicative_alpha_1_goes_straight_down",
     {4, 3, 2, 1},
     3,
     {2, 10, 2, CostMode::AdaptiveMultiplicative, 1.0f, 0.0f},
     {2, 0, 4, 0, 2},
     {{0, 1, 2}, {0, 1, 3}, {0, 2}, {1}}},
    // alpha 0.3: {1} = (0.3 sqrt21/sqrt30)^2 sqrt21 = 0.289 beats {0,1} =
    // 0.3 (sqrt5/sqrt14) sqrt5 = 0.401; then {0,1}, then {0,2} (0.802) before
    // {0,1,2} (1).
    {"adaptive_multiplicative_alpha_0_3_expands_the_second_initial_path",
     {4, 3, 2, 1},
     3,
     {2, 10, 2, CostMode::AdaptiveMultiplicative, 0.3f, 0.0f},
     {4, 2, 6, 0, 2},
     {{0, 1, 2}, {1, 2}, {0, 1, 3}, {0, 2, 3}}},
    // K = 2, I = 3, P = 1, cost r/4 for one atom, r for two. {0} -> {0,1}
    // (sqrt5) enters, {0,2} (sqrt10) is ignored. {1} -> {1,0} equivalent,
    // {1,2} ignored. {2} -> {2,0}: {0,2} was never recorded, so it enters
    // as the first branch; {2,1} is ignored.
    {"ignored_branch_is_reached_again_in_another_order",
     {4, 3, 2, 1},
     2,
     {2, 1, 3, CostMode::Multiplicative, 0.25f, 0.0f},
     {3, 1, 3, 3, 2},
     {{0, 1}, {2, 0}}},
    // K = 3, I = 1, B = 3, P = 3, alpha 0.5. {0} -> {0,1} 0.5 sqrt61,
    // {0,2} 0.5 sqrt89, {0,3} 0.5 sqrt100 = 5. {0,1} -> {0,1,2} = 5 enters,
    // {0,1,3} = 6 is ignored. {0,2} -> {0,2,3} = 8. Now {0,3} and {0,1,2}
    // both cost 5: {0,3}, inserted first, is expanded and reaches {0,3,1}.
    {"equal_costs_first_inserted_is_expanded_first",
     {9, 8, 6, 5},
     3,
     {3, 3, 1, CostMode::Multiplicative, 0.5f, 0.0f},
     {4, 5, 4, 1, 3},
     {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}}},
    // K = 2, I = 2, B = 3, P = 3, alpha 0.5: {1} costs 0.5 sqrt164 = sqrt41.
    // {0} -> {0,1} (sqrt20) and {0,2} (sqrt29) fill the stack; {0,3} costs
    // sqrt41, the same as the worst entry {1}, and takes its place.
    {"branch_costing_as_much_as_the_worst_replaces_it",
     {12, 5, 4, 2},
     2,
     {3, 3, 2, CostMode::Multiplicative, 0.5f, 0.0f},
     {1, 0, 4, 0, 1},
     {{0, 1}, {0, 2}, {0, 3}}},
};

// Failure lines name the case, not its bytes.
void PrintTo(const TracedCase& c, std::ostream* os) { *os << c.name; }

class TracedSearch : public ::testing::TestWithParam<TracedCase> {};

TEST_P(TracedSearch, FollowsTheTrace) {
  const TracedCase& c = GetParam();
  Problem p(identityAtoms(static_cast<int>(c.y.size())), c.K);
  p.measure(c.y);
  Engine e(p, c.params);
  ASSERT_TRUE(e.engine.initialize());
  ASSERT_TRUE(e.engine.run());
  EXPECT_EQ(counters(e.engine), c.counters);
  EXPECT_EQ(stackSupports(e.engine), c.stack);
  EXPECT_EQ(p.reconstruction(), restrictTo(c.y, c.stack[0]));
  expectCountersAddUp(e.engine, c.params.I, c.params.B);
  expectNoPathStateLost(e.engine);
}

INSTANTIATE_TEST_SUITE_P(UnitAtoms, TracedSearch, ::testing::ValuesIn(kTracedCases),
                         [](const ::testing::TestParamInfo<TracedCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Branch rules that need a dependent atom: a0 = (1, 1, 0) lies in the span of
// a1 = e0 and a2 = e1; a3 = e2. y = (3, -2, 1.5), K = 3, I = 1, B = 2.
// {a1} -> {a1,a2} (1.5) and {a1,a3} (2). {a1,a2} has residual (0, 0, 1.5):
// its candidates are a3 and a0, the lowest-indexed atom of score 0, which
// breaks the Gram-Schmidt step: that branch is dropped as equivalent.

// One path, one branch per expansion: the branch extends its parent's state
// in place. Without a3, {a1,a2} leaves (0, 0, 1.5), every atom scores 0 and
// the lowest-indexed, a0, breaks the step. The stack is then empty and the
// answer is the parent, which must still be exactly {a1,a2}.
TEST(EngineDependentAtom, BranchThatBreaksDownInItsParentsStateLeavesTheParentIntact) {
  for (const KernelLevel kernels : availableKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(kernels));
    KernelLevelGuard use(kernels);
    Problem p({{1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, 3);
    p.measure({3, -2, 1.5f});
    Engine e(p, {1, 1, 1, CostMode::Multiplicative, 1.0f, 0.0f});
    ASSERT_TRUE(e.engine.initialize());
    ASSERT_TRUE(e.engine.run());
    EXPECT_EQ(counters(e.engine), (Counters{2, 1, 1, 0, 1}));
    EXPECT_EQ(e.engine.searchEnd(), SearchEnd::Exhausted);
    EXPECT_EQ(e.engine.finalResidualNorm(), 1.5f);
    EXPECT_EQ(p.reconstruction(), (std::vector<float>{0, 3, -2}));
    EXPECT_TRUE(e.engine.searchStack().empty());
    EXPECT_EQ(e.engine.nodesCreated(), e.engine.nodesInPool());
  }
}

TEST(EngineDependentAtom, BranchThatBreaksTheOrthogonalizationCountsAsEquivalent) {
  struct Case {
    const char* name;
    int P;
    Counters counters;
  };
  const Case cases[] = {
      {"room in the stack", 10, {2, 1, 2, 0, 2}},
      {"stack full: {a1,a3} ignored, the broken branch dropped", 1, {2, 1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p({{1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3);
    p.measure({3, -2, 1.5f});
    Engine e(p, {2, c.P, 1, CostMode::Multiplicative, 1.0f, 0.0f});
    ASSERT_TRUE(e.engine.initialize());
    ASSERT_TRUE(e.engine.run());
    EXPECT_EQ(counters(e.engine), c.counters);
    EXPECT_EQ(stackSupports(e.engine).front(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(p.reconstruction(), (std::vector<float>{0, 3, -2, 1.5f}));
    expectCountersAddUp(e.engine, 1, 2);
    expectNoPathStateLost(e.engine);
  }
}

// ---------------------------------------------------------------------------
// How a search ends

TEST(EngineSearchEnd, BestInitialPathThatMeetsATestEndsTheSearchWithoutIteration) {
  struct Case {
    const char* name;
    std::vector<float> y;
    int K;
    float epsilon;
    int initialPathLength;
    std::vector<float> reconstruction;
  };
  const Case cases[] = {
      {"initial path explains y exactly", {0, 3, 0, 0}, 3, 1e-6f, 1, {0, 3, 0, 0}},
      {"residual ratio sqrt14/sqrt30 = 0.68 within Eps", {4, 3, 2, 1}, 3, 0.7f, 1, {4, 0, 0, 0}},
      {"K equals the initial path length 1", {4, 3, 2, 1}, 1, 1e-6f, 1, {4, 0, 0, 0}},
      {"K equals the initial path length 2", {4, 3, 2, 1}, 2, 1e-6f, 2, {4, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p(identityAtoms(4), c.K, c.epsilon, c.initialPathLength);
    p.measure(c.y);
    Engine e(p, {2, 10, 2, CostMode::Multiplicative, 0.8f, 0.0f});
    ASSERT_TRUE(e.engine.initialize());
    const int initialPaths = e.engine.statistics().added;
    ASSERT_TRUE(e.engine.run());
    EXPECT_EQ(counters(e.engine), (Counters{0, 0, initialPaths, 0, 0}));
    EXPECT_EQ(p.reconstruction(), c.reconstruction);
  }
}

TEST(EngineSearchEnd, ZeroMeasurementIsNotStoppedByItsUndefinedRatio) {
  // Every score is 0: one initial path {0}. Its ratio 0/0 never ends the
  // search; with K = 3 it is expanded once, its only candidate is atom 0
  // itself, and the search ends with the empty stack.
  struct Case {
    int K;
    Counters counters;
  };
  for (const Case& c : {Case{1, {0, 0, 1, 0, 0}}, Case{3, {1, 1, 1, 0, 0}}}) {
    SCOPED_TRACE(c.K);
    Problem p(identityAtoms(4), c.K);
    p.measure({0, 0, 0, 0});
    for (int i = 0; i < p.N; ++i) p.problem.reconstruction[static_cast<std::size_t>(i)] = 7.0f;
    Engine e(p, {2, 10, 3, CostMode::Adaptive, 0.8f, 1.0f});
    ASSERT_TRUE(e.engine.initialize());
    ASSERT_TRUE(e.engine.run());
    EXPECT_EQ(counters(e.engine), c.counters);
    EXPECT_EQ(p.reconstruction(), std::vector<float>(4, 0.0f));
  }
}

TEST(EngineSearchEnd, StackThatRunsEmptyEndsWithTheLastExpandedPath) {
  // Two unit atoms in three dimensions and K = 3: once {0,1} is expanded its
  // only candidate (score 0, atom 0) is on the path and nothing is left.
  Problem p({{1, 0, 0}, {0, 1, 0}}, 3);
  Engine e(p, {1, 10, 1, CostMode::Multiplicative, 0.8f, 0.0f});
  p.measure({3, 2, 1});
  ASSERT_TRUE(e.engine.initialize());
  ASSERT_TRUE(e.engine.run());
  EXPECT_TRUE(e.engine.searchStack().empty());
  EXPECT_EQ(counters(e.engine), (Counters{2, 1, 1, 0, 1}));
  EXPECT_EQ(p.reconstruction(), (std::vector<float>{3, 2}));
  expectNoPathStateLost(e.engine);

  // The next search on the same engine runs normally: {1} -> {1,0}, exact.
  p.measure({1, 5, 0});
  ASSERT_TRUE(e.engine.initialize());
  ASSERT_TRUE(e.engine.run());
  EXPECT_EQ(counters(e.engine), (Counters{1, 0, 1, 0, 1}));
  EXPECT_EQ(p.reconstruction(), (std::vector<float>{1, 5}));
}

// ---------------------------------------------------------------------------
// Greedy search and the node pool on random problems

std::vector<float> row(const std::vector<float>& rows, int r, int width) {
  return std::vector<float>(rows.begin() + r * width, rows.begin() + (r + 1) * width);
}

Atoms atomsOf(const zt::Problem& data) {
  Atoms atoms;
  for (int i = 0; i < data.N; ++i) atoms.push_back(row(data.dictionary, i, data.M));
  return atoms;
}

TEST(EngineGreedySearch, OneBranchPerExpansionNeverGrowsTheStack) {
  const zt::Problem data = zt::makeProblem(40, 20, 10, 4, 5);
  for (int I : {1, 3}) {
    SCOPED_TRACE(I);
    Problem p(atomsOf(data), 5);
    Engine e(p, {1, 50, I, CostMode::Multiplicative, 0.8f, 0.0f});
    for (int v = 0; v < data.count; ++v) {
      SCOPED_TRACE(v);
      p.measure(row(data.measurements, v, data.M));
      ASSERT_TRUE(e.engine.initialize());
      ASSERT_TRUE(e.engine.run());
      const SearchStatistics& s = e.engine.statistics();
      EXPECT_EQ(s.added, I);
      EXPECT_EQ(s.ignored, 0);
      EXPECT_EQ(s.replaced + s.equivalent, s.iterations);
      EXPECT_EQ(e.engine.searchStack().size(), static_cast<std::size_t>(I - s.equivalent));
      // I open paths at most: the one branch of an expansion extends its
      // parent's path state in place instead of a copy.
      EXPECT_EQ(e.engine.nodesCreated(), static_cast<std::size_t>(I));
      // A single path grows by one atom per expansion until it is done.
      if (I == 1 && !e.engine.searchStack().empty()) {
        EXPECT_EQ(e.engine.searchStack().begin()->second.length, 1 + s.replaced);
      }
    }
  }
}

TEST(EngineNodePool, SearchesCreatePathStatesOnlyWhenMoreAreOpenAtOnce) {
  const zt::Problem data = zt::makeProblem(32, 16, 8, 4, 9);
  const Params params{3, 12, 3, CostMode::Multiplicative, 0.6f, 0.0f};
  Problem shared(atomsOf(data), 5);
  Engine warm(shared, params);
  std::size_t mostAtOnce = 0;
  int growths = 0;  // searches on the warm engine that needed more than it had
  for (int pass = 0; pass < 2; ++pass) {
    for (int v = 0; v < data.count; ++v) {
      SCOPED_TRACE("pass " + std::to_string(pass) + " vector " + std::to_string(v));
      const std::vector<float> y = row(data.measurements, v, data.M);
      // What this vector needs on its own.
      Problem alone(atomsOf(data), 5);
      alone.measure(y);
      Engine fresh(alone, params);
      ASSERT_TRUE(fresh.engine.initialize());
      ASSERT_TRUE(fresh.engine.run());

      shared.measure(y);
      const std::size_t poolBefore = warm.engine.nodesInPool();
      const std::size_t openBefore = warm.engine.searchStack().size();
      const std::size_t createdBefore = warm.engine.nodesCreated();
      ASSERT_TRUE(warm.engine.initialize());
      const std::size_t initialPaths = warm.engine.searchStack().size();
      if (createdBefore > 0) {
        // Recycling hands back every open path; the initial paths take theirs.
        EXPECT_EQ(warm.engine.nodesInPool(), poolBefore + openBefore - initialPaths);
        EXPECT_EQ(warm.engine.nodesCreated(), createdBefore);
      }
      ASSERT_TRUE(warm.engine.run());
      expectNoPathStateLost(warm.engine);
      mostAtOnce = std::max(mostAtOnce, fresh.engine.nodesCreated());
      EXPECT_EQ(warm.engine.nodesCreated(), mostAtOnce);
      if (createdBefore > 0 && warm.engine.nodesCreated() > createdBefore) ++growths;
      EXPECT_LE(warm.engine.searchStack().size(), static_cast<std::size_t>(std::max(params.P, params.I)));
    }
  }
  EXPECT_EQ(warm.engine.nodesCreated(), mostAtOnce);
  EXPECT_GT(growths, 0);  // the set does exercise a growing pool
}

TEST(EngineNodePool, HandTracedSearchCreatesOnePathStatePerPathOpenAtOnce) {
  // The alpha 0.4 trace above. The most path states in use at once is while
  // {0,1} is expanded: {0,2} and {1,2} are open, and the parent and its two
  // branches hold two more (the last branch extends the parent's state in
  // place).
  Problem p(identityAtoms(4), 3);
  p.measure({4, 3, 2, 1});
  Engine e(p, {2, 10, 2, CostMode::Multiplicative, 0.4f, 0.0f});
  EXPECT_EQ(e.engine.nodesCreated(), 0u);
  ASSERT_TRUE(e.engine.initialize());
  EXPECT_EQ(e.engine.nodesCreated(), 2u);
  ASSERT_TRUE(e.engine.run());
  EXPECT_EQ(e.engine.nodesCreated(), 4u);
  EXPECT_EQ(e.engine.nodesInPool(), 0u);
  ASSERT_TRUE(e.engine.initialize());
  EXPECT_EQ(e.engine.nodesInPool(), 0u + 4u - 2u);
  ASSERT_TRUE(e.engine.run());
  EXPECT_EQ(e.engine.nodesCreated(), 4u);
}

// ---------------------------------------------------------------------------
// Rows shared along the tree of paths

// The distinct rows the open paths hold.
std::set<const PathRow*> rowsOfOpenPaths(const BestFirstSearch& e) {
  std::set<const PathRow*> rows;
  for (const auto& entry : e.searchStack())
    for (int i = 0; i < entry.second.pathNode->length(); ++i) rows.insert(entry.second.pathNode->row(i));
  return rows;
}

// After every expansion of a search (step by step, on both kernel levels):
// the store holds exactly the distinct rows of the open paths - branches
// share their parents' rows, and a row no open path holds is back in the
// store - and every open path reads exactly what a path built alone from its
// support gives, so no row was written by another path after it was shared.
TEST(EngineRows, OpenPathsHoldTheirOwnRowsSharedAndNothingElseStaysLive) {
  const zt::Problem data = zt::makeProblem(48, 20, 4, 5, 17);
  struct Case {
    const char* name;
    Params params;
    int initialPathLength;
  };
  const Case cases[] = {
      {"B 3, stack full at times", {3, 8, 3, CostMode::Multiplicative, 0.7f, 0.0f}, 1},
      {"B 2, initial paths of two atoms", {2, 30, 4, CostMode::Adaptive, 0.8f, 1.0f}, 2},
      {"B 1, one path extended in place", {1, 1, 1, CostMode::Multiplicative, 0.8f, 0.0f}, 1},
      {"I above P, the stack over P at the start", {2, 3, 6, CostMode::Multiplicative, 0.8f, 0.0f}, 1},
  };
  for (const KernelLevel kernels : availableKernelLevels()) {
    KernelLevelGuard use(kernels);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kernelLevelName(kernels)) + ": " + c.name);
      Problem p(atomsOf(data), 6, 1e-6f, c.initialPathLength);
      Engine e(p, c.params);
      bool shared = false;  // some expansion left open paths sharing rows
      for (int v = 0; v < data.count; ++v) {
        SCOPED_TRACE("vector " + std::to_string(v));
        p.measure(row(data.measurements, v, data.M));
        ASSERT_TRUE(e.engine.initialize());
        ASSERT_TRUE(e.engine.beginRun());
        for (int step = 0;; ++step) {
          SCOPED_TRACE("after expansion " + std::to_string(step));
          const std::set<const PathRow*> rows = rowsOfOpenPaths(e.engine);
          EXPECT_EQ(static_cast<std::int64_t>(rows.size()), e.engine.rowsLive());
          std::size_t lengths = 0;
          for (const auto& entry : e.engine.searchStack()) {
            const PathNode& node = *entry.second.pathNode;
            lengths += static_cast<std::size_t>(node.length());
            auto alone = newPathNode(p.rows, p.problem);
            resetPathNode(*alone, p.problem);
            for (const std::int32_t atom : node.support) ASSERT_NE(kPathBreakdown, extendPath(p.problem, *alone, atom));
            ASSERT_EQ(nodeBits(*alone, p.M), nodeBits(node, p.M)) << ::testing::PrintToString(node.support);
          }
          if (rows.size() < lengths) shared = true;
          const float* residual = e.engine.nextResidual();
          if (residual == nullptr) break;
          computeAtomScores(p.problem, residual, e.engine.scoreBuffer());
          e.engine.expandScored();
        }
      }
      if (c.params.B > 1) { EXPECT_TRUE(shared) << "no two open paths ever shared a row"; }
      // No more rows at a position than paths at once: the stack less the
      // path under expansion, that path, and the copies for its other
      // branches.
      const std::int64_t pathsAtOnce = std::max(c.params.P, c.params.I) + c.params.B - 1;
      EXPECT_LE(e.engine.rowsInStore(), pathsAtOnce * p.problem.K);
      EXPECT_EQ(0, p.rows.rowsLive());
    }
  }
}

// The hand-traced search of alpha 0.4 (see the node pool above): {0,1} is
// expanded into {0,1,2} (a branch holding {0,1}'s two rows and a new one) and
// {0,1,3} (extended in place), with {0,2} and {1,2} still open. The store
// then holds the rows of {0}, {0,1}, {0,1,2}, {0,1,3}, {0,2}, {1} and {1,2}:
// seven rows for four paths of ten atoms in all.
TEST(EngineRows, HandTracedSearchHoldsEachSharedRowOnce) {
  Problem p(identityAtoms(4), 3);
  p.measure({4, 3, 2, 1});
  Engine e(p, {2, 10, 2, CostMode::Multiplicative, 0.4f, 0.0f});
  EXPECT_EQ(0, e.engine.rowsInStore());
  ASSERT_TRUE(e.engine.initialize());
  EXPECT_EQ(2, e.engine.rowsLive());  // {0} and {1}
  ASSERT_TRUE(e.engine.run());
  ASSERT_EQ(stackSupports(e.engine), (Supports{{0, 1, 2}, {0, 2}, {1, 2}, {0, 1, 3}}));
  EXPECT_EQ(7, e.engine.rowsLive());
  const std::int64_t made = e.engine.rowsInStore();
  EXPECT_GE(made, 7);
  // Recycling the stack gives every row back; the new initial paths take two.
  ASSERT_TRUE(e.engine.initialize());
  EXPECT_EQ(2, e.engine.rowsLive());
  ASSERT_TRUE(e.engine.run());
  EXPECT_EQ(7, e.engine.rowsLive());
  EXPECT_EQ(made, e.engine.rowsInStore()) << "the warm engine made rows";
}

}  // namespace
