// Vector kernels, float matrices and the problem record.
//
// The kernels promise one rounding behaviour on every processor: one float
// accumulator, terms in increasing index order, each product rounded on its own
// before it is added. The fixtures below are chosen so that a fused
// multiply-add, a reordered sum or a wider accumulator gives a different bit
// pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/evaluation.h"
#include "numerics/float_matrix.h"
#include "numerics/kernel_test_support.h"
#include "numerics/search_problem.h"
#include "numerics/vector_kernels.h"

namespace zentrik {
namespace {

// Compares bit patterns so that -0 vs +0 and NaN payloads count as different.
#define EXPECT_SAME_BITS(expected, actual) \
  EXPECT_EQ(bitsOf(expected), bitsOf(actual)) << (expected) << " vs " << (actual)

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// 1 + 2^-12 squared is 1 + 2^-11 + 2^-24 exactly; rounded on its own it loses
// the 2^-24 (a tie, to even), fused with a following add it keeps it.
const float kOnePlus = 0x1.002p+0f;  // 1 + 2^-11
const float kSqrtish = 0x1.001p+0f;  // 1 + 2^-12

struct DotCase {
  const char* name;
  std::vector<float> a, b;
  float expected;
};

TEST(DotProduct, FollowsTheRoundingContract) {
  const DotCase cases[] = {
      {"empty", {}, {}, 0.0f},
      {"single", {3.0f}, {-2.0f}, -6.0f},
      {"three terms", {1, 2, 3}, {4, 5, 6}, 32.0f},
      // 1e8 + 1 rounds back to 1e8, so the large terms cancel to 0, not 1.
      {"index order, large first", {1e8f, 1.0f, -1e8f}, {1, 1, 1}, 0.0f},
      {"index order, cancellation first", {1e8f, -1e8f, 1.0f}, {1, 1, 1}, 1.0f},
      // Unfused: -(1+2^-11) + fl((1+2^-12)^2) = 0. Fused: 2^-24.
      {"product rounded before the add", {-kOnePlus, kSqrtish}, {1.0f, kSqrtish}, 0.0f},
  };
  for (const DotCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.a.size(), c.b.size());
    EXPECT_SAME_BITS(c.expected, dotProduct(static_cast<int>(c.a.size()), c.a.data(), c.b.data()));
  }
}

TEST(DotProduct, FixtureReallySeparatesFusedFromUnfused) {
  // Guards the fixture above: if this ever stops holding, the case proves nothing.
  const float fused = std::fma(kSqrtish, kSqrtish, -kOnePlus);
  EXPECT_EQ(fused, std::ldexp(1.0f, -24));
}

TEST(DotProduct, NegativeLengthProcessesNothing) {
  const float a[] = {1.0f}, b[] = {1.0f};
  EXPECT_SAME_BITS(0.0f, dotProduct(-3, a, b));
}

TEST(DotProduct, MatchesAScalarLoopBitForBitOnRandomData) {
  // Catches partial sums or a reordered reduction slipped into an optimised
  // version: a wide sum of mixed-magnitude terms almost never rounds alike.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  for (int n : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 257}) {
    std::vector<float> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = std::ldexp(mantissa(random), exponent(random));
      b[i] = std::ldexp(mantissa(random), exponent(random));
    }
    float s = 0.0f;
    for (int i = 0; i < n; ++i) {
      volatile float term = a[i] * b[i];
      s = s + term;
    }
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_SAME_BITS(s, dotProduct(n, a.data(), b.data()));
  }
}

struct NormCase {
  const char* name;
  std::vector<float> v;
  float expected;
};

TEST(VectorNorm, FollowsTheRoundingContract) {
  const NormCase cases[] = {
      {"empty", {}, 0.0f},
      {"3-4-5", {3.0f, 4.0f}, 5.0f},
      {"sign does not matter", {-3.0f, -4.0f}, 5.0f},
      {"zeros", {0.0f, -0.0f, 0.0f}, 0.0f},
      // Rounding the second square on its own and then adding 2^-24 gives a
      // sum one unit in the last place above the fused one, and the roots differ.
      {"square rounded before the add", {0x1p-12f, 0x1.001002p+0f}, 0x1.001004p+0f},
      {"overflowing square", {1e20f, 1e20f}, kInf},
  };
  for (const NormCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_SAME_BITS(c.expected, vectorNorm(static_cast<int>(c.v.size()), c.v.data()));
  }
  const float fusedSum = std::fma(0x1.001002p+0f, 0x1.001002p+0f, 0x1p-24f);
  EXPECT_NE(bitsOf(std::sqrt(fusedSum)), bitsOf(0x1.001004p+0f)) << "fixture no longer separates fused from unfused";
}

