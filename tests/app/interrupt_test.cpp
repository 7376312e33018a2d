// SIGINT, SIGTERM and SIGHUP during a run: the vector in progress is finished
// or abandoned, the run says where it stopped, writes no success line, and
// exits with 128 + the signal; every vector written is whole and the same as
// in an uninterrupted run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kN = 8, kM = 6, kVectors = 6;

struct SignalCase {
  const char* name;
  int signal;
  std::vector<std::string> options;
  // Vectors written: serially the one in progress is finished; with threads
  // the ones in flight are abandoned, so any number before the fourth.
  int written;
};

const std::string kConsole = std::string(
                                 "Reading parameters from Config.txt...\n"
                                 "Individual dictionary for each measurement, dictionaries will be read online...\n"
                                 "Reading measurement vectors : meas.bin is successfully read\n"
                                 "Reading sparse target vectors : target.bin is successfully read\n"
                                 "\n"
                                 "Initializing Zentrik...\n") +
                             zt::kDefaultConsoleEcho +
                             "Running Zentrik.\n"
                             "RECONSTRUCTION RESULTS:\n"
                             "   No. Total Vectors: 6\n";

const std::string kResultFile = zt::defaultResultFileEcho();

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

// The per-vector dictionaries come through a pipe the test feeds, so the run
// is sure to be mid-way when the signal arrives: three dictionaries, the
// signal, then the rest.
TEST_P(Interrupted, StopsBetweenVectorsAndSaysWhere) {
  const SignalCase& c = GetParam();
  zt::TempDir dir;
  const zt::Problem problem = zt::makeProblem(kN, kM, kVectors, 2, 7);
  zt::writeProblem(dir, problem);
  std::string dictionaries;
  const std::string one = dir.read("dict.bin");
  for (int v = 0; v < kVectors; ++v) dictionaries += one;
  dir.write("all.bin", dictionaries);

  // The uninterrupted run, for the vectors' bytes.
  dir.write(
      "Config.txt",
      zt::configText({{"NoVectors", std::to_string(kVectors)}, {"DictMode", "multi"}, {"DictFileName", "all.bin"}}));
  const zt::RunResult whole = zt::runZentrik({"-nW"}, dir.path());
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const std::string reference = dir.read("rec.bin");
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(kVectors * kN * 4));
  ASSERT_EQ(unlink(dir.file("rec.bin").c_str()), 0);
  ASSERT_EQ(unlink(dir.file("result.txt").c_str()), 0);

  ASSERT_EQ(mkfifo(dir.file("pipe.bin").c_str(), 0644), 0);
  dir.write(
      "Config.txt",
      zt::configText({{"NoVectors", std::to_string(kVectors)}, {"DictMode", "multi"}, {"DictFileName", "pipe.bin"}}));
  std::vector<std::string> args = {"-nW"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  zt::RunningProgram child(ZENTRIK_BINARY, args, dir.path());
  const int feed = open(dir.file("pipe.bin").c_str(), O_WRONLY);  // waits for the run to open it
  ASSERT_GE(feed, 0);
  const std::size_t bytes = one.size();
  ASSERT_EQ(write(feed, dictionaries.data(), 3 * bytes), static_cast<ssize_t>(3 * bytes));
  if (c.written >= 0) {
    // Serially the three vectors are written before the run waits for the
    // fourth dictionary.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dir.read("rec.bin").size() < 3 * kN * 4u && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(child.pid(), c.signal), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The run may still be waiting for the fourth dictionary; the rest may
  // meet a closed pipe once the run has stopped.
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  const ssize_t rest = write(feed, dictionaries.data() + 3 * bytes, (kVectors - 3) * bytes);
  (void)rest;
  close(feed);
  signal(SIGPIPE, previous);
  const zt::RunResult run = child.wait();

  EXPECT_EQ(run.status, 128 + c.signal);
  const std::string rec = dir.read("rec.bin");
  ASSERT_EQ(rec.size() % (kN * 4), 0u);
  const int written = static_cast<int>(rec.size() / (kN * 4));
  EXPECT_LT(written, kVectors);
  EXPECT_EQ(rec, reference.substr(0, rec.size()));
  if (c.written >= 0) { EXPECT_EQ(written, c.written); }
  const std::string line = std::string("Search interrupted by signal ") + c.name +
                           (written > 0 ? " after vector " + std::to_string(written - 1) : " before vector 0");
  EXPECT_EQ(run.err, "\n" + line + "\n");
  const std::string evaluated = "   No. Evaluated Vectors: " + std::to_string(written) + "\n";
  EXPECT_EQ(run.out.substr(0, std::string(kConsole).size() + evaluated.size()), kConsole + evaluated);
  const std::string result = dir.read("result.txt");
  const std::string fileHead = kResultFile + line + "\r\n" + "\r\nRECONSTRUCTION RESULTS:\r\n" +
                               "   No. Total Vectors: 6\r\n" + "   No. Evaluated Vectors: " + std::to_string(written) +
                               "\r\n";
  EXPECT_EQ(result.substr(0, fileHead.size()), fileHead);
  for (const std::string& text : {run.out, result}) {
    EXPECT_EQ(text.find("Reconstruction finished"), std::string::npos) << text;
    EXPECT_EQ(text.find("Reconstruction successful"), std::string::npos) << text;
  }
}

const SignalCase kSignalCases[] = {
    {"SIGINT", SIGINT, {}, 4},           {"SIGTERM", SIGTERM, {}, 4},           {"SIGHUP", SIGHUP, {}, 4},
    {"SIGINT", SIGINT, {"-j", "3"}, -1}, {"SIGTERM", SIGTERM, {"-j", "3"}, -1},
};

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& row) {
                           return std::string(row.param.name) + (row.param.options.empty() ? "" : "_3threads");
                         });

}  // namespace
