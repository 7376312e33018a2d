// A data file that is not a regular file is refused by name before it is
// opened: opening a FIFO with no writer would wait for ever, and a signal
// could not end the wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Generous: only a regression that blocks in the open comes near it.
const char kHangLimit[] = "60";

struct FifoCase {
  const char* name;
  std::map<std::string, std::string> config;
  const char* fifo;  // made with mkfifo in place of the file
  int status;
  std::string err;  // what standard error holds, whole
};

const std::string kSetUpFailed = "Initialization Failed!...\nTerminating...\n\n";

TEST(DataFileNotRegular, IsRefusedByNameWithoutWaiting) {
  const FifoCase cases[] = {
      {"dictionary", {}, "dict.bin", 1, "dict.bin is not a regular file\n" + kSetUpFailed},
      {"measurements", {}, "meas.bin", 1, "meas.bin is not a regular file\n" + kSetUpFailed},
      // unreadable targets leave the run without evaluation, as ever
      {"targets", {}, "target.bin", 0, "target.bin is not a regular file\n"},
      {"text dictionary",
       {{"DictFileName", "dict.txt"}},
       "dict.txt",
       1,
       "dict.txt is not a regular file\n" + kSetUpFailed},
      {"npy dictionary",
       {{"DictFileName", "dict.npy"}},
       "dict.npy",
       1,
       "Error reading dict.npy: the file is not a regular file\n" + kSetUpFailed},
  };
  const zt::Problem p = zt::makeProblem(8, 6, 3, 2, 5);
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write("Config.txt", zt::configText(c.config));
    std::remove(dir.file(c.fifo).c_str());
    ASSERT_EQ(0, mkfifo(dir.file(c.fifo).c_str(), 0600));
    const zt::RunResult run =
        zt::runProgram("/usr/bin/timeout", {kHangLimit, ZENTRIK_BINARY, "-nW", "-c", "Config.txt"}, dir.path());
    EXPECT_EQ(c.status, run.status) << run.err;
    EXPECT_EQ(c.err, run.err);
  }
}

// Per-vector dictionaries may stream through a FIFO (another program writes
// them as the run reads them); with no writer yet the run waits in the open,
// and a signal ends the wait.
TEST(BlockingSystemCall, AConsoleWaitingForAFifoWriterEndsOnASignal) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 5));
  dir.write("Config.txt", zt::configText({{"DictMode", "multi"}, {"DictFileName", "pipe.bin"}}));
  ASSERT_EQ(0, mkfifo(dir.file("pipe.bin").c_str(), 0600));
  zt::RunningProgram child("/usr/bin/timeout", {"-s", "KILL", kHangLimit, ZENTRIK_BINARY, "-nW"}, dir.path());
  // Before the open or during it, the run must end on the signal.
  usleep(300 * 1000);
  ASSERT_EQ(0, kill(child.pid(), SIGTERM));
  const zt::RunResult run = child.wait();
  EXPECT_EQ(128 + SIGTERM, run.status) << run.err;
}

#ifdef ZENTRIK_SWEEP_BINARY
TEST(DataFileNotRegular, IsRefusedByTheSweep) {
  zt::TempDir dir;
  ASSERT_EQ(0, mkfifo(dir.file("d.bin").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(dir.file("d.npy").c_str(), 0600));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--dictionary", "d.bin", "--M", "4", "--N", "8"}, "zentrik-sweep: d.bin is not a regular file\n"},
      {{"--dictionary", "d.npy"}, "zentrik-sweep: d.npy is not a regular file\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kHangLimit, ZENTRIK_SWEEP_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const char* more : {"--K", "2", "--count", "2", "--out", "o"}) args.push_back(more);
    const zt::RunResult run = zt::runProgram("/usr/bin/timeout", args, dir.path());
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(c.err, run.err);
  }
}

// An output that blocks in its open (a FIFO with no reader where the results
// go) still ends on SIGTERM: the blocking call is not restarted.
TEST(BlockingSystemCall, EndsOnASignal) {
  zt::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("o").c_str(), 0700));
  ASSERT_EQ(0, mkfifo(dir.file("o/results.csv").c_str(), 0600));
  // timeout passes the signal on to the sweep, and kills it should it hang.
  zt::RunningProgram child("/usr/bin/timeout",
                           {"-s", "KILL", kHangLimit, ZENTRIK_SWEEP_BINARY, "--M", "8", "--N", "16", "--K", "2",
                            "--count", "2", "--out", "o"},
                           dir.path());
  // Whether the signal comes before or during the open, the sweep must end.
  usleep(300 * 1000);
  ASSERT_EQ(0, kill(child.pid(), SIGTERM));
  const zt::RunResult run = child.wait();
  EXPECT_NE(128 + SIGKILL, run.status) << "the sweep did not end on SIGTERM";
  EXPECT_NE(0, run.status) << run.err;
}
#endif

}  // namespace
