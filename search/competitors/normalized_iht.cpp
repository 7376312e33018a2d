// Normalized iterative hard thresholding (Blumensath and Davies 2010):
//   g = D' (y - D x),  mu = ||g_G||^2 / ||D_G g_G||^2  (G the current support),
//   x+ = H_K(x + mu g),
// and when the support changes, the step is shrunk by kappa (1 - c) until
//   mu <= omega = (1 - c) ||x+ - x||^2 / ||D (x+ - x)||^2,
// which makes every step lower ||y - D x||. The constants are the paper's
// suggestion: c = 0.01, kappa = 2 (kappa must exceed 1 / (1 - c)).
#include <algorithm>
#include <cmath>
#include <vector>

#include "search/competitors/competitors.h"
#include "search/competitors/dense.h"

namespace zentrik::competitors {

namespace {
constexpr double kShrinkSlack = 0.01;  // c
constexpr double kShrinkFactor = 2.0;  // kappa
// Each shrink divides mu by 1.98; 200 of them take any step below the
// smallest double, so the loop always ends.
constexpr int kMaxShrinks = 200;
}  // namespace

struct NormalizedIHT::Impl {
  Eigen::MatrixXd D;
  detail::GramCache gram;
  std::vector<double> coefficients;    // x on a support, or g
  std::vector<const double*> columns;  // D's columns of a support
  std::vector<double> keys;
  Eigen::VectorXd y, Dty, r, gradient, x, trialX, Dx, trialDx, step, difference;
  std::vector<std::int32_t> scratch, support, trialSupport;

  Impl(std::int32_t M, std::int32_t N, std::int32_t K)
      : coefficients(static_cast<std::size_t>(K)),
        columns(static_cast<std::size_t>(K)),
        keys(static_cast<std::size_t>(N)),
        y(M),
        Dty(N),
        r(M),
        gradient(N),
        x(N),
        trialX(N),
        Dx(M),
        trialDx(M),
        step(M),
        difference(M),
        scratch(static_cast<std::size_t>(N)),
        support(static_cast<std::size_t>(K)),
        trialSupport(static_cast<std::size_t>(K)) {}

  // trialX = H_K(x + mu g) with its support, and trialDx = D trialX.
  void threshold(double mu, std::int32_t N, std::int32_t K) {
    trialX = x + mu * gradient;
    detail::largestEntriesWithHint(trialX.data(), N, K, support.data(), scratch.data(), keys.data(),
                                   trialSupport.data());
    // Zero everything off the new support, in place.
    std::int32_t from = 0;
    for (std::int32_t j = 0; j < K; ++j) {
      const std::int32_t a = trialSupport[static_cast<std::size_t>(j)];
      std::fill(trialX.data() + from, trialX.data() + a, 0.0);
      coefficients[static_cast<std::size_t>(j)] = trialX[a];
      columns[static_cast<std::size_t>(j)] = D.col(a).data();
      from = a + 1;
    }
    std::fill(trialX.data() + from, trialX.data() + N, 0.0);
    detail::addColumns(nullptr, columns.data(), coefficients.data(), K, static_cast<std::int32_t>(D.rows()),
                       trialDx.data());
  }
};

NormalizedIHT::NormalizedIHT(const Settings& settings, std::int32_t M, std::int32_t N)
    : Competitor(Algorithm::NormalizedIHT, settings, M, N), impl_(std::make_unique<Impl>(M, N, settings.K)) {}
NormalizedIHT::~NormalizedIHT() = default;

void NormalizedIHT::setDictionary(const float* atoms) {
  detail::loadDictionary(atoms, M_, N_, impl_->D);
  impl_->gram.reset(impl_->D);
}

Outcome NormalizedIHT::solve(const float* y, float* x) {
  Impl& s = *impl_;
  const std::int32_t K = settings_.K;
  double yNorm = 0.0;
  Outcome outcome;
  if (!detail::loadMeasurement(y, s.y, &yNorm)) {
    std::fill(x, x + N_, 0.0f);
    outcome.failure = "non-finite measurement";
    return outcome;
  }
  const double tolerance = static_cast<double>(settings_.epsilon) * yNorm;

  s.x.setZero();
  s.Dx.setZero();
  s.r = s.y;
  double residualNorm = yNorm;
  // The support of x = 0 is taken as H_K(D' y)'s, as in the paper.
  s.Dty.noalias() = s.D.transpose() * s.y;
  detail::largestEntries(s.Dty.data(), N_, K, nullptr, s.scratch.data(), s.keys.data(), s.support.data());
  std::int32_t iterations = 0;
  bool stalled = false;
  while (residualNorm > tolerance && iterations < cap_) {
    // g = D'y - D'D x, with D'D's columns from the cache: N K products
    // instead of N M.
    for (std::int32_t j = 0; j < K; ++j)
      s.coefficients[static_cast<std::size_t>(j)] = s.x[s.support[static_cast<std::size_t>(j)]];
    detail::correlate(s.gram, s.Dty, s.support.data(), s.coefficients.data(), K, s.gradient);
    double gradientOnSupport = 0.0;
    for (std::int32_t j = 0; j < K; ++j) {
      const std::int32_t a = s.support[static_cast<std::size_t>(j)];
      gradientOnSupport += s.gradient[a] * s.gradient[a];
      s.coefficients[static_cast<std::size_t>(j)] = s.gradient[a];
      s.columns[static_cast<std::size_t>(j)] = s.D.col(a).data();
    }
    detail::addColumns(nullptr, s.columns.data(), s.coefficients.data(), K, M_, s.step.data());
    const double stepNorm2 = s.step.squaredNorm();
    ++iterations;
    if (!(gradientOnSupport > 0.0) || !(stepNorm2 > 0.0)) {
      stalled = true;  // no descent direction on the support: a fixed point
      break;
    }
    double mu = gradientOnSupport / stepNorm2;
    s.threshold(mu, N_, K);
    if (s.trialSupport != s.support) {
      for (int shrink = 0; shrink < kMaxShrinks; ++shrink) {
        s.difference = s.trialDx - s.Dx;
        const double moved = (s.trialX - s.x).squaredNorm();
        const double image = s.difference.squaredNorm();
        const double omega = image > 0.0 ? (1.0 - kShrinkSlack) * moved / image : mu;
        if (mu <= omega) break;
        mu /= kShrinkFactor * (1.0 - kShrinkSlack);
        s.threshold(mu, N_, K);
        if (s.trialSupport == s.support) break;
      }
    }
    s.difference = s.y - s.trialDx;  // the trial residual
    const double trialNorm = s.difference.norm();
    if (!(trialNorm < residualNorm)) {
      stalled = true;  // keep the iterate before
      break;
    }
    s.x.swap(s.trialX);
    s.Dx.swap(s.trialDx);
    s.support.swap(s.trialSupport);
    s.r.swap(s.difference);
    residualNorm = trialNorm;
  }
  outcome.iterations = iterations;
  outcome.residualNorm = static_cast<float>(residualNorm);
  outcome.measurementNorm = static_cast<float>(yNorm);
  outcome.stop = residualNorm <= tolerance ? Stop::ResidualBelowEps : stalled ? Stop::Stalled : Stop::IterationCap;
  for (std::int32_t i = 0; i < N_; ++i) {
    x[i] = static_cast<float>(s.x[i]);
    if (x[i] != 0.0f) ++outcome.nonzeros;
  }
  return outcome;
}

}  // namespace zentrik::competitors
