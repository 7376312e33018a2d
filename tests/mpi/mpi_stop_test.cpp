// zentrik-mpi stopped from outside: a signal to rank 0 (what a batch system
// sends at a time limit) ends the job as it ends zentrik, and mpirun killed
// outright leaves no rank running. Either way the files hold whole vectors,
// those of an uninterrupted run. The fault these runs once had (a searching
// rank freeing its chunks under its own threads) shows up under the address
// sanitizer; CI repeats them there (label mpi_stop).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mpi/mpi_test_support.h"

namespace {

using namespace zmt;

const Files kBinary = {"dict.bin", "meas.bin", "target.bin", "rec.bin"};
const std::vector<std::string> kArgs = {"-nW", "--stats", "stats.csv", "-j", "2"};
constexpr int kRanks = 3;
// Rows of the stats file that show the run well under way, every rank with
// its full share of chunks queued.
constexpr int kStartedRows = 300;
constexpr std::size_t kVectorBytes = static_cast<std::size_t>(kN) * 4;

// The data rows of a stats file.
int statsRows(const std::string& stats) {
  int rows = 0;
  std::size_t start = 0;
  while (start < stats.size()) {
    std::size_t end = stats.find('\n', start);
    if (end == std::string::npos) break;  // a row still being written
    if (stats[start] >= '0' && stats[start] <= '9') ++rows;
    start = end + 1;
  }
  return rows;
}

// The first `rows` data rows of a stats file, with its comment and header.
std::string firstRows(const std::string& stats, int rows) {
  std::size_t at = 0;
  for (int seen = 0; at < stats.size();) {
    if (stats[at] >= '0' && stats[at] <= '9' && seen++ == rows) break;
    at = stats.find('\n', at) + 1;
  }
  return stats.substr(0, at);
}

// A run of `count` vectors done by zentrik, for the bytes of every vector and
// stats row; the fixture is left ready for the same run again.
struct Reference {
  std::string reconstruction, stats;
};
Reference completeRun(const zt::TempDir& dir, int count, bool perVector) {
  writeFixture(dir, kBinary, count, perVector, true);
  const zt::RunResult run = zt::runZentrik(kArgs, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  Reference reference{dir.read(kBinary.reconstruction), maskSeconds(dir.read("stats.csv"))};
  for (const char* name : {"rec.bin", "stats.csv", "result.txt"}) std::remove(dir.file(name).c_str());
  return reference;
}

// What an interrupted or cut-short run must leave: whole vectors, the first
// ones of the complete run, with as many stats rows; never a success line.
// `statsMayLag`: the process may have been ended between a vector and its
// stats row, which may then be missing.
void expectWholePrefix(const zt::TempDir& dir, const Reference& reference, int& written, bool statsMayLag = false) {
  const std::string rec = dir.read(kBinary.reconstruction);
  ASSERT_EQ(rec.size() % kVectorBytes, 0u) << rec.size();
  ASSERT_LT(rec.size(), reference.reconstruction.size());
  EXPECT_EQ(reference.reconstruction.compare(0, rec.size(), rec), 0);
  written = static_cast<int>(rec.size() / kVectorBytes);
  const std::string stats = maskSeconds(dir.read("stats.csv"));
  if (statsMayLag && written > 0 && stats == firstRows(reference.stats, written - 1)) return;
  EXPECT_EQ(stats, firstRows(reference.stats, written));
  const std::string result = dir.read("result.txt");
  EXPECT_EQ(result.find("Reconstruction successful"), std::string::npos) << result;
}

// zentrik-mpi on kRanks ranks, in the background, under a timeout.
std::vector<std::string> launch() {
  std::vector<std::string> command = {"-k",
                                      "5",
                                      "120",
                                      ZENTRIK_MPIEXEC,
                                      "--allow-run-as-root",
                                      "--oversubscribe",
                                      "-np",
                                      std::to_string(kRanks),
                                      ZENTRIK_MPI_BINARY};
  command.insert(command.end(), kArgs.begin(), kArgs.end());
  return command;
}
zt::ChildSetup launchSetup() {
  zt::ChildSetup setup;
  setup.environment = sanitizerEnvironment();
  return setup;
}

// Stops `pid` and waits until every thread of it is stopped: kill returns
// before the signal takes effect, and a thread running on another core goes
// on (committing vectors) until then. False after a generous bound.
bool holdProcess(int pid) {
  if (kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The state follows the command's closing parenthesis.
      const std::size_t paren = line.rfind(')');
      const char state = paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
      if (state != 'T' && state != 't') all = false;
    }
    if (!error && all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until every rank is found and the run is well under way; false after
// a generous bound (the job never got going).
bool waitForSearching(const zt::TempDir& dir, const zt::RunningProgram& job, std::vector<int>& ranks) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ranks.assign(kRanks, -1);
  for (int r = 0; r < kRanks; ++r) {
    while ((ranks[static_cast<std::size_t>(r)] = rankProcess(job.pid(), r)) < 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  while (!dir.exists("stats.csv") || statsRows(dir.read("stats.csv")) < kStartedRows) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct SignalCase {
  const char* name;
  int signal;
  bool perVector;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class MpiSignal : public ::testing::TestWithParam<SignalCase> {};

// Rank 0 is held (SIGSTOP) while the test counts the vectors written and
// sends the signal, so the run is sure to be mid-way when it sees it: it has
// at most two more vectors to commit, and thousands are left. The other
// ranks are then searching their queued chunks when told to stop; whether a
// search is still writing when a rank lets go of its chunks is a race, which
// CI's repetitions under the address sanitizer are there to catch.
TEST_P(MpiSignal, ToRankZeroEndsTheJobLikeZentrik) {
  const SignalCase& c = GetParam();
  constexpr int kCount = 6000;
  zt::TempDir dir;
  const Reference reference = completeRun(dir, kCount, c.perVector);
  ASSERT_FALSE(HasFailure());

  zt::RunningProgram job(ZENTRIK_TIMEOUT, launch(), dir.path(), launchSetup());
  std::vector<int> ranks;
  ASSERT_TRUE(waitForSearching(dir, job, ranks)) << job.outputSoFar();
  ASSERT_TRUE(holdProcess(ranks[0]));
  const int rowsWhenHeld = statsRows(dir.read("stats.csv"));
  ASSERT_EQ(kill(ranks[0], c.signal), 0);
  ASSERT_EQ(kill(ranks[0], SIGCONT), 0);
  ASSERT_LT(rowsWhenHeld + 3, kCount) << "the run was nearly over before the test could stop it";
  const zt::RunResult run = job.wait();

  EXPECT_EQ(run.status, 128 + c.signal) << run.out << run.err;
  int written = 0;
  expectWholePrefix(dir, reference, written);
  EXPECT_GE(written, rowsWhenHeld);
  EXPECT_LE(written, rowsWhenHeld + 2);
  // The line zentrik writes, and nothing else: no sanitizer report, no
  // error from any rank.
  const std::string line =
      std::string("Search interrupted by signal ") + c.name + " after vector " + std::to_string(written - 1);
  EXPECT_EQ(withoutLauncherNotes(run.err), "\n" + line + "\n");
  EXPECT_NE(dir.read("result.txt").find(line + "\r\n"), std::string::npos);
  EXPECT_NE(run.out.find("   No. Evaluated Vectors: " + std::to_string(written) + "\n"), std::string::npos) << run.out;
}

const SignalCase kSignalCases[] = {
    {"SIGTERM", SIGTERM, false},
    {"SIGINT", SIGINT, true},
    {"SIGHUP", SIGHUP, false},
};

INSTANTIATE_TEST_SUITE_P(Signals, MpiSignal, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& c) { return c.param.name; });

// mpirun killed outright (SIGKILL: no chance to end its ranks) while rank 0
// is held mid-run: every rank notices that its launcher is gone and ends
// (within a generous bound), rank 0 as on a hang-up: it stops after the
// vector it is writing, says so in the result file and leaves whole files,
// the first vectors of the complete run.
// (Standard output went with mpirun: nothing of it to check.)
TEST(MpiLauncherLost, EveryRankEndsAndRankZeroStopsAsOnAHangUp) {
  constexpr int kCount = 6000;
  zt::TempDir dir;
  const Reference reference = completeRun(dir, kCount, false);
  ASSERT_FALSE(HasFailure());

  zt::RunningProgram job(ZENTRIK_TIMEOUT, launch(), dir.path(), launchSetup());
  std::vector<int> ranks;
  ASSERT_TRUE(waitForSearching(dir, job, ranks)) << job.outputSoFar();
  // Rank 0's parent: mpirun itself on this one node.
  const int launcher = parentOf(ranks[0]);
  ASSERT_GT(launcher, 1);
  ASSERT_NE(launcher, job.pid());
  ASSERT_TRUE(holdProcess(ranks[0]));
  const int rowsWhenHeld = statsRows(dir.read("stats.csv"));
  ASSERT_EQ(kill(launcher, SIGKILL), 0);
  // Rank 0 goes on once mpirun is gone for good (it has another parent), so
  // the next vector it looks between is sure to see it.
  const auto reparented = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (parentOf(ranks[0]) == launcher && std::chrono::steady_clock::now() < reparented)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(parentOf(ranks[0]), launcher);
  ASSERT_EQ(kill(ranks[0], SIGCONT), 0);
  ASSERT_LT(rowsWhenHeld + 3, kCount) << "the run was nearly over before the test could stop it";
  const zt::RunResult run = job.wait();
  EXPECT_EQ(run.status, 128 + SIGKILL) << "timeout reports how mpirun ended";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int pid : ranks) {
    while (running(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int r = 0; r < kRanks; ++r) {
    EXPECT_FALSE(running(ranks[static_cast<std::size_t>(r)])) << "rank " << r << " outlived mpirun by 30 s";
    if (running(ranks[static_cast<std::size_t>(r)])) kill(ranks[static_cast<std::size_t>(r)], SIGKILL);
  }
  // Open MPI's own clean-up, which notices the launcher gone too, may end
  // rank 0 first, anywhere; either way not a vector more than the one being
  // written, and a whole one. When rank 0 stopped by itself it said where.
  int written = 0;
  expectWholePrefix(dir, reference, written, true);
  EXPECT_GE(written, rowsWhenHeld);
  EXPECT_LE(written, rowsWhenHeld + 2);
  const std::string result = dir.read("result.txt");
  if (result.find("Search interrupted") != std::string::npos) {
    const std::string line = "Search interrupted by signal SIGHUP after vector " + std::to_string(written - 1);
    EXPECT_NE(result.find(line + "\r\n"), std::string::npos) << result;
  }
}

}  // namespace
