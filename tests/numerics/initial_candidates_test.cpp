// The atom ranking and the initial supports a search starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/float_matrix.h"
#include "numerics/initial_candidates.h"
#include "numerics/kernel_test_support.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search_steps.h"

namespace zentrik {
namespace {

// Initial path length 2 and the scratch the candidate search works in.
struct Fixture : TestDictionary {
  // The base is built first, so problem.N and problem.M are already set when the scratch is sized
  // from them.
  Fixture(const std::vector<std::vector<float>>& atoms, const std::vector<float>& y) : TestDictionary(atoms, y, 4, 2) {
    scratch.resize(problem.N, problem.M);
  }
  // Gives only the sizes. The test fills columns and measurement itself and must call install()
  // before it uses the problem.
  Fixture(int N, int M) : TestDictionary(N, M, 4, 2) { scratch.resize(N, M); }
  CandidateScratch scratch;
};

// Copies the supports out as plain vectors, which gtest can compare and print. Only the first
// count rows are read: a list may hold fewer supports than it has room for, and the rest has no
// meaning.
std::vector<std::vector<std::int32_t>> supportsOf(const InitialSupportList& list) {
  std::vector<std::vector<std::int32_t>> out;
  for (int k = 0; k < list.count; ++k) out.emplace_back(list.support(k), list.support(k) + list.length);
  return out;
}

// Each behaviour runs under every kernel level (KernelLevelGuard puts the
// choice back afterwards).

TEST(AtomPriority, RanksByScoreWithTiesToTheLowerIndex) {
  const struct {
    const char* name;
    std::vector<std::vector<float>> atoms;
    std::vector<float> y;
    // Priorities run from N for the best atom down to 1 for the worst, one value per atom, so a
    // tie is settled in the numbers themselves. Scores 0.5, 0.9, 0.5 give 2, 3, 1: atom 1 leads,
    // and atom 0 ranks above atom 2 because its index is lower.
    std::vector<std::int32_t> priority;
    // A zero-based atom index, unlike the priorities, which start at 1.
    std::int32_t best;
  } cases[] = {
      {"scores 0.5, 0.9, 0.5", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.5f, 0.9f, 0.5f}, {2, 3, 1}, 1},
      {"zero measurement", {{1, 2}, {3, -1}, {0.5f, 0.5f}, {-2, 7}, {1, 0}}, {0, 0}, {5, 4, 3, 2, 1}, 0},
      {"magnitude, not sign", {{1, 0}, {0, 1}}, {-3, 1}, {2, 1}, 0},
      {"zero column ties with other zero scores", {{0, 0}, {1, 0}, {0, 1}}, {1, 0}, {2, 3, 1}, 1},
      {"scaled copies tie", {{0, 1}, {1, 1}, {-2, -2}, {4, 4}}, {1, 0}, {1, 4, 3, 2}, 1},
  };
  for (const auto& c : cases) {
    Fixture f(c.atoms, c.y);
    for (const KernelLevel level : availableKernelLevels()) {
      KernelLevelGuard use(level);
      const char* const name = kernelLevelName(level);
      SCOPED_TRACE(std::string(c.name) + " / " + name);
      // -1 lies outside 1..N, so an atom that was passed over shows up in the comparison.
      std::vector<std::int32_t> priority(c.atoms.size(), -1);
      EXPECT_EQ(c.best, computeAtomPriority(f.problem, priority.data(), f.scratch));
      EXPECT_EQ(c.priority, priority);
      // Finding only the best atom must agree with the full ranking, ties included.
      EXPECT_EQ(c.best, scoreMeasurement(f.problem, f.scratch));
    }
  }
}

TEST(AtomPriority, IsAPermutationOrderedByScoreOnRandomDictionaries) {
  std::mt19937 random(5150);
  std::normal_distribution<float> gauss;
  for (int trial = 0; trial < 20; ++trial) {
    const int N = 2 + trial * 7, M = 1 + trial % 6;
    Fixture f(N, M);
    for (int i = 0; i < N; ++i) {
      // Every third atom a scaled copy of an earlier one: exact ties.
      const bool copy = i >= 3 && i % 3 == 0;
      // i / 2 is below i, so the source column is already filled. It may be a copy itself: atom 6
      // copies atom 3, which copies atom 1, and all three tie. The factor -2 only changes sign and
      // exponent, so the scores stay equal to the last bit; a factor such as 3 could round
      // differently and lose the tie.
      for (int j = 0; j < M; ++j) f.columns[i][j] = copy ? -2.0f * f.columns[i / 2][j] : gauss(random);
    }
    for (float& x : f.measurement) x = gauss(random);
    f.install();
    std::vector<float> scores(N);
    computeAtomScoresReference(f.problem, f.measurement.data(), scores.data());
    for (const KernelLevel level : availableKernelLevels()) {
      KernelLevelGuard use(level);
      const char* const name = kernelLevelName(level);
      SCOPED_TRACE("N=" + std::to_string(N) + " M=" + std::to_string(M) + " " + name);
      std::vector<std::int32_t> priority(N);
      const std::int32_t best = computeAtomPriority(f.problem, priority.data(), f.scratch);
      // Sorted on a copy, because the original order is still needed below. If the sorted values
      // are exactly 1..N, no priority is missing or used twice.
      std::vector<std::int32_t> sorted = priority;
      std::sort(sorted.begin(), sorted.end());
      for (int i = 0; i < N; ++i) ASSERT_EQ(i + 1, sorted[i]) << "not a permutation of 1..N";
      EXPECT_EQ(N, priority[best]);
      // Copied before the next call, which writes its scores into the same scratch. Both functions
      // must leave identical scores there, as initial supports can be built from the scores
      // already present. Only the first N entries are taken, since the scratch may be longer.
      const std::vector<float> ranked(f.scratch.scores.begin(), f.scratch.scores.begin() + N);
      EXPECT_EQ(best, scoreMeasurement(f.problem, f.scratch));
      EXPECT_EQ(ranked, std::vector<float>(f.scratch.scores.begin(), f.scratch.scores.begin() + N));
      // Checks each pair of atoms against the reference scores. Together with the permutation
      // check this fixes the whole ranking, not just its first place.
      for (int a = 0; a < N; ++a)
        for (int b = a + 1; b < N; ++b) {
          const bool aFirst = scores[a] >= scores[b];  // a < b, so a wins ties
          EXPECT_EQ(aFirst, priority[a] > priority[b]) << "atoms " << a << " and " << b;
        }
    }
  }
}

TEST(InitialSupports, OneAtomSupportsAreTheBestAtomsBestFirst) {
  // On unit axes the score of an atom is simply the magnitude of its measurement entry: 0.1, 0.5,
  // 0.3, 0.9, 0.2. The three best are therefore atoms 3, 1 and 2, and the negative sign of -0.5
  // doesn't matter.
  Fixture f({{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}},
            {0.1f, -0.5f, 0.3f, 0.9f, 0.2f});
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    InitialSupportList list;
    list.reserve(3, 1);
    ASSERT_TRUE(initialPathsLength1(&list, f.problem, 3, f.scratch));
    EXPECT_EQ(1, list.length);
    EXPECT_EQ((std::vector<std::vector<std::int32_t>>{{3}, {1}, {2}}), supportsOf(list));
  }
}

