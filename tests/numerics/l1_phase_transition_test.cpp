// The theoretical l1 curve: its quadrature against the closed form, its
// minimisation against the stationarity condition, and the curve against
// the Donoho-Tanner weak threshold in another published form.
#include <gtest/gtest.h>

#include <cmath>

#include "numerics/l1_phase_transition.h"
#include "zentrik/errors.h"
#include "zentrik/theory.h"

namespace zentrik::theory {
namespace {

const double kPi = std::acos(-1.0);
double tail(double t) { return 0.5 * std::erfc(t / std::sqrt(2.0)); }
double density(double t) { return std::exp(-t * t / 2) / std::sqrt(2 * kPi); }

TEST(L1PhaseTransition, QuadratureMatchesTheClosedForm) {
  for (double tau : {0.0, 0.1, 0.5, 0.877, 1.0, 1.7, 2.5, 4.0, 6.0}) {
    const double closed = l1TailClosedForm(tau);
    EXPECT_NEAR(l1TailIntegral(tau), closed, 1e-13 + 1e-11 * closed) << "tau " << tau;
  }
  // At tau = 0 the integral is E[g^2] over a half line: exactly 1.
  EXPECT_NEAR(l1TailIntegral(0.0), 1.0, 1e-14);
}

// The minimiser solves eps tau = 2 (1 - eps) (phi(tau) - tau Q(tau)).
TEST(L1PhaseTransition, MinimiserIsStationary) {
  for (double eps : {0.01, 0.05, 0.19, 0.3, 0.6, 0.9}) {
    const double tau = l1OptimalThreshold(eps);
    const double slope = eps * tau - 2 * (1 - eps) * (density(tau) - tau * tail(tau));
    EXPECT_NEAR(slope, 0.0, 1e-7) << "eps " << eps;
    const double value = l1StatisticalDimension(eps);
    EXPECT_LE(value, l1DescentConeObjective(eps, tau + 1e-3));
    EXPECT_LE(value, l1DescentConeObjective(eps, std::max(0.0, tau - 1e-3)));
  }
}

TEST(L1PhaseTransition, RootFindInvertsTheStatisticalDimension) {
  for (double delta : {0.05, 0.25, 0.5, 0.75, 0.95}) {
    const double eps = l1SparsityAtTransition(delta);
    EXPECT_NEAR(l1StatisticalDimension(eps), delta, 1e-12) << "delta " << delta;
  }
  double previous = 0.0;
  for (int i = 1; i < 20; ++i) {  // rho rises with delta, and eps < delta
    const double rho = l1PhaseTransitionRho(i / 20.0);
    EXPECT_GT(rho, previous);
    EXPECT_LT(rho, 1.0);
    previous = rho;
  }
  EXPECT_EQ(l1PhaseTransitionRho(0.0), 0.0);
  EXPECT_EQ(l1PhaseTransitionRho(1.0), 1.0);
  for (double bad : {-0.1, 1.5, std::nan("")}) EXPECT_THROW(l1PhaseTransitionRho(bad), InvalidArgument);
}

// The Donoho-Tanner weak threshold of the cross-polytope in the form of
// Donoho, Maleki and Montanari (2009), the minimax threshold of soft
// thresholding:
//   rho(delta) = max over z >= 0 of
//     (1 - (2/delta) g(z)) / (1 + z^2 - 2 g(z)),  g(z) = (1 + z^2) Q(z) - z phi(z),
// maximised here on a fine grid, independently of the code under test.
double donohoTannerWeakThreshold(double delta) {
  double best = 0.0;
  for (int i = 1; i <= 100000; ++i) {
    const double z = i * 1e-4;
    const double g = (1 + z * z) * tail(z) - z * density(z);
    best = std::max(best, (1 - 2 / delta * g) / (1 + z * z - 2 * g));
  }
  return best;
}

TEST(L1PhaseTransition, MatchesTheDonohoTannerWeakThreshold) {
  struct Point {
    double delta, rho;  // rho to three decimals
  };
  const Point points[] = {{0.1, 0.189}, {0.25, 0.267}, {0.5, 0.386}, {0.75, 0.534}, {0.9, 0.678}};
  for (const Point& p : points) {
    const double rho = l1PhaseTransitionRho(p.delta);
    EXPECT_NEAR(rho, p.rho, 5e-4) << "delta " << p.delta;
    EXPECT_NEAR(rho, donohoTannerWeakThreshold(p.delta), 1e-6) << "delta " << p.delta;
  }
}

}  // namespace
}  // namespace zentrik::theory
