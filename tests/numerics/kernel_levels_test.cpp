// Every vector kernel level against the reference kernels.
//
// Bit-exactness policy. A vector level is a faster way of doing exactly what
// the reference does: the same single-precision operations in the same order,
// products rounded on their own. So every output a later reader can see must
// have the reference's bits, with no tolerance anywhere: the scores; the atoms
// a selection keeps and their order (ties included); the path's returned
// norm, basis rows, triangular factor, projections and residual; whether a
// step breaks down; and the treatment of zeros of both signs, subnormals,
// infinities and NaN. A level may also write nothing the reference does not:
// no score past atom N-1, no residual entry outside its M floats, row padding
// left at zero. Inputs may start at any float offset, the column and the
// residual independently; the score panels and the basis rows are the
// library's own aligned storage.
//
// Sizes cross the vector width and its tails (1, 3, 7, 8, 9, 15, 16, 17, 31,
// 32, 33, 64, 100, 257), and the single score kernel's groups of 64 atoms
// (four panels of 16) on both sides of one and two groups, so that the last
// panel is 8 or 16 atoms wide and the batched kernel's strips of 8, 16 and
// 32 atoms all meet a partial end. Each test runs once per vector level this processor has
// (test name suffix: the level), taken from the library's table of levels: a
// new level joins by its row there.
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
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/float_matrix.h"
#include "numerics/kernel_level.h"
#include "numerics/kernel_test_support.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"

namespace zentrik {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const int kSizes[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 257};

// The yardstick: the reference kernels called directly, not through the
// library's table, so that a row wired to the wrong kernels cannot pass by
// being compared with itself. Only the entries the tests compare with are set.
const KernelTable kReference = {KernelLevel::Reference,
                                "reference",
                                nullptr,
                                [](const SearchProblem& problem, const float* v, float* scores, ScoreSummary*) {
                                  computeAtomScoresReference(problem, v, scores);
                                },
                                nullptr,
                                [](TopScores& top, const float* scores, int n) { top.offerAllReference(scores, n); },
                                nullptr,
                                appendAtomReference,
                                extendPathReference,
                                nullptr};

// Every row of the library's table but the reference that this processor runs.
std::vector<KernelTable> vectorLevels() {
  std::vector<KernelTable> levels;
  for (const KernelLevel level : availableKernelLevels())
    if (level != KernelLevel::Reference) levels.push_back(kernelTable(level));
  return levels;
}

}  // namespace

// Found by argument-dependent lookup, so in the namespace of KernelTable.
static void PrintTo(const KernelTable& l, std::ostream* os) { *os << l.name; }

namespace {

class VectorKernels : public ::testing::TestWithParam<KernelTable> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorKernels);

// Wide exponent range so partial sums round often; a tie by a scaled copy.
void fillWide(TestDictionary& d, std::mt19937& random) {
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-8, 8);
  for (int i = 0; i < d.problem.N; ++i)
    for (int j = 0; j < d.problem.M; ++j) d.columns[i][j] = std::ldexp(mantissa(random), exponent(random));
  if (d.problem.N > 4)
    for (int j = 0; j < d.problem.M; ++j) d.columns[d.problem.N - 1][j] = 4.0f * d.columns[1][j];
  d.install();
}

std::string shape(int N, int M) { return "N=" + std::to_string(N) + " M=" + std::to_string(M); }

// ---- scores --------------------------------------------------------------------

// A filled summary holds the lane-wise maxima of the scores, bit for bit, and
// 0 in a lane no atom reaches.
void expectSummaryOf(const float* scores, int N, const ScoreSummary& summary, const std::string& where) {
  ASSERT_TRUE(summary.ready) << where;
  for (int l = 0; l < 8; ++l) {
    float highest = 0.0f;
    for (int i = l; i < N; i += 8) highest = std::max(highest, scores[i]);
    ASSERT_EQ(bitsOf(highest), bitsOf(summary.laneMax[l])) << where << " summary lane " << l;
  }
}

// Every vector offset within a 32-byte line (v need not be aligned), and
// nothing written past atom N-1.
void expectScoresMatch(const KernelTable& level, const TestDictionary& d, std::mt19937& random,
                       const std::string& where) {
  const int N = d.problem.N, M = d.problem.M;
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  AlignedFloats buffer(static_cast<std::size_t>(M) + 8);
  for (int offset = 0; offset < 8; ++offset) {
    float* v = buffer.get() + offset;
    for (int j = 0; j < M; ++j) v[j] = uniform(random);
    std::vector<float> expected(static_cast<std::size_t>(N) + 8, -1.0f), actual(static_cast<std::size_t>(N) + 8, -1.0f);
    kReference.scores(d.problem, v, expected.data(), nullptr);
    ScoreSummary summary;
    level.scores(d.problem, v, actual.data(), offset % 2 == 0 ? &summary : nullptr);
    for (int i = 0; i < N; ++i)
      ASSERT_EQ(bitsOf(expected[i]), bitsOf(actual[i]))
          << where << " v offset " << offset << " atom " << i << ": " << expected[i] << " vs " << actual[i];
    for (int i = N; i < N + 8; ++i) ASSERT_EQ(-1.0f, actual[i]) << where << ": wrote past atom N-1 at " << i;
    if (offset % 2 == 0) expectSummaryOf(expected.data(), N, summary, where + " v offset " + std::to_string(offset));
  }
}

