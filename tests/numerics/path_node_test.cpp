// Path state: the incremental Gram-Schmidt update, branches and their shared
// rows, breakdown and the coefficients.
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
#include "numerics/kernel_test_support.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search_steps.h"
#include "test_support.h"

namespace zentrik {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Runs `body` with the reference kernels and again with the vector ones where
// the processor has them, then restores the choice: every behaviour below must
// hold on both paths.
template <class Body>
void forEachKernel(Body body) {
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    SCOPED_TRACE(std::string(kernelLevelName(level)) + " kernels");
    body();
  }
}

// A dictionary of K-atom paths and a measurement.
struct Fixture : TestDictionary {
  Fixture(int K, const std::vector<std::vector<float>>& atoms, const std::vector<float>& y)
      : TestDictionary(atoms, y, K) {}
  std::unique_ptr<PathNode> startPath() {
    auto node = newPathNode(rows, problem);
    resetPathNode(*node, problem);
    return node;
  }
};

// Everything a later reader can see of a node, for exact comparisons.
struct Snapshot {
  std::vector<std::int32_t> support;
  std::vector<std::uint32_t> bits;  // basis rows, rFactor rows, projections, residual
};
Snapshot snapshot(const PathNode& node, int M) {
  Snapshot s;
  s.support = node.support;
  const int L = node.length();
  auto add = [&s](float x) { s.bits.push_back(bitsOf(x)); };
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < M; ++j) add(node.basisRow(i)[j]);
  for (int i = 0; i < L; ++i)
    for (int j = 0; j <= i; ++j) add(node.rFactorRow(i)[j]);
  for (int i = 0; i < L; ++i) add(node.projection(i));
  for (int j = 0; j < M; ++j) add(node.residual[j]);
  return s;
}
bool operator==(const Snapshot& a, const Snapshot& b) { return a.support == b.support && a.bits == b.bits; }

TEST(PathNode, NewNodeHoldsNoRowsAndHasRoomForKAtoms) {
  Fixture f(3, {{1, 0}, {0, 1}, {1, 1}, {2, 1}}, {1, 2});
  auto node = newPathNode(f.rows, f.problem);
  EXPECT_EQ(0, node->length());
  EXPECT_EQ(0, node->rowsHeld());
  EXPECT_GE(node->support.capacity(), 3u);
  for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(0.0f, node->residual[j]);
  EXPECT_EQ(0, f.rows.rowsLive());
  EXPECT_EQ(0, f.rows.rowsInStore()) << "rows are made when a path first needs them";

  // The rows a new store hands out are zero-filled, padding included.
  for (int k = 0; k < 3; ++k) {
    PathRow* row = f.rows.acquire(k, nullptr);
    for (std::size_t j = 0; j < f.rows.stride(); ++j) EXPECT_EQ(0.0f, row->basis[j]) << "row " << k;
    for (int j = 0; j <= k; ++j) EXPECT_EQ(0.0f, row->rFactor[j]) << "row " << k;
    EXPECT_EQ(0.0f, row->projection);
    EXPECT_EQ(1, row->references);
    f.rows.release(row, k);
  }
  EXPECT_EQ(0, f.rows.rowsLive());

  ASSERT_NE(kPathBreakdown, extendPath(f.problem, *node, 0));
  EXPECT_EQ(1, node->rowsHeld());
  resetPathNode(*node, f.problem);
  EXPECT_EQ(0, node->length());
  EXPECT_EQ(0, node->rowsHeld());
  EXPECT_EQ(0, f.rows.rowsLive()) << "a reset path lets go of its rows";
  EXPECT_EQ(1.0f, node->residual[0]);
  EXPECT_EQ(2.0f, node->residual[1]);
}

// The store grows by blocks, but never past the rows the paths that can
// hold rows at once can hold (K each, one per position); the rows asked for
// are always had.
TEST(RowStore, MakesRowsInBlocksUpToThePathsAtOnce) {
  const struct {
    std::int64_t pathsAtOnce;
    int acquired;
    std::int64_t made;
  } cases[] = {{1, 1, 4},    {1, 5, 5},    {3, 2, 12},
               {3, 13, 13},  {10, 1, 16},  {10, 17, 32},
               {10, 33, 40}, {10, 41, 41}, {RowStore::kNoPathBound, 33, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE("paths at once " + std::to_string(c.pathsAtOnce) + ", rows " + std::to_string(c.acquired));
    RowStore store(4, 10, c.pathsAtOnce);
    std::vector<PathRow*> rows;
    for (int r = 0; r < c.acquired; ++r) rows.push_back(store.acquire(r % 4, nullptr));
    EXPECT_EQ(c.made, store.rowsInStore());
    EXPECT_EQ(c.acquired, store.rowsLive());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows.end(), std::adjacent_find(rows.begin(), rows.end())) << "one row handed out twice";
    for (PathRow* row : rows) store.release(row, 2);
    EXPECT_EQ(0, store.rowsLive());
    EXPECT_EQ(c.made, store.rowsInStore());
  }
}

