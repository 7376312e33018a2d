// zentrik-mpi when things go wrong: bad arguments and failed set-ups end every
// rank with zentrik's messages and status; a run that stops part-way stops as
// zentrik's does; a rank that dies ends the job, leaving whole vectors on disk
// and a result file that does not claim success. Every launch is bounded by a
// timeout, so a job that hangs fails the test instead of stalling CI.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mpi/mpi_test_support.h"

namespace {

using namespace zmt;

const Files kBinary = {"dict.bin", "meas.bin", "target.bin", "rec.bin"};

// One vector a chunk, three chunks to each rank at the start: rank 1 dies
// when handed its third vector, whatever the timing (rank 0's own threads
// may search every other vector before a rank's results come back).
const std::map<std::string, std::string> kFault = {{"ZENTRIK_MPI_FAULT", "1:3"}, {"ZENTRIK_MPI_CHUNK", "1"}};

void expectSameFailure(const Outcome& mpi, const Outcome& serial) {
  EXPECT_EQ(mpi.status, serial.status);
  EXPECT_EQ(mpi.out, serial.out);
  EXPECT_EQ(withoutLauncherNotes(mpi.err), serial.err);
  EXPECT_EQ(mpi.result, serial.result);
  EXPECT_EQ(mpi.reconstruction, serial.reconstruction);
}

// One case per test, so CTest runs them side by side: a job that fails
// takes mpirun a second or so to wind up.
class MpiBadArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(MpiBadArguments, GiveZentriksMessagesOnEveryRankCount) {
  const std::vector<std::string>& args = GetParam();
  zt::TempDir dir;
  const zt::RunResult serial = zt::runZentrik(args, dir.path());
  ASSERT_EQ(serial.status, 1);
  ASSERT_NE(serial.out, "");
  for (int ranks : {1, 3}) {
    SCOPED_TRACE(ranks);
    const zt::RunResult mpi = runMpi(ranks, args, dir.path());
    EXPECT_EQ(mpi.status, 1);
    EXPECT_EQ(mpi.out, serial.out);
    EXPECT_EQ(withoutLauncherNotes(mpi.err), serial.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MpiBadArguments,
                         ::testing::Values(std::vector<std::string>{"-x"}, std::vector<std::string>{"-nW", "-c"},
                                           std::vector<std::string>{"-c", "-nW"}, std::vector<std::string>{"-j"},
                                           std::vector<std::string>{"-j", "two"}, std::vector<std::string>{"-nw"}));

// An MPMD launch whose ranks are given different options: the job ends at
// once on every rank with status 1 (no rank left waiting for the others).
// Rank 0's message is zentrik's when its own options are bad; when only
// other ranks' are, it passes on what the first of them says.
struct MpmdCase {
  const char* name;
  std::vector<LaunchPart> parts;
  const char* speaker;               // "": rank 0 speaks for itself
  std::vector<std::string> refused;  // the options whose message is shown
};
void PrintTo(const MpmdCase& c, std::ostream* os) { *os << c.name; }

class MpiMpmdArguments : public ::testing::TestWithParam<MpmdCase> {};

TEST_P(MpiMpmdArguments, EndEveryRankWithTheFirstRefusal) {
  const MpmdCase& c = GetParam();
  zt::TempDir dir;
  writeFixture(dir, kBinary, 30, false, true);
  const zt::RunResult alone = zt::runZentrik(c.refused, dir.path());
  ASSERT_EQ(alone.status, 1);
  ASSERT_NE(alone.out, "");
  const zt::RunResult mpi = runMpmd(ZENTRIK_MPI_BINARY, c.parts, dir.path());
  EXPECT_EQ(mpi.status, 1) << mpi.out << mpi.err;
  const std::string speaker = c.speaker;
  EXPECT_EQ(mpi.out, speaker.empty()
                         ? alone.out
                         : "zentrik-mpi: rank " + speaker + " was given other options; it says:\n" + alone.out);
  EXPECT_EQ(withoutLauncherNotes(mpi.err), alone.err);
  EXPECT_FALSE(dir.exists("result.txt"));
  EXPECT_FALSE(dir.exists(kBinary.reconstruction));
}

const MpmdCase kMpmdCases[] = {
    {"RankZeroRefuses", {{1, {"-nW", "-j", "abc"}}, {2, {"-nW"}}}, "", {"-nW", "-j", "abc"}},
    {"OthersRefuse", {{1, {"-nW"}}, {2, {"-nW", "-j", "abc"}}}, "1", {"-nW", "-j", "abc"}},
    {"FirstRefusalWins", {{2, {"-nW"}}, {1, {"-x"}}, {1, {"-j", "abc"}}}, "2", {"-x"}},
    {"RefusalOverHelp", {{1, {"--help"}}, {1, {"-nW"}}, {1, {"-j"}}}, "2", {"-j"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MpiMpmdArguments, ::testing::ValuesIn(kMpmdCases),
                         [](const ::testing::TestParamInfo<MpmdCase>& c) { return c.param.name; });

struct SetUpCase {
  const char* name;
  std::function<void(const zt::TempDir&)> spoil;
  std::vector<std::string> args;
};
void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

std::function<void(const zt::TempDir&)> replaceInConfig(const std::string& from, const std::string& to) {
  return [from, to](const zt::TempDir& dir) {
    std::string config = dir.read("Config.txt");
    const std::size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    config.replace(at, from.size(), to);
    dir.write("Config.txt", config);
  };
}

class MpiSetUpFailure : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(MpiSetUpFailure, OnRankZeroEndsEveryRankWithZentriksMessages) {
  const SetUpCase& c = GetParam();
  zt::TempDir dir;
  writeFixture(dir, kBinary, 30, false, true);
  c.spoil(dir);
  const Outcome serial = collect(zt::runZentrik(c.args, dir.path()), dir, kBinary.reconstruction);
  ASSERT_EQ(serial.status, 1);
  for (int ranks : {1, 3}) {
    SCOPED_TRACE(ranks);
    std::remove(dir.file("result.txt").c_str());
    std::remove(dir.file(kBinary.reconstruction).c_str());
    expectSameFailure(collect(runMpi(ranks, c.args, dir.path()), dir, kBinary.reconstruction), serial);
  }
}

const SetUpCase kSetUpCases[] = {
    {"ConfigMissing", [](const zt::TempDir&) {}, {"-nW", "-c", "absent.ini"}},
    {"DictionaryMissing", [](const zt::TempDir& dir) { std::remove(dir.file("dict.bin").c_str()); }, {"-nW"}},
    {"MeasurementsShort",
     [](const zt::TempDir& dir) { dir.write("meas.bin", dir.read("meas.bin").substr(0, 100)); },
     {"-nW"}},
    {"KOutOfRange", replaceInConfig("K = 3", "K = 99"), {"-nW"}},
    {"BadDictMode", replaceInConfig("DictMode = single", "DictMode = both"), {"-nW"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MpiSetUpFailure, ::testing::ValuesIn(kSetUpCases),
                         [](const ::testing::TestParamInfo<SetUpCase>& c) { return c.param.name; });

// A per-vector dictionary file that runs out at vector 17 of 40: the run
// stops at the same vector, with the same files and messages.
TEST(MpiFailure, ShortPerVectorDictionaryStopsLikeZentrik) {
  zt::TempDir dir;
  writeFixture(dir, kBinary, 40, true, true);
  dir.write("dict.bin", dir.read("dict.bin").substr(0, (17 * kN * kM + 10) * 4));
  const Outcome serial = collect(zt::runZentrik({"-nW"}, dir.path()), dir, kBinary.reconstruction);
  ASSERT_EQ(serial.status, 1);
  ASSERT_EQ(serial.reconstruction.size(), static_cast<std::size_t>(17) * kN * 4);
  for (int ranks : {2, 4}) {
    SCOPED_TRACE(ranks);
    expectSameFailure(collect(runMpi(ranks, {"-nW"}, dir.path()), dir, kBinary.reconstruction), serial);
  }
}

// A searching rank killed part-way: the job ends (no hang), rank 0's files
// hold whole vectors that are those of a complete run, and the result file
// never says the reconstruction succeeded.
TEST(MpiFailure, LostRankEndsTheJobAndKeepsWholeVectors) {
  const struct {
    const char* name;
    bool perVector;
    const char* fault;
  } cases[] = {{"Single", false, "2:3"}, {"PerVector", true, "1:3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir dir;
    writeFixture(dir, kBinary, 300, c.perVector, true);
    const Outcome complete = collect(zt::runZentrik({"-nW"}, dir.path()), dir, kBinary.reconstruction);
    ASSERT_EQ(complete.status, 0);
    std::remove(dir.file("result.txt").c_str());
    std::remove(dir.file(kBinary.reconstruction).c_str());

    const Outcome lost =
        collect(runMpi(4, {"-nW"}, dir.path(), {{"ZENTRIK_MPI_FAULT", c.fault}, {"ZENTRIK_MPI_CHUNK", "1"}}), dir,
                kBinary.reconstruction);
    EXPECT_NE(lost.status, 0);
    EXPECT_NE(lost.status, 124) << "the timeout ended the job: it hung";
    const std::size_t vectorBytes = static_cast<std::size_t>(kN) * 4;
    EXPECT_EQ(lost.reconstruction.size() % vectorBytes, 0u) << lost.reconstruction.size();
    EXPECT_LT(lost.reconstruction.size(), complete.reconstruction.size());
    EXPECT_EQ(complete.reconstruction.compare(0, lost.reconstruction.size(), lost.reconstruction), 0);
    EXPECT_EQ(lost.result.find("Reconstruction successful"), std::string::npos) << lost.result;
    EXPECT_EQ(lost.out.find("Reconstruction finished"), std::string::npos) << lost.out;
  }
}

}  // namespace

namespace {

// A job that lost a rank, resumed by zentrik-mpi on another number of ranks
// and by zentrik: the files end as those of a run that was never stopped.
TEST(MpiResume, AfterAKilledRunEndsWithTheUninterruptedFiles) {
  for (bool perVector : {false, true}) {
    SCOPED_TRACE(perVector ? "per vector" : "single");
    zt::TempDir dir;
    writeFixture(dir, kBinary, 200, perVector, true);
    const std::vector<std::string> stats = {"-nW", "--stats", "stats.csv"};
    const zt::RunResult complete = zt::runZentrik(stats, dir.path());
    ASSERT_EQ(complete.status, 0) << complete.err;
    const std::string reconstruction = dir.read("rec.bin");
    const std::string result = maskTimes(dir.read("result.txt"));
    const std::string statsFile = maskSeconds(dir.read("stats.csv"));

    for (const bool byZentrik : {false, true}) {
      SCOPED_TRACE(byZentrik ? "resumed by zentrik" : "resumed by zentrik-mpi");
      std::remove(dir.file("rec.bin").c_str());
      std::remove(dir.file("stats.csv").c_str());
      const zt::RunResult killed = runMpi(4, stats, dir.path(), kFault);
      ASSERT_NE(killed.status, 0);
      ASSERT_NE(killed.status, 124) << "the job hung";
      ASSERT_LT(dir.read("rec.bin").size(), reconstruction.size());

      std::vector<std::string> resume = stats;
      resume.push_back("--resume");
      const zt::RunResult resumed = byZentrik ? zt::runZentrik(resume, dir.path()) : runMpi(2, resume, dir.path());
      EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
      EXPECT_EQ(dir.read("rec.bin"), reconstruction);
      EXPECT_EQ(maskTimes(dir.read("result.txt")), result);
      EXPECT_EQ(maskSeconds(dir.read("stats.csv")), statsFile);
    }
  }
}

}  // namespace
