// Subspace pursuit and CoSaMP: both keep a support of K atoms, widen it by
// the atoms that correlate best with the residual, fit by least squares on
// the wider set, and prune back to the K largest coefficients.
#include <algorithm>
#include <cmath>
#include <vector>

#include "search/competitors/competitors.h"
#include "search/competitors/dense.h"

namespace zentrik::competitors {

using detail::largestEntries;
using detail::LeastSquares;

namespace {

// The state both share: the dictionary, the measurement, the current and the
// candidate iterates, all sized once.
struct Pursuit {
  Eigen::MatrixXd D;
  detail::GramCache gram;
  Eigen::VectorXd y, Dty, r, trialR, correlation;
  std::vector<std::int32_t> scratch, support, trialSupport, merged;
  std::vector<double> coefficients, trialCoefficients, mergedCoefficients, keys;
  std::vector<unsigned char> inSupport;

  Pursuit(std::int32_t M, std::int32_t N, std::int32_t K, std::int32_t widest)
      : y(M),
        Dty(N),
        r(M),
        trialR(M),
        correlation(N),
        scratch(static_cast<std::size_t>(N)),
        support(static_cast<std::size_t>(K)),
        trialSupport(static_cast<std::size_t>(K)),
        merged(static_cast<std::size_t>(widest)),
        coefficients(static_cast<std::size_t>(K)),
        trialCoefficients(static_cast<std::size_t>(K)),
        mergedCoefficients(static_cast<std::size_t>(widest)),
        keys(static_cast<std::size_t>(N)),
        inSupport(static_cast<std::size_t>(N)) {}

  void load(const float* atoms, std::int32_t M, std::int32_t N) {
    detail::loadDictionary(atoms, M, N, D);
    gram.reset(D);
  }

  // merged = support (of `have` atoms) and the `add` atoms outside it that
  // correlate most with r = y - D_support coefficients, in increasing index
  // order.
  void widen(std::int32_t have, std::int32_t add) {
    const std::int32_t N = static_cast<std::int32_t>(correlation.size());
    detail::correlate(gram, Dty, support.data(), coefficients.data(), have, correlation);
    std::fill(inSupport.begin(), inSupport.end(), 0);
    for (std::int32_t j = 0; j < have; ++j) inSupport[static_cast<std::size_t>(support[j])] = 1;
    std::copy(support.begin(), support.begin() + have, merged.begin());
    largestEntries(correlation.data(), N, add, inSupport.data(), scratch.data(), keys.data(), merged.data() + have);
    std::sort(merged.begin(), merged.begin() + have + add);
  }

  // trialSupport = the K atoms of merged (`count` of them) with the largest
  // coefficients in mergedCoefficients; their coefficients to trialCoefficients.
  void prune(std::int32_t count, std::int32_t K) {
    largestEntries(mergedCoefficients.data(), count, K, nullptr, scratch.data(), keys.data(), trialSupport.data());
    for (std::int32_t j = 0; j < K; ++j) {
      const std::int32_t position = trialSupport[static_cast<std::size_t>(j)];
      trialCoefficients[static_cast<std::size_t>(j)] = mergedCoefficients[static_cast<std::size_t>(position)];
      trialSupport[static_cast<std::size_t>(j)] = merged[static_cast<std::size_t>(position)];
    }
  }

