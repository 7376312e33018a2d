// zentrik-mpi against zentrik: for any number of ranks and threads the same
// console output, messages, result file and reconstructed vectors, apart from
// the two time lines of the report; the same failure messages and statuses;
// no job left hanging (every launch runs under a timeout).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mpi/mpi_test_support.h"

namespace {

using namespace zmt;

// Ranks, threads per rank and chunk size (empty: sized by the coordinator).
struct Layout {
  int ranks;
  const char* threads;
  const char* chunk;
};
const Layout kLayouts[] = {{1, "1", ""}, {2, "1", ""}, {4, "1", "1"}, {4, "2", "5"}};

struct RunCase {
  const char* name;
  bool perVector;
  bool targets;
  Files files;
  int count;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class MpiRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(MpiRun, MatchesZentrikByteForByte) {
  const RunCase& c = GetParam();
  zt::TempDir dir;
  writeFixture(dir, c.files, c.count, c.perVector, c.targets);

  const std::vector<std::string> args = {"-nW", "--stats", "stats.csv", "--set", "P=4"};
  const Outcome serial = collect(zt::runZentrik(args, dir.path()), dir, c.files.reconstruction);
  ASSERT_EQ(serial.status, 0) << serial.out << serial.err;
  ASSERT_EQ(serial.err, "");
  if (!isTextName(c.files.reconstruction)) {
    ASSERT_EQ(serial.reconstruction.size(), static_cast<std::size_t>(c.count) * kN * 4);
  }

  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE("ranks " + std::to_string(layout.ranks) + ", -j " + layout.threads + ", chunk '" + layout.chunk + "'");
    std::map<std::string, std::string> environment;
    if (layout.chunk[0] != '\0') environment["ZENTRIK_MPI_CHUNK"] = layout.chunk;
    std::vector<std::string> mpiArgs = args;
    mpiArgs.insert(mpiArgs.end(), {"-j", layout.threads});
    const zt::RunResult run = runMpi(layout.ranks, mpiArgs, dir.path(), environment);
    expectSameOutcome(collect(run, dir, c.files.reconstruction), serial);
  }
}

const RunCase kRunCases[] = {
    {"SingleBinary", false, true, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 70},
    {"SingleTextOutput", false, true, {"dict.bin", "meas.bin", "target.bin", "rec.txt"}, 45},
    {"SingleText", false, true, {"dict.txt", "meas.txt", "target.txt", "rec.txt"}, 45},
    {"SingleNoTargets", false, false, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 45},
    {"PerVectorBinary", true, true, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 45},
    {"PerVectorText", true, true, {"dict.txt", "meas.txt", "target.txt", "rec.txt"}, 45},
    {"PerVectorNoTargets", true, false, {"dict.bin", "meas.bin", "target.bin", "rec.txt"}, 45},
    {"NoVectors", false, true, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 0},
    {"FewerVectorsThanRanks", false, true, {"dict.bin", "meas.bin", "target.bin", "rec.bin"}, 2},
};

INSTANTIATE_TEST_SUITE_P(Modes, MpiRun, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& c) { return c.param.name; });

// The notes the console adds after a run (here: most vectors ended at K
// atoms far above Eps, measurements a fifth noise) come from rank 0 in the
// console's bytes, on standard error and in the result file.
TEST(MpiRun, GivesZentriksStalledSearchNote) {
  constexpr int kSmallN = 16, kSmallM = 8, kCount = 12;
  zt::Problem p = zt::makeProblem(kSmallN, kSmallM, kCount, 2, 9);
  for (std::size_t i = 0; i < p.measurements.size(); ++i)
    p.measurements[i] += 0.2f * static_cast<float>(std::sin(1.7 * static_cast<double>(i) + 0.3));
  zt::TempDir dir;
  zt::writeProblem(dir, p);
  dir.write("Config.txt", zt::configText({{"N", std::to_string(kSmallN)},
                                          {"M", std::to_string(kSmallM)},
                                          {"NoVectors", std::to_string(kCount)}}));
  const Outcome serial = collect(zt::runZentrik({"-nW"}, dir.path()), dir, "rec.bin");
  ASSERT_EQ(serial.status, 0) << serial.err;
  ASSERT_NE(serial.err.find("12 of 12 vectors ended at K atoms"), std::string::npos) << serial.err;
  for (const int ranks : {1, 3}) {
    SCOPED_TRACE("ranks " + std::to_string(ranks));
    expectSameOutcome(collect(runMpi(ranks, {"-nW", "-j", "2"}, dir.path()), dir, "rec.bin"), serial);
  }
}

}  // namespace
