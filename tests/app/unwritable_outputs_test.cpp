// A result file that cannot be opened or written makes the run fail (exit 1)
// while the reconstructions are still written in full; a console that cannot
// be written (a full device, a pipe nobody reads) changes nothing, since the
// files carry the results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

// Runs the program in a temporary folder where one output cannot be written and compares what it
// leaves with an ordinary run of the same problem. Each test writes the problem and Config.txt,
// takes a Reference from ordinaryRun, removes the outputs it will compare again, and then runs
// with the bad output. Times are masked before comparing, since they differ from run to run.
struct Reference {
  zt::RunResult run;
  std::string rec;
  std::string result;
};

// Config.txt and the problem files must already be in the folder. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value. The size is 3 vectors of 8 floats at 4
// bytes, 96 in all.
Reference ordinaryRun(const zt::TempDir& dir) {
  Reference r;
  r.run = zt::runZentrik({"-nW"}, dir.path());
  r.rec = dir.read("rec.bin");
  r.result = zt::maskTimes(dir.read("result.txt"));
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.rec.size(), 3u * 8u * 4u);
  return r;
}

TEST(UnwritableResultFile, FailsTheRunButKeepsEveryReconstruction) {
  struct Case {
    const char* resultFile;
    const char* consoleLine;  // replaces nothing: inserted after the first console line
    const char* errorText;
  };
  // The first path fails on opening, which shows on the console; /dev/full opens but refuses the
  // data, which shows on standard error only.
  const Case cases[] = {
      {"missing/result.txt", "missing/result.txtCannot open result file...\nReason: No such file or directory\n", ""},
      {"/dev/full", "", "Error writing result file /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resultFile);
    zt::TempDir dir;
    zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
    dir.write("Config.txt", zt::configText());
    const Reference reference = ordinaryRun(dir);
    dir.write("Config.txt", zt::configText({{"ResultFile", c.resultFile}}));
    // Without this the final comparison could pass on the file left by the reference run.
    ASSERT_EQ(unlink(dir.file("rec.bin").c_str()), 0);

    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

    EXPECT_EQ(run.status, 1);
    const std::string firstLine = "Reading parameters from Config.txt...\n";
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test;
    // the substr below relies on it.
    ASSERT_EQ(reference.run.out.rfind(firstLine, 0), 0u);
    EXPECT_EQ(zt::maskTimes(run.out),
              zt::maskTimes(firstLine + c.consoleLine + reference.run.out.substr(firstLine.size())));
    EXPECT_EQ(run.err, c.errorText);
    EXPECT_EQ(dir.read("rec.bin"), reference.rec);
  }
}

TEST(UnwritableConsole, LeavesTheFilesAndTheExitStatusAlone) {
  struct Case {
    const char* name;
    bool closedPipe;
    const char* stdoutFile;
  };
  const Case cases[] = {{"full device", false, "/dev/full"}, {"pipe nobody reads", true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
    dir.write("Config.txt", zt::configText());
    const Reference reference = ordinaryRun(dir);
    ASSERT_EQ(unlink(dir.file("rec.bin").c_str()), 0);
    ASSERT_EQ(unlink(dir.file("result.txt").c_str()), 0);

    zt::ChildSetup setup;
    // A write to a pipe without a reader raises SIGPIPE, which by default kills the process, so
    // status 0 below also shows that the run outlives it.
    setup.stdoutToClosedPipe = c.closedPipe;
    setup.stdoutFile = c.stdoutFile;
    const zt::RunResult run = zt::runProgram(ZENTRIK_BINARY, {"-nW"}, dir.path(), setup);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("rec.bin"), reference.rec);
    EXPECT_EQ(zt::maskTimes(dir.read("result.txt")), reference.result);
  }
}

}  // namespace
