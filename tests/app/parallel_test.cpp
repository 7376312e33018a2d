// Runs with worker threads ("-j N") must give exactly what the run on the
// calling thread gives: the same reconstructed vectors, result file, console
// output and messages, apart from the two time lines of the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kN = 24;
constexpr int kM = 12;

using Files = zt::SearchFixtureFiles;

void writeFixture(const zt::TempDir& dir, const Files& files, int count, bool perVectorDictionary) {
  zt::writeSearchFixture(dir, files, count, perVectorDictionary, true, 99);
}

struct Outcome {
  int status;
  std::string out, err, result, reconstruction;
};

Outcome runIn(const zt::TempDir& dir, const Files& files, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-nW"};
  args.insert(args.end(), extra.begin(), extra.end());
  const zt::RunResult run = zt::runZentrik(args, dir.path());
  return {run.status, zt::maskTimes(run.out), run.err, zt::maskTimes(dir.read("result.txt")),
          dir.read(files.reconstruction)};
}

void expectSameOutcome(const Outcome& threaded, const Outcome& serial) {
  EXPECT_EQ(threaded.status, serial.status);
  EXPECT_EQ(threaded.out, serial.out);
  EXPECT_EQ(threaded.err, serial.err);
  EXPECT_EQ(threaded.result, serial.result);
  EXPECT_EQ(threaded.reconstruction, serial.reconstruction);
}

const std::vector<std::vector<std::string>> kThreadOptions = {{"-j", "1"}, {"-j", "3"}, {"-j", "0"}};

// ---------------------------------------------------------------------------

struct ParallelCase {
  const char* name;
  bool perVectorDictionary;
  Files files;
  int count;
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ParallelRun : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelRun, MatchesTheSingleThreadedRunByteForByte) {
  const ParallelCase& c = GetParam();
  zt::TempDir dir;
  writeFixture(dir, c.files, c.count, c.perVectorDictionary);

  const Outcome serial = runIn(dir, c.files, {});
  ASSERT_EQ(serial.status, 0) << serial.err;
  ASSERT_EQ(serial.err, "");
  ASSERT_NE(serial.out.find("Exact Reconstruction Rate: %"), std::string::npos) << serial.out;
  if (!zt::isTextName(c.files.reconstruction)) {
    ASSERT_EQ(serial.reconstruction.size(), static_cast<std::size_t>(c.count) * kN * 4);
  }

  for (const auto& option : kThreadOptions) {
    SCOPED_TRACE(option[0] + " " + option[1]);
    expectSameOutcome(runIn(dir, c.files, option), serial);
  }
}

const ParallelCase kParallelCases[] = {
    {"SingleDictionaryBinary", false, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 50},
    {"SingleDictionaryTextOutput", false, {"dict.bin", "meas.bin", "target.bin", "rec.txt"}, 50},
    {"SingleDictionaryText", false, {"dict.txt", "meas.txt", "target.txt", "rec.txt"}, 50},
    {"PerVectorDictionaryBinary", true, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 50},
    {"PerVectorDictionaryText", true, {"dict.txt", "meas.txt", "target.txt", "rec.txt"}, 50},
    {"FewerVectorsThanThreads", false, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 2},
};

INSTANTIATE_TEST_SUITE_P(Modes, ParallelRun, ::testing::ValuesIn(kParallelCases),
                         [](const ::testing::TestParamInfo<ParallelCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Two workers over more vectors than the window of results in flight holds
// (32 vectors per worker over one dictionary, 3 per worker when each vector
// has its own): the slots are reused several times over, and the results
// still come out in vector order, byte for byte those of the serial run.

TEST(ParallelWindow, TwoWorkersGoRoundTheWindowOfResultsInFlight) {
  const struct {
    const char* name;
    bool perVectorDictionary;
    int count;
  } cases[] = {{"one dictionary, 200 vectors", false, 200}, {"per-vector dictionaries, 40 vectors", true, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    const Files files = {"dict.bin", "meas.bin", "target.bin", "rec.bin"};
    writeFixture(dir, files, c.count, c.perVectorDictionary);
    const Outcome serial = runIn(dir, files, {});
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(serial.reconstruction.size(), static_cast<std::size_t>(c.count) * kN * 4);
    expectSameOutcome(runIn(dir, files, {"-j", "2"}), serial);
  }
}

// ---------------------------------------------------------------------------
// A per-vector dictionary file that runs out at vector 23 of 50: the worker
// run stops at the same vector with the same files and messages.

TEST(ParallelShortDictionary, StopsLikeTheSingleThreadedRun) {
  const struct {
    const char* name;
    const char* dictionary;
    std::string (*cut)(const std::string& complete);  // the file of 50 dictionaries, shortened
    const char* error;
  } cases[] = {
      {"Binary", "dict.bin", [](const std::string& complete) { return complete.substr(0, (23 * kN * kM + 100) * 4); },
       "Error reading dict.bin for vector 23: expected 288 values, read 100"},
      {"TextWithBadToken", "dict.txt",
       [](const std::string& complete) {
         // formatTextValues puts one atom (kM values) on each line.
         std::size_t end = 0;
         for (int line = 0; line < 23 * kN + 2; ++line) end = complete.find('\n', end) + 1;
         return complete.substr(0, end) + "0.5 none\n";
       },
       "Error reading dict.txt for vector 23: expected 288 values, read 25; \"none\" (value 26) is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    const Files files = {c.dictionary, "meas.bin", "target.bin", "rec.bin"};
    writeFixture(dir, files, 50, true);
    dir.write(files.dictionary, c.cut(dir.read(files.dictionary)));

    const Outcome serial = runIn(dir, files, {});
    ASSERT_EQ(serial.status, 1);
    ASSERT_EQ(serial.err, std::string("\n") + c.error + "\n");
    ASSERT_EQ(serial.reconstruction.size(), static_cast<std::size_t>(23) * kN * 4);
    ASSERT_NE(serial.out.find("   No. Evaluated Vectors: 23\n"), std::string::npos) << serial.out;

    for (const auto& option : {std::vector<std::string>{"-j", "3"}, std::vector<std::string>{"-j", "0"}}) {
      SCOPED_TRACE(option[0] + " " + option[1]);
      expectSameOutcome(runIn(dir, files, option), serial);
    }
  }
}

}  // namespace
