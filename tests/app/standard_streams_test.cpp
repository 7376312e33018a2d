// Runs started with standard output or standard error closed (cron, daemons,
// ">&- 2>&-"): the files must not take those descriptors, so they come out as
// in an ordinary run and the console text goes nowhere.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(ClosedStandardStreams, LeaveTheOutputFilesAsInAnOrdinaryRun) {
  struct Case {
    const char* name;
    bool closeStdout, closeStderr;
    const char* dictMode;  // multi: a short per-vector dictionary makes the run write to stderr
  };
  const Case cases[] = {
      {"stdout closed", true, false, "single"},
      {"stderr closed", false, true, "multi"},
      {"both closed", true, true, "multi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
    dir.write("Config.txt", zt::configText({{"DictMode", c.dictMode}}));
    const zt::RunResult ordinary = zt::runZentrik({"-nW"}, dir.path());
    const std::string rec = dir.read("rec.bin");
    const std::string result = zt::maskTimes(dir.read("result.txt"));
    ASSERT_FALSE(result.empty());

    zt::ChildSetup setup;
    setup.closeStdout = c.closeStdout;
    setup.closeStderr = c.closeStderr;
    const zt::RunResult closed = zt::runProgram(ZENTRIK_BINARY, {"-nW"}, dir.path(), setup);

    EXPECT_EQ(closed.status, ordinary.status);
    EXPECT_EQ(dir.read("rec.bin"), rec);
    EXPECT_EQ(zt::maskTimes(dir.read("result.txt")), result);
    if (!c.closeStdout) { EXPECT_EQ(zt::maskTimes(closed.out), zt::maskTimes(ordinary.out)); }
    if (!c.closeStderr) { EXPECT_EQ(closed.err, ordinary.err); }
  }
}

}  // namespace