TEST(InitialSupports, OneAtomSupportsStopAtTheDistinctScores) {
  // Atoms 1 and 2 score alike; with I = N only three distinct scores exist.
  Fixture f({{1, 0}, {0, 1}, {0, 2}, {1, 1}}, {0.25f, 1});
  InitialSupportList list;
  list.reserve(4, 1);
  // Finding fewer supports than asked for is still a success. The scores are 0.25, 1, 1 and about
  // 0.88; atom 2 ties with atom 1 and is dropped, so three supports come back instead of four.
  ASSERT_TRUE(initialPathsLength1(&list, f.problem, 4, f.scratch));
  EXPECT_EQ((std::vector<std::vector<std::int32_t>>{{1}, {3}, {0}}), supportsOf(list));
}

TEST(InitialSupports, TwoAtomSupportsStartWithTheGivenAtom) {
  // c0 = (1,0,0), c1 = (1,1,0), c2 = (0,0,1), c3 = (0,1,0.5); y = (2,1,0.1).
  // Against y the best atom is 1. What y leaves after atom 0, (0,1,0.1),
  // scores 0, 0.71, 0.1, 0.94; after atom 1, about (0.5,-0.5,0.1), it scores
  // 0.5, 0, 0.1, 0.40.
  const std::vector<std::vector<float>> atoms = {{1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {0, 1, 0.5f}};
  const std::vector<float> y = {2, 1, 0.1f};
  const struct {
    const char* name;
    // The caller picks the first atom, and it need not be the one that matches y best. With atom 3
    // first, gamma is 1.05 / 1.25 = 0.84 and (2, 0.16, -0.32) is left of y; atom 0 then scores 2
    // and atom 1 about 1.53, which gives the last case.
    std::int32_t first;
    int I;
    std::vector<std::vector<std::int32_t>> expected;
  } cases[] = {
      {"first atom not the best match, I = 1", 0, 1, {{0, 3}}},
      {"first atom not the best match, I = 3", 0, 3, {{0, 3}, {0, 1}, {0, 2}}},
      {"first atom never repeats, I = N", 0, 4, {{0, 3}, {0, 1}, {0, 2}}},
      {"best atom first, non-unit column, I = N - 1", 1, 3, {{1, 0}, {1, 3}, {1, 2}}},
      {"last atom first", 3, 2, {{3, 0}, {3, 1}}},
  };
  // One fixture serves all cases, so the scratch still holds the scores of the case before. Each
  // call has to overwrite what it reads.
  Fixture f(atoms, y);
  for (const auto& c : cases) {
    for (const KernelLevel level : availableKernelLevels()) {
      KernelLevelGuard use(level);
      const char* const name = kernelLevelName(level);
      SCOPED_TRACE(std::string(c.name) + " / " + name);
      InitialSupportList list;
      list.reserve(c.I, 2);
      // With I = 4 only the three atoms other than the first can follow, so the list ends at three
      // supports and the call still succeeds.
      ASSERT_TRUE(initialPathsLength2(f.problem, &list, c.I, c.first, f.scratch));
      EXPECT_EQ(2, list.length);
      EXPECT_EQ(c.expected, supportsOf(list));
    }
  }
}

TEST(InitialSupports, SecondAtomsMatchAModelSelectionOnRandomProblems) {
  // Model: r = y - gamma * column, gamma = (<column, y> / norm) / norm; then the
  // atoms other than the first, by score against r descending, the lowest
  // index on ties, one per distinct score.
  std::mt19937 random(8086);
  std::normal_distribution<float> gauss;
  for (int trial = 0; trial < 12; ++trial) {
    const int N = 6 + trial * 9, M = 4 + trial % 5;
    Fixture f(N, M);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < M; ++j) f.columns[i][j] = gauss(random);
    for (float& x : f.measurement) x = gauss(random);
    f.install();
    const std::int32_t first = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(N));
    const float* column = f.columns[first];
    // The norm is divided out twice instead of dividing once by its square. The two ways can round
    // differently, and a changed last bit in gamma would carry over into r and the scores, where
    // it could reorder close candidates.
    float gamma = dotProduct(M, column, f.measurement.data()) / f.problem.columnNorms[first];
    gamma = gamma / f.problem.columnNorms[first];
    std::vector<float> r(M);
    scaledDifference(M, f.measurement.data(), column, gamma, r.data());
    std::vector<float> scores(N);
    computeAtomScoresReference(f.problem, r.data(), scores.data());
    // The first atom is left out before sorting and before equal scores are dropped, so it can't
    // take the place of another atom with the same score. The rest are added in ascending order,
    // which the stable sort keeps for ties.
    std::vector<std::int32_t> order;
    for (int i = 0; i < N; ++i)
      if (i != first) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return scores[a] > scores[b]; });
    // N - 1 is the most supports there can be, one for each atom other than the first.
    for (int I : {1, 3, N - 1}) {
      std::vector<std::vector<std::int32_t>> expected;
      // Each expected support is the pair of first atom and candidate, so back()[1] is the
      // candidate taken last. After the sort, comparing with that one alone finds a repeated
      // score.
      for (std::size_t k = 0; k < order.size() && static_cast<int>(expected.size()) < I; ++k)
        if (expected.empty() || scores[order[k]] != scores[expected.back()[1]]) expected.push_back({first, order[k]});
      for (const KernelLevel level : availableKernelLevels()) {
        KernelLevelGuard use(level);
        const char* const name = kernelLevelName(level);
        SCOPED_TRACE("N=" + std::to_string(N) + " first=" + std::to_string(first) + " I=" + std::to_string(I) + " " +
                     name);
        InitialSupportList list;
        list.reserve(I, 2);
        ASSERT_TRUE(initialPathsLength2(f.problem, &list, I, first, f.scratch));
        EXPECT_EQ(expected, supportsOf(list));
      }
    }
  }
}