// A row let go of at one position serves the next path at any other: the
// store holds what the paths hold at their most, however the search moves
// between depths. Every row has room for K factor entries, its basis row
// 64-byte aligned, and no two rows overlap.
TEST(RowStore, ReusesARowAtAnyPosition) {
  const int K = 20, M = 10;
  RowStore store(K, M, 1);
  PathRow* low = store.acquire(0, nullptr);
  const std::int64_t made = store.rowsInStore();
  store.release(low, 0);
  PathRow* high = store.acquire(K - 1, nullptr);
  EXPECT_EQ(low, high);
  EXPECT_EQ(made, store.rowsInStore());
  store.release(high, K - 1);

  std::vector<PathRow*> rows;
  for (int k = 0; k < K; ++k) rows.push_back(store.acquire(k, k > 0 ? rows.back() : nullptr));
  std::vector<std::pair<const float*, const float*>> spans;
  for (const PathRow* row : rows) {
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(row->basis) % 64);
    EXPECT_GE(row->rFactor, row->basis + M);
    spans.emplace_back(row->basis, row->rFactor + K);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "rows overlap";
  store.release(rows.back(), K - 1);  // the chain lets go of every row below it
  EXPECT_EQ(0, store.rowsLive());
}

TEST(PathNode, FirstAtomNormalisesTheColumnAndProjectsTheMeasurement) {
  forEachKernel([&] {
    Fixture f(2, {{0, 2, 0}, {1, 0, 0}}, {1, 3, 5});
    auto node = f.startPath();
    const float norm = extendPath(f.problem, *node, 0);
    ASSERT_EQ(std::vector<std::int32_t>({0}), node->support);
    EXPECT_EQ(0.0f, node->basisRow(0)[0]);
    EXPECT_EQ(1.0f, node->basisRow(0)[1]);
    EXPECT_EQ(0.0f, node->basisRow(0)[2]);
    EXPECT_EQ(2.0f, node->rFactorRow(0)[0]);
    EXPECT_EQ(3.0f, node->projection(0));
    EXPECT_EQ(1.0f, node->residual[0]);
    EXPECT_EQ(0.0f, node->residual[1]);
    EXPECT_EQ(5.0f, node->residual[2]);
    EXPECT_EQ(bitsOf(std::sqrt(26.0f)), bitsOf(norm));
  });
}

TEST(PathNode, TwoAtomGramSchmidtAndCoefficients) {
  forEachKernel([&] {
    // Columns (1,0) and (1,1), y = (3,2); a third atom stays off the path.
    Fixture f(2, {{1, 0}, {1, 1}, {0.5f, 0.25f}}, {3, 2});
    auto node = f.startPath();
    EXPECT_EQ(2.0f, extendPath(f.problem, *node, 0));
    EXPECT_EQ(0.0f, extendPath(f.problem, *node, 1));

    EXPECT_EQ(1.0f, node->basisRow(0)[0]);
    EXPECT_EQ(0.0f, node->basisRow(0)[1]);
    EXPECT_EQ(1.0f, node->rFactorRow(0)[0]);
    EXPECT_EQ(1.0f, node->rFactorRow(1)[0]);
    EXPECT_EQ(1.0f, node->rFactorRow(1)[1]);
    EXPECT_EQ(0.0f, node->basisRow(1)[0]);
    EXPECT_EQ(1.0f, node->basisRow(1)[1]);
    EXPECT_EQ(3.0f, node->projection(0));
    EXPECT_EQ(2.0f, node->projection(1));
    EXPECT_EQ(0.0f, node->residual[0]);
    EXPECT_EQ(0.0f, node->residual[1]);

    for (int i = 0; i < 3; ++i) f.problem.reconstruction[i] = kNaN;  // must all be overwritten
    computeCoefficients(f.problem, *node);
    EXPECT_EQ(1.0f, f.problem.reconstruction[0]);
    EXPECT_EQ(2.0f, f.problem.reconstruction[1]);
    EXPECT_EQ(bitsOf(0.0f), bitsOf(f.problem.reconstruction[2]));
  });
}