  void acceptTrial() {
    support.swap(trialSupport);
    coefficients.swap(trialCoefficients);
    r.swap(trialR);
  }
};

Outcome notSearched(std::int32_t N, float* x, const char* why) {
  std::fill(x, x + N, 0.0f);
  Outcome outcome;
  outcome.stop = Stop::NotSearched;
  outcome.failure = why;
  return outcome;
}

// The common ending: x from the support, the stop reason when the loop ran out.
Outcome finish(Pursuit& p, std::int32_t N, std::int32_t count, std::int32_t iterations, double residualNorm,
               double yNorm, bool stalled, double tolerance, float* x) {
  Outcome outcome;
  outcome.iterations = iterations;
  outcome.residualNorm = static_cast<float>(residualNorm);
  outcome.measurementNorm = static_cast<float>(yNorm);
  outcome.nonzeros = detail::writeSparse(N, p.support.data(), p.coefficients.data(), count, x);
  outcome.stop = residualNorm <= tolerance ? Stop::ResidualBelowEps : stalled ? Stop::Stalled : Stop::IterationCap;
  return outcome;
}

}  // namespace

// ---------------------------------------------------------------------------
// Subspace pursuit: the support always holds K atoms; each iteration adds the
// K atoms (fewer when N < 2K) outside it that correlate most with the
// residual, fits on the 2K, keeps the K largest and fits again. The residual
// is orthogonal to the support's atoms, so taking the new atoms from outside
// the support is the papers' rule; it also keeps the widened set at exactly
// min(2K, N) atoms, one size for its least-squares solver.

struct SubspacePursuit::Impl {
  Pursuit p;
  LeastSquares narrow, wide;
  Impl(std::int32_t M, std::int32_t N, std::int32_t K)
      : p(M, N, K, std::min(2 * K, N)), narrow(M, K), wide(M, std::min(2 * K, N)) {}
};

SubspacePursuit::SubspacePursuit(const Settings& settings, std::int32_t M, std::int32_t N)
    : Competitor(Algorithm::SubspacePursuit, settings, M, N), impl_(std::make_unique<Impl>(M, N, settings.K)) {}
SubspacePursuit::~SubspacePursuit() = default;

void SubspacePursuit::setDictionary(const float* atoms) { impl_->p.load(atoms, M_, N_); }

Outcome SubspacePursuit::solve(const float* y, float* x) {
  Pursuit& p = impl_->p;
  const std::int32_t K = settings_.K;
  double yNorm = 0.0;
  if (!detail::loadMeasurement(y, p.y, &yNorm)) return notSearched(N_, x, "non-finite measurement");
  const double tolerance = static_cast<double>(settings_.epsilon) * yNorm;

  // The first support: the K atoms that correlate most with y.
  p.r = p.y;
  p.Dty.noalias() = p.D.transpose() * p.y;
  largestEntries(p.Dty.data(), N_, K, nullptr, p.scratch.data(), p.keys.data(), p.support.data());
  impl_->narrow.solve(p.D, p.gram, p.Dty, p.support.data(), p.y, p.coefficients.data());
  double residualNorm = detail::residual(p.D, p.support.data(), p.coefficients.data(), K, p.y, p.r);
  std::int32_t iterations = 1;
  bool stalled = false;
  const std::int32_t wide = impl_->wide.cols();
  while (residualNorm > tolerance && iterations < cap_) {
    p.widen(K, wide - K);
    impl_->wide.solve(p.D, p.gram, p.Dty, p.merged.data(), p.y, p.mergedCoefficients.data());
    p.prune(wide, K);
    impl_->narrow.solve(p.D, p.gram, p.Dty, p.trialSupport.data(), p.y, p.trialCoefficients.data());
    const double trialNorm = detail::residual(p.D, p.trialSupport.data(), p.trialCoefficients.data(), K, p.y, p.trialR);
    ++iterations;
    if (!(trialNorm < residualNorm)) {
      stalled = true;  // keep the iterate before, as the paper does
      break;
    }
    p.acceptTrial();
    residualNorm = trialNorm;
  }
  return finish(p, N_, K, iterations, residualNorm, yNorm, stalled, tolerance, x);
}

// ---------------------------------------------------------------------------
// CoSaMP: the proxy D' r picks 2K atoms outside the support (fewer when N is
// small), least squares on them and the support's K, and the K largest of
// that fit are the next iterate (no second fit, as in the paper). The first
// iteration starts from x = 0 with an empty support, so the widened set has
// min(2K, N) atoms then and min(3K, N) after: two sizes, two solvers. Taking
// the 2K from outside the support (the paper takes the 2K largest anywhere
// and merges) keeps those sizes fixed; it only ever widens the paper's set.

struct CoSaMP::Impl {
  Pursuit p;
  LeastSquares first, later;
  Impl(std::int32_t M, std::int32_t N, std::int32_t K)
      : p(M, N, K, std::min(3 * K, N)), first(M, std::min(2 * K, N)), later(M, std::min(3 * K, N)) {}
};

CoSaMP::CoSaMP(const Settings& settings, std::int32_t M, std::int32_t N)
    : Competitor(Algorithm::CoSaMP, settings, M, N), impl_(std::make_unique<Impl>(M, N, settings.K)) {}
CoSaMP::~CoSaMP() = default;

void CoSaMP::setDictionary(const float* atoms) { impl_->p.load(atoms, M_, N_); }

Outcome CoSaMP::solve(const float* y, float* x) {
  Pursuit& p = impl_->p;
  const std::int32_t K = settings_.K;
  double yNorm = 0.0;
  if (!detail::loadMeasurement(y, p.y, &yNorm)) return notSearched(N_, x, "non-finite measurement");
  const double tolerance = static_cast<double>(settings_.epsilon) * yNorm;

  p.r = p.y;
  p.Dty.noalias() = p.D.transpose() * p.y;
  double residualNorm = yNorm;
  std::int32_t have = 0;  // atoms in the support: 0 until the first iteration, K after
  std::int32_t iterations = 0;
  bool stalled = false;
  while (residualNorm > tolerance && iterations < cap_) {
    LeastSquares& solver = have == 0 ? impl_->first : impl_->later;
    const std::int32_t wide = solver.cols();
    p.widen(have, wide - have);
    solver.solve(p.D, p.gram, p.Dty, p.merged.data(), p.y, p.mergedCoefficients.data());
    p.prune(wide, K);
    const double trialNorm = detail::residual(p.D, p.trialSupport.data(), p.trialCoefficients.data(), K, p.y, p.trialR);
    ++iterations;
    if (!(trialNorm < residualNorm)) {
      stalled = true;
      break;
    }
    p.acceptTrial();
    have = K;
    residualNorm = trialNorm;
  }
  return finish(p, N_, have, iterations, residualNorm, yNorm, stalled, tolerance, x);
}

}  // namespace zentrik::competitors