TEST_P(VectorKernels, ScoresMatchTheReference) {
  // Wide-range entries over every pair of sizes.
  for (const int N : kSizes)
    for (const int M : kSizes) {
      std::mt19937 random(static_cast<std::uint32_t>(N * 1000 + M));
      TestDictionary d(N, M);
      fillWide(d, random);
      expectScoresMatch(GetParam(), d, random, "wide " + shape(N, M));
    }
  // Gaussian entries over every panel width: around one and two panels of 64.
  std::vector<int> atomCounts(std::begin(kSizes), std::end(kSizes));
  for (int N = 56; N <= 72; ++N) atomCounts.push_back(N);
  for (int N = 120; N <= 130; ++N) atomCounts.push_back(N);
  for (const int N : atomCounts)
    for (const int M : {1, 3, 8, 9, 17, 64, 100}) {
      TestDictionary d(N, M, 1);
      d.fillGaussian(31u * static_cast<std::uint32_t>(N) + static_cast<std::uint32_t>(M));
      std::mt19937 random(static_cast<std::uint32_t>(N + 7 * M));
      expectScoresMatch(GetParam(), d, random, "gaussian " + shape(N, M));
    }
}

TEST_P(VectorKernels, ScoresOfZeroNaNInfinityAndSubnormalColumnsMatchTheReference) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Eleven atoms: one full block of eight and a partial block of three.
  const TestDictionary d({{0, 0, 0},
                          {kNaN, 1, 1},
                          {kInf, 0, 0},
                          {-kInf, 1, 0},
                          {tiny, 0, 0},
                          {tiny, tiny, -tiny},
                          {1e30f, 1e30f, 0},
                          {-0.0f, 1, 0},
                          {1, 2, 3},
                          {0, 0, 0},
                          {3e-20f, 0, 4e-20f}});
  const std::vector<std::vector<float>> vectors = {{1, 1, 1},    {0, 0, 0},          {-0.0f, 1, -1}, {kNaN, 0, 1},
                                                   {kInf, 1, 1}, {1e-30f, 1e30f, 1}, {tiny, 1, tiny}};
  for (std::size_t t = 0; t < vectors.size(); ++t) {
    float expected[11], actual[11];
    kReference.scores(d.problem, vectors[t].data(), expected, nullptr);
    ScoreSummary summary;
    GetParam().scores(d.problem, vectors[t].data(), actual, &summary);
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(bitsOf(expected[i]), bitsOf(actual[i]))
          << "vector " << t << " atom " << i << ": " << expected[i] << " vs " << actual[i];
    expectSummaryOf(expected, 11, summary, "vector " + std::to_string(t));
  }
}

// The batched score kernel: for every batch size, every panel width and
// length, vectors starting at every offset and a dictionary with a zero
// column, an infinite and a NaN entry, each vector of the batch gets the
// reference's scores bit for bit, and nothing is written past atom N-1; the
// summaries asked for hold their lane maxima.
TEST_P(VectorKernels, BatchedScoresMatchTheReferenceForEveryBatchSize) {
  const KernelTable& level = GetParam();
  std::vector<int> atomCounts(std::begin(kSizes), std::end(kSizes));
  for (int N = 56; N <= 72; N += 4) atomCounts.push_back(N);
  for (const int N : {120, 127, 128, 129, 200}) atomCounts.push_back(N);
  for (const int N : atomCounts) {
    for (const int M : {1, 3, 8, 9, 17, 64, 100}) {
      TestDictionary d(N, M, 1);
      d.fillGaussian(17u * static_cast<std::uint32_t>(N) + static_cast<std::uint32_t>(M));
      if (N > 5) {
        for (int j = 0; j < M; ++j) d.columns[2][j] = 0.0f;
        d.columns[3][M / 2] = kInf;
        d.columns[N - 1][0] = kNaN;
        d.install();
      }
      std::mt19937 random(static_cast<std::uint32_t>(N * 1000 + M));
      std::normal_distribution<float> gaussian(0.0f, 1.0f);
      for (int R = 1; R <= kMaxScoreBatch; ++R) {
        // Vector r starts r floats into its own buffer: every offset in a line.
        std::vector<AlignedFloats> buffers;
        std::vector<std::vector<float>> actual(static_cast<std::size_t>(R));
        std::vector<const float*> v(static_cast<std::size_t>(R));
        std::vector<float*> out(static_cast<std::size_t>(R));
        // Every vector but the last asks for a summary.
        std::vector<ScoreSummary> summary(static_cast<std::size_t>(R));
        std::vector<ScoreSummary*> summaries(static_cast<std::size_t>(R));
        for (int r = 0; r + 1 < R; ++r) summaries[static_cast<std::size_t>(r)] = &summary[static_cast<std::size_t>(r)];
        for (int r = 0; r < R; ++r) {
          buffers.emplace_back(static_cast<std::size_t>(M + r));
          float* x = buffers.back().get() + r;
          for (int j = 0; j < M; ++j) x[j] = r == 1 && j == 0 ? 0.0f : gaussian(random);
          v[static_cast<std::size_t>(r)] = x;
          actual[static_cast<std::size_t>(r)].assign(static_cast<std::size_t>(N) + 8, -1.0f);
          out[static_cast<std::size_t>(r)] = actual[static_cast<std::size_t>(r)].data();
        }
        level.scoresBatch(d.problem, R, v.data(), out.data(), summaries.data());
        for (int r = 0; r < R; ++r) {
          const std::string where = shape(N, M) + " R=" + std::to_string(R) + " vector " + std::to_string(r);
          std::vector<float> expected(static_cast<std::size_t>(N));
          kReference.scores(d.problem, v[static_cast<std::size_t>(r)], expected.data(), nullptr);
          const std::vector<float>& got = actual[static_cast<std::size_t>(r)];
          for (int i = 0; i < N; ++i)
            ASSERT_EQ(bitsOf(expected[static_cast<std::size_t>(i)]), bitsOf(got[static_cast<std::size_t>(i)]))
                << where << " atom " << i;
          for (int i = N; i < N + 8; ++i)
            ASSERT_EQ(-1.0f, got[static_cast<std::size_t>(i)]) << where << ": wrote past atom N-1 at " << i;
          if (r + 1 < R) expectSummaryOf(expected.data(), N, summary[static_cast<std::size_t>(r)], where);
        }
      }
    }
  }
}

