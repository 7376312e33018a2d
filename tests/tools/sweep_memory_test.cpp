// A sweep whose search runs out of memory says so and what to lower, and
// exits 1, serially and with jobs.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(SweepOutOfMemory, IsReportedWithTheVectorAndWhatToLower) {
#ifdef ZENTRIK_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the cap allows";
#else
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    zt::TempDir dir;
    const zt::RunResult run =
        zt::runProgram("/usr/bin/prlimit",
                       {"--as=400000000", ZENTRIK_SWEEP_BINARY, "--N", "512", "--M", "512", "--K", "300", "--count",
                        "3", "--search", "P=100000000,B=4", "--jobs", jobs, "--out", "sweep"},
                       dir.path());
    EXPECT_EQ(1, run.status);
    const std::string prefix = "zentrik-sweep: out of memory while searching vector ";
    EXPECT_EQ(0u, run.err.rfind(prefix, 0)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(" bytes requested): lower P, K or --jobs\n")) << run.err;
  }
#endif
}

}  // namespace
