#pragma once
// The figures a front end takes of recovered vectors for its report: each a
// float accumulator filled in index order with every product rounded on its
// own, so a total printed by any front end is the same bits as the library's.
#include <cstdint>
#include <string>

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

// ---------------------------------------------------------------------------
// Success criteria. `exact` is the fixed-threshold test above (the console's
// report keeps it); the other two hold whatever the data's scale.
//
//   support         Let S be the target's support (|t_i| > 0) and s its size.
//                   The reconstruction's s largest magnitudes must lie on S
//                   with the target's signs: every |x_i| on S above every
//                   |x_j| off S (a tie at the border fails), and
//                   sign(x_i) = sign(t_i) on S. Entries off S below that
//                   border are allowed, whatever their size, so a
//                   reconstruction of K atoms scores against a target sparser
//                   than K on the target's own s atoms. An all-zero target
//                   succeeds only with an all-zero reconstruction.
//   relative-error  ||x - t|| / ||t|| <= T. An all-zero target gives 0 when
//                   the reconstruction is all zero too (a success) and
//                   infinity otherwise.
//
// A NaN or an infinity in either vector is never a success, under every
// criterion; relativeError then gives NaN.
enum class SuccessCriterion : std::int32_t { Exact = 0, Support = 1, RelativeError = 2 };

struct SuccessTest {
  SuccessCriterion criterion = SuccessCriterion::Exact;
  float threshold = 1e-4f;  // T of relative-error (finite, 0 or above)
};

// "exact", "support" or "relerr=T" (T a finite number, 0 or above); false
// and *test unchanged for anything else.
bool parseSuccessTest(const std::string& text, SuccessTest* test);
// The text parseSuccessTest reads back: "exact", "support", "relerr=1e-04".
std::string successTestName(const SuccessTest& test);

// ||x - t|| / ||t||, in float, in index order, both vectors first scaled by
// the same power of two (exact) so that no square underflows or overflows.
float relativeError(std::int32_t n, const float* target, const float* x);
// The support-and-sign test described above.
bool isSupportRecovered(std::int32_t n, const float* target, const float* x);
// Whether x recovers target under `test`.
bool isSuccess(const SuccessTest& test, std::int32_t n, const float* target, const float* x);

}  // namespace zentrik
