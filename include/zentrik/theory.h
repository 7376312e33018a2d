#pragma once
// Theoretical reference curves for the phase diagrams.
namespace zentrik {

// The weak phase transition of l1 minimisation (basis pursuit) for Gaussian
// dictionaries, on the phase diagram's axes: delta = M / N, rho = K / M. It
// is computed from the statistical dimension of the l1 descent cone
// (Amelunxen, Lotz, McCoy and Tropp 2014): with eps = K / N,
//   delta(eps) = min over tau >= 0 of
//                eps (1 + tau^2) + (1 - eps) sqrt(2/pi) int_tau^inf (u - tau)^2 e^(-u^2/2) du,
// solved for eps at the given delta, and rho = eps / delta. It coincides
// with the Donoho-Tanner weak threshold of the cross-polytope (0.3848 at
// delta = 0.5). delta must lie in [0, 1] (0 gives 0, 1 gives 1); anything
// else throws zentrik::InvalidArgument.
double l1PhaseTransitionRho(double delta);

}  // namespace zentrik
