// The support set: supports known by an order-free hash and compared atom by
// atom when hashes meet. It must answer exactly what the support tree answers,
// on random walks of paths and inside real searches.
#include "search/support_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "numerics/vector_kernels.h"
#include "search/best_first_search.h"
#include "search/support_tree.h"
#include "search/test_engine_settings.h"
#include "test_support.h"

namespace {

using namespace zentrik;

// Random paths, each a list of atoms in the order chosen, extended by random
// atoms: the set and the tree give the same answer to every question, and the
// set's contents are exactly the supports reached.
TEST(SupportSetModel, AnswersLikeTheSupportTreeOnRandomPaths) {
  struct Case {
    int N;       // atoms drawn from
    int spread;  // atom k of those is index k * spread
    int steps;
  };
  // Few atoms: many repeats and equivalences. Many steps: the table grows.
  // Indices past 65535: the set stores atoms in 32 bits instead of 16.
  for (const Case c : {Case{9, 1, 400}, Case{40, 1, 3000}, Case{300, 1, 6000}, Case{40, 1700, 3000}}) {
    for (std::uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "N " << c.N << " spread " << c.spread << " seed " << seed);
      std::mt19937 random(seed);
      const int atomCount = (c.N - 1) * c.spread + 1;
      std::vector<std::int32_t> priority(static_cast<std::size_t>(atomCount));
      std::iota(priority.begin(), priority.end(), 1);
      std::shuffle(priority.begin(), priority.end(), random);
      SupportTree tree;
      tree.setPriorities(priority.data());
      SupportSet set(atomCount);
      std::set<std::set<std::int32_t>> reached;
      struct Path {
        std::vector<std::int32_t> atoms;
        TreeNodeId node;
      };
      std::vector<Path> paths{{{}, tree.root()}};
      for (int round = 0; round < 2; ++round) {  // the second round after a reset
        int equivalent = 0;
        for (int step = 0; step < c.steps; ++step) {
          const Path& start = paths[random() % paths.size()];
          const std::int32_t atom = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(c.N)) * c.spread;
          const int length = static_cast<int>(start.atoms.size());
          const std::uint64_t hash = SupportSet::hashOf(start.atoms.data(), length);
          const bool byTree = tree.isEquivalent(start.node, atom);
          ASSERT_EQ(set.isEquivalent(start.atoms.data(), length, hash, atom), byTree) << "step " << step;
          const TreeNodeId added = tree.addAtom(start.node, atom);
          ASSERT_EQ(set.addAtom(start.atoms.data(), length, hash, atom), added != kNoTreeNode) << "step " << step;
          if (added == kNoTreeNode) {
            ++equivalent;
            continue;
          }
          Path next{start.atoms, added};
          next.atoms.push_back(atom);
          reached.insert(std::set<std::int32_t>(next.atoms.begin(), next.atoms.end()));
          ASSERT_TRUE(set.contains(next.atoms.data(), length + 1));
          paths.push_back(next);
        }
        EXPECT_EQ(set.size(), reached.size());
        EXPECT_GT(equivalent, 50);  // the walk did meet its own supports
        // Every reached support is found whatever the order of its atoms.
        for (const auto& s : reached) {
          std::vector<std::int32_t> atoms(s.rbegin(), s.rend());
          ASSERT_TRUE(set.contains(atoms.data(), static_cast<int>(atoms.size())));
        }
        tree.reset();
        set.reset();
        reached.clear();
        EXPECT_EQ(set.size(), 0u);
        for (const Path& p : paths)
          if (!p.atoms.empty()) { ASSERT_FALSE(set.contains(p.atoms.data(), static_cast<int>(p.atoms.size()))); }
        paths.assign(1, Path{{}, tree.root()});
      }
    }
  }
}