// ---- selections ----------------------------------------------------------------

// The whole selection through the dispatching entry point: the same atoms in
// the same order, ties by scaled copies included.
TEST_P(VectorKernels, SelectionsPickTheSameAtomsInTheSameOrder) {
  for (const int N : kSizes)
    for (const int M : kSizes) {
      std::mt19937 random(static_cast<std::uint32_t>(N * 7919 + M));
      TestDictionary d(N, M);
      fillWithTies(d, random);
      std::normal_distribution<float> gauss;
      std::vector<float> v(static_cast<std::size_t>(M));
      for (float& x : v) x = gauss(random);
      for (const int b : {1, 3, N}) {
        std::vector<std::int32_t> atoms[2];
        for (int pass = 0; pass < 2; ++pass) {
          KernelLevelGuard use(pass == 0 ? KernelLevel::Reference : GetParam().level);
          std::vector<float> scratch(static_cast<std::size_t>(N));
          TopScores top;
          const int count = topAtomsByScore(d.problem, v.data(), b, scratch.data(), top);
          for (int k = 0; k < count; ++k) atoms[pass].push_back(top.atom(k));
        }
        ASSERT_EQ(atoms[0], atoms[1]) << shape(N, M) << " b=" << b;
      }
    }
}

// The selection's scan: offering all scores at once keeps exactly what offering
// them one by one keeps, whatever the pattern of values, wherever the array
// starts, for capacities from none to more than there are scores.
TEST_P(VectorKernels, OfferAllKeepsWhatOfferingOneByOneKeeps) {
  const KernelTable& level = GetParam();
  std::mt19937 random(99u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 3.0f);
  std::uniform_int_distribution<int> small(0, 4);
  std::uniform_int_distribution<int> levels(0, 40);
  // Few values: many ties, zeros of both signs, infinity, and NaN for `nan`.
  auto tiesOf = [&](float nan) {
    return [&random, &levels, nan](int) {
      const int l = levels(random);
      return l == 0 ? nan : l == 1 ? kInf : l == 2 ? -0.0f : static_cast<float>(l / 4) * 0.25f;
    };
  };
  for (const int n : kSizes) {
    const struct {
      const char* name;
      std::function<float(int)> value;
    } patterns[] = {
        {"distinct", [&](int) { return unit(random); }},
        {"random", [&](int) { return uniform(random); }},
        {"ties", tiesOf(0.0f)},
        {"ties and NaN", tiesOf(kNaN)},
        {"few distinct values", [&](int) { return 0.25f * static_cast<float>(small(random)); }},
        {"rising", [](int i) { return static_cast<float>(i); }},
        {"falling", [n](int i) { return static_cast<float>(n - i); }},
        {"all equal", [](int) { return 0.5f; }},
        {"zeros of both signs", [](int i) { return i % 3 == 1 ? -0.0f : 0.0f; }},
        {"infinities among values", [&](int i) { return i % 5 == 2 ? kInf : uniform(random); }},
        {"best score last", [n](int i) { return i == n - 1 ? 10.0f : 1.0f / static_cast<float>(i + 1); }},
        {"a NaN among values", [&](int i) { return i == n / 2 ? kNaN : uniform(random); }},
        {"a NaN first", [&](int i) { return i == 0 ? kNaN : uniform(random); }},
    };
    for (const auto& pattern : patterns) {
      for (int offset = 0; offset < 3; ++offset) {
        std::vector<float> store(static_cast<std::size_t>(n + offset));
        for (int i = 0; i < n + offset; ++i) store[static_cast<std::size_t>(i)] = pattern.value(i - offset);
        const float* scores = store.data() + offset;
        for (const int capacity : {0, 1, 2, 3, 5, 7, 8, 9, 16, 17, 300, n, n + 1}) {
          TopScores expected, actual;
          expected.reset(capacity);
          actual.reset(capacity);
          kReference.offerAll(expected, scores, n);
          level.offerAll(actual, scores, n);
          const std::string where = std::string(pattern.name) + " n=" + std::to_string(n) +
                                    " offset=" + std::to_string(offset) + " capacity=" + std::to_string(capacity);
          ASSERT_EQ(expected.size(), actual.size()) << where;
          for (int k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(expected.atom(k), actual.atom(k)) << where << " position " << k;
            ASSERT_EQ(bitsOf(expected.score(k)), bitsOf(actual.score(k))) << where << " position " << k;
          }
        }
      }
    }
  }
}

void expectSameSelection(const TopScores& expected, const TopScores& actual, const std::string& where) {
  ASSERT_EQ(expected.size(), actual.size()) << where;
  for (int k = 0; k < expected.size(); ++k) {
    ASSERT_EQ(expected.atom(k), actual.atom(k)) << where << " position " << k;
    ASSERT_EQ(bitsOf(expected.score(k)), bitsOf(actual.score(k))) << where << " position " << k;
  }
}