TEST(VectorNorm, NegativeLengthIsZero) {
  const float v[] = {2.0f};
  EXPECT_SAME_BITS(0.0f, vectorNorm(-1, v));
}

TEST(CountNonZeros, CountsEntriesWithPositiveMagnitude) {
  const struct {
    const char* name;
    std::vector<float> v;
    std::int32_t expected;
  } cases[] = {
      {"empty", {}, 0},
      {"zero, minus zero, value, subnormal, NaN", {0.0f, -0.0f, 2.5f, -1e-45f, kNaN}, 2},
      {"infinities count", {kInf, -kInf, 0.0f}, 2},
      {"smallest normal", {std::numeric_limits<float>::min()}, 1},
      {"all NaN", {kNaN, -kNaN}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, countNonZeros(static_cast<int>(c.v.size()), c.v.data()));
  }
}

TEST(SubtractScaled, RoundsTheProductBeforeSubtracting) {
  // y - s*x with y = 1+2^-11 and s = x = 1+2^-12: unfused 0, fused -2^-24.
  float y[] = {kOnePlus, 10.0f, -1.0f};
  const float x[] = {kSqrtish, 2.0f, 0.5f};
  subtractScaled(3, y, x, kSqrtish);
  EXPECT_SAME_BITS(0.0f, y[0]);
  EXPECT_SAME_BITS(10.0f - kSqrtish * 2.0f, y[1]);
  EXPECT_SAME_BITS(-1.0f - kSqrtish * 0.5f, y[2]);
  EXPECT_NE(0.0f, std::fma(-kSqrtish, kSqrtish, kOnePlus));
}

TEST(SubtractScaled, ZeroScaleAndZeroLengthLeaveYAlone) {
  const std::vector<float> original = {1.5f, -2.25f, 1e-30f, 7.0f};
  std::vector<float> y = original;
  const std::vector<float> x = {3.0f, 4.0f, 5.0f, 6.0f};
  subtractScaled(4, y.data(), x.data(), 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_SAME_BITS(original[i], y[i]);
  subtractScaled(0, y.data(), x.data(), 100.0f);
  subtractScaled(-2, y.data(), x.data(), 100.0f);
  for (int i = 0; i < 4; ++i) EXPECT_SAME_BITS(original[i], y[i]);
}

TEST(ScaledDifference, OutOfPlaceLeavesTheInputAndInPlaceEqualsSubtractScaled) {
  std::mt19937 random(7);
  std::normal_distribution<float> gauss;
  for (int n : {1, 5, 16, 33}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<float> u(n), x(n);
    for (int i = 0; i < n; ++i) {
      u[i] = gauss(random);
      x[i] = gauss(random);
    }
    const float s = gauss(random);
    const std::vector<float> uBefore = u;

    std::vector<float> w(n, kNaN);
    scaledDifference(n, u.data(), x.data(), s, w.data());
    for (int i = 0; i < n; ++i) EXPECT_SAME_BITS(uBefore[i], u[i]);

    std::vector<float> viaSubtract = u;
    subtractScaled(n, viaSubtract.data(), x.data(), s);
    std::vector<float> inPlace = u;
    scaledDifference(n, inPlace.data(), x.data(), s, inPlace.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_SAME_BITS(viaSubtract[i], w[i]);
      EXPECT_SAME_BITS(viaSubtract[i], inPlace[i]);
    }
  }
}

TEST(ScaledDifference, RoundsTheProductBeforeSubtracting) {
  const float u[] = {kOnePlus};
  const float x[] = {kSqrtish};
  float w[] = {kNaN};
  scaledDifference(1, u, x, kSqrtish, w);
  EXPECT_SAME_BITS(0.0f, w[0]);
}

TEST(FloatMatrix, AllocatesZeroFilledDistinctRows) {
  FloatMatrix m = allocFloatMatrix(2, 3);
  ASSERT_EQ(2, m.rows());
  ASSERT_EQ(3, m.cols());
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_SAME_BITS(0.0f, m[r][c]);
  // Rows must not overlap: writing one row leaves the other untouched.
  for (int c = 0; c < 3; ++c) m[0][c] = 1.0f + static_cast<float>(c);
  for (int c = 0; c < 3; ++c) EXPECT_SAME_BITS(0.0f, m[1][c]);
  EXPECT_GE(m[1] - m[0], 3);
  EXPECT_EQ(m.rowTable()[1], m[1]);
}

TEST(FloatMatrix, RowsStartOnCacheLinesWithZeroPadding) {
  for (int cols : {1, 15, 16, 17, 100}) {
    SCOPED_TRACE("cols = " + std::to_string(cols));
    FloatMatrix m(5, cols);
    ASSERT_EQ(m.stride(), FloatMatrix::paddedStride(cols));
    EXPECT_EQ(0u, m.stride() % 16);
    EXPECT_GE(m.stride(), static_cast<std::size_t>(cols));
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(m[r]) % 64);
      for (std::size_t c = static_cast<std::size_t>(cols); c < m.stride(); ++c) EXPECT_SAME_BITS(0.0f, m[r][c]);
    }
  }
}