TEST(PathNode, SingleAtomPathRecoversItsCoefficient) {
  forEachKernel([&] {
    const struct {
      const char* name;
      std::vector<float> atom;
    } cases[] = {
        {"axis column", {0, 0, 2, 0}},
        {"3-4-5 column", {0, 3, 4, 0}},
        {"generic column", {0.3f, -1.7f, 0.05f, 2.2f}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<float> y(4);
      for (int j = 0; j < 4; ++j) y[j] = 2.0f * c.atom[j];
      // The measured atom sits at index 2, between two others.
      Fixture f(1, {{1, 0, 0, 0}, {0, 1, 0, 0}, c.atom, {0, 0, 0, 1}}, y);
      auto node = f.startPath();
      ASSERT_NE(kPathBreakdown, extendPath(f.problem, *node, 2));
      for (int i = 0; i < 4; ++i) f.problem.reconstruction[i] = kNaN;
      computeCoefficients(f.problem, *node);
      EXPECT_FLOAT_EQ(2.0f, f.problem.reconstruction[2]);
      for (int i : {0, 1, 3}) EXPECT_EQ(bitsOf(0.0f), bitsOf(f.problem.reconstruction[i])) << "atom " << i;
    }
  });
}

// Random problem used by the copy and property tests.
struct RandomProblem {
  RandomProblem(int K, int N, int M, std::uint64_t seed)
      : data(zt::makeProblem(N, M, 1, K, seed)), columns(N, M), problem(K, N, M, 0.0f, 1), rows(K, M) {
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < M; ++j) columns[i][j] = data.dictionary[static_cast<std::size_t>(i) * M + j];
    setDictionary(problem, columns);
    setMeasurement(problem, data.measurements.data());
    for (int i = 0; i < N; ++i)
      if (data.targets[i] != 0.0f) support.push_back(i);
  }
  std::unique_ptr<PathNode> startPath() {
    auto node = newPathNode(rows, problem);
    resetPathNode(*node, problem);
    return node;
  }
  zt::Problem data;
  FloatMatrix columns;
  SearchProblem problem;
  RowStore rows;
  std::vector<std::int32_t> support;  // the atoms the measurement was made from
};

TEST(PathNodeBranch, BranchCanBeExtendedWithoutChangingTheSource) {
  forEachKernel([&] {
    RandomProblem p(4, 20, 12, 11);
    auto source = p.startPath();
    ASSERT_NE(kPathBreakdown, extendPath(p.problem, *source, 3));
    ASSERT_NE(kPathBreakdown, extendPath(p.problem, *source, 17));
    const Snapshot before = snapshot(*source, p.problem.M);

    auto copy = newPathNode(p.rows, p.problem);
    branchPathNode(*copy, p.problem, *source);
    EXPECT_TRUE(snapshot(*copy, p.problem.M) == before);
    ASSERT_NE(kPathBreakdown, extendPath(p.problem, *copy, 5));
    ASSERT_NE(kPathBreakdown, extendPath(p.problem, *copy, 9));
    EXPECT_TRUE(snapshot(*source, p.problem.M) == before) << "extending the branch changed the source";

    // The branch continues exactly as the source would have.
    auto direct = p.startPath();
    for (std::int32_t atom : {3, 17, 5, 9}) extendPath(p.problem, *direct, atom);
    EXPECT_TRUE(snapshot(*copy, p.problem.M) == snapshot(*direct, p.problem.M));
  });
}

