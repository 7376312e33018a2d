/*
 * Runs the built binary once on a tiny generated problem and expects exit status 0 and a reported
 * rate of 100 percent.
 */
#include <gtest/gtest.h>

#include "test_support.h"

TEST(Smoke, SmallProblemRunsAndRecoversEveryVector) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt", zt::configText());
  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Exact Reconstruction Rate: %100"), std::string::npos) << run.out;
}
