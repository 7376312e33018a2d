// Two runs on the same outputs: while one holds them (here the test itself,
// with the lock a run takes), a second run or a --resume is refused with the
// file and the process, before it writes anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/output_lock.h"
#include "test_support.h"

namespace {

struct HeldCase {
  const char* name;
  const char* held;  // the output the other run holds
  bool resume;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class OutputsInUse : public ::testing::TestWithParam<HeldCase> {};

TEST_P(OutputsInUse, SecondRunIsRefusedBeforeItWritesAnything) {
  const HeldCase& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt", zt::configText());
  ASSERT_EQ(zt::runZentrik({"-nW", "--stats", "stats.csv"}, dir.path()).status, 0);
  // The other run's files as it left them part-way.
  const std::string files[] = {"result.txt", "rec.bin", "stats.csv"};
  for (const std::string& name : files) dir.write(name, dir.read(name).substr(0, 40));

  zentrik::OutputLocks other;
  ASSERT_EQ(other.lock(dir.file(c.held), false), "");
  std::vector<std::string> args = {"-nW", "--stats", "stats.csv"};
  if (c.resume) args.push_back("--resume");
  const zt::RunResult run = zt::runZentrik(args, dir.path());

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Reading parameters from Config.txt...\n" + std::string(c.held) +
                         " is in use by another run (process " + std::to_string(getpid()) + "), terminating...\n");
  EXPECT_EQ(run.err, "");
  for (const std::string& name : files) EXPECT_EQ(dir.read(name).size(), 40u) << name;
}

const HeldCase kHeldCases[] = {
    {"ResultFile", "result.txt", false},
    {"Reconstructions", "rec.bin", false},
    {"Stats", "stats.csv", false},
    {"ResumeWhileRunning", "rec.bin", true},
};

INSTANTIATE_TEST_SUITE_P(Console, OutputsInUse, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& row) { return row.param.name; });

#ifdef ZENTRIK_SWEEP_BINARY
TEST(OutputsInUse, SweepIntoAFolderInUseIsRefused) {
  zt::TempDir dir;
  dir.write("results.csv", "the other sweep's rows\n");
  zentrik::OutputLocks other;
  ASSERT_EQ(other.lock(dir.path(), false), "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--out", dir.path(), "--K", "1:2", "--N", "16", "--M", "8", "--count", "2"},
        std::vector<std::string>{"--replot", dir.path()}}) {
    const zt::RunResult run = zt::runProgram(ZENTRIK_SWEEP_BINARY, args, dir.path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "zentrik-sweep: " + dir.path() + " is in use by another run (process " +
                           std::to_string(getpid()) + ")\n");
    EXPECT_EQ(dir.read("results.csv"), "the other sweep's rows\n");
    EXPECT_FALSE(dir.exists("sweep-settings.txt"));
  }
}
#endif

}  // namespace