TEST(PathNodeBranch, BranchIntoARecycledNodeOverwritesEverythingReadable) {
  forEachKernel([&] {
    // The engine branches into nodes from its pool that held a longer,
    // different path; nothing of that path may leak into the branch.
    RandomProblem p(4, 20, 12, 12);
    auto recycled = p.startPath();
    for (std::int32_t atom : {0, 1, 2, 4}) extendPath(p.problem, *recycled, atom);

    for (int length = 0; length <= 3; ++length) {
      SCOPED_TRACE("source length " + std::to_string(length));
      auto source = p.startPath();
      const std::int32_t atoms[] = {10, 15, 7};
      for (int k = 0; k < length; ++k) extendPath(p.problem, *source, atoms[k]);
      branchPathNode(*recycled, p.problem, *source);
      EXPECT_TRUE(snapshot(*recycled, p.problem.M) == snapshot(*source, p.problem.M));
      extendPath(p.problem, *recycled, 19);
      extendPath(p.problem, *source, 19);
      EXPECT_TRUE(snapshot(*recycled, p.problem.M) == snapshot(*source, p.problem.M));
      // Leave the recycled node long again for the next round.
      while (recycled->length() < 4) extendPath(p.problem, *recycled, static_cast<std::int32_t>(recycled->length()));
    }
  });
}

// A branch holds its parent's rows themselves: no row is made or copied, each
// is held once more, and the only row an extension makes is the new last
// one. Rows go back to the store when the last path holding them lets go,
// and a store that has served a set of paths serves them again without
// making rows.
TEST(PathNodeBranch, BranchSharesTheParentsRowsAndRowsAreReclaimedWithTheirLastHolder) {
  forEachKernel([&] {
    RandomProblem p(6, 30, 20, 13);
    auto parent = p.startPath();
    for (std::int32_t atom : {4, 9, 2}) ASSERT_NE(kPathBreakdown, extendPath(p.problem, *parent, atom));
    ASSERT_EQ(3, p.rows.rowsLive());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::int64_t made = p.rows.rowsInStore();
      auto a = newPathNode(p.rows, p.problem), b = newPathNode(p.rows, p.problem);
      branchPathNode(*a, p.problem, *parent);
      branchPathNode(*b, p.problem, *a);  // a branch of a branch: the same rows again
      EXPECT_EQ(3, p.rows.rowsLive()) << "branching made rows";
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(parent->row(i), a->row(i)) << "row " << i;
        EXPECT_EQ(parent->row(i), b->row(i)) << "row " << i;
        EXPECT_EQ(parent->basisRow(i), b->basisRow(i)) << "row " << i;
      }
      float norms[2];
      extendPathPair(p.problem, *a, 11, *b, 12, norms);
      ASSERT_NE(kPathBreakdown, norms[0]);
      ASSERT_NE(kPathBreakdown, norms[1]);
      ASSERT_NE(kPathBreakdown, extendPath(p.problem, *a, 20));
      EXPECT_EQ(3 + 3, p.rows.rowsLive()) << "one new row per extension";
      EXPECT_NE(a->row(3), b->row(3));

      // a branch over a longer node lets go of the rows it no longer has
      branchPathNode(*a, p.problem, *b);
      EXPECT_EQ(3 + 1, p.rows.rowsLive());
      EXPECT_EQ(b->row(3), a->row(3));
      b.reset();
      EXPECT_EQ(3 + 1, p.rows.rowsLive()) << "a row another path holds was reclaimed";
      resetPathNode(*a, p.problem);
      EXPECT_EQ(3, p.rows.rowsLive()) << "rows no path holds are reclaimed";
      if (round == 1) { EXPECT_EQ(made, p.rows.rowsInStore()) << "the second round made rows"; }
    }
    // The parent's rows outlive it while a branch holds them.
    auto branch = newPathNode(p.rows, p.problem);
    branchPathNode(*branch, p.problem, *parent);
    parent.reset();
    EXPECT_EQ(3, p.rows.rowsLive());
    for (std::int32_t atom : {5, 6}) ASSERT_NE(kPathBreakdown, extendPath(p.problem, *branch, atom));
    resetPathNode(*branch, p.problem);
    EXPECT_EQ(0, p.rows.rowsLive());
  });
}

