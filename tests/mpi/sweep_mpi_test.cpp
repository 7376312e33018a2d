// zentrik-sweep-mpi against zentrik-sweep: the same results.csv (the time
// column aside) and the same two plots, byte for byte, for any number of
// ranks and threads; the same messages for bad options.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mpi/mpi_test_support.h"

namespace {

using namespace zmt;

zt::RunResult runSweepMpi(int ranks, const std::vector<std::string>& args, const std::string& workdir) {
  std::vector<std::string> command = {"-k", "5", "60", ZENTRIK_MPIEXEC, "--allow-run-as-root", "--oversubscribe",
                                      "-np", std::to_string(ranks), ZENTRIK_SWEEP_MPI_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return zt::runProgram(ZENTRIK_TIMEOUT, command, workdir, sanitizerEnvironment());
}

// avg_time_s, the seventh column, blanked.
std::string maskTimeColumn(const std::string& csv) {
  return maskField(csv, 6, [](const std::string&) { return true; });
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(SweepMpi, WritesWhatTheThreadedSweepWrites) {
  zt::TempDir dir;
  const std::vector<std::string> problem = {"--N", "48", "--M", "24", "--K", "3:11:2", "--count", "12",
                                            "--search", "mode=MUL", "--search", "mode=ADAP,label=adap,P=20"};
  std::vector<std::string> threaded = problem;
  threaded.insert(threaded.end(), {"--jobs", "3", "--out", "threaded"});
  const zt::RunResult reference = zt::runProgram(ZENTRIK_SWEEP_BINARY, threaded, dir.path());
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string csv = maskTimeColumn(dir.read("threaded/results.csv"));
  ASSERT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 5);

  const struct {
    int ranks;
    const char* jobs;
  } layouts[] = {{1, "2"}, {2, "1"}, {4, "2"}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.ranks) + " ranks, --jobs " + layout.jobs);
    const std::string out = "mpi" + std::to_string(layout.ranks);
    std::vector<std::string> args = problem;
    args.insert(args.end(), {"--jobs", layout.jobs, "--out", out});
    const zt::RunResult run = runSweepMpi(layout.ranks, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withoutLauncherNotes(run.err), "");
    EXPECT_EQ(maskTimeColumn(dir.read(out + "/results.csv")), csv);
    EXPECT_EQ(dir.read(out + "/exact.svg"), dir.read("threaded/exact.svg"));
    EXPECT_EQ(dir.read(out + "/nmse.svg"), dir.read("threaded/nmse.svg"));
  }
}

TEST(SweepMpi, BadOptionsEndEveryRankWithTheSweepsMessage) {
  zt::TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"--out", "x", "--K", "9:3"}, {"--out", "x", "--search", "mode=FAST"}, {"--bogus"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const zt::RunResult reference = zt::runProgram(ZENTRIK_SWEEP_BINARY, args, dir.path());
    ASSERT_NE(reference.status, 0);
    const zt::RunResult run = runSweepMpi(3, args, dir.path());
    EXPECT_EQ(run.status, reference.status);
    EXPECT_EQ(run.out, reference.out);
    // The program names itself in its messages.
    EXPECT_EQ(replaceAll(withoutLauncherNotes(run.err), "zentrik-sweep-mpi", "zentrik-sweep"), reference.err);
  }
}

}  // namespace