TEST(InitialSupports, SkippedFirstAtomDoesNotHideAnAtomWithTheSameScore) {
  // y = (1,1,0) on the axes, first atom 0: what is left, (0,1,0), scores atom 0
  // and atom 2 both exactly 0. Leaving atom 0 out, atom 2 is the lowest index
  // with that score and should be the second candidate.
  Fixture f({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 1, 0});
  InitialSupportList list;
  list.reserve(2, 2);
  ASSERT_TRUE(initialPathsLength2(f.problem, &list, 2, 0, f.scratch));
  // The scores against the remainder are 0, 1, 0. If equal scores were merged before atom 0 is
  // left out, atom 0 would stand for score 0, then be skipped, and the support {0, 2} would be
  // lost.
  EXPECT_EQ((std::vector<std::vector<std::int32_t>>{{0, 1}, {0, 2}}), supportsOf(list));
}

// A list reserved for fewer than I supports is a programming error: see
// InvariantDeathTest in invariant_test.cpp.

TEST(InitialSupports, AListCanBeRefilledForTheNextMeasurement) {
  Fixture f({{1, 0}, {0, 1}, {1, 1}}, {1, 2});
  InitialSupportList list;
  list.reserve(2, 2);
  ASSERT_TRUE(initialPathsLength2(f.problem, &list, 2, 0, f.scratch));
  // For y = (1, 2), atom 0 leaves (0, 2), where atom 1 scores 2 and atom 2 about 1.41. Both places
  // are therefore taken before the refill.
  ASSERT_EQ(2, list.count);
  f.measurement = {2, -1};
  // A new measurement, like new columns, takes effect through install(), so this has to come
  // before the next search.
  f.install();
  // clear() drops the supports but keeps the reserved room; the second call fills two supports
  // again without another reserve().
  list.clear();
  ASSERT_TRUE(initialPathsLength2(f.problem, &list, 2, 1, f.scratch));
  // After atom 1, (2,0) is left: atom 0 scores 2, atom 2 about 1.41.
  EXPECT_EQ((std::vector<std::vector<std::int32_t>>{{1, 0}, {1, 2}}), supportsOf(list));
}

}  // namespace
}  // namespace zentrik
