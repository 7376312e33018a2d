#pragma once
// Random numbers for the problem generator that come out bit for bit the same
// on every platform and with every compiler and standard library.
//
// The uniform generator is xoshiro256** seeded through splitmix64: integer
// arithmetic only, so its output is exact everywhere. The normal sampler is
// Marsaglia's polar method; it needs one logarithm per pair of samples, and the
// logarithm (like the exponential used for decibels) is computed here from
// +, -, *, / and frexp/ldexp only, never through the C library, whose log, exp
// and cos differ between implementations in the last bit. sqrt is the one
// library function used: IEEE 754 requires it to be correctly rounded.
//
// What remains platform-dependent, honestly stated: the double arithmetic must
// be IEEE 754 binary64 evaluated at double precision (FLT_EVAL_METHOD == 0:
// x86-64 with SSE2, AArch64, RISC-V, POWER; not 32-bit x87 code), in the
// default round-to-nearest mode, and products must not be fused into FMAs (the
// project builds with -ffp-contract=off). random.cpp refuses to compile where
// the first condition does not hold.
#include <cstdint>

namespace zentrik::tools {

// One step of splitmix64: advances `state` and returns the mixed value.
std::uint64_t splitMix64(std::uint64_t& state);

// A seed for an independent stream, derived from a user seed and a purpose
// tag (dictionary, supports, noise, sweep point ...).
std::uint64_t deriveSeed(std::uint64_t seed, std::uint64_t tag);

class Xoshiro256StarStar {
 public:
  // The four state words are the first four splitmix64 outputs from `seed`,
  // which can never all be zero.
  explicit Xoshiro256StarStar(std::uint64_t seed);

  std::uint64_t next();
  // Uniform in [0, 1): the top 53 bits scaled by 2^-53, exact.
  double uniform01();
  // Uniform in [0, bound), bound >= 1, without modulo bias (rejection).
  std::uint64_t below(std::uint64_t bound);
  // true or false with probability 1/2 each (the top bit).
  bool coin();

 private:
  std::uint64_t s_[4];
};

// Standard normal samples N(0, 1) by the polar method. Samples come in pairs;
// the second of a pair is kept for the next call, so the sequence depends only
// on the generator's output.
class NormalSampler {
 public:
  explicit NormalSampler(Xoshiro256StarStar& random) : random_(random) {}
  double next();

 private:
  Xoshiro256StarStar& random_;
  double spare_ = 0.0;
  bool haveSpare_ = false;
};

// Natural logarithm of a finite x > 0, to within about one unit in the last
// place, from exactly rounded operations only.
double portableLog(double x);
// e^x for |x| <= 700, to within about one unit in the last place, likewise.
double portableExp(double x);
// 10^(decibels / 10): the power ratio of a level in dB.
double powerRatioFromDecibels(double decibels);

}  // namespace zentrik::tools
