#pragma once
// Single-precision vector kernels.
//
// Rounding contract, shared by every code path of the system (scalar and
// vector): a sum lives in one float accumulator that starts at 0, terms are
// added one at a time in increasing index order, and every product is rounded
// to float on its own before it is added or subtracted. Products are never
// fused with the addition: a separate multiply and add round identically on
// every processor, so the project builds with -ffp-contract=off and the vector
// paths use plain multiply and add instructions (never FMA).
#include <cstdint>

namespace zentrik {

float dotProduct(int n, const float* a, const float* b);
float vectorNorm(int n, const float* v);
// y_i <- y_i - s*x_i
void subtractScaled(int n, float* y, const float* x, float s);
// w_i <- u_i - s*x_i  (w may alias u)
void scaledDifference(int n, const float* u, const float* x, float s, float* w);
// Entries with |v_i| > 0; zeros (of either sign) and NaN do not count.
std::int32_t countNonZeros(int n, const float* v);

}  // namespace zentrik
