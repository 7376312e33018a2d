/*
 * Evaluates the theoretical l1 curve by nesting three numerical methods. l1PhaseTransitionRho
 * bisects on eps; each bisection step minimises a convex objective over tau by golden section, and
 * each objective value costs one quadrature of the Gaussian tail. The functions share only
 * constants, so they can be called in any order.
 */
#include "numerics/l1_phase_transition.h"

#include <cmath>
#include <string>

#include "zentrik/errors.h"
#include "zentrik/theory.h"

namespace zentrik {
namespace theory {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Nodes and weights of the 8-point Gauss-Legendre rule on [-1, 1] (exact for
// polynomials of degree 15).
constexpr double kNodes[4] = {0.18343464249564980494, 0.52553240991632898582, 0.79666647741362673959,
                              0.96028985649753623168};
constexpr double kWeights[4] = {0.36268378337836198297, 0.31370664587788728734, 0.22238103445337447054,
                                0.10122853629037625915};
constexpr double kTailLength = 12.0;
constexpr int kPanels = 48;
}  // namespace

double l1TailIntegral(double tau) {
  // With u = tau + s: int_0^12 s^2 e^(-(tau + s)^2 / 2) ds.
  const double width = kTailLength / kPanels;
  double sum = 0.0;
  for (int p = 0; p < kPanels; ++p) {
    // Panels are 12 / 48 = 0.25 wide, so panel 0 is centred at 0.125 and its nodes lie at 0.125 ±
    // node * 0.125. The final factor width / 2 undoes this mapping from [-1, 1].
    const double middle = (p + 0.5) * width;
    for (int i = 0; i < 4; ++i)
      for (int side = -1; side <= 1; side += 2) {
        const double s = middle + side * kNodes[i] * width / 2;
        sum += kWeights[i] * s * s * std::exp(-(tau + s) * (tau + s) / 2);
      }
  }
  return std::sqrt(2 / kPi) * sum * width / 2;
}

double l1TailClosedForm(double tau) {
  const double tail = 0.5 * std::erfc(tau / std::sqrt(2.0));
  const double density = std::exp(-tau * tau / 2) / std::sqrt(2 * kPi);
  // At tau = 0 this is 2 * 0.5 = 1. For large tau the two terms nearly cancel, which costs
  // relative precision.
  return 2 * ((1 + tau * tau) * tail - tau * density);
}

double l1DescentConeObjective(double eps, double tau) {
  return eps * (1 + tau * tau) + (1 - eps) * l1TailIntegral(tau);
}

double l1OptimalThreshold(double eps) {
  // The minimiser solves eps tau = 2 (1 - eps) (phi(tau) - tau Q(tau)), which
  // lies below sqrt(2 log(1/eps)) + 1; [0, 12] holds it for eps above 1e-30.
  const double golden = (std::sqrt(5.0) - 1) / 2;
  double a = 0.0, b = kTailLength;
  double c = b - golden * (b - a), d = a + golden * (b - a);
  double fc = l1DescentConeObjective(eps, c), fd = l1DescentConeObjective(eps, d);
  for (int i = 0; i < 80 && b - a > 1e-12; ++i) {
    // By convexity the minimum cannot lie beyond d when fc <= fd. The golden ratio makes the old c
    // the new d, so each step needs one new objective value; the width test ends the loop after
    // about 63 steps.
    if (fc <= fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - golden * (b - a);
      fc = l1DescentConeObjective(eps, c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + golden * (b - a);
      fd = l1DescentConeObjective(eps, d);
    }
  }
  return (a + b) / 2;
}

double l1StatisticalDimension(double eps) {
  // The ends are handled apart: at eps = 0 the objective only approaches 0 as tau grows, and at
  // eps = 1 it is 1 + tau^2, smallest at tau = 0.
  if (eps <= 0) return 0.0;
  if (eps >= 1) return 1.0;
  return l1DescentConeObjective(eps, l1OptimalThreshold(eps));
}

double l1SparsityAtTransition(double delta) {
  if (delta <= 0) return 0.0;
  if (delta >= 1) return 1.0;
  double low = 0.0, high = 1.0;  // delta(low) < delta <= delta(high)
  // Relies on the statistical dimension increasing with eps; 47 halvings bring the interval below
  // 1e-14.
  for (int i = 0; i < 60 && high - low > 1e-14; ++i) {
    const double middle = (low + high) / 2;
    if (l1StatisticalDimension(middle) < delta)
      low = middle;
    else
      high = middle;
  }
  return (low + high) / 2;
}

}  // namespace theory

double l1PhaseTransitionRho(double delta) {
  // The negated form also rejects NaN, for which both comparisons are false.
  if (!(delta >= 0.0 && delta <= 1.0))
    throw InvalidArgument("l1 phase transition: delta must lie in [0, 1], not " + std::to_string(delta));
  // Returns before the division, which would be 0 / 0.
  if (delta == 0.0) return 0.0;
  return theory::l1SparsityAtTransition(delta) / delta;
}

}  // namespace zentrik