// The selection fed by the score kernel's summary keeps what the reference
// keeps from the same scores, and what the level's own two passes keep: for
// every size, capacities around the lane count, scores from the single and
// the batched kernel (every batch size), over dictionaries with exact ties,
// zero columns (score 0), NaN entries (score 0), an all-zero dictionary (every
// score tied at 0) and vectors whose products overflow (infinite scores).
TEST_P(VectorKernels, SummarizedSelectionKeepsWhatTheReferenceKeeps) {
  const KernelTable& level = GetParam();
  const struct {
    const char* name;
    std::function<void(TestDictionary&, std::mt19937&)> fill;
    float vectorScale;
  } dictionaries[] = {
      {"ties", fillWithTies, 1.0f},
      {"zero columns and NaN entries",
       [](TestDictionary& d, std::mt19937& random) {
         fillWithTies(d, random);
         for (int i = 0; i < d.problem.N; i += 3)
           for (int j = 0; j < d.problem.M; ++j) d.columns[i][j] = 0.0f;
         for (int i = 1; i < d.problem.N; i += 5) d.columns[i][d.problem.M - 1] = kNaN;
         d.install();
       },
       1.0f},
      {"all zero", [](TestDictionary& d, std::mt19937&) { d.install(); }, 1.0f},
      {"infinite scores",
       [](TestDictionary& d, std::mt19937& random) {
         fillWithTies(d, random);
         for (int i = 0; i < d.problem.N; i += 2)
           for (int j = 0; j < d.problem.M; ++j) d.columns[i][j] *= 1e20f;
         d.install();
       },
       1e30f},
  };
  for (const auto& dictionary : dictionaries)
    for (const int N : kSizes)
      for (const int M : {1, 8, 17, 100}) {
        std::mt19937 random(static_cast<std::uint32_t>(N * 131 + M));
        TestDictionary d(N, M);
        dictionary.fill(d, random);
        std::normal_distribution<float> gauss;
        const int R = 1 + (N + M) % kMaxScoreBatch;
        std::vector<std::vector<float>> vectors(static_cast<std::size_t>(R));
        std::vector<std::vector<float>> scores(static_cast<std::size_t>(R),
                                               std::vector<float>(static_cast<std::size_t>(N)));
        std::vector<ScoreSummary> summary(static_cast<std::size_t>(R));
        std::vector<const float*> v;
        std::vector<float*> out;
        std::vector<ScoreSummary*> summaries;
        for (int r = 0; r < R; ++r) {
          for (int j = 0; j < M; ++j)
            vectors[static_cast<std::size_t>(r)].push_back(dictionary.vectorScale * gauss(random));
          v.push_back(vectors[static_cast<std::size_t>(r)].data());
          out.push_back(scores[static_cast<std::size_t>(r)].data());
          summaries.push_back(&summary[static_cast<std::size_t>(r)]);
        }
        // Vector 0 through the single kernel, all of them through the batched one.
        std::vector<float> single(static_cast<std::size_t>(N));
        ScoreSummary singleSummary;
        level.scores(d.problem, v[0], single.data(), &singleSummary);
        struct Scored {
          const float* scores;
          const ScoreSummary* summary;
          std::string name;
        };
        std::vector<Scored> scored = {{single.data(), &singleSummary, "single"}};
        level.scoresBatch(d.problem, R, v.data(), out.data(), summaries.data());
        for (int r = 0; r < R; ++r)
          scored.push_back({out[static_cast<std::size_t>(r)], summaries[static_cast<std::size_t>(r)],
                            "batch of " + std::to_string(R) + " vector " + std::to_string(r)});
        for (const Scored& x : scored)
          for (const int capacity : {0, 1, 2, 3, 5, 7, 8, 9, N}) {
            const std::string where = std::string(dictionary.name) + " " + shape(N, M) + " " + x.name +
                                      " capacity=" + std::to_string(capacity);
            ASSERT_TRUE(x.summary->ready) << where;
            TopScores expected, twoPasses, summarized;
            expected.reset(capacity);
            twoPasses.reset(capacity);
            summarized.reset(capacity);
            expected.offerAllReference(x.scores, N);
            level.offerAll(twoPasses, x.scores, N);
            level.offerAllSummarized(summarized, x.scores, N, *x.summary);
            expectSameSelection(expected, twoPasses, where + " two passes");
            expectSameSelection(expected, summarized, where + " summarized");
          }
      }
}

// A summary the kernel did not fill is not read, whatever it holds.
TEST_P(VectorKernels, SummarizedSelectionIgnoresASummaryThatIsNotReady) {
  const KernelTable& level = GetParam();
  std::mt19937 random(11u);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> scores(100);
  for (float& x : scores) x = uniform(random);
  for (const float stale : {kInf, 2.0f, 0.0f}) {
    ScoreSummary summary;
    std::fill(std::begin(summary.laneMax), std::end(summary.laneMax), stale);
    for (const int capacity : {1, 2, 3, 8}) {
      TopScores expected, actual;
      expected.reset(capacity);
      actual.reset(capacity);
      expected.offerAllReference(scores.data(), 100);
      level.offerAllSummarized(actual, scores.data(), 100, summary);
      expectSameSelection(expected, actual, "stale " + std::to_string(stale) + " capacity " + std::to_string(capacity));
    }
  }
}

