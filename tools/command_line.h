#pragma once
// What zentrik-gen and zentrik-sweep share on the command line: GNU-style
// parsing with CLI11, --help and --version on standard output, errors on
// standard error as "program: message".
#include <algorithm>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "io/shown_text.h"
#include "tools/problem_generator.h"

namespace zentrik::tools {

constexpr int kUsageStatus = 2;  // bad options
constexpr int kErrorStatus = 1;  // the work itself failed

inline int reportError(const char* program, const std::string& message) {
  std::cerr << program << ": " << message << std::endl;
  return kErrorStatus;
}

// Parses the command line. Returns -1 when the program should go on, else the
// exit status: 0 after --help or --version, kUsageStatus after a bad option.
inline int parseCommandLine(CLI::App& app, const char* program, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error, std::cout, std::cout);
    std::cerr << program << ": " << error.what() << std::endl
              << "Try '" << program << " --help' for more information." << std::endl;
    return kUsageStatus;
  }
  return -1;
}

// The other problem options both programs take: count, seed and the kinds of
// dictionary, coefficients and noise. `kind` strings are checked by CLI11 and
// turned into `options` by applyProblemKinds after parsing.
struct ProblemKindTexts {
  std::string dictionary = "gaussian";
  std::string coefficients = "gaussian";
  double snr = 0.0;
};

// --N and --M; each program adds its own --K after them.
inline void addSizeOptions(CLI::App& app, ProblemOptions& options) {
  app.add_option("--N", options.N, "signal length = number of dictionary atoms")->capture_default_str();
  app.add_option("--M", options.M, "measurements per vector")->capture_default_str();
}

// Seeds are whole numbers from 0 to 2^64 - 1, written in decimal; a minus
// sign or a larger number would otherwise wrap around to some other seed.
inline CLI::Validator seedValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::string shown = "'" + zentrik::shownToken(text) + "'";
        if (!text.empty() && text[0] == '-') return shown + " is negative (expected 0 to 18446744073709551615)";
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
          return shown + " is not a whole number (expected 0 to 18446744073709551615)";
        const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
        if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
          return shown + " is out of range (expected 0 to 18446744073709551615)";
        return std::string();
      },
      "SEED", "seed");
}

inline void addProblemOptions(CLI::App& app, ProblemOptions& options, ProblemKindTexts& kinds) {
  app.add_option("--count", options.count, "vectors per problem")->capture_default_str();
  app.add_option("--seed", options.seed, "seed of all random draws, 0 to 18446744073709551615")
      ->check(seedValidator())
      ->capture_default_str();
  app.add_option("--dict", kinds.dictionary, "dictionary entries: N(0,1/M) or +-1/sqrt(M)")
      ->check(CLI::IsMember({"gaussian", "bernoulli"}))
      ->capture_default_str();
  app.add_flag("--unit-norm", options.unitNorm, "scale every atom to unit norm");
  app.add_option("--coeffs", kinds.coefficients, "non-zero coefficients: N(0,1), uniform in [-1,1] or +-1")
      ->check(CLI::IsMember({"gaussian", "uniform", "binary"}))
      ->capture_default_str();
  app.add_option("--snr", kinds.snr, "add white Gaussian measurement noise at this SNR in dB");
  app.add_flag("--multi", options.multiDictionary, "a dictionary of its own for every vector");
}

inline void applyProblemKinds(const CLI::App& app, const ProblemKindTexts& kinds, ProblemOptions& options) {
  options.dictionary = kinds.dictionary == "bernoulli" ? DictionaryKind::Bernoulli : DictionaryKind::Gaussian;
  options.coefficients = kinds.coefficients == "uniform"  ? CoefficientKind::Uniform
                         : kinds.coefficients == "binary" ? CoefficientKind::Binary
                                                          : CoefficientKind::Gaussian;
  if (app.count("--snr") > 0) options.snrDecibels = kinds.snr;
}

}  // namespace zentrik::tools
