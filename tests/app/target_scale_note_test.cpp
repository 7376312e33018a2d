// Targets at a scale where the exact test's fixed thresholds (2e-6, 1e-6)
// mean nothing get one note on standard error and in the result file,
// pointing to the scale-free columns of --stats; the report is left alone.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

constexpr int kN = 8, kM = 6, kCount = 10;

TEST(TargetScaleNote, AppearsExactlyWhereTheExactTestCannotMeanAnything) {
  const std::string advice =
      ": the exact reconstruction rate says little at this scale; --stats adds the scale-free support and "
      "relative_error columns";
  const struct {
    float scale;
    std::string note;  // empty: none
  } cases[] = {
      {1.0f, ""},
      {1e-5f, ""},  // most entries still above 2e-6
      {10.0f, ""},
      {1e-7f,
       "target.bin: 20 of 20 non-zero target entries lie below 2e-6 in magnitude, under the exact test's "
       "thresholds (2e-6, 1e-6)" +
           advice},
      {1e3f,
       "target.bin: 20 of 20 non-zero target entries exceed 33.5 in magnitude, where float32 rounding alone "
       "can leave more than 2e-6 off the support and fail the exact test" +
           advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    zt::Problem p = zt::makeProblem(kN, kM, kCount, 2, 5);
    for (float& t : p.targets) t *= c.scale;
    for (float& y : p.measurements) y *= c.scale;
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write("Config.txt", zt::configText({{"NoVectors", std::to_string(kCount)}}));
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.note.empty() ? "" : c.note + "\n");
    const std::string result = dir.read("result.txt");
    if (c.note.empty()) {
      EXPECT_EQ(result.find("non-zero target entries"), std::string::npos) << result;
    } else {
      EXPECT_NE(result.find(c.note + "\r\n"), std::string::npos) << result;
      EXPECT_EQ(result.find("non-zero target entries"), result.rfind("non-zero target entries"));  // once
    }
    EXPECT_EQ(run.out.find("non-zero target entries"), std::string::npos);
    // Without targets there is nothing to warn about.
    dir.write("Config.txt", zt::configText({{"NoVectors", std::to_string(kCount)}, {"ReadTargetVectors", "0"}}));
    EXPECT_EQ(zt::runZentrik({"-nW"}, dir.path()).err, "");
  }
}

}  // namespace