// Once a row is shared, nothing writes it again: not the extensions of the
// paths sharing it (alone, in pairs, in place, breaking down or not), not the
// coefficients of any of them. Every float of the row, padding included,
// keeps its bits.
TEST(PathNodeBranch, ARowSharedByTwoPathsIsNeverWrittenAfterItIsShared) {
  forEachKernel([&] {
    RandomProblem p(6, 30, 20, 14);
    auto parent = p.startPath();
    for (std::int32_t atom : {7, 1, 25}) ASSERT_NE(kPathBreakdown, extendPath(p.problem, *parent, atom));
    std::vector<std::vector<std::uint32_t>> shared;
    for (int i = 0; i < 3; ++i) shared.push_back(rowBits(*parent, i));
    auto expectSharedRowsUnchanged = [&](const char* after) {
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shared[static_cast<std::size_t>(i)], rowBits(*parent, i)) << after << ": row " << i;
    };
    std::unique_ptr<PathNode> branches[3];
    for (auto& branch : branches) {
      branch = newPathNode(p.rows, p.problem);
      branchPathNode(*branch, p.problem, *parent);
    }
    float norms[2];
    extendPathPair(p.problem, *branches[0], 3, *branches[1], 1, norms);  // the second repeats a path atom
    ASSERT_NE(kPathBreakdown, norms[0]);
    ASSERT_EQ(kPathBreakdown, norms[1]);
    expectSharedRowsUnchanged("a pair with one breakdown");
    EXPECT_EQ(kPathBreakdown, extendPath(p.problem, *branches[2], 25));
    expectSharedRowsUnchanged("a single breakdown");
    branches[1]->support.pop_back();
    branches[2]->support.pop_back();
    extendPathPair(p.problem, *branches[1], 4, *branches[2], 5, norms);
    ASSERT_NE(kPathBreakdown, norms[0]);
    ASSERT_NE(kPathBreakdown, norms[1]);
    expectSharedRowsUnchanged("a pair");
    for (std::int32_t atom : {8, 9}) ASSERT_NE(kPathBreakdown, extendPath(p.problem, *branches[0], atom));
    ASSERT_NE(kPathBreakdown, extendPath(p.problem, *parent, 6));
    expectSharedRowsUnchanged("single extensions and the parent's in place");
    for (const auto& branch : branches) computeCoefficients(p.problem, *branch);
    computeCoefficients(p.problem, *parent);
    expectSharedRowsUnchanged("the coefficients");
  });
}

// --- Breakdown -----------------------------------------------------------------

TEST(PathNodeBreakdown, AtomInTheSpanOfThePathIsRefused) {
  forEachKernel([&] {
    const std::vector<std::vector<float>> atoms = {
        {1, 0, 0, 0},     // 0
        {0, 1, 0, 0},     // 1
        {2, -3, 0, 0},    // 2: in the span of atoms 0 and 1
        {0, 0, 0, 0},     // 3: zero column
        {kNaN, 1, 0, 0},  // 4
        {kInf, 0, 1, 0},  // 5
        {0, 0, 1, 1},     // 6: a good atom
    };
    const std::vector<float> y = {1, 2, 3, 4};
    const struct {
      const char* name;
      std::vector<std::int32_t> path;
      std::int32_t atom;
    } cases[] = {
        {"zero column on an empty path", {}, 3},
        {"zero column on a path", {0}, 3},
        {"same atom twice", {0}, 0},
        {"same atom twice, later", {6, 1}, 1},
        {"combination of the path's atoms", {0, 1}, 2},
        {"NaN in the column", {6}, 4},
        {"NaN column on an empty path", {}, 4},
        {"infinite column", {0}, 5},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Fixture f(4, atoms, y);
      auto node = f.startPath();
      for (std::int32_t atom : c.path) ASSERT_NE(kPathBreakdown, extendPath(f.problem, *node, atom));
      std::vector<float> residualBefore(node->residual.get(), node->residual.get() + 4);
      EXPECT_EQ(kPathBreakdown, extendPath(f.problem, *node, c.atom));
      for (int j = 0; j < 4; ++j) {
        EXPECT_TRUE(std::isfinite(node->residual[j])) << "residual " << j;
        EXPECT_EQ(bitsOf(residualBefore[j]), bitsOf(node->residual[j])) << "residual " << j;
      }
    }
  });
}

