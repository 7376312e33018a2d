// The generator's random numbers: known values of the integer generators,
// accuracy of the hand-written log and exp, and the statistics of the samplers.
#if defined(ZENTRIK_GEN_BINARY)
#include "tools/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zentrik::tools {
namespace {

TEST(SplitMix64, FirstOutputFromZeroIsThePublishedValue) {
  std::uint64_t state = 0;
  EXPECT_EQ(splitMix64(state), 0xe220a8397b1dcdafULL);
}

// These values pin the streams the generator's files are made of: a change
// here changes every generated problem, on purpose or by a platform quirk.
TEST(Xoshiro256StarStar, OutputIsPinned) {
  Xoshiro256StarStar random(1);
  EXPECT_EQ(random.next(), 0xb3f2af6d0fc710c5ULL);
  EXPECT_EQ(random.next(), 0x853b559647364ceaULL);
  EXPECT_EQ(random.next(), 0x92f89756082a4514ULL);
}

TEST(NormalSampler, OutputIsPinned) {
  Xoshiro256StarStar random(42);
  NormalSampler normal(random);
  EXPECT_EQ(normal.next(), -0x1.73d2feb0fb377p-1);
  EXPECT_EQ(normal.next(), -0x1.b088028693f9cp-3);
  EXPECT_EQ(normal.next(), 0x1.c5e21f7812a4ep-3);
  EXPECT_EQ(normal.next(), 0x1.0ba8bb0c5fa51p-1);
}

TEST(PortableMath, LogAndExpAgreeWithTheLibraryToAFewUlps) {
  const double values[] = {1e-300,  1e-20, 0.001, 0.5, 0.70710678, 0.99999, 1.0,
                           1.00001, 1.5,   2.0,   3.0, 10.0,       1e20,    1e300};
  for (double x : values) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(portableLog(x), std::log(x), 4e-16 * std::fabs(std::log(x)) + 1e-300);
  }
  EXPECT_EQ(portableLog(1.0), 0.0);
  const double exponents[] = {-700.0, -50.5, -1.0, -1e-9, 0.0, 0.3465, 0.5, 1.0, 2.302585, 88.7, 700.0};
  for (double x : exponents) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(portableExp(x), std::exp(x), 4e-16 * std::exp(x));
  }
  EXPECT_NEAR(powerRatioFromDecibels(20.0), 100.0, 1e-12);
  EXPECT_NEAR(powerRatioFromDecibels(-3.0), 0.501187233627272, 1e-14);
}

TEST(Xoshiro256StarStar, BelowStaysInRangeAndCoversIt) {
  Xoshiro256StarStar random(7);
  const std::uint64_t bounds[] = {1, 2, 3, 7, 256, 1000003};
  for (std::uint64_t bound : bounds) {
    SCOPED_TRACE(bound);
    // Every eighth of the range (every value for small bounds) is hit.
    const std::uint64_t buckets = std::min<std::uint64_t>(bound, 8);
    std::vector<int> seen(static_cast<std::size_t>(buckets), 0);
    for (int i = 0; i < 4000; ++i) {
      const std::uint64_t v = random.below(bound);
      ASSERT_LT(v, bound);
      ++seen[static_cast<std::size_t>(v * buckets / bound)];
    }
    for (int count : seen) EXPECT_GT(count, 4000 / static_cast<int>(buckets) / 2);
  }
}

TEST(NormalSampler, MomentsAreThoseOfAStandardNormal) {
  Xoshiro256StarStar random(2024);
  NormalSampler normal(random);
  const int n = 200000;
  double sum = 0, sumSquares = 0, sumFourth = 0;
  for (int i = 0; i < n; ++i) {
    const double v = normal.next();
    sum += v;
    sumSquares += v * v;
    sumFourth += v * v * v * v;
  }
  // Standard errors: mean 1/sqrt(n) = 0.0022, variance sqrt(2/n) = 0.0032,
  // fourth moment sqrt(96/n) = 0.022; the bounds are five of them.
  EXPECT_NEAR(sum / n, 0.0, 0.011);
  EXPECT_NEAR(sumSquares / n, 1.0, 0.016);
  EXPECT_NEAR(sumFourth / n, 3.0, 0.11);
}

TEST(Xoshiro256StarStar, Uniform01IsInTheHalfOpenUnitInterval) {
  Xoshiro256StarStar random(3);
  double lowest = 1, highest = 0, sum = 0;
  for (int i = 0; i < 100000; ++i) {
    const double u = random.uniform01();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    lowest = std::min(lowest, u);
    highest = std::max(highest, u);
    sum += u;
  }
  EXPECT_LT(lowest, 1e-3);
  EXPECT_GT(highest, 1 - 1e-3);
  EXPECT_NEAR(sum / 100000, 0.5, 0.005);
}

TEST(DeriveSeed, DifferentTagsAndSeedsGiveDifferentStreams) {
  EXPECT_NE(deriveSeed(1, 1), deriveSeed(1, 2));
  EXPECT_NE(deriveSeed(1, 1), deriveSeed(2, 1));
  EXPECT_EQ(deriveSeed(5, 9), deriveSeed(5, 9));
}

}  // namespace
}  // namespace zentrik::tools
#endif
