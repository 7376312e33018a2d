// Candidate scores and the best-atom selections, under every kernel level.
// The vector levels against the reference, bit for bit, are in
// kernel_levels_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/float_matrix.h"
#include "numerics/kernel_test_support.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"
#include "search_steps.h"

namespace zentrik {
namespace {

// Used to build columns and vectors whose correlation or norm is undefined, where a score of 0 is
// expected so that comparisons between scores stay meaningful.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using Dictionary = TestDictionary;

TEST(AtomScores, ScoreIsTheMagnitudeOfTheNormalisedCorrelation) {
  // Columns: a unit vector, a scaled one, an anti-correlated one, a zero column
  // (score 0 rather than 0/0), a NaN column and one at infinity (both 0
  // rather than an undefined score).
  Dictionary d({{1, 0, 0}, {0, 3, 4}, {-2, 0, 0}, {0, 0, 0}, {kNaN, 1, 0}, {kInf, 0, 0}});
  const float v[] = {2.0f, 1.0f, -1.0f};
  // Against v = (2, 1, -1) the second column gives (3 - 4) / 5, magnitude 0.2, and the third gives
  // -4 / 2, magnitude 2.
  const float expected[] = {2.0f, 0.2f, 2.0f, 0.0f, 0.0f, 0.0f};
  // The scores are compared bit by bit, so this first makes sure that the literal 0.2f is the very
  // float the division yields. If it were not, the loop below would blame the kernels for a
  // rounding difference in the test.
  ASSERT_EQ(bitsOf(0.2f), bitsOf(std::fabs((3.0f - 4.0f) / 5.0f)));
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    // A score is a magnitude and can't be negative, so a slot still at -1 was never written.
    std::vector<float> scores(6, -1.0f);
    computeAtomScores(d.problem, v, scores.data());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bitsOf(expected[i]), bitsOf(scores[i])) << "atom " << i << ": " << scores[i];
  }
}

// One NaN spoils each dot product, even for atom (0, 1), whose own entry at that place is zero,
// because 0 times NaN is NaN. All three scores must therefore be replaced by 0, not just those of
// atoms that use the first coordinate.
TEST(AtomScores, AVectorThatIsNotANumberScoresZeroEverywhere) {
  Dictionary d({{1, 0}, {0, 1}, {1, 1}});
  const float v[] = {kNaN, 1.0f};
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    std::vector<float> scores(3, -1.0f);
    computeAtomScores(d.problem, v, scores.data());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bitsOf(0.0f), bitsOf(scores[i])) << "atom " << i;
  }
}

TEST(AtomScores, ScoresFollowASecondDictionaryInTheSameStorage) {
  // The vector kernel reads its own interleaved copy of the dictionary; it
  // must be rebuilt when the contents change.
  Dictionary d({{1, 0}, {0, 1}});
  d.columns[0][0] = 0.0f;
  d.columns[0][1] = 2.0f;
  d.columns[1][0] = 3.0f;
  d.columns[1][1] = 0.0f;
  // Editing the columns is not enough: install() has to follow before the next scoring, so that
  // what is derived from them is brought up to date.
  d.install();
  // The vector is chosen so that old and new contents give opposite answers. The new columns (0,
  // 2) and (3, 0) score 10 / 2 = 5 and 3 / 3 = 1, while a copy left over from the unit vectors
  // would give 1 and 5.
  const float v[] = {1.0f, 5.0f};
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    float scores[2];
    computeAtomScores(d.problem, v, scores);
    EXPECT_EQ(5.0f, scores[0]);
    EXPECT_EQ(1.0f, scores[1]);
  }
}

// --- Selection ---------------------------------------------------------------

TEST(BestAtoms, PicksTheLargestDistinctScoresBestFirst) {
  // Scores 1, 1 and about 1.4: atom 1 ties with atom 0 and is never chosen.
  Dictionary d({{1, 0}, {0, 1}, {0.6f, 0.8f}});
  const float residual[] = {1.0f, 1.0f};
  for (const KernelLevel level : availableKernelLevels()) {
    KernelLevelGuard use(level);
    const char* const name = kernelLevelName(level);
    SCOPED_TRACE(name);
    std::vector<float> scratch(3);
    TopScores top;
    // -7 is no atom index, so a slot that still holds it was left untouched.
    std::int32_t out[3] = {-7, -7, -7};
    ASSERT_EQ(2, selectBestAtoms(d.problem, residual, 2, scratch.data(), top, out));
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(-7, out[2]) << "wrote past the count";

    // Asking for more than exist: the tie still leaves only two distinct scores.
    std::fill(out, out + 3, -7);
    ASSERT_EQ(2, selectBestAtoms(d.problem, residual, 3, scratch.data(), top, out));
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(-7, out[2]);
  }
}