// An atom far smaller than the residual it would remove needs a coefficient
// beyond single precision: refused, alone and in a pair, with the residual of a
// single extension left as it was, while its partner in the pair is extended
// exactly as on its own.
TEST(PathNodeBreakdown, AtomNeedingACoefficientBeyondSinglePrecisionIsRefused) {
  forEachKernel([&] {
    const std::vector<std::vector<float>> atoms = {
        {0.6f, 0.8f, 0, 0},  // 0: the path
        {0, 1e-21f, 0, 0},   // 1: mu / nu about 6.7e38
        {1, 0, 0, 0},        // 2: a good atom
        {0, 0, 1, 0},        // 3: a good atom, orthogonal to the residual
    };
    const std::vector<float> y = {2e18f, 2e18f, 0, 0};
    Fixture f(3, atoms, y);
    auto single = f.startPath();
    ASSERT_NE(kPathBreakdown, extendPath(f.problem, *single, 0));
    const std::vector<float> residualBefore(single->residual.get(), single->residual.get() + 4);
    EXPECT_EQ(kPathBreakdown, extendPath(f.problem, *single, 1));
    for (int j = 0; j < 4; ++j) EXPECT_EQ(bitsOf(residualBefore[j]), bitsOf(single->residual[j])) << "residual " << j;

    for (const std::int32_t partner : {2, 3}) {
      SCOPED_TRACE(partner);
      auto alone = f.startPath();
      ASSERT_NE(kPathBreakdown, extendPath(f.problem, *alone, 0));
      const float aloneNorm = extendPath(f.problem, *alone, partner);
      ASSERT_NE(kPathBreakdown, aloneNorm);
      for (const bool tinyFirst : {true, false}) {
        auto a = f.startPath();
        auto b = f.startPath();
        ASSERT_NE(kPathBreakdown, extendPath(f.problem, *a, 0));
        ASSERT_NE(kPathBreakdown, extendPath(f.problem, *b, 0));
        float norms[2];
        extendPathPair(f.problem, *a, tinyFirst ? 1 : partner, *b, tinyFirst ? partner : 1, norms);
        EXPECT_EQ(kPathBreakdown, norms[tinyFirst ? 0 : 1]);
        EXPECT_EQ(bitsOf(aloneNorm), bitsOf(norms[tinyFirst ? 1 : 0]));
      }
    }
  });
}

TEST(PathNodeBreakdown, RepeatedGenericAtomIsRefused) {
  forEachKernel([&] {
    // A column that is not a scaled axis: removing its own component leaves
    // rounding noise rather than exact zeros, so the test for breakdown must not
    // rely on nu being exactly 0.
    RandomProblem p(3, 10, 16, 99);
    auto node = p.startPath();
    ASSERT_NE(kPathBreakdown, extendPath(p.problem, *node, 4));
    const Snapshot before = snapshot(*node, p.problem.M);
    EXPECT_EQ(kPathBreakdown, extendPath(p.problem, *node, 4)) << "nu = " << node->rFactorRow(1)[1];
    node->support.pop_back();
    EXPECT_TRUE(snapshot(*node, p.problem.M) == before) << "the refused atom changed the path";
  });
}

// --- Properties on random well-conditioned problems -------------------------

TEST(PathNodeProperties, BasisOrthonormalResidualOrthogonalAndFactorsReproduceTheAtoms) {
  forEachKernel([&] {
    const float eps = std::numeric_limits<float>::epsilon();
    const struct {
      int K, N, M;
      std::uint64_t seed;
    } cases[] = {{1, 8, 4, 1}, {3, 30, 16, 2}, {6, 64, 32, 3}, {8, 100, 40, 4}, {5, 40, 10, 5}, {10, 50, 64, 6}};
    for (const auto& c : cases) {
      SCOPED_TRACE("K=" + std::to_string(c.K) + " N=" + std::to_string(c.N) + " M=" + std::to_string(c.M) +
                   " seed=" + std::to_string(c.seed));
      RandomProblem p(c.K, c.N, c.M, c.seed);
      const int M = c.M;
      const float yNorm = p.problem.measurementNorm;
      const float tol = 20.0f * static_cast<float>(M) * eps;
      // A path over random atoms that is not the true support, then the true one.
      std::mt19937 random(static_cast<std::uint32_t>(c.seed));
      std::vector<std::int32_t> path;
      while (static_cast<int>(path.size()) < c.K) {
        const auto atom = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(c.N));
        if (std::find(path.begin(), path.end(), atom) == path.end()) path.push_back(atom);
      }
      for (const auto& order : {path, p.support}) {
        auto node = p.startPath();
        float previous = yNorm;
        for (std::size_t k = 0; k < order.size(); ++k) {
          const float norm = extendPath(p.problem, *node, order[k]);
          ASSERT_NE(kPathBreakdown, norm);
          EXPECT_EQ(bitsOf(vectorNorm(M, node->residual.get())), bitsOf(norm)) << "after atom " << k;
          EXPECT_LE(norm, previous * (1.0f + tol)) << "residual grew at atom " << k;
          previous = norm;
        }
        const int L = node->length();
        for (int i = 0; i < L; ++i) {
          for (int j = 0; j <= i; ++j) {
            const float dot = dotProduct(M, node->basisRow(i), node->basisRow(j));
            EXPECT_NEAR(i == j ? 1.0f : 0.0f, dot, tol) << "<q" << i << ", q" << j << ">";
          }
          const float* atom = p.columns[node->support[i]];
          EXPECT_NEAR(0.0f, dotProduct(M, atom, node->residual.get()),
                      tol * p.problem.columnNorms[node->support[i]] * yNorm)
              << "residual not orthogonal to atom " << node->support[i];
          // Column i of the path equals Q times row i of the triangular factor.
          for (int m = 0; m < M; ++m) {
            float rebuilt = 0.0f;
            for (int j = 0; j <= i; ++j) rebuilt += node->basisRow(j)[m] * node->rFactorRow(i)[j];
            EXPECT_NEAR(atom[m], rebuilt, tol * p.problem.columnNorms[node->support[i]])
                << "atom " << i << " entry " << m;
          }
          EXPECT_NEAR(dotProduct(M, node->basisRow(i), p.problem.measurement), node->projection(i), tol * yNorm);
        }
        // residual = y - sum of projections times basis vectors
        for (int m = 0; m < M; ++m) {
          float rebuilt = p.problem.measurement[m];
          for (int i = 0; i < L; ++i) rebuilt -= node->projection(i) * node->basisRow(i)[m];
          EXPECT_NEAR(rebuilt, node->residual[m], tol * yNorm) << "residual entry " << m;
        }
      }
    }
  });
}

