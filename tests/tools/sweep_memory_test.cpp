// A sweep whose search runs out of memory says so and what to lower, and
// exits 1, serially and with jobs; ranges too large to run are refused from
// their arithmetic before anything is built; every out of memory says what
// was too large.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Before, --K 1:1000000000 stored 10^9 K values (4 GB) before checking K
// against M, and a grid of 10^8 points ran out of memory. Under a cap of
// 256 MB each is refused at once, naming the option and its value; nothing
// is written.
TEST(SweepAbsurdRanges, AreRefusedFromTheirArithmeticNamingTheOptionAndTheValue) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--K", "1:1000000000"}, "--K 1:1000000000: gives 1000000000 values, more than 10000"},
      {{"--K", "1:1000000000:99999"}, "--K 1:1000000000:99999: gives 10001 values, more than 10000"},
      {{"--K", "1:20000", "--M", "20"}, "--K 1:20000: gives 20000 values, more than 10000"},
      {{"--K", "7:1000000000:999999993"}, "--K 1000000000 exceeds --N 256: a target vector has only N entries"},
      {{"--phase", "--delta", "0.0001:1:0.0001", "--rho", "0.0001:1:0.0001"},
       "--delta 0.0001:1 (10000 values) x --rho 0.0001:1 (10000 values) gives 100000000 grid points, more than "
       "100000"},
      {{"--phase", "--delta", "0.001:1:0.001", "--rho", "0.005:1:0.005"},
       "--delta 0.001:1 (1000 values) x --rho 0.005:1 (200 values) gives 200000 grid points, more than 100000"},
      {{"--phase", "--delta", "0.000000001:1:0.000000001"},
       "--delta 0.000000001:1:0.000000001: gives 1000000000 values, more than 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    zt::TempDir dir;
    std::vector<std::string> args = c.args;
    for (const char* more : {"--jobs", "1", "--out", "o"}) args.push_back(more);
    zt::ChildSetup setup;
#ifndef ZENTRIK_SANITIZED
    setup.addressSpaceBytes = 256ull << 20;
#endif
    const zt::RunResult run = zt::runProgram(ZENTRIK_SWEEP_BINARY, args, dir.path(), setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("zentrik-sweep: ") + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(dir.exists("o"));
  }
}

// Tables too large for the address space: the message gives the sizes that
// did not fit, whichever allocation fails first (the problem's tables, or the
// dictionary's copy for the search: both name N, M and the vectors).
TEST(SweepOutOfMemory, SaysWhatWasTooLarge) {
#ifdef ZENTRIK_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the cap allows";
#else
  const struct {
    std::vector<std::string> args;
    unsigned long long cap;
    const char* says;
  } cases[] = {
      // A 3.2 GB dictionary under a 1 GiB cap.
      {{"--N", "40000", "--M", "20000", "--K", "5", "--count", "2"},
       1ull << 30,
       "zentrik-sweep: out of memory generating the problem of N = 40000, M = 20000, 2 vectors (1 dictionary): its "
       "tables need 3200480000 bytes\n"},
      {{"--phase", "--N", "60000", "--delta", "0.5", "--rho", "0.1", "--count", "2"},
       1ull << 30,
       "zentrik-sweep: out of memory generating the problem of N = 60000, M = 30000, 2 vectors (1 dictionary): its "
       "tables need 7200720000 bytes\n"},
      // A 72 MB dictionary fits once, under a 200 MB cap, but not with the
      // search's own copy and panels.
      {{"--N", "6000", "--M", "3000", "--K", "5", "--count", "2"}, 200ull << 20, "N = 6000, M = 3000, 2 vectors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    zt::TempDir dir;
    std::vector<std::string> args = c.args;
    for (const char* more : {"--jobs", "1", "--out", "o"}) args.push_back(more);
    zt::ChildSetup setup;
    setup.addressSpaceBytes = c.cap;
    const zt::RunResult run = zt::runProgram(ZENTRIK_SWEEP_BINARY, args, dir.path(), setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("zentrik-sweep: out of memory ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
#endif
}

}  // namespace