// A selection that is not empty goes on from where it stands.
TEST_P(VectorKernels, OfferAllContinuesAPartialSelection) {
  std::mt19937 random(5u);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> scores(100);
  for (float& x : scores) x = uniform(random);
  for (const int capacity : {1, 2, 3, 8}) {
    TopScores expected, actual;
    expected.reset(capacity);
    actual.reset(capacity);
    // An atom before all of offerAll's, as offers must increase.
    expected.offer(0.5f, -1);
    actual.offer(0.5f, -1);
    kReference.offerAll(expected, scores.data(), 100);
    GetParam().offerAll(actual, scores.data(), 100);
    ASSERT_EQ(expected.size(), actual.size()) << capacity;
    for (int k = 0; k < expected.size(); ++k) EXPECT_EQ(expected.atom(k), actual.atom(k)) << capacity;
    // With a ready summary of these scores, too: the maxima must not be used
    // on a selection that holds something already.
    ScoreSummary summary;
    for (int i = 0; i < 100; ++i)
      summary.laneMax[i % 8] = std::max(summary.laneMax[i % 8], scores[static_cast<std::size_t>(i)]);
    summary.ready = true;
    TopScores summarized;
    summarized.reset(capacity);
    summarized.offer(0.5f, -1);
    GetParam().offerAllSummarized(summarized, scores.data(), 100, summary);
    expectSameSelection(expected, summarized, "summarized, capacity " + std::to_string(capacity));
  }
}

// ---- the Gram-Schmidt step -------------------------------------------------------

// One more atom onto branches of `parent` (length k) through appendAtom, into
// a fresh row of the store each, with the column and the residual each
// starting at every offset of `offsets`, independently. The triangular row,
// projection, basis row and the whole residual buffer (nothing written
// outside its M entries) agree, and the basis row's padding stays zero.
void expectAppendAtomMatches(const KernelTable& level, const SearchProblem& problem, const PathNode& parent,
                             const float* atom, const std::vector<int>& offsets, const std::string& where) {
  const int M = problem.M, k = parent.length();
  for (const int columnOffset : offsets)
    for (const int residualOffset : offsets) {
      const std::string at = where + " column offset " + std::to_string(columnOffset) + " residual offset " +
                             std::to_string(residualOffset);
      std::vector<float> column(static_cast<std::size_t>(M) + 8, 0.0f);
      std::memcpy(column.data() + columnOffset, atom, sizeof(float) * static_cast<std::size_t>(M));
      std::unique_ptr<PathNode> node[2] = {newPathNode(parent.store(), problem), newPathNode(parent.store(), problem)};
      std::vector<float> residual[2];
      bool ok[2];
      for (int v = 0; v < 2; ++v) {
        branchPathNode(*node[v], problem, parent);
        PathRow* row = node[v]->appendRow();
        residual[v].assign(static_cast<std::size_t>(M) + 8, 0.0f);
        std::memcpy(residual[v].data() + residualOffset, node[v]->residual.get(),
                    sizeof(float) * static_cast<std::size_t>(M));
        ok[v] = (v == 0 ? kReference : level)
                    .appendAtom(node[v]->basisRows(), row->basis, column.data() + columnOffset, k, problem,
                                row->rFactor, &row->projection, residual[v].data() + residualOffset);
      }
      ASSERT_EQ(ok[0], ok[1]) << at;
      for (int i = 0; i < k; ++i)
        ASSERT_EQ(bitsOf(node[0]->rFactorRow(k)[i]), bitsOf(node[1]->rFactorRow(k)[i])) << at << " rFactor " << i;
      if (!ok[0]) continue;
      ASSERT_EQ(bitsOf(node[0]->rFactorRow(k)[k]), bitsOf(node[1]->rFactorRow(k)[k])) << at;
      ASSERT_EQ(bitsOf(node[0]->projection(k)), bitsOf(node[1]->projection(k))) << at;
      for (int j = 0; j < M; ++j)
        ASSERT_EQ(bitsOf(node[0]->basisRow(k)[j]), bitsOf(node[1]->basisRow(k)[j])) << at << " basis entry " << j;
      for (std::size_t j = 0; j < residual[0].size(); ++j)
        ASSERT_EQ(bitsOf(residual[0][j]), bitsOf(residual[1][j]))
            << at << " residual buffer entry " << j << " (differs, or written outside its M entries)";
      for (std::size_t j = static_cast<std::size_t>(M); j < parent.store().stride(); ++j)
        ASSERT_EQ(0.0f, node[1]->basisRow(k)[j]) << at << ": row padding written";
    }
}

// Paths grown atom by atom on both levels: after every extension the returned
// norm and the whole visible state agree. Past M atoms the numbers are
// rounding noise, which must still agree, down to the step where both break
// down.
TEST_P(VectorKernels, ExtendPathMatchesTheReference) {
  const KernelTable& level = GetParam();
  // Gaussian problems, atoms in a scattered order, up to 41 atoms so that the
  // coordinates cross one to five blocks of eight basis rows.
  for (const int M : kSizes) {
    const int K = M < 41 ? M : 41;
    TestDictionary d(K + 3, M, K);
    d.fillGaussian(1000u + static_cast<std::uint32_t>(M));
    auto expected = newPathNode(d.rows, d.problem), actual = newPathNode(d.rows, d.problem);
    resetPathNode(*expected, d.problem);
    resetPathNode(*actual, d.problem);
    for (int k = 0; k < K; ++k) {
      const std::int32_t atom = (k * 7 + 2) % (K + 3);
      if (std::find(expected->support.begin(), expected->support.end(), atom) != expected->support.end()) continue;
      const float r0 = kReference.extendPath(d.problem, *expected, atom);
      const float r1 = level.extendPath(d.problem, *actual, atom);
      ASSERT_EQ(bitsOf(r0), bitsOf(r1)) << "gaussian M=" << M << " k=" << k;
      ASSERT_EQ(nodeBits(*expected, M), nodeBits(*actual, M)) << "gaussian M=" << M << " k=" << k;
      if (r0 == kPathBreakdown) break;
    }
  }
  // Wide-range problems over every pair of sizes, atoms 0..N-1 in order, then
  // atom N through appendAtom on misaligned inputs.
  for (const int N : kSizes)
    for (const int M : kSizes) {
      std::mt19937 random(static_cast<std::uint32_t>(N * 31 + M));
      TestDictionary d(N + 1, M, N + 1);
      fillWide(d, random);
      std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
      for (float& x : d.measurement) x = uniform(random);
      setMeasurement(d.problem, d.measurement.data());
      auto expected = newPathNode(d.rows, d.problem), actual = newPathNode(d.rows, d.problem);
      resetPathNode(*expected, d.problem);
      resetPathNode(*actual, d.problem);
      bool brokeDown = false;
      for (int atom = 0; atom < N; ++atom) {
        const float r0 = kReference.extendPath(d.problem, *expected, atom);
        const float r1 = level.extendPath(d.problem, *actual, atom);
        ASSERT_EQ(bitsOf(r0), bitsOf(r1)) << "wide " << shape(N, M) << " atom " << atom;
        if (r0 == kPathBreakdown) {
          brokeDown = true;
          break;
        }
        ASSERT_EQ(nodeBits(*expected, M), nodeBits(*actual, M)) << "wide " << shape(N, M) << " atom " << atom;
      }
      if (brokeDown) expected->support.pop_back();
      expectAppendAtomMatches(level, d.problem, *expected, d.columns[N], {0, 1, 3, 6}, "wide " + shape(N, M));
    }
}

