#include "tools/random.h"

#include <cfloat>
#include <cmath>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559, "the generator needs IEEE 754 double arithmetic");
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "the generator's output is only reproducible where double expressions are evaluated in double precision"
#endif

namespace zentrik::tools {
namespace {

// ln 2 split so that k * kLn2High is exact for |k| < 2^11 (its low 21 bits are
// zero) and kLn2High + kLn2Low is ln 2 to about 2^-86.
constexpr double kLn2High = 0x1.62e42fee00000p-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
constexpr double kInverseLn2 = 0x1.71547652b82fep+0;
constexpr double kLn10 = 0x1.26bb1bbb55516p+1;
constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;

std::uint64_t rotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

std::uint64_t splitMix64(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t deriveSeed(std::uint64_t seed, std::uint64_t tag) {
  std::uint64_t tagState = tag;
  std::uint64_t state = seed ^ splitMix64(tagState);
  return splitMix64(state);
}

Xoshiro256StarStar::Xoshiro256StarStar(std::uint64_t seed) {
  std::uint64_t state = seed;
  for (std::uint64_t& word : s_) word = splitMix64(state);
}

std::uint64_t Xoshiro256StarStar::next() {
  const std::uint64_t result = rotateLeft(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotateLeft(s_[3], 45);
  return result;
}

double Xoshiro256StarStar::uniform01() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::uint64_t Xoshiro256StarStar::below(std::uint64_t bound) {
  // 2^64 mod bound values at the bottom of the range would be drawn once more
  // often than the rest; skipping them leaves a whole number of full cycles.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t x = next();
    if (x >= threshold) return x % bound;
  }
}

bool Xoshiro256StarStar::coin() { return (next() >> 63) != 0; }

double NormalSampler::next() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  double u, v, s;
  do {
    u = 2.0 * random_.uniform01() - 1.0;
    v = 2.0 * random_.uniform01() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double factor = std::sqrt(-2.0 * portableLog(s) / s);
  spare_ = v * factor;
  haveSpare_ = true;
  return u * factor;
}

double portableLog(double x) {
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(t), t = (m-1)/(m+1),
  // |t| <= 0.1716, so twelve odd terms of the series leave an error below 2^-60.
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < kSqrtHalf) {
    m *= 2.0;
    e -= 1;
  }
  const double t = (m - 1.0) / (m + 1.0);
  const double s = t * t;
  double series = 1.0 / 23.0;
  for (int k = 10; k >= 0; --k) series = series * s + 1.0 / static_cast<double>(2 * k + 1);
  const double logM = 2.0 * t * series;
  const double k = static_cast<double>(e);
  return k * kLn2High + (k * kLn2Low + logM);
}

double portableExp(double x) {
  // x = k ln2 + r with |r| <= ln2 / 2; fifteen Taylor terms of e^r leave an error
  // below 2^-60, and the scaling by 2^k is exact.
  const double k = std::floor(x * kInverseLn2 + 0.5);
  const double r = (x - k * kLn2High) - k * kLn2Low;
  double series = 1.0;
  for (int n = 14; n >= 1; --n) series = 1.0 + series * r / static_cast<double>(n);
  return std::ldexp(series, static_cast<int>(k));
}

double powerRatioFromDecibels(double decibels) { return portableExp(decibels / 10.0 * kLn10); }

}  // namespace zentrik::tools