// Two different supports of the same size with the same hash (the keys of 65
// atoms are always linearly dependent as bit vectors): reaching one does not
// make the other equivalent, and both can be recorded and found.
TEST(SupportSetCollision, EqualHashesOfDifferentSupportsAreToldApart) {
  constexpr int N = 200;
  // Gaussian elimination over GF(2): each row remembers which atoms it mixes.
  struct Row {
    std::uint64_t bits;
    std::vector<bool> atoms;
  };
  std::vector<Row> pivots;
  std::vector<std::int32_t> a, b;
  for (std::int32_t atom = 0; atom < N && a.empty(); ++atom) {
    Row row{SupportSet::atomKey(atom), std::vector<bool>(N, false)};
    row.atoms[static_cast<std::size_t>(atom)] = true;
    for (const Row& p : pivots) {
      const std::uint64_t top = std::uint64_t{1} << (63 - __builtin_clzll(p.bits));
      if (row.bits & top) {
        row.bits ^= p.bits;
        for (std::size_t i = 0; i < row.atoms.size(); ++i) row.atoms[i] = row.atoms[i] != p.atoms[i];
      }
    }
    if (row.bits != 0) {
      pivots.push_back(row);
      std::sort(pivots.begin(), pivots.end(), [](const Row& x, const Row& y) { return x.bits > y.bits; });
      continue;
    }
    // The atoms of row XOR to zero; an even number of them splits in halves.
    std::vector<std::int32_t> all;
    for (int i = 0; i < N; ++i)
      if (row.atoms[static_cast<std::size_t>(i)]) all.push_back(i);
    if (all.size() % 2 != 0) continue;
    a.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2));
    b.assign(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
  }
  ASSERT_FALSE(a.empty());
  const int L = static_cast<int>(a.size());
  ASSERT_EQ(SupportSet::hashOf(a.data(), L), SupportSet::hashOf(b.data(), L));
  ASSERT_NE(a, b);

  SupportSet set(N);
  const std::uint64_t h = SupportSet::hashOf(a.data(), L - 1);
  ASSERT_TRUE(set.addAtom(a.data(), L - 1, h, a.back()));
  EXPECT_TRUE(set.contains(a.data(), L));
  EXPECT_FALSE(set.contains(b.data(), L));
  const std::uint64_t hb = SupportSet::hashOf(b.data(), L - 1);
  EXPECT_FALSE(set.isEquivalent(b.data(), L - 1, hb, b.back()));
  EXPECT_TRUE(set.addAtom(b.data(), L - 1, hb, b.back()));
  EXPECT_TRUE(set.contains(b.data(), L));
  EXPECT_TRUE(set.isEquivalent(a.data(), L - 1, h, a.back()));
  EXPECT_FALSE(set.addAtom(b.data(), L - 1, hb, b.back()));
  EXPECT_EQ(set.size(), 2u);
}

// Whole searches on random Gaussian problems with the tree kept beside the
// set: every equivalence answer of the set is the tree's, in every cost mode,
// with one- and two-atom initial supports and a stack that fills up.
TEST(SupportSetInSearch, AgreesWithTheSupportTreeOnRandomSearches) {
  struct Case {
    int N, M, K, vectors, initialPathLength, B, P, I;
    CostMode mode;
  };
  const Case cases[] = {
      {64, 24, 10, 12, 1, 2, 200, 3, CostMode::Multiplicative},
      {64, 24, 10, 12, 2, 3, 20, 3, CostMode::Adaptive},
      {96, 32, 14, 8, 1, 4, 8, 2, CostMode::AdaptiveMultiplicative},
      {40, 20, 12, 10, 2, 2, 50, 4, CostMode::Multiplicative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.N << " K " << c.K << " mode " << costModeName(c.mode));
    const zt::Problem data = zt::makeProblem(c.N, c.M, c.vectors, c.K, 77u + static_cast<std::uint64_t>(c.N));
    FloatMatrix columns(c.N, c.M);
    for (int i = 0; i < c.N; ++i)
      for (int j = 0; j < c.M; ++j) columns[i][j] = data.dictionary[static_cast<std::size_t>(i * c.M + j)];
    SearchProblem problem(c.K, c.N, c.M, 1e-6f, c.initialPathLength);
    setDictionary(problem, columns);
    BestFirstSearch engine(engineSettings(c.B, c.P, c.I, c.K, 0.8f, 1.25f, c.mode), c.N);
    engine.setProblem(&problem);
    engine.setEquivalenceCrossCheck(true);
    std::int64_t checks = 0, equivalent = 0;
    for (int v = 0; v < c.vectors; ++v) {
      problem.measurement = data.measurements.data() + static_cast<std::size_t>(v) * c.M;
      problem.measurementNorm = vectorNorm(c.M, problem.measurement);
      ASSERT_TRUE(engine.initialize());
      ASSERT_TRUE(engine.run());
      ASSERT_EQ(engine.equivalenceMismatches(), 0) << "vector " << v;
      checks += engine.equivalenceChecks();
      equivalent += engine.statistics().equivalent;
    }
    EXPECT_GT(checks, 100);
    EXPECT_GT(equivalent, 10);  // the searches did meet equivalent paths
  }
}

}  // namespace
