// The success criteria: their edges (all-zero targets, targets sparser than
// the reconstruction, NaN), their reading and writing, and that `support` and
// `relative-error` do not depend on the data's scale where `exact` does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zentrik/evaluation.h"

namespace {

using zentrik::SuccessCriterion;
using zentrik::SuccessTest;

// Serves both as bad input and as the expected-error marker. The loop has to detect it with isnan,
// because NaN compares unequal even to itself.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One row of the edge table. Both vectors must have the same length, since the loop takes n from
// the target alone.
struct CriterionCase {
  const char* name;
  std::vector<float> target, x;
  bool exact, support;
  float relativeError;  // NaN: expect NaN
};

TEST(SuccessCriteria, TableOfEdges) {
  // The target {1, 0, -2, 0} has norm sqrt(5), and the expected error is the norm of the
  // difference over that. In WrongSign the third entries differ by 4, giving 4/sqrt(5). In the tie
  // row the magnitudes are 0.5, 0.5 and 2, so the second of the two largest entries is not unique
  // and support fails.
  const CriterionCase cases[] = {
      {"Equal", {1, 0, -2, 0}, {1, 0, -2, 0}, true, true, 0.0f},
      {"SmallLeakageOffTheSupport", {1, 0, -2, 0}, {1, 1e-3f, -2, 0}, false, true, 1e-3f / std::sqrt(5.0f)},
      {"WrongSign", {1, 0, -2, 0}, {1, 0, 2, 0}, false, false, 4 / std::sqrt(5.0f)},
      {"ZeroOnTheSupport", {1, 0, -2, 0}, {1, 0, 0, 0}, false, false, 2 / std::sqrt(5.0f)},
      {"LeakageAsLargeAsATargetAtom", {1, 0, -2, 0}, {1, 1, -2, 0}, false, false, 1 / std::sqrt(5.0f)},
      {"TieAtTheBorderFails", {1, 0, -2, 0}, {0.5f, -0.5f, -2, 0}, false, false, std::sqrt(0.5f) / std::sqrt(5.0f)},
      // A reconstruction of K = 3 atoms against a target of 2: scored on the
      // target's own two atoms.
      {"TargetSparserThanTheReconstruction",
       {1, 0, -2, 0},
       {0.9f, 0, -2.1f, 0.2f},
       false,
       true,
       std::sqrt(0.01f + 0.01f + 0.04f) / std::sqrt(5.0f)},
      {"AllZeroTargetAndReconstruction", {0, 0, 0}, {0, -0.0f, 0}, true, true, 0.0f},
      {"AllZeroTargetOnly", {0, 0, 0}, {0, 1e-9f, 0}, true, false, kInf},
      {"AllZeroReconstruction", {1e-7f, 0, -3e-7f}, {0, 0, 0}, true, false, 1.0f},
      {"NaNInTheReconstruction", {1, 0, -2}, {1, kNaN, -2}, false, false, kNaN},
      {"NaNInTheTarget", {kNaN, 0, -2}, {1, 0, -2}, false, false, kNaN},
      {"InfinityInTheReconstruction", {1, 0, -2}, {kInf, 0, -2}, false, false, kNaN},
  };
  for (const CriterionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.target.size());
    EXPECT_EQ(zentrik::isExactReconstruction(n, c.target.data(), c.x.data()), c.exact);
    EXPECT_EQ(zentrik::isSupportRecovered(n, c.target.data(), c.x.data()), c.support);
    const float e = zentrik::relativeError(n, c.target.data(), c.x.data());
    // NaN and infinity are split off first because EXPECT_NEAR cannot pass for either: their
    // difference from the expected value is NaN. The finite tolerance is absolute near zero and
    // grows with the error.
    if (std::isnan(c.relativeError))
      EXPECT_TRUE(std::isnan(e)) << e;
    else if (std::isinf(c.relativeError))
      EXPECT_EQ(e, c.relativeError);
    else
      EXPECT_NEAR(e, c.relativeError, 1e-6f * (1 + c.relativeError));
    // A NaN is never a success, even against an infinite threshold.
    const SuccessTest loose{SuccessCriterion::RelativeError, std::numeric_limits<float>::max()};
    // The threshold is the largest finite float, so every finite error passes while an infinite
    // one still exceeds it.
    EXPECT_EQ(zentrik::isSuccess(loose, n, c.target.data(), c.x.data()),
              !std::isnan(c.relativeError) && !std::isinf(c.relativeError));
    // A default-constructed test must judge as the exact criterion does.
    EXPECT_EQ(zentrik::isSuccess(SuccessTest{}, n, c.target.data(), c.x.data()), c.exact);
    // The threshold of 0 must have no effect here: SmallLeakageOffTheSupport has a nonzero error
    // and still passes.
    EXPECT_EQ(zentrik::isSuccess(SuccessTest{SuccessCriterion::Support, 0}, n, c.target.data(), c.x.data()), c.support);
  }
}