TEST(PathNodeProperties, TrueSupportRecoversTheTargetAndItsAtomsScoreNearZero) {
  forEachKernel([&] {
    const struct {
      int K, N, M;
      std::uint64_t seed;
    } cases[] = {{2, 16, 8, 21}, {4, 64, 32, 22}, {7, 128, 48, 23}};
    for (const auto& c : cases) {
      SCOPED_TRACE("K=" + std::to_string(c.K) + " seed=" + std::to_string(c.seed));
      RandomProblem p(c.K, c.N, c.M, c.seed);
      auto node = p.startPath();
      for (std::int32_t atom : p.support) ASSERT_NE(kPathBreakdown, extendPath(p.problem, *node, atom));
      EXPECT_LT(vectorNorm(c.M, node->residual.get()), 1e-5f * p.problem.measurementNorm);

      std::vector<float> scores(c.N);
      computeAtomScoresReference(p.problem, node->residual.get(), scores.data());
      for (std::int32_t atom : p.support) EXPECT_LT(scores[atom], 1e-5f * p.problem.measurementNorm) << "atom " << atom;

      computeCoefficients(p.problem, *node);
      for (int i = 0; i < c.N; ++i)
        EXPECT_NEAR(p.data.targets[i], p.problem.reconstruction[i], 1e-4f * (1.0f + std::fabs(p.data.targets[i])))
            << "atom " << i;
    }
  });
}

TEST(PathNodeProperties, PathAtomsAreNotSelectedAgainOnAnUnexplainedResidual) {
  forEachKernel([&] {
    // A path off the true support still leaves a residual orthogonal to its own
    // atoms: they score near zero and the next candidates are other atoms.
    RandomProblem p(6, 40, 20, 31);
    auto node = p.startPath();
    std::vector<std::int32_t> path;
    for (std::int32_t atom = 0; static_cast<int>(path.size()) < 3; ++atom)
      if (std::find(p.support.begin(), p.support.end(), atom) == p.support.end()) path.push_back(atom);
    for (std::int32_t atom : path) ASSERT_NE(kPathBreakdown, extendPath(p.problem, *node, atom));
    std::vector<float> scratch(40);
    TopScores top;
    std::int32_t out[5];
    const int count = selectBestAtoms(p.problem, node->residual.get(), 5, scratch.data(), top, out);
    ASSERT_EQ(5, count);
    for (int k = 0; k < count; ++k)
      EXPECT_EQ(path.end(), std::find(path.begin(), path.end(), out[k])) << "path atom " << out[k] << " selected";
    for (std::int32_t atom : path) EXPECT_LT(scratch[atom], 1e-5f * p.problem.measurementNorm);
  });
}

// --- Rounding contract --------------------------------------------------------