// appendAtom on a gaussian path of up to 19 atoms, with a new atom mixed from
// two of the dictionary's, at every pairing of column and residual offsets.
TEST_P(VectorKernels, AppendAtomMatchesTheReferenceOnMisalignedInputs) {
  for (const int M : kSizes) {
    const int k = M > 20 ? 19 : M - 1;
    TestDictionary d(k + 1, M, k + 1);
    d.fillGaussian(77u + static_cast<std::uint32_t>(M * 8));
    auto parent = newPathNode(d.rows, d.problem);
    resetPathNode(*parent, d.problem);
    for (int a = 0; a < k; ++a) extendPathReference(d.problem, *parent, a);
    std::vector<float> atom(static_cast<std::size_t>(M));
    for (int j = 0; j < M; ++j) atom[static_cast<std::size_t>(j)] = d.columns[k][j] * 0.5f + d.columns[0][j];
    expectAppendAtomMatches(GetParam(), d.problem, *parent, atom.data(), {0, 1, 3, 4, 6, 7}, "M=" + std::to_string(M));
  }
}

// Breakdown: an atom already on the path, a zero column, and non-finite input
// fail (or pass) alike.
TEST_P(VectorKernels, BreakdownAgrees) {
  const struct {
    const char* name;
    std::vector<float> first, second;
  } cases[] = {
      {"repeated atom", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"zero column", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative zeros", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {-0.0f, -0.0f, -0.0f, 1, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f}},
      {"infinite entry", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, kInf, 0, 0, 0, 0, 0, 0, 0}},
      {"NaN entry", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, kNaN}},
      {"huge entries", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3e38f, 3e38f, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TestDictionary d(2, 9, 2);
    d.fillGaussian(5u);
    for (int j = 0; j < 9; ++j) {
      d.columns[0][j] = c.first[static_cast<std::size_t>(j)];
      d.columns[1][j] = c.second[static_cast<std::size_t>(j)];
    }
    d.install();
    auto a = newPathNode(d.rows, d.problem), b = newPathNode(d.rows, d.problem);
    resetPathNode(*a, d.problem);
    resetPathNode(*b, d.problem);
    for (std::int32_t atom = 0; atom < 2; ++atom) {
      const float ra = kReference.extendPath(d.problem, *a, atom);
      const float rb = GetParam().extendPath(d.problem, *b, atom);
      ASSERT_EQ(bitsOf(ra), bitsOf(rb)) << c.name << " atom " << atom;
      if (ra == kPathBreakdown) break;
      ASSERT_EQ(nodeBits(*a, 9), nodeBits(*b, 9)) << c.name;
    }
  }
}

// Two branches of one parent extended together: each comes out exactly as if
// extended alone on the reference, including when either atom is already on
// the path (that branch breaks down, the other goes on).
TEST_P(VectorKernels, ExtendPathPairMatchesTwoSingleExtensions) {
  const KernelTable& level = GetParam();
  for (const int M : kSizes) {
    for (const int k : {0, 1, 7, 8, 9, 16, 17, 33, 40}) {
      if (k + 2 > M) continue;
      TestDictionary d(k + 3, M, k + 1);
      d.fillGaussian(900u + static_cast<std::uint32_t>(M * 64 + k));
      auto parent = newPathNode(d.rows, d.problem);
      resetPathNode(*parent, d.problem);
      for (int a = 0; a < k; ++a) extendPathReference(d.problem, *parent, a);
      const std::int32_t repeated = k > 0 ? k / 2 : k + 1;
      const std::int32_t fresh[2] = {k + 1, k + 2};
      const std::int32_t pairs[3][2] = {{fresh[0], fresh[1]}, {fresh[0], repeated}, {repeated, fresh[1]}};
      for (const auto& pair : pairs) {
        const std::int32_t atomA = pair[0], atomB = pair[1];
        std::unique_ptr<PathNode> alone[2] = {newPathNode(d.rows, d.problem), newPathNode(d.rows, d.problem)};
        std::unique_ptr<PathNode> paired[2] = {newPathNode(d.rows, d.problem), newPathNode(d.rows, d.problem)};
        for (int v = 0; v < 2; ++v) {
          branchPathNode(*alone[v], d.problem, *parent);
          branchPathNode(*paired[v], d.problem, *parent);
        }
        const float expected[2] = {extendPathReference(d.problem, *alone[0], atomA),
                                   extendPathReference(d.problem, *alone[1], atomB)};
        float actual[2];
        level.extendPathPair(d.problem, *paired[0], atomA, *paired[1], atomB, actual);
        const std::string where = "M=" + std::to_string(M) + " k=" + std::to_string(k) + " atoms " +
                                  std::to_string(atomA) + ", " + std::to_string(atomB);
        for (int v = 0; v < 2; ++v) {
          ASSERT_EQ(bitsOf(expected[v]), bitsOf(actual[v])) << where << " branch " << v;
          if (expected[v] != kPathBreakdown) {
            ASSERT_EQ(nodeBits(*alone[v], M), nodeBits(*paired[v], M)) << where << " branch " << v;
          }
        }
      }
    }
  }
}

