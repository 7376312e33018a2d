// A negative Eps: accepted as stored configurations use it, meaning "never
// stop on the residual". Every vector runs to K atoms, also past an exact fit
// (residual exactly 0, where every atom scores 0), and the run ends as any
// other: finite reconstructions, the same for any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::vector<std::string>> statsRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("vector,", 0) == 0) continue;
    rows.push_back(zt::csvFields(line));
  }
  return rows;
}

constexpr int kStopColumn = 10, kNonZerosColumn = 9, kExactColumn = 12;

// Six unit atoms and two mixtures (N = 8, M = 6); each measurement is met
// exactly by one or two atoms, so the residual becomes exactly 0 before K = 3.
struct ExactFitFixture {
  std::vector<float> dictionary;
  std::vector<float> measurements = {2, 0, 0, 0, 0, 0, 0, 0, -3, 0, 4, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0};
  std::vector<float> targets = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  ExactFitFixture() {
    for (int a = 0; a < 6; ++a)
      for (int m = 0; m < 6; ++m) dictionary.push_back(a == m ? 1.0f : 0.0f);
    for (float v : {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.0f}) dictionary.push_back(v);
  }
};

TEST(NegativeEps, EveryVectorRunsToKAtomsPastAnExactFit) {
  const ExactFitFixture f;
  zt::TempDir dir;
  zt::writeFloats(dir.file("dict.bin"), f.dictionary);
  zt::writeFloats(dir.file("meas.bin"), f.measurements);
  zt::writeFloats(dir.file("target.bin"), f.targets);
  std::string firstRec;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    dir.write("Config.txt", zt::configText({{"K", "3"}, {"Eps", "-1"}}));
    const zt::RunResult run = zt::runZentrik({"-nW", "-j", threads, "--stats", "stats.csv"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\n   Error Tolerance for termination (Eps): -1\n"), std::string::npos) << run.out;
    EXPECT_NE(dir.read("result.txt").find("\r\n   Error Tolerance for termination (Eps): -1\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("   No. Total Vectors: 3\n   Average Normalized"), std::string::npos) << run.out;
    const auto rows = statsRows(dir.read("stats.csv"));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
      ASSERT_GT(row.size(), static_cast<std::size_t>(kExactColumn));
      EXPECT_EQ(row[kStopColumn], "K") << row[0];
      EXPECT_LE(std::stoi(row[kNonZerosColumn]), 3) << row[0];
    }
    // The exact fits of vectors 0 and 1 are kept through the atoms added
    // after them.
    EXPECT_EQ(rows[0][kExactColumn], "1");
    EXPECT_EQ(rows[1][kExactColumn], "1");
    const std::vector<float> rec = zt::readFloats(dir.file("rec.bin"));
    ASSERT_EQ(rec.size(), 24u);
    for (float v : rec) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(rec[0], 2.0f);
    EXPECT_EQ(rec[8 + 2], -3.0f);
    EXPECT_EQ(rec[8 + 4], 4.0f);
    if (firstRec.empty())
      firstRec = dir.read("rec.bin");
    else
      EXPECT_EQ(dir.read("rec.bin"), firstRec);
  }
  // Eps = 0 and above stops on those exact fits instead.
  dir.write("Config.txt", zt::configText({{"K", "3"}, {"Eps", "0"}}));
  ASSERT_EQ(zt::runZentrik({"-nW", "--stats", "stats.csv"}, dir.path()).status, 0);
  for (const auto& row : statsRows(dir.read("stats.csv"))) EXPECT_EQ(row[kStopColumn], "eps") << row[0];
}

// On a random problem with noiseless measurements, Eps = -1 and K above the
// sparsity: every vector stops on K, none on the residual, where the
// default Eps stops on it.
TEST(NegativeEps, StopsOnKWhereAPositiveEpsStopsOnTheResidual) {
  zt::TempDir dir;
  const zt::Problem p = zt::makeProblem(8, 6, 5, 2, 11);
  zt::writeProblem(dir, p);
  dir.write("Config.txt", zt::configText({{"NoVectors", "5"}, {"K", "4"}}));
  ASSERT_EQ(zt::runZentrik({"-nW", "--stats", "stats.csv"}, dir.path()).status, 0);
  int onResidual = 0;
  for (const auto& row : statsRows(dir.read("stats.csv"))) onResidual += row[kStopColumn] == "eps";
  EXPECT_GT(onResidual, 0);
  for (const char* eps : {"-1", "-1e-30", "-3e38"}) {
    SCOPED_TRACE(eps);
    dir.write("Config.txt", zt::configText({{"NoVectors", "5"}, {"K", "4"}, {"Eps", eps}}));
    const zt::RunResult run = zt::runZentrik({"-nW", "--stats", "stats.csv"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = statsRows(dir.read("stats.csv"));
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows) EXPECT_EQ(row[kStopColumn], "K") << row[0];
    for (float v : zt::readFloats(dir.file("rec.bin"))) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