TEST(FloatMatrix, EmptyShapesAndFreeing) {
  FloatMatrix none = allocFloatMatrix(0, 3);
  EXPECT_TRUE(none.empty());
  FloatMatrix negative = allocFloatMatrix(-4, 3);
  EXPECT_TRUE(negative.empty());
  EXPECT_EQ(0, negative.rows());

  FloatMatrix m = allocFloatMatrix(3, 4);
  freeFloatMatrix(m);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(nullptr, m.data());
  freeFloatMatrix(m);  // freeing an empty matrix does nothing
  EXPECT_TRUE(m.empty());
}

TEST(FloatMatrix, SizeOverflowIsReportedNotWrapped) {
  EXPECT_EQ(-1, floatTableBytes(-1, 3));
  EXPECT_EQ(-1, floatTableBytes(std::int64_t{1} << 40, std::int64_t{1} << 40));
  // Two rows of three floats: each row padded to 16 floats, plus two row pointers.
  EXPECT_EQ(2 * 16 * 4 + 2 * 8, floatTableBytes(2, 3));
}

TEST(SearchProblem, SetDictionaryComputesEveryColumnNorm) {
  SearchProblem problem(2, 3, 2, 0.01f, 1);
  FloatMatrix columns(3, 2);
  const float values[3][2] = {{3, 4}, {0, 0}, {-1, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) columns[i][j] = values[i][j];
  setDictionary(problem, columns);
  EXPECT_EQ(&columns, problem.columns);
  EXPECT_SAME_BITS(5.0f, problem.columnNorms[0]);
  EXPECT_SAME_BITS(0.0f, problem.columnNorms[1]);
  EXPECT_SAME_BITS(1.0f, problem.columnNorms[2]);
}

TEST(SearchProblem, SetDictionaryAgainOnTheSameStorageLeavesTheSecondNorms) {
  // Per-vector dictionaries are read into the same storage; stale norms from
  // the first dictionary would silently mis-score every atom.
  SearchProblem problem(1, 2, 3, 0.0f, 1);
  FloatMatrix columns(2, 3);
  columns[0][0] = 1.0f;
  columns[1][2] = 2.0f;
  setDictionary(problem, columns);
  EXPECT_SAME_BITS(1.0f, problem.columnNorms[0]);
  EXPECT_SAME_BITS(2.0f, problem.columnNorms[1]);

  columns[0][0] = 0.0f;
  columns[0][1] = 6.0f;
  columns[0][2] = 8.0f;
  columns[1][2] = 0.5f;
  setDictionary(problem, columns);
  EXPECT_SAME_BITS(10.0f, problem.columnNorms[0]);
  EXPECT_SAME_BITS(0.5f, problem.columnNorms[1]);
}

TEST(SearchProblem, ConstructionKeepsTheParameters) {
  SearchProblem problem(4, 10, 6, 0.125f, 2);
  EXPECT_EQ(4, problem.K);
  EXPECT_EQ(10, problem.N);
  EXPECT_EQ(6, problem.M);
  EXPECT_SAME_BITS(0.125f, problem.epsilon);
  EXPECT_EQ(2, problem.initialPathLength);
  EXPECT_EQ(nullptr, problem.columnNorms);  // no dictionary installed yet
  EXPECT_EQ(10u, problem.reconstruction.size());
  EXPECT_EQ(nullptr, problem.columns);
  EXPECT_EQ(nullptr, problem.measurement);
}

TEST(VectorDifference, SubtractsEntryByEntryAndTouchesOnlyNEntries) {
  const float a[] = {1, 0, -1, 1};
  const float b[] = {0.5f, 0, -3, 1e-8f};
  float d[] = {7, 7, 7, 7, 7};
  vectorDifference(4, a, b, d);
  EXPECT_EQ(d[0], 0.5f);
  EXPECT_EQ(d[1], 0.0f);
  EXPECT_EQ(d[2], 2.0f);
  EXPECT_EQ(d[3], 1.0f);  // rounded to single precision
  EXPECT_EQ(d[4], 7.0f);
  vectorDifference(0, a, b, d);
  EXPECT_EQ(d[0], 0.5f);
}

}  // namespace
}  // namespace zentrik