// ---- the dispatching entry points --------------------------------------------------

// extendPath follows the level in use: alternating levels atom by atom on two
// copies gives the same path.
TEST_P(VectorKernels, DispatchedExtendPathMatchesEitherWay) {
  TestDictionary d(40, 100, 20);
  d.fillGaussian(7u);
  auto a = newPathNode(d.rows, d.problem), b = newPathNode(d.rows, d.problem);
  resetPathNode(*a, d.problem);
  resetPathNode(*b, d.problem);
  for (std::int32_t atom = 0; atom < 20; ++atom) {
    float ra, rb;
    {
      KernelLevelGuard use(KernelLevel::Reference);
      ra = extendPath(d.problem, *a, atom);
    }
    {
      KernelLevelGuard use(GetParam().level);
      rb = extendPath(d.problem, *b, atom);
    }
    ASSERT_EQ(bitsOf(ra), bitsOf(rb)) << atom;
  }
  EXPECT_EQ(nodeBits(*a, 100), nodeBits(*b, 100));
}

// A branch of a parent, made under either level: every readable float comes
// out the same, through the parent's own rows (shared, not copied), whose
// padding is zero.
TEST_P(VectorKernels, BranchPathNodeMatchesEitherWay) {
  for (const int M : kSizes) {
    const int K = M < 12 ? M : 12;
    TestDictionary d(K, M, K);
    d.fillGaussian(500u + static_cast<std::uint32_t>(M));
    auto source = newPathNode(d.rows, d.problem);
    resetPathNode(*source, d.problem);
    for (int L = 1; L <= K; ++L) {
      if (extendPathReference(d.problem, *source, L - 1) == kPathBreakdown) break;
      std::unique_ptr<PathNode> copies[2] = {newPathNode(d.rows, d.problem), newPathNode(d.rows, d.problem)};
      for (int v = 0; v < 2; ++v) {
        KernelLevelGuard use(v == 0 ? KernelLevel::Reference : GetParam().level);
        branchPathNode(*copies[v], d.problem, *source);
      }
      const std::string where = "M=" + std::to_string(M) + " L=" + std::to_string(L);
      ASSERT_EQ(nodeBits(*source, M), nodeBits(*copies[0], M)) << where;
      ASSERT_EQ(nodeBits(*source, M), nodeBits(*copies[1], M)) << where;
      for (int i = 0; i < L; ++i) {
        ASSERT_EQ(source->row(i), copies[0]->row(i)) << where;
        ASSERT_EQ(source->row(i), copies[1]->row(i)) << where;
        for (std::size_t j = static_cast<std::size_t>(M); j < d.rows.stride(); ++j)
          ASSERT_EQ(0.0f, copies[1]->basisRow(i)[j]) << where;
      }
    }
  }
}

// ---- the table of levels ---------------------------------------------------------

// Row i is level i, under its own name, with every kernel filled in; the
// reference row holds the reference kernels and every processor runs it.
TEST(KernelTable, EveryLevelHasOneRowWithEveryKernel) {
  std::vector<std::string> names;
  for (int i = 0; i < kKernelLevelCount; ++i) {
    const KernelLevel level = static_cast<KernelLevel>(i);
    const KernelTable& row = kernelTable(level);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(level, row.level);
    EXPECT_STREQ(kernelLevelName(level), row.name);
    EXPECT_TRUE(row.available != nullptr && row.scores != nullptr && row.scoresBatch != nullptr &&
                row.offerAll != nullptr && row.offerAllSummarized != nullptr && row.appendAtom != nullptr &&
                row.extendPath != nullptr && row.extendPathPair != nullptr);
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), row.name)) << "two rows of one name";
    names.push_back(row.name);
  }
  const KernelTable& reference = referenceKernels();
  EXPECT_EQ(&kernelTable(KernelLevel::Reference), &reference);
  EXPECT_TRUE(reference.available());
  EXPECT_EQ(&extendPathReference, reference.extendPath);
  EXPECT_EQ(&appendAtomReference, reference.appendAtom);
  const std::vector<KernelLevel> available = availableKernelLevels();
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(KernelLevel::Reference, available.front());
  for (std::size_t i = 0; i < available.size(); ++i) {
    EXPECT_TRUE(kernelTable(available[i]).available()) << kernelLevelName(available[i]);
    if (i > 0) { EXPECT_LT(static_cast<int>(available[i - 1]), static_cast<int>(available[i])) << "table order"; }
  }
}