// The same pair scaled by 1e-7 and by 1e6: `exact` changes its mind, the
// scale-free criteria do not.
TEST(SuccessCriteria, SupportAndRelativeErrorHoldAtEveryScale) {
  const std::vector<float> target{0.7f, 0, -1.3f, 0, 0, 2.1f, 0, -0.4f};
  // Off-support leakage is at most 2e-6 against a smallest target magnitude of 0.4, and the
  // relative error is about 5.5e-6.
  const std::vector<float> good{0.70001f, 1e-6f, -1.29999f, 0, -2e-6f, 2.1f, 0, -0.4f};
  // Index 1 replaces index 7 in the support, and the error is about 0.25, far above the 1e-4
  // threshold.
  const std::vector<float> wrongAtom{0.7f, 0.5f, -1.3f, 0, 0, 2.1f, 0, 0};
  // At 1e-20 and 1e20 the squares of the scaled entries leave the normal float range, so a plain
  // float sum of squares would lose precision or overflow.
  const std::vector<float> scales{1.0f, 1e-7f, 1e6f, 1e-20f, 1e20f};
  const SuccessTest relErr{SuccessCriterion::RelativeError, 1e-4f};
  for (const std::vector<float>* x : {&good, &wrongAtom}) {
    // The unscaled pair supplies the expected results, so the loop checks invariance rather than
    // absolute values.
    const bool support = zentrik::isSupportRecovered(8, target.data(), x->data());
    const float error = zentrik::relativeError(8, target.data(), x->data());
    for (const float scale : scales) {
      SCOPED_TRACE(scale);
      // Fresh copies for each scale keep the factors from compounding.
      std::vector<float> t = target, y = *x;
      for (float& v : t) v *= scale;
      for (float& v : y) v *= scale;
      EXPECT_EQ(zentrik::isSupportRecovered(8, t.data(), y.data()), support);
      // Scaling rounds each entry, so the error may shift slightly. The absolute 1e-7 gives room
      // when the error itself is tiny.
      EXPECT_NEAR(zentrik::relativeError(8, t.data(), y.data()), error, 1e-5f * error + 1e-7f);
      EXPECT_EQ(zentrik::isSuccess(relErr, 8, t.data(), y.data()), error <= 1e-4f);
    }
  }
  // The fixed thresholds: all zeros pass as exact at 1e-7, leakage fails at 1e6.
  std::vector<float> tiny = target, zeros(8, 0.0f), big = target, leaky = good;
  for (float& v : tiny) v *= 1e-7f;
  for (float& v : big) v *= 1e6f;
  for (float& v : leaky) v *= 1e6f;
  // The largest difference is only about 2.1e-7, although the whole signal is missing.
  EXPECT_TRUE(zentrik::isExactReconstruction(8, tiny.data(), zeros.data()));
  EXPECT_FALSE(zentrik::isSupportRecovered(8, tiny.data(), zeros.data()));
  // Scaling turns the 1e-6 leakage into 1 and the 1e-5 deviation at index 0 into about 10.
  EXPECT_FALSE(zentrik::isExactReconstruction(8, big.data(), leaky.data()));
  EXPECT_TRUE(zentrik::isSupportRecovered(8, big.data(), leaky.data()));
}

TEST(SuccessCriteria, ReadAndWritten) {
  // Rows that must be refused have a null name and list the default criterion and threshold.
  const struct {
    const char* text;
    bool ok;
    SuccessCriterion criterion;
    float threshold;
    const char* name;
  } cases[] = {
      {"exact", true, SuccessCriterion::Exact, 1e-4f, "exact"},
      {"support", true, SuccessCriterion::Support, 1e-4f, "support"},
      {"relerr=1e-3", true, SuccessCriterion::RelativeError, 1e-3f, "relerr=0.00100000005"},
      {"relerr=0", true, SuccessCriterion::RelativeError, 0.0f, "relerr=0"},
      {"relerr=", false, SuccessCriterion::Exact, 1e-4f, nullptr},
      {"relerr=-1", false, SuccessCriterion::Exact, 1e-4f, nullptr},
      {"relerr=nan", false, SuccessCriterion::Exact, 1e-4f, nullptr},
      {"relerr=inf", false, SuccessCriterion::Exact, 1e-4f, nullptr},
      {"relerr=1e-3x", false, SuccessCriterion::Exact, 1e-4f, nullptr},
      {"Exact", false, SuccessCriterion::Exact, 1e-4f, nullptr},
      {"", false, SuccessCriterion::Exact, 1e-4f, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from the defaults for each row, so the checks below also show that a refused text
    // leaves them in place.
    SuccessTest test;
    EXPECT_EQ(zentrik::parseSuccessTest(c.text, &test), c.ok);
    EXPECT_EQ(test.criterion, c.criterion);
    EXPECT_EQ(test.threshold, c.threshold);
    if (c.name) {
      EXPECT_EQ(zentrik::successTestName(test), c.name);
      SuccessTest again;
      ASSERT_TRUE(zentrik::parseSuccessTest(zentrik::successTestName(test), &again));
      // Exact equality is intended: the nine significant digits written for 1e-3 are enough to
      // read the same float back.
      EXPECT_EQ(again.threshold, test.threshold);
    }
  }
}

}  // namespace
