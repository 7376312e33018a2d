/*
 * Maps algorithms and stop reasons to short names, validates the settings shared by the solvers,
 * and builds the solver asked for. The factory picks a concrete class, and constructing it runs
 * the base constructor, so bad sizes or settings throw before an object exists to solve with. That
 * constructor also settles the iteration cap, falling back on the per-algorithm default.
 */
#include "search/competitors/competitors.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "zentrik/errors.h"

namespace zentrik::competitors {

const char* algorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::SubspacePursuit: return "SP";
    case Algorithm::CoSaMP: return "CoSaMP";
    case Algorithm::NormalizedIHT: return "IHT";
    case Algorithm::BasisPursuit: return "BP";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; the name functions
  // return a placeholder rather than throw.
  return "?";
}

const char* stopName(Stop stop) {
  switch (stop) {
    case Stop::ResidualBelowEps: return "eps";
    case Stop::Stalled: return "stalled";
    case Stop::IterationCap: return "iteration-cap";
    case Stop::Optimal: return "optimal";
    case Stop::SolverFailed: return "solver-failed";
    case Stop::NotSearched: return "not-searched";
  }
  return "?";
}

std::int32_t defaultIterationCap(Algorithm algorithm, std::int32_t K) {
  switch (algorithm) {
    case Algorithm::SubspacePursuit:
    // The floor of 10 governs up to K = 5; beyond that 2K takes over, so K = 20 gives 40.
    case Algorithm::CoSaMP: return std::max<std::int32_t>(10, 2 * K);
    case Algorithm::NormalizedIHT: return 300;
    case Algorithm::BasisPursuit: return 0;
  }
  return 0;
}

Competitor::Competitor(Algorithm algorithm, const Settings& settings, std::int32_t M, std::int32_t N)
    : algorithm_(algorithm), settings_(settings), M_(M), N_(N), cap_(0) {
  const std::string name = algorithmName(algorithm);
  if (M < 1 || N < 1)
    throw InvalidArgument(name + ": dictionary sizes must be at least 1 (M = " + std::to_string(M) +
                          ", N = " + std::to_string(N) + ")");
  // Basis pursuit skips this check, so its K may stay at the default 0.
  if (algorithm != Algorithm::BasisPursuit && (settings.K < 1 || settings.K > std::min(M, N)))
    throw InvalidArgument(name + ": K must be between 1 and min(M, N) = " + std::to_string(std::min(M, N)) + ", not " +
                          std::to_string(settings.K));
  // The finiteness test is needed for NaN, which compares false with 0 and would pass the sign
  // test alone.
  if (!std::isfinite(settings.epsilon) || settings.epsilon < 0.0f)
    throw InvalidArgument(name + ": Eps must be finite and 0 or above");
  if (settings.maxIterations < 0)
    throw InvalidArgument(name + ": the iteration cap must be 0 (the default) or above, not " +
                          std::to_string(settings.maxIterations));
  // Runs after the K check, so the default is derived from a K already in range; for basis pursuit
  // a setting of 0 stays 0.
  cap_ = settings.maxIterations > 0 ? settings.maxIterations : defaultIterationCap(algorithm, settings.K);
}

std::unique_ptr<Competitor> makeCompetitor(Algorithm algorithm, const Settings& settings, std::int32_t M,
                                           std::int32_t N) {
  switch (algorithm) {
    case Algorithm::SubspacePursuit: return std::make_unique<SubspacePursuit>(settings, M, N);
    case Algorithm::CoSaMP: return std::make_unique<CoSaMP>(settings, M, N);
    case Algorithm::NormalizedIHT: return std::make_unique<NormalizedIHT>(settings, M, N);
    case Algorithm::BasisPursuit: return std::make_unique<BasisPursuit>(settings, M, N, LpBackend::Clp);
  }
  throw InvalidArgument("unknown algorithm " + std::to_string(static_cast<std::int32_t>(algorithm)));
}

}  // namespace zentrik::competitors