TEST(BestAtoms, CountTellsHowManyDistinctScoresThereAre) {
  // In the scaled copies case atoms 1, 2 and 3 all score 3 / sqrt(5), about 1.34. The factors 2
  // and -4 are powers of two, so numerator and norm scale without new rounding and the scores tie
  // exactly; only atom 1 is kept, followed by atom 0 with score 1. A score of 0 is as good as
  // another: with the zero column it still takes the last place.
  const struct {
    const char* name;
    std::vector<std::vector<float>> atoms;
    std::vector<float> v;
    int b;
    std::vector<std::int32_t> expected;
  } cases[] = {
      {"identical columns: one score", {{1, 2}, {1, 2}, {1, 2}, {1, 2}}, {1, 1}, 3, {0}},
      {"scaled copies score alike", {{0, 1}, {1, 2}, {2, 4}, {-4, -8}}, {1, 1}, 4, {1, 0}},
      {"capacity beyond N", {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, {1, 2, 3}, 10, {2, 1, 0}},
      {"zero vector: everything scores 0", {{1, 0}, {0, 1}, {1, 1}}, {0, 0}, 2, {0}},
      {"zero column scores 0, after real ones", {{0, 0}, {1, 0}, {0, 1}}, {-1, 0.5f}, 3, {1, 2, 0}},
      {"capacity one", {{1, 0}, {0, 1}, {1, 1}}, {1, 3}, 1, {1}},
  };
  for (const auto& c : cases) {
    Dictionary d(c.atoms);
    for (const KernelLevel level : availableKernelLevels()) {
      KernelLevelGuard use(level);
      const char* const name = kernelLevelName(level);
      SCOPED_TRACE(std::string(c.name) + " / " + name);
      std::vector<float> scratch(d.problem.N);
      TopScores top;
      const int count = topAtomsByScore(d.problem, c.v.data(), c.b, scratch.data(), top);
      // The expected count is the smaller of the capacity and the number of distinct scores, so it
      // may be below c.b. This must stop the test on failure, as the loops below index by count.
      ASSERT_EQ(static_cast<int>(c.expected.size()), count);
      ASSERT_EQ(count, top.size());
      for (int k = 0; k < count; ++k) EXPECT_EQ(c.expected[k], top.atom(k)) << "position " << k;
      // Strictly greater, not just ordered: equal neighbours would mean that a tie was let in
      // twice.
      for (int k = 1; k < count; ++k) EXPECT_GT(top.score(k - 1), top.score(k));
    }
  }
}

// Independent model of the selection: sort (score, index) by score descending
// and index ascending, keep the first atom of every distinct score.
std::vector<std::int32_t> modelSelection(const std::vector<float>& scores, int b) {
  std::vector<std::int32_t> order(scores.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
  // The indices start in ascending order and the sort is stable, so among equal scores the lowest
  // index comes first. With an unstable sort the model could pick another atom of a tie than the
  // kernels do.
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t c) { return scores[a] > scores[c]; });
  std::vector<std::int32_t> picked;
  // Equal scores are neighbours after the sort, so comparing with the last pick is enough to drop
  // duplicates. Scores 1, 1, 1.4 with b = 2 give the order 2, 0, 1 and the picks 2, 0.
  for (std::size_t k = 0; k < order.size() && static_cast<int>(picked.size()) < b; ++k)
    if (picked.empty() || scores[order[k]] != scores[picked.back()]) picked.push_back(order[k]);
  return picked;
}

TEST(BestAtoms, AgreesWithAModelSelectionOnRandomDictionariesWithTies) {
  std::mt19937 random(424242);
  std::normal_distribution<float> gauss;
  for (int trial = 0; trial < 40; ++trial) {
    // N runs from 1 to 118 in steps of 3, which reaches each remainder modulo 8, so full and
    // partly filled groups of eight atoms both occur. M cycles through 1 to 9.
    const int N = 1 + trial * 3, M = 1 + trial % 9;
    Dictionary d(N, M);
    fillWithTies(d, random);
    std::vector<float> v(M);
    for (float& x : v) x = gauss(random);
    std::vector<float> reference(N);
    // The model ranks the reference scores, not those of the level under test. A level whose
    // scores differed in the last bit could break or create a tie and would then disagree with the
    // model.
    computeAtomScoresReference(d.problem, v.data(), reference.data());
    for (int b : {1, 2, 5, N, N + 3}) {
      const std::vector<std::int32_t> expected = modelSelection(reference, b);
      for (const KernelLevel level : availableKernelLevels()) {
        KernelLevelGuard use(level);
        const char* const name = kernelLevelName(level);
        SCOPED_TRACE("N=" + std::to_string(N) + " M=" + std::to_string(M) + " b=" + std::to_string(b) + " " + name);
        std::vector<float> scratch(N);
        TopScores top;
        // One slot more than b, so that there is something to check behind the last legal entry
        // even when all b places are filled.
        std::vector<std::int32_t> out(b + 1, -7);
        const int count = selectBestAtoms(d.problem, v.data(), b, scratch.data(), top, out.data());
        ASSERT_EQ(static_cast<int>(expected.size()), count);
        for (int k = 0; k < count; ++k) EXPECT_EQ(expected[k], out[k]) << "position " << k;
        for (int k = count; k <= b; ++k) EXPECT_EQ(-7, out[k]) << "wrote past the count at " << k;
      }
    }
  }
}

TEST(TopScoresHolder, ReuseWithASmallerCapacityForgetsTheOldEntries) {
  TopScores top;
  top.reset(5);
  // Atoms have to be offered in ascending index order. Here each score beats the ones before it,
  // so every offer goes to the front and atom 4 ends up first.
  for (int i = 0; i < 5; ++i) top.offer(static_cast<float>(i), i);
  ASSERT_EQ(5, top.size());
  EXPECT_EQ(4, top.atom(0));

  // Besides the entries and the capacity, the reset must forget the last index offered, or atom 0
  // could not follow atom 4.
  top.reset(2);
  EXPECT_EQ(0, top.size());
  top.offer(0.5f, 0);
  top.offer(0.25f, 1);
  // The holder is full with atoms 0 and 1. This score goes in front, atom 0 moves to second place
  // and atom 1, with 0.25, drops out.
  top.offer(0.75f, 2);
  top.offer(0.5f, 3);  // ties with atom 0, which keeps the place
  ASSERT_EQ(2, top.size());
  EXPECT_EQ(2, top.atom(0));
  EXPECT_EQ(0, top.atom(1));
  EXPECT_EQ(0.5f, top.score(1));
}

}  // namespace
}  // namespace zentrik
