// Runs that cannot write their reconstructed vectors, and sizes no machine can
// hold: each ends with a message naming the cause and exit status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs the program with reconstructions that cannot be stored, or with a dictionary too large to
// allocate, and checks the exit status, both output streams and the result file in full. The
// parameterized test joins these constants into the expected texts: set-up lines, target line,
// parameter echo, error line and, when targets are read, a report. Times appear as # because the
// actual output goes through maskTimes first. The size test stands apart, as its run ends before
// any echo is printed.
const char kSetUpConsole[] =
    "Reading parameters from Config.txt...\n"
    "Reading a single dictionary : dict.bin is successfully read\n"
    "Reading measurement vectors : meas.bin is successfully read\n";

const char* const kEcho = zt::kDefaultConsoleEcho;
const std::string kEchoFile = zt::defaultResultFileEcho();

// The first vector is searched but cannot be written, so none is evaluated.
const char kReportNoneEvaluated[] =
    "\n"
    "RECONSTRUCTION RESULTS:\n"
    "   No. Total Vectors: 3\n"
    "   No. Evaluated Vectors: 0\n"
    "\n"
    "   No. Exactly Reconstructed Vectors: 0\n"
    "   A* Search Analysis Results: \n"
    "      Total Time: # sec.\n"
    "\n";

// Differs from the console report in more than its CR LF ends: there is no blank line after the
// evaluated count and none at the end.
const char kFileReportNoneEvaluated[] =
    "\r\n"
    "RECONSTRUCTION RESULTS:\r\n"
    "   No. Total Vectors: 3\r\n"
    "   No. Evaluated Vectors: 0\r\n"
    "   No. Exactly Reconstructed Vectors: 0\r\n"
    "   A* Search Analysis Results: \r\n"
    "      Total Time: # sec.\r\n";

struct WriteCase {
  const char* name;
  const char* reconstruction;  // a name in the run folder, or /dev/full itself
  bool linkToDevFull;          // make the name a symbolic link to /dev/full
  // Sets ReadTargetVectors and also decides which texts are expected: without targets there is a
  // notice in place of the report.
  bool readTargets;
  std::vector<std::string> options;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ReconstructionWriteFailure : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ReconstructionWriteFailure, StopsAtTheFirstVectorAndSaysWhy) {
  const WriteCase& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt", zt::configText({{"RecVectorsFileName", c.reconstruction},
                                          {"ReadTargetVectors", c.readTargets ? "1" : "0"}}));
  if (c.linkToDevFull) { ASSERT_EQ(symlink("/dev/full", dir.file(c.reconstruction).c_str()), 0); }

  std::vector<std::string> args = {"-nW"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const zt::RunResult run = zt::runZentrik(args, dir.path());

  // The message carries the name as configured, so the link case expects full.txt and not
  // /dev/full. Vector 0 is expected with three workers too.
  const std::string line = std::string("Error writing ") + c.reconstruction + " at vector 0: No space left on device";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\n" + line + "\n");
  const std::string targets = c.readTargets ? "Reading sparse target vectors : target.bin is successfully read\n"
                                            : "No target vectors provided...\n";
  EXPECT_EQ(zt::maskTimes(run.out), std::string(kSetUpConsole) + targets + "\nInitializing Zentrik...\n" + kEcho +
                                        "Running Zentrik." + (c.readTargets ? kReportNoneEvaluated : ""));
  // The notice ends in CR LF followed by a bare LF, and the comparison is byte for byte.
  const std::string noTargets =
      c.readTargets ? "" : "No target vectors are provided. Evaluation cannot be performed...\r\n\n";
  // The error line comes after the echo and before the report, so a failed run still closes its
  // result file with the counts.
  EXPECT_EQ(zt::maskTimes(dir.read("result.txt")),
            kEchoFile + noTargets + line + "\r\n" + (c.readTargets ? kFileReportNoneEvaluated : ""));
}

const WriteCase kWriteCases[] = {
    {"BinaryWithTargets", "/dev/full", false, true, {}},
    {"BinaryWithoutTargets", "/dev/full", false, false, {}},
    {"TextThroughLink", "full.txt", true, true, {}},
    {"ThreeWorkers", "/dev/full", false, true, {"-j", "3"}},
};

INSTANTIATE_TEST_SUITE_P(DevFull, ReconstructionWriteFailure, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& row) { return row.param.name; });

// Each size fits a 32-bit int, but 2000000000 x 2000000000 x 4 bytes is 16000000000000000000. That
// is above the signed 64-bit limit (about 9.2e18) and below the unsigned one (about 1.8e19), so
// the exact figure in the message also checks the arithmetic.
TEST(ImpossibleSizes, DictionaryThatCannotBeAllocatedFailsTheSetUp) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt",
            zt::configText({{"N", "2000000000"}, {"M", "2000000000"}, {"K", "1"}, {"I", "1"}, {"B", "1"}}));

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  const std::string line =
      "Cannot allocate the dictionary (2000000000 x 2000000000 floats): 16000000000000000000 bytes needed";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, line + "\n");
  EXPECT_EQ(run.out, "Reading parameters from Config.txt...\n");
  // The result file holds this line alone, without the parameter echo.
  EXPECT_EQ(dir.read("result.txt"), line + "\r\n");
  EXPECT_FALSE(dir.exists("rec.bin"));
}

}  // namespace
