/*
 * Draws random sparse recovery problems that depend only on their options and seed. The public
 * entry points check the options first, then a single loop over the vectors fills the dictionary
 * when one is due, picks a support, draws its coefficients and computes the measurements, with
 * noise if asked. Dictionary, targets and noise each keep their own generator for the whole loop,
 * so the order of draws within a stream is part of the result. Arithmetic runs in double and is
 * rounded to float when stored.
 */
#include "tools/problem_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <numeric>
#include <utility>

#include "tools/random.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

// Purpose tags of the random streams.
constexpr std::uint64_t kDictionaryStream = 1;
// The tags enter deriveSeed, so renumbering them would change the problem a given seed produces.
constexpr std::uint64_t kTargetStream = 2;
constexpr std::uint64_t kNoiseStream = 3;

// Largest table the generator builds: 2^31 floats (8 GiB).
constexpr std::int64_t kMaxTableValues = std::int64_t{1} << 31;

// The limit is inclusive and applies to one table at a time, not to their sum: 65536 x 32768 is
// exactly 2^31 values and passes.
void checkTable(const char* what, std::int64_t rows, std::int64_t cols) {
  if (rows * cols > kMaxTableValues)
    throw ToolError(std::string("the ") + what + " would hold " + std::to_string(rows) + " x " + std::to_string(cols) +
                    " values, more than the " + std::to_string(kMaxTableValues) + " the generator builds");
}

// The scale 1 / sqrt(M) gives a Gaussian atom an expected squared norm of 1 and a Bernoulli atom
// that norm up to rounding: with M = 4 its entries are +-0.5. Normalising uses no draws, so
// switching unitNorm keeps the same underlying random values.
void fillDictionary(const ProblemOptions& options, Xoshiro256StarStar& random, NormalSampler& normal, float* out) {
  const int M = options.M;
  const double scale = 1.0 / std::sqrt(static_cast<double>(M));
  std::vector<double> atom(static_cast<std::size_t>(M));
  for (int a = 0; a < options.N; ++a) {
    for (double& v : atom) {
      v = options.dictionary == DictionaryKind::Gaussian ? normal.next() * scale : (random.coin() ? scale : -scale);
    }
    double divisor = 1.0;
    if (options.unitNorm) {
      double sum = 0.0;
      for (double v : atom) sum += v * v;
      divisor = std::sqrt(sum);
    }
    for (int j = 0; j < M; ++j) out[static_cast<std::size_t>(a) * M + j] = static_cast<float>(atom[j] / divisor);
  }
}

// Tests the rounded float, not the double, because a tiny non-zero double can still round to 0.0f.
// A uniform draw of 0.5 maps to 2 * 0.5 - 1 = 0 and is repeated, which uses up an extra draw of
// the stream.
float drawCoefficient(CoefficientKind kind, Xoshiro256StarStar& random, NormalSampler& normal) {
  for (;;) {
    double value = 0.0;
    switch (kind) {
      case CoefficientKind::Gaussian: value = normal.next(); break;
      case CoefficientKind::Uniform: value = 2.0 * random.uniform01() - 1.0; break;
      case CoefficientKind::Binary: value = random.coin() ? 1.0 : -1.0; break;
    }
    const float rounded = static_cast<float>(value);
    if (rounded != 0.0f) return rounded;
  }
}

std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// generateProblem after its checks, without its memory message.
Problem generateCheckedProblem(const ProblemOptions& options, const float* dictionary);

}  // namespace

const char* dictionaryKindName(DictionaryKind kind) {
  return kind == DictionaryKind::Gaussian ? "gaussian" : "bernoulli";
}

const char* coefficientKindName(CoefficientKind kind) {
  switch (kind) {
    case CoefficientKind::Gaussian: return "gaussian";
    case CoefficientKind::Uniform: return "uniform";
    case CoefficientKind::Binary: return "binary";
  }
  return "?";
}

