// A zero measurement has an answer in every configuration: x = 0, counted as
// searched, and the run succeeds. Every atom scores 0 against it, so the
// initial paths start from the lowest-numbered atoms; when those are zero
// atoms no path forms, and the vector used to be refused as having "no
// usable atom" (with K = InitPL = 2 in particular).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "zentrik/recovery.h"

namespace {

constexpr int kN = 8, kM = 6;

// Vectors 1 and 3 of four are zero; atoms 0 and 1 are zero atoms (zero atoms
// score below every other, so the search starts from atom 2).
zt::Problem zeroMeasurementProblem() {
  zt::Problem p = zt::makeProblem(kN, kM, 4, 2, 11);
  for (int j = 0; j < kM; ++j) {
    p.dictionary[0 * kM + j] = 0.0f;
    p.dictionary[1 * kM + j] = 0.0f;
    p.measurements[1 * kM + j] = 0.0f;
    p.measurements[3 * kM + j] = -0.0f;
  }
  return p;
}

struct ZeroCase {
  const char* K;
  const char* initPL;
  const char* I;
  const char* threads;
};

TEST(ZeroMeasurement, IsAnsweredWithZerosAndTheRunSucceeds) {
  const ZeroCase cases[] = {
      {"2", "2", "3", "1"}, {"2", "2", "3", "3"}, {"2", "1", "1", "1"}, {"2", "1", "3", "1"}, {"3", "2", "1", "3"}};
  zt::Problem allZero = zeroMeasurementProblem();
  for (float& v : allZero.dictionary) v = 0.0f;
  for (const int v : {0, 2})
    for (int j = 0; j < kM; ++j) allZero.measurements[static_cast<std::size_t>(v * kM + j)] = 0.0f;
  for (int k = 0; k < 2 * static_cast<int>(sizeof cases / sizeof cases[0]); ++k) {
    const ZeroCase& c = cases[k / 2];
    const bool zeroDictionary = k % 2 == 1;
    const zt::Problem& p = zeroDictionary ? allZero : zeroMeasurementProblem();
    SCOPED_TRACE(std::string("K ") + c.K + " InitPL " + c.initPL + " I " + c.I + " -j " + c.threads +
                 (zeroDictionary ? " zero dictionary" : ""));
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write(
        "Config.txt",
        zt::configText({{"NoVectors", "4"}, {"K", c.K}, {"InitPL", c.initPL}, {"I", c.I}, {"ReadTargetVectors", "0"}}));
    const zt::RunResult run = zt::runZentrik({"-nW", "-j", c.threads, "--stats", "stats.csv"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("Could Not Be Searched"), std::string::npos) << run.out;
    const std::vector<float> x = zt::readFloats(dir.file("rec.bin"));
    ASSERT_EQ(x.size(), static_cast<std::size_t>(4 * kN));
    for (const int v : zeroDictionary ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{1, 3})
      for (int e = 0; e < kN; ++e) EXPECT_EQ(x[static_cast<std::size_t>(v * kN + e)], 0.0f) << v << " " << e;
    // The stats rows of the zero vectors name a stop that counts as searched.
    const std::string stats = dir.read("stats.csv");
    for (const char* row : {"\n1,", "\n3,"}) {
      const std::size_t at = stats.find(row);
      ASSERT_NE(at, std::string::npos) << stats;
      const std::string line = stats.substr(at + 1, stats.find('\n', at + 1) - at - 1);
      const std::string stop = line.substr(line.rfind(',') + 1);
      EXPECT_TRUE(stop == "eps" || stop == "K") << line;
    }
  }
}

// The library's answer where no path forms: stop "eps" at once, residual 0.
TEST(ZeroMeasurement, WithoutAnInitialPathStopsOnTheResidual) {
  const zt::Problem p = zeroMeasurementProblem();
  zentrik::SearchSettings s;
  s.K = 2;
  s.initialPathLength = 2;
  const zentrik::Dictionary d(zentrik::DictionaryView::atomAfterAtom(p.dictionary.data(), kM, kN));
  zentrik::Solver solver(s, d);
  std::vector<float> x(kN, 5.0f);
  const zentrik::VectorOutcome o = solver.solve(p.measurements.data() + kM, x.data());
  EXPECT_TRUE(o.searched());
  EXPECT_EQ(o.stop, zentrik::StopReason::ResidualBelowEps);
  EXPECT_EQ(o.unsearchable, zentrik::Unsearchable::No);
  EXPECT_EQ(o.iterations, 0);
  EXPECT_EQ(o.residualNorm, 0.0f);
  EXPECT_EQ(x, std::vector<float>(kN, 0.0f));
  // A dictionary of zero atoms only: the zero measurement is still answered,
  // a non-zero one still has no usable atom.
  const std::vector<float> zeros(kN * kM, 0.0f);
  zentrik::Solver empty(s, zentrik::Dictionary(zentrik::DictionaryView::atomAfterAtom(zeros.data(), kM, kN)));
  EXPECT_EQ(empty.solve(p.measurements.data() + kM, x.data()).stop, zentrik::StopReason::ResidualBelowEps);
  const zentrik::VectorOutcome refused = empty.solve(p.measurements.data(), x.data());
  EXPECT_EQ(refused.unsearchable, zentrik::Unsearchable::NoUsableAtom);
}

}  // namespace