// The reference row's steps that have no kernel of their own are the
// reference kernels in turn: a batch is one vector at a time, a pair two
// single extensions; a summary is marked not ready, and a stale ready one is
// not read by the selection.
TEST(KernelTable, ReferenceRowComposesTheReferenceKernels) {
  const KernelTable& reference = referenceKernels();
  for (const int N : {1, 9, 37}) {
    for (const int M : {3, 17}) {
      const std::string where = shape(N, M);
      TestDictionary d(N + 2, M, 4);
      d.fillGaussian(31u * static_cast<std::uint32_t>(N) + static_cast<std::uint32_t>(M));
      const int atoms = N + 2;
      std::mt19937 random(static_cast<std::uint32_t>(N + M));
      std::normal_distribution<float> gaussian(0.0f, 1.0f);
      constexpr int R = 3;
      std::vector<std::vector<float>> v(R, std::vector<float>(static_cast<std::size_t>(M)));
      std::vector<std::vector<float>> out(R, std::vector<float>(static_cast<std::size_t>(atoms) + 8, -1.0f));
      ScoreSummary summary[R];
      const float* vs[R];
      float* outs[R];
      ScoreSummary* summaries[R];
      for (int r = 0; r < R; ++r) {
        for (float& x : v[r]) x = gaussian(random);
        std::fill(std::begin(summary[r].laneMax), std::end(summary[r].laneMax), kInf);
        summary[r].ready = true;
        vs[r] = v[r].data();
        outs[r] = out[r].data();
        summaries[r] = r == 1 ? nullptr : &summary[r];
      }
      reference.scoresBatch(d.problem, R, vs, outs, summaries);
      for (int r = 0; r < R; ++r) {
        std::vector<float> expected(static_cast<std::size_t>(atoms));
        computeAtomScoresReference(d.problem, vs[r], expected.data());
        for (int i = 0; i < atoms; ++i)
          ASSERT_EQ(bitsOf(expected[static_cast<std::size_t>(i)]), bitsOf(out[r][static_cast<std::size_t>(i)]))
              << where << " vector " << r << " atom " << i;
        for (int i = atoms; i < atoms + 8; ++i) ASSERT_EQ(-1.0f, out[r][static_cast<std::size_t>(i)]) << where;
        if (r != 1) { EXPECT_FALSE(summary[r].ready) << where << " vector " << r; }
      }
      ScoreSummary single;
      single.ready = true;
      reference.scores(d.problem, vs[0], out[0].data(), &single);
      EXPECT_FALSE(single.ready) << where;
      // A stale summary that claims every lane is +inf would let nothing in.
      for (const int capacity : {1, 2, 5}) {
        TopScores expected, actual;
        expected.reset(capacity);
        actual.reset(capacity);
        expected.offerAllReference(out[0].data(), atoms);
        ScoreSummary stale;
        std::fill(std::begin(stale.laneMax), std::end(stale.laneMax), kInf);
        stale.ready = true;
        reference.offerAllSummarized(actual, out[0].data(), atoms, stale);
        expectSameSelection(expected, actual, where + " capacity " + std::to_string(capacity));
      }
      // Two branches of a one-atom parent, the second atom already on the path.
      auto parent = newPathNode(d.rows, d.problem);
      resetPathNode(*parent, d.problem);
      ASSERT_NE(kPathBreakdown, extendPathReference(d.problem, *parent, 0));
      for (const std::int32_t second : {std::int32_t{0}, static_cast<std::int32_t>(atoms - 1)}) {
        std::unique_ptr<PathNode> nodes[4];
        for (auto& node : nodes) {
          node = newPathNode(d.rows, d.problem);
          branchPathNode(*node, d.problem, *parent);
        }
        float norms[2];
        reference.extendPathPair(d.problem, *nodes[0], 1, *nodes[1], second, norms);
        const float alone[2] = {extendPathReference(d.problem, *nodes[2], 1),
                                extendPathReference(d.problem, *nodes[3], second)};
        for (int p = 0; p < 2; ++p) {
          EXPECT_EQ(bitsOf(alone[p]), bitsOf(norms[p])) << where << " branch " << p;
          EXPECT_EQ(nodes[2 + p]->support, nodes[p]->support) << where << " branch " << p;
          EXPECT_EQ(nodes[2 + p]->rowsHeld(), nodes[p]->rowsHeld()) << where << " branch " << p;
          if (alone[p] != kPathBreakdown) {
            EXPECT_EQ(nodeBits(*nodes[2 + p], M), nodeBits(*nodes[p], M)) << where << " branch " << p;
          }
        }
      }
    }
  }
}

// setKernelLevel chooses the row the entry points call through; a level this
// processor does not run falls back to the reference.
TEST(KernelTable, SetKernelLevelChoosesTheActiveRow) {
  const std::vector<KernelLevel> available = availableKernelLevels();
  for (int i = 0; i < kKernelLevelCount; ++i) {
    const KernelLevel level = static_cast<KernelLevel>(i);
    KernelLevelGuard use(level);
    const bool runs = std::find(available.begin(), available.end(), level) != available.end();
    const KernelLevel expected = runs ? level : KernelLevel::Reference;
    EXPECT_EQ(expected, activeKernelLevel()) << kernelLevelName(level);
    EXPECT_EQ(&kernelTable(expected), &activeKernels()) << kernelLevelName(level);
  }
}

// Only ZENTRIK_KERNELS=reference, exactly, keeps the search off the best level.
TEST(KernelTable, OnlyTheSettingReferenceForcesTheReference) {
  const KernelLevel best = availableKernelLevels().back();
  const struct {
    const char* setting;
    KernelLevel level;
  } cases[] = {{nullptr, best},     {"reference", KernelLevel::Reference},
               {"", best},          {"avx2", best},
               {"Reference", best}, {"reference ", best}};
  for (const auto& c : cases)
    EXPECT_EQ(c.level, kernelLevelForSetting(c.setting)) << (c.setting ? c.setting : "(not set)");
}

INSTANTIATE_TEST_SUITE_P(Levels, VectorKernels, ::testing::ValuesIn(vectorLevels()),
                         [](const ::testing::TestParamInfo<KernelTable>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zentrik
