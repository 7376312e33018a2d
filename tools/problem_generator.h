#pragma once
// Random compressed-sensing problems: a dictionary (one for all vectors or one
// per vector), K-sparse target vectors and their measurements y = D x.
//
// Every random quantity has its own stream derived from the seed (dictionary,
// supports and coefficients, noise), so the same options always give the same
// numbers, on any platform (see random.h), and adding noise does not change
// the dictionary or the targets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrik::tools {

enum class DictionaryKind { Gaussian, Bernoulli };
enum class CoefficientKind { Gaussian, Uniform, Binary };

struct ProblemOptions {
  int N = 256;      // atoms = entries of a target vector
  int M = 100;      // measurements per vector
  int K = 20;       // non-zeros per target vector, exactly
  int count = 500;  // vectors
  std::uint64_t seed = 1;
  // Gaussian: entries N(0, 1/M). Bernoulli: entries +-1/sqrt(M), equally likely.
  DictionaryKind dictionary = DictionaryKind::Gaussian;
  // Scale every atom (column) to Euclidean norm 1, in double, before rounding.
  bool unitNorm = false;
  // Gaussian N(0, 1); uniform in [-1, 1); binary +-1. A draw that rounds to
  // 0.0f is drawn again, so every target has exactly K non-zeros.
  CoefficientKind coefficients = CoefficientKind::Gaussian;
  // White Gaussian noise added to each measurement vector, with variance
  // ||D x||^2 / M / 10^(snr/10) for that vector.
  std::optional<double> snrDecibels;
  // One dictionary per vector instead of one for all.
  bool multiDictionary = false;
};

// Throws ToolError naming the option when the problem cannot be generated
// (sizes not positive, K > N or K > M, a problem too large to hold).
void checkProblemOptions(const ProblemOptions& options);

struct Problem {
  int N = 0;
  int M = 0;
  int count = 0;
  bool multiDictionary = false;
  // (multiDictionary ? count : 1) dictionaries of N atoms of M floats, one
  // atom after another, one dictionary after another.
  std::vector<float> dictionaries;
  std::vector<float> targets;       // count x N
  std::vector<float> measurements;  // count x M

  // The dictionary that vector `vector` was measured with.
  const float* dictionaryFor(int vector) const { return dictionaries.data() + dictionaryOffset(vector); }
  float* dictionaryFor(int vector) { return dictionaries.data() + dictionaryOffset(vector); }
  const float* target(int vector) const { return targets.data() + static_cast<std::size_t>(vector) * N; }
  const float* measurement(int vector) const { return measurements.data() + static_cast<std::size_t>(vector) * M; }

 private:
  std::size_t dictionaryOffset(int vector) const {
    const std::size_t d = multiDictionary ? static_cast<std::size_t>(vector) : 0;
    return d * static_cast<std::size_t>(N) * static_cast<std::size_t>(M);
  }
};

// Checks the options (throwing ToolError) and draws the problem.
Problem generateProblem(const ProblemOptions& options);
// The same with the caller's dictionary (N atoms of M floats, one after
// another) in place of a drawn one: the supports, coefficients and noise are
// those generateProblem draws, since each has its own stream.
Problem generateProblem(const ProblemOptions& options, const float* dictionary);

const char* dictionaryKindName(DictionaryKind kind);
const char* coefficientKindName(CoefficientKind kind);
// The generator's command-line options that reproduce `options` (without the
// output folder or the file format), e.g. "--N 256 --M 100 --K 20 ...".
std::string problemOptionsText(const ProblemOptions& options);

}  // namespace zentrik::tools