// Optional switches appear only when set, and the decibels are printed in a form that reads back
// to the same double, so the text reproduces the problem exactly.
std::string problemOptionsText(const ProblemOptions& o) {
  std::string text = "--N " + std::to_string(o.N) + " --M " + std::to_string(o.M) + " --K " + std::to_string(o.K) +
                     " --count " + std::to_string(o.count) + " --seed " + std::to_string(o.seed) + " --dict " +
                     dictionaryKindName(o.dictionary);
  if (o.unitNorm) text += " --unit-norm";
  text += std::string(" --coeffs ") + coefficientKindName(o.coefficients);
  if (o.snrDecibels) text += " --snr " + shortest(*o.snrDecibels);
  if (o.multiDictionary) text += " --multi";
  return text;
}

// Generation relies on these bounds: M >= 1 keeps 1 / sqrt(M) finite, and K <= N leaves the
// shuffle at least one position to choose from at every step.
void checkProblemOptions(const ProblemOptions& o) {
  auto positive = [](const char* name, int value) {
    if (value < 1) throw ToolError(std::string("--") + name + " must be at least 1, not " + std::to_string(value));
  };
  positive("N", o.N);
  positive("M", o.M);
  positive("K", o.K);
  positive("count", o.count);
  if (o.K > o.N)
    throw ToolError("--K " + std::to_string(o.K) + " exceeds --N " + std::to_string(o.N) +
                    ": a target vector has only N entries");
  if (o.K > o.M)
    throw ToolError("--K " + std::to_string(o.K) + " exceeds --M " + std::to_string(o.M) +
                    ": K atoms cannot be told apart from fewer than K measurements");
  // NaN has to be caught here, since the range comparison below is false for it and would let it
  // through.
  if (o.snrDecibels && !std::isfinite(*o.snrDecibels)) throw ToolError("--snr must be a finite number of decibels");
  // Beyond these levels the noise or the signal no longer fits a float.
  if (o.snrDecibels && std::fabs(*o.snrDecibels) > 300.0)
    throw ToolError("--snr " + shortest(*o.snrDecibels) + " is outside -300 ... 300 dB");
  checkTable("dictionary file", o.multiDictionary ? std::int64_t{o.count} * o.N : o.N, o.M);
  checkTable("target file", o.count, o.N);
  checkTable("measurement file", o.count, o.M);
}

Problem generateProblem(const ProblemOptions& options) { return generateProblem(options, nullptr); }

// Only allocation failures are reworded; a ToolError from the checks passes through unchanged. The
// size reported counts all three tables: N = 256, M = 100 and 500 vectors with one dictionary need
// 25600 + 500 * 356 = 203600 floats, or 814400 bytes.
Problem generateProblem(const ProblemOptions& options, const float* dictionary) {
  checkProblemOptions(options);
  try {
    return generateCheckedProblem(options, dictionary);
  } catch (const std::bad_alloc&) {
    const std::int64_t dictionaries = options.multiDictionary ? options.count : 1;
    const std::int64_t values =
        dictionaries * options.N * options.M + std::int64_t{options.count} * (std::int64_t{options.N} + options.M);
    throw ToolError("out of memory generating the problem of N = " + std::to_string(options.N) +
                    ", M = " + std::to_string(options.M) + ", " + std::to_string(options.count) + " vectors (" +
                    std::to_string(dictionaries) + (dictionaries == 1 ? " dictionary" : " dictionaries") +
                    "): its tables need " + std::to_string(values * 4) + " bytes");
  }
}