// The extension written out with the kernels, as the rounding contract reads:
// classical Gram-Schmidt (every coordinate against the untouched column),
// division by the norm, projection of the running residual.
void classicalStep(const std::vector<std::vector<float>>& q, const float* a, int M, std::vector<float>& qk,
                   std::vector<float>& r, float& nu, float& mu, std::vector<float>& residual) {
  const int k = static_cast<int>(q.size());
  qk.assign(a, a + M);
  r.assign(k, 0.0f);
  for (int i = 0; i < k; ++i) r[i] = dotProduct(M, q[i].data(), qk.data());
  for (int i = 0; i < k; ++i) subtractScaled(M, qk.data(), q[i].data(), r[i]);
  nu = vectorNorm(M, qk.data());
  for (int j = 0; j < M; ++j) qk[j] = qk[j] / nu;
  mu = dotProduct(M, qk.data(), residual.data());
  subtractScaled(M, residual.data(), qk.data(), mu);
}

TEST(PathNodeRounding, ExtensionIsClassicalGramSchmidtBitForBit) {
  forEachKernel([&] {
    // Other orders of the same arithmetic (modified Gram-Schmidt, multiplying by
    // 1/nu, fused or pairwise sums) round differently; the search's results
    // must not depend on how the update is optimised.
    for (std::uint64_t seed : {41u, 42u, 43u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RandomProblem p(6, 30, 33, seed);
      const int M = p.problem.M;
      auto node = p.startPath();
      std::vector<std::vector<float>> q;
      std::vector<float> residual(p.problem.measurement, p.problem.measurement + M);
      for (std::int32_t atom : {2, 11, 5, 29, 0, 17}) {
        std::vector<float> qk, r;
        float nu = 0, mu = 0;
        classicalStep(q, p.columns[atom], M, qk, r, nu, mu, residual);
        const int k = static_cast<int>(q.size());
        const float norm = extendPath(p.problem, *node, atom);
        SCOPED_TRACE("atom " + std::to_string(k));
        for (int i = 0; i < k; ++i) ASSERT_EQ(bitsOf(r[i]), bitsOf(node->rFactorRow(k)[i])) << "rFactor entry " << i;
        ASSERT_EQ(bitsOf(nu), bitsOf(node->rFactorRow(k)[k]));
        ASSERT_EQ(bitsOf(mu), bitsOf(node->projection(k)));
        for (int j = 0; j < M; ++j) ASSERT_EQ(bitsOf(qk[j]), bitsOf(node->basisRow(k)[j])) << "basis entry " << j;
        for (int j = 0; j < M; ++j) ASSERT_EQ(bitsOf(residual[j]), bitsOf(node->residual[j])) << "residual entry " << j;
        ASSERT_EQ(bitsOf(vectorNorm(M, residual.data())), bitsOf(norm));
        q.push_back(qk);
      }
    }
  });
}

TEST(PathNodeRounding, CoefficientsAreBackSubstitutionInDescendingOrder) {
  forEachKernel([&] {
    RandomProblem p(5, 30, 20, 51);
    auto node = p.startPath();
    for (std::int32_t atom : {4, 8, 15, 16, 23}) extendPath(p.problem, *node, atom);
    // Expected: x_i = fl(b_i / R_ii) from the last row up, removing each
    // solved term from the rows above with one rounded product.
    std::vector<float> b(5);
    for (int i = 0; i < 5; ++i) b[i] = node->projection(i);
    const Snapshot before = snapshot(*node, p.problem.M);
    std::vector<float> x(5);
    for (int i = 4; i >= 0; --i) {
      x[i] = b[i] / node->rFactorRow(i)[i];
      for (int j = 0; j < i; ++j) b[j] = b[j] - x[i] * node->rFactorRow(i)[j];
    }
    computeCoefficients(p.problem, *node);
    const std::int32_t atoms[] = {4, 8, 15, 16, 23};
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(bitsOf(x[k]), bitsOf(p.problem.reconstruction[atoms[k]])) << "atom " << atoms[k];
    EXPECT_EQ(5, countNonZeros(30, p.problem.reconstruction.get()));
    // The projections are the path's own (and perhaps other paths'): the
    // back-substitution leaves them alone, so solving again gives the same.
    EXPECT_TRUE(snapshot(*node, p.problem.M) == before);
    computeCoefficients(p.problem, *node);
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(bitsOf(x[k]), bitsOf(p.problem.reconstruction[atoms[k]])) << "again, atom " << atoms[k];
  });
}

}  // namespace
}  // namespace zentrik
