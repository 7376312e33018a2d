#pragma once
// The figures a front end takes of recovered vectors for its report: each a
// float accumulator filled in index order with every product rounded on its
// own, so a total printed by any front end is the same bits as the library's.
#include <cstdint>

namespace zentrik {

// v_0 + v_1 + ... in one float accumulator; n >= 1.
float vectorSum(int n, const float* v);
// ||v||.
float vectorNorm(int n, const float* v);
// Entries with |v_i| > 0; zeros (of either sign) and NaN do not count.
std::int32_t countNonZeros(int n, const float* v);
// ||target - x||^2 / ||target||^2 in float, the difference held in `scratch`
// (n floats): the allocation-free form of the one in zentrik/recovery.h.
float normalizedSquaredError(std::int32_t n, const float* target, const float* x, float* scratch);
// Support-and-sign test of a reconstruction against its target (the rule is
// spelt out in zentrik/recovery.h); false when either holds a NaN or an
// infinity.
bool isExactReconstruction(std::int32_t n, const float* target, const float* reconstruction);

}  // namespace zentrik
