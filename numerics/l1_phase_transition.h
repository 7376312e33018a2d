#pragma once
// The pieces of the theoretical l1 curve (zentrik/theory.h), each testable.
namespace zentrik::theory {

// sqrt(2/pi) int_tau^inf (u - tau)^2 e^(-u^2/2) du for tau >= 0, by
// composite 8-point Gauss-Legendre quadrature on [tau, tau + 12] (beyond it
// the integrand is below 1e-29 of its scale).
double l1TailIntegral(double tau);
// The same in closed form, 2 [(1 + tau^2) Q(tau) - tau phi(tau)], with Q the
// Gaussian tail and phi the Gaussian density: the quadrature's check.
double l1TailClosedForm(double tau);

// eps (1 + tau^2) + (1 - eps) l1TailIntegral(tau).
double l1DescentConeObjective(double eps, double tau);
// The minimising tau >= 0 (golden-section search; the objective is convex in
// tau) for eps in (0, 1).
double l1OptimalThreshold(double eps);
// delta(eps): the statistical dimension of the l1 descent cone at a K-sparse
// point, over N, for eps = K / N in [0, 1]. Increasing from 0 to 1.
double l1StatisticalDimension(double eps);
// The eps in [0, 1] with l1StatisticalDimension(eps) = delta, by bisection.
double l1SparsityAtTransition(double delta);

}  // namespace zentrik::theory