namespace {
Problem generateCheckedProblem(const ProblemOptions& options, const float* dictionary) {
  if (dictionary != nullptr && options.multiDictionary)
    throw ToolError("a given dictionary serves every vector; --multi cannot be used with it");
  const int N = options.N;
  const int M = options.M;
  Problem p;
  p.N = N;
  p.M = M;
  p.count = options.count;
  p.multiDictionary = options.multiDictionary;
  const std::size_t dictionaryCount = options.multiDictionary ? static_cast<std::size_t>(options.count) : 1;
  p.dictionaries.assign(dictionaryCount * static_cast<std::size_t>(N) * static_cast<std::size_t>(M), 0.0f);
  // The zero fill matters: only the K support entries of each target are written later.
  p.targets.assign(static_cast<std::size_t>(options.count) * N, 0.0f);
  p.measurements.assign(static_cast<std::size_t>(options.count) * M, 0.0f);

  // These generators live across the whole loop, so vector i depends on the draws before it, and
  // raising only the count keeps the earlier vectors unchanged.
  Xoshiro256StarStar dictionaryRandom(deriveSeed(options.seed, kDictionaryStream));
  NormalSampler dictionaryNormal(dictionaryRandom);
  Xoshiro256StarStar targetRandom(deriveSeed(options.seed, kTargetStream));
  NormalSampler targetNormal(targetRandom);
  Xoshiro256StarStar noiseRandom(deriveSeed(options.seed, kNoiseStream));
  NormalSampler noiseNormal(noiseRandom);
  const double noiseRatio = options.snrDecibels ? powerRatioFromDecibels(*options.snrDecibels) : 0.0;

  std::vector<int> positions(static_cast<std::size_t>(N));
  std::vector<double> y(static_cast<std::size_t>(M));
  for (int i = 0; i < options.count; ++i) {
    // A single dictionary is set up at i = 0 and reused, as dictionaryFor then returns the same
    // block for every vector. A given one draws nothing from the dictionary stream.
    if (i == 0 && dictionary != nullptr)
      std::copy(dictionary, dictionary + static_cast<std::size_t>(N) * static_cast<std::size_t>(M), p.dictionaryFor(0));
    else if (i == 0 || options.multiDictionary)
      fillDictionary(options, dictionaryRandom, dictionaryNormal, p.dictionaryFor(i));
    const float* D = std::as_const(p).dictionaryFor(i);

    // Support: the first K entries of a partial Fisher-Yates shuffle.
    float* x = p.targets.data() + static_cast<std::size_t>(i) * N;
    // Starting again from the identity makes the support depend on this vector's draws alone, not
    // on the order left by the previous shuffle.
    std::iota(positions.begin(), positions.end(), 0);
    for (int k = 0; k < options.K; ++k) {
      // The pick lies in k ... N - 1, so no position repeats. With N = 5, a draw of 3 at k = 0
      // selects entry 3 and moves 0 into its slot; a draw of 2 at k = 1 then reaches slot 3 and
      // selects entry 0.
      const int pick = k + static_cast<int>(targetRandom.below(static_cast<std::uint64_t>(N - k)));
      std::swap(positions[k], positions[pick]);
      x[positions[k]] = drawCoefficient(options.coefficients, targetRandom, targetNormal);
    }

    // y = D x over the stored (float) values, in double, atoms in index order.
    std::fill(y.begin(), y.end(), 0.0);
    for (int a = 0; a < N; ++a) {
      // Skips everything outside the support, so the sum costs K * M products instead of N * M.
      if (x[a] == 0.0f) continue;
      const float* atom = D + static_cast<std::size_t>(a) * M;
      const double coefficient = x[a];
      for (int j = 0; j < M; ++j) y[j] += static_cast<double>(atom[j]) * coefficient;
    }
    if (options.snrDecibels) {
      double power = 0.0;
      for (double v : y) power += v * v;
      // The power is summed before any noise is added. With M = 100, a power of 4 and 20 dB (ratio
      // 100), sigma is sqrt(4 / 100 / 100) = 0.02, for an expected noise energy of 0.04, a
      // hundredth of the signal's.
      const double sigma = std::sqrt(power / static_cast<double>(M) / noiseRatio);
      for (double& v : y) v += sigma * noiseNormal.next();
    }
    float* out = p.measurements.data() + static_cast<std::size_t>(i) * M;
    for (int j = 0; j < M; ++j) out[j] = static_cast<float>(y[j]);
  }
  return p;
}

}  // namespace

}  // namespace zentrik::tools
