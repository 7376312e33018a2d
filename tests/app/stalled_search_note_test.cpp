// When most vectors end at K atoms with a residual far above Eps, the console
// says once, on standard error and in the result file, what to try; the
// report is left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "zentrik/recovery.h"

namespace {

constexpr int kN = 16, kM = 8, kCount = 12;

TEST(StalledSearchNote, LibraryRule) {
  zentrik::VectorOutcome o;
  o.stop = zentrik::StopReason::ReachedK;
  o.measurementNorm = 1.0f;
  o.residualNorm = 0.02f;
  EXPECT_TRUE(zentrik::searchStalled(o, 1e-6f));
  EXPECT_FALSE(zentrik::searchStalled(o, 1e-3f));  // threshold max(100 Eps, 0.01) = 0.1
  o.residualNorm = 0.005f;
  EXPECT_FALSE(zentrik::searchStalled(o, 1e-6f));
  o.residualNorm = 0.5f;
  o.stop = zentrik::StopReason::ResidualBelowEps;
  EXPECT_FALSE(zentrik::searchStalled(o, 1e-6f));
  EXPECT_EQ(zentrik::stalledSearchNote(5, 10, 1e-6f), "");  // half is not most
  EXPECT_EQ(zentrik::stalledSearchNote(9, 9, 1e-6f), "");   // too few vectors to say
  EXPECT_EQ(zentrik::stalledSearchNote(6, 11, 1e-3f),
            "6 of 11 vectors ended at K atoms with residual above 0.1 of ||y||: on coherent dictionaries try ADAP or "
            "a smaller alpha, see the guide (docs/guide.md, \"Coherent dictionaries\"); with noise, set Eps to its "
            "level");
}

TEST(StalledSearchNote, AppearsWhenMostVectorsStallAndNotOtherwise) {
  const std::string note =
      "12 of 12 vectors ended at K atoms with residual above 0.01 of ||y||: on coherent dictionaries try ADAP or a "
      "smaller alpha, see the guide (docs/guide.md, \"Coherent dictionaries\"); with noise, set Eps to its level";
  for (const bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noise far above Eps" : "noiseless");
    zt::Problem p = zt::makeProblem(kN, kM, kCount, 2, 9);
    // Every measurement a fifth noise: no two atoms reach Eps.
    if (noisy)
      for (std::size_t i = 0; i < p.measurements.size(); ++i)
        p.measurements[i] += 0.2f * static_cast<float>(std::sin(1.7 * static_cast<double>(i) + 0.3));
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write(
        "Config.txt",
        zt::configText({{"N", std::to_string(kN)}, {"M", std::to_string(kM)}, {"NoVectors", std::to_string(kCount)}}));
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, noisy ? note + "\n" : "");
    const std::string result = dir.read("result.txt");
    EXPECT_EQ(result.find(note + "\r\n") != std::string::npos, noisy) << result;
    EXPECT_EQ(run.out.find("vectors ended at K atoms"), std::string::npos);
  }
}

// A resumed run counts the vectors of the interrupted one too (from their
// stats rows): wherever the run was cut, the note is that of a run never
// interrupted. Vectors 0 ... 7 of 12 carry noise far above Eps.
TEST(StalledSearchNote, CountsTheWholeRunAfterResume) {
  const std::string note =
      "8 of 12 vectors ended at K atoms with residual above 0.01 of ||y||: on coherent dictionaries try ADAP or a "
      "smaller alpha, see the guide (docs/guide.md, \"Coherent dictionaries\"); with noise, set Eps to its level";
  zt::Problem p = zt::makeProblem(kN, kM, kCount, 2, 9);
  for (std::size_t i = 0; i < static_cast<std::size_t>(8 * kM); ++i)
    p.measurements[i] += 0.2f * static_cast<float>(std::sin(1.7 * static_cast<double>(i) + 0.3));
  const std::string config =
      zt::configText({{"N", std::to_string(kN)}, {"M", std::to_string(kM)}, {"NoVectors", std::to_string(kCount)}});
  zt::TempDir whole;
  zt::writeProblem(whole, p);
  whole.write("Config.txt", config);
  const zt::RunResult complete = zt::runZentrik({"-nW", "--stats", "stats.csv"}, whole.path());
  ASSERT_EQ(complete.status, 0) << complete.err;
  ASSERT_EQ(complete.err, note + "\n");
  const std::string stats = whole.read("stats.csv");
  const std::string rec = whole.read("rec.bin");
  for (const int cut : {0, 4, 8, 11}) {  // vectors done before the interruption
    SCOPED_TRACE("resumed after " + std::to_string(cut) + " vectors");
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write("Config.txt", config);
    std::size_t end = 0;
    for (int line = 0; line < cut + 2; ++line) end = stats.find('\n', end) + 1;
    dir.write("stats.csv", stats.substr(0, end));
    dir.write("rec.bin", rec.substr(0, static_cast<std::size_t>(cut) * kN * 4));
    const zt::RunResult resumed = zt::runZentrik({"-nW", "--stats", "stats.csv", "--resume"}, dir.path());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.err, note + "\n");
    EXPECT_NE(dir.read("result.txt").find(note + "\r\n"), std::string::npos);
    EXPECT_EQ(zt::maskSeconds(dir.read("stats.csv")), zt::maskSeconds(stats));
  }
}

}  // namespace
