// Vectors the search cannot start from (a NaN or an infinity in the
// measurement, a norm beyond single precision, no usable atom) and
// dictionaries holding non-finite values: each is named with its cause, the
// file keeps a zero vector in its place, the report leaves it out, and the
// run fails.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kN = 8, kM = 6;

std::string lineStarting(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return "<no line " + start + ">";
  return text.substr(at, text.find('\n', at) - at);
}

TEST(UnsearchableVectors, AreNamedWrittenAsZerosAndLeftOutOfTheReport) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  zt::Problem p = zt::makeProblem(kN, kM, 5, 2, 7);
  p.measurements[1 * kM + 2] = nan;
  p.measurements[2 * kM + 0] = -inf;
  for (int j = 0; j < kM; ++j) p.measurements[3 * kM + j] = 3e19f;  // squares beyond FLT_MAX

  // The two good vectors alone, for the bytes and the averages.
  zt::TempDir good;
  zt::Problem goodOnly = p;
  goodOnly.count = 2;
  goodOnly.measurements.assign(p.measurements.begin(), p.measurements.begin() + kM);
  goodOnly.measurements.insert(goodOnly.measurements.end(), p.measurements.begin() + 4 * kM, p.measurements.end());
  goodOnly.targets.assign(p.targets.begin(), p.targets.begin() + kN);
  goodOnly.targets.insert(goodOnly.targets.end(), p.targets.begin() + 4 * kN, p.targets.end());
  zt::writeProblem(good, goodOnly);
  good.write("Config.txt", zt::configText({{"NoVectors", "2"}}));
  const zt::RunResult clean = zt::runZentrik({"-nW"}, good.path());
  ASSERT_EQ(clean.status, 0);
  const std::string goodRec = good.read("rec.bin");

  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write("Config.txt", zt::configText({{"NoVectors", "5"}}));
    const zt::RunResult run = zt::runZentrik({"-nW", "-j", threads}, dir.path());

    EXPECT_EQ(run.status, 1);
    const char* const lines[] = {"Vector 1 could not be searched: non-finite measurement",
                                 "Vector 2 could not be searched: non-finite measurement",
                                 "Vector 3 could not be searched: overflowing norm"};
    std::string err, inFile;
    for (const char* line : lines) {
      err += std::string("\n") + line + "\n";
      inFile += std::string(line) + "\r\n";
    }
    EXPECT_EQ(run.err, err);
    const std::string zeros(kN * 4, '\0');
    EXPECT_EQ(dir.read("rec.bin"), goodRec.substr(0, kN * 4) + zeros + zeros + zeros + goodRec.substr(kN * 4));
    const std::string result = dir.read("result.txt");
    EXPECT_NE(result.find(inFile + "Reconstruction finished, 3 of 5 vectors could not be searched, reconstructed "
                                   "vectors written in rec.bin\r\n"),
              std::string::npos)
        << result;
    EXPECT_EQ(result.find("Reconstruction successful"), std::string::npos) << result;
    EXPECT_NE(run.out.find("   No. Total Vectors: 5\n   No. Evaluated Vectors: 2\n"
                           "   No. Vectors That Could Not Be Searched: 3\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(result.find("   No. Evaluated Vectors: 2\r\n   No. Vectors That Could Not Be Searched: 3\r\n"),
              std::string::npos);
    for (const char* label : {"   Average Normalized Mean Squared Error: ", "   No. Exactly Reconstructed Vectors: ",
                              "   Exact Reconstruction Rate: ", "         No. Iterations: "})
      EXPECT_EQ(lineStarting(run.out, label), lineStarting(clean.out, label));
  }
}

TEST(UnsearchableVectors, NoUsableAtomWhenTheDictionaryIsZeroOrBelowTheDenormalScale) {
  for (const float scale : {0.0f, 1e-30f}) {
    SCOPED_TRACE(scale);
    zt::TempDir dir;
    zt::Problem p = zt::makeProblem(kN, kM, 2, 2, 7);
    // The measurements stay those of the unscaled dictionary: a zero
    // measurement has an answer whatever the atoms (zero_measurement_test).
    for (float& v : p.dictionary) v *= scale;
    zt::writeProblem(dir, p);
    dir.write("Config.txt", zt::configText({{"NoVectors", "2"}, {"ReadTargetVectors", "0"}}));
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "\nVector 0 could not be searched: no usable atom\n\nVector 1 could not be searched: no usable atom\n");
    EXPECT_EQ(dir.read("rec.bin"), std::string(2 * kN * 4, '\0'));
  }
}

// Atoms holding a NaN or an infinity score 0 like zero atoms: the run is the
// run on the dictionary with those atoms zeroed, after one line that says so.
TEST(NonFiniteDictionary, IsReportedAtLoadAndItsAtomsAreNeverChosen) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  zt::Problem p = zt::makeProblem(kN, kM, 4, 2, 7);
  zt::Problem zeroed = p;
  const int spoilt[][2] = {{3, 4}, {3, 5}, {6, 0}};  // atom, entry
  for (const auto& at : spoilt)
    p.dictionary[at[0] * kM + at[1]] = at[0] == 6 ? -std::numeric_limits<float>::infinity() : nan;
  for (const int atom : {3, 6})
    for (int j = 0; j < kM; ++j) zeroed.dictionary[atom * kM + j] = 0.0f;
  // A vector that cannot be searched puts a line of its own among the
  // dictionary lines.
  p.measurements[1 * kM] = zeroed.measurements[1 * kM] = nan;
  const std::string vector1 = "Vector 1 could not be searched: non-finite measurement";

  const std::string single = "dict.bin: 3 non-finite values, the first in atom 3 at entry 4; atoms holding one score 0";
  for (const char* mode : {"single", "multi"}) {
    SCOPED_TRACE(mode);
    const bool multi = std::string(mode) == "multi";
    zt::TempDir reference, dir;
    auto prepare = [&](const zt::TempDir& d, const zt::Problem& problem) {
      zt::writeProblem(d, problem);
      if (multi) {
        std::vector<float> all;
        for (int v = 0; v < 4; ++v) all.insert(all.end(), problem.dictionary.begin(), problem.dictionary.end());
        zt::writeFloats(d.file("dict.bin"), all);
      }
      d.write("Config.txt", zt::configText({{"NoVectors", "4"}, {"DictMode", mode}}));
    };
    prepare(reference, zeroed);
    prepare(dir, p);
    const zt::RunResult expected = zt::runZentrik({"-nW"}, reference.path());
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    ASSERT_EQ(expected.status, 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.read("rec.bin"), reference.read("rec.bin"));
    // Dictionaries read ahead by worker threads are reported in vector order,
    // as serially.
    const std::string serialResult = dir.read("result.txt");
    const zt::RunResult threaded = zt::runZentrik({"-nW", "-j", "3"}, dir.path());
    EXPECT_EQ(threaded.err, run.err);
    EXPECT_EQ(dir.read("rec.bin"), reference.read("rec.bin"));
    const std::string timeless = "      Total Time: ";
    EXPECT_EQ(dir.read("result.txt").substr(0, dir.read("result.txt").find(timeless)),
              serialResult.substr(0, serialResult.find(timeless)));
    if (multi) {
      std::string err, inFile;
      for (int v = 0; v < 4; ++v) {
        const std::string line = "dict.bin for vector " + std::to_string(v) +
                                 ": 3 non-finite values, the first in atom 3 at entry 4; atoms holding one score 0";
        err += "\n" + line + "\n";
        inFile += line + "\r\n";
        if (v == 1) {
          err += "\n" + vector1 + "\n";
          inFile += vector1 + "\r\n";
        }
      }
      EXPECT_EQ(run.err, err);
      EXPECT_NE(dir.read("result.txt").find(inFile), std::string::npos);
    } else {
      EXPECT_EQ(run.err, "\n" + vector1 + "\n");
      const std::string after = "Initializing Zentrik...\n";
      std::string out = expected.out;
      out.insert(out.find(after) + after.size(), single + "\n");
      EXPECT_EQ(lineStarting(run.out, "dict.bin: "), single);
      EXPECT_EQ(run.out.substr(0, out.find("Running Zentrik")), out.substr(0, out.find("Running Zentrik")));
      EXPECT_EQ(dir.read("result.txt").rfind(single + "\r\nALGORITHM PARAMETERS: \r\n", 0), 0u);
    }
  }
}

// A target holding a NaN or an infinity would be scored against anything
// (every comparison with a NaN is false): the set-up refuses it, naming the
// file, the first vector and entry and how many there are, before any
// reconstruction is written.
TEST(NonFiniteTargets, AreRefusedAtLoadNamingTheFileTheVectorAndTheEntry) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    const char* file;
    std::vector<std::array<int, 2>> spoilt;  // vector, entry
    float value;
    const char* line;
  } cases[] = {
      {"AllNaN",
       "target.bin",
       {},
       nan,
       "target.bin: 24 non-finite values, the first in vector 0 at entry 0; target vectors must be finite numbers"},
      {"OneInfinityInTheLastVector",
       "target.bin",
       {{2, 5}},
       -inf,
       "target.bin: 1 non-finite value, the first in vector 2 at entry 5; target vectors must be finite numbers"},
      {"NpyNaNsFirstInVector1",
       "target.npy",
       {{2, 0}, {1, 7}},
       nan,
       "target.npy: 2 non-finite values, the first in vector 1 at entry 7; target vectors must be finite numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt::Problem p = zt::makeProblem(kN, kM, 3, 2, 7);
    if (c.spoilt.empty())
      for (float& t : p.targets) t = c.value;
    for (const auto& at : c.spoilt) p.targets[static_cast<std::size_t>(at[0] * kN + at[1])] = c.value;
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    const bool npy = std::string(c.file) == "target.npy";
    if (npy)
      dir.write("target.npy", zt::npyBytes("<f4", false, {kN, 3},
                                           [&](const std::vector<std::int64_t>& i) { return zt::targetAt(p, i); }));
    dir.write("Config.txt", zt::configText({{"TargetFileName", c.file}}));
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(c.line) + "\nInitialization Failed!...\nTerminating...\n\n");
    EXPECT_EQ(run.out, std::string("Reading parameters from Config.txt...\n"
                                   "Reading a single dictionary : dict.bin is successfully read\n"
                                   "Reading measurement vectors : meas.bin is successfully read\n"
                                   "Reading sparse target vectors : ") +
                           c.file + " is successfully read\n");
    EXPECT_EQ(dir.read("result.txt"), std::string(c.line) + "\r\nSearch terminated...");
    EXPECT_FALSE(dir.exists("rec.bin"));
  }
}

}  // namespace

namespace {

// Norms from 1e-21 to 2.8e18 in one problem: the only atom that could remove
// the rest of the residual needs a coefficient beyond single precision. That
// path is no path (as an atom in the span of the others is none), so the
// reconstruction stays finite on every kernel and thread count; before, it
// came out as (0, -inf, inf, 0).
TEST(ExtremeScaling, AnAtomNeedingAnUnrepresentableCoefficientIsNotTaken) {
  zt::TempDir dir;
  zt::writeFloats(dir.file("dict.bin"), {0, 0, 1, 0, 1e-21f, 0, 0.6f, 0.8f, 0, 0, 0, -1});
  zt::writeFloats(dir.file("meas.bin"), {2e18f, 2e18f, 0});
  dir.write("Config.txt",
            zt::configText({{"N", "4"}, {"M", "3"}, {"NoVectors", "1"}, {"I", "2"}, {"ReadTargetVectors", "0"}}));
  zt::TempDir expected;
  zt::writeFloats(expected.file("x"), {0, 0, 1.4f * 2e18f, 0});
  for (const char* kernels : {"reference", "auto"}) {
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string(kernels) + " -j " + threads);
      const zt::RunResult run = zt::runZentrik({"-nW", "-j", threads}, dir.path(), {{"ZENTRIK_KERNELS", kernels}});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(dir.read("rec.bin"), expected.read("x"));
    }
  }
}

}  // namespace

namespace {

// Without targets the run summary of --stats counts them too and averages
// over the others; their CSV row says why there was no search.
TEST(UnsearchableVectors, RunSummaryAndStatsRow) {
  zt::Problem p = zt::makeProblem(kN, kM, 3, 2, 7);
  zt::Problem goodOnly = p;
  goodOnly.count = 2;
  goodOnly.measurements.erase(goodOnly.measurements.begin() + kM, goodOnly.measurements.begin() + 2 * kM);
  p.measurements[1 * kM + 3] = std::numeric_limits<float>::quiet_NaN();

  zt::TempDir good, dir;
  zt::writeProblem(good, goodOnly);
  good.write("Config.txt", zt::configText({{"NoVectors", "2"}, {"ReadTargetVectors", "0"}}));
  zt::writeProblem(dir, p);
  dir.write("Config.txt", zt::configText({{"NoVectors", "3"}, {"ReadTargetVectors", "0"}}));
  const zt::RunResult clean = zt::runZentrik({"-nW", "--stats", "stats.csv"}, good.path());
  const zt::RunResult run = zt::runZentrik({"-nW", "--stats", "stats.csv"}, dir.path());

  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("RUN SUMMARY:\n   No. Vectors: 3\n   No. Vectors That Could Not Be Searched: 1\n"),
            std::string::npos)
      << run.out;
  for (const char* label : {"   Average Iterations: ", "   Average Relative Residual: "})
    EXPECT_EQ(lineStarting(run.out, label), lineStarting(clean.out, label));
  const std::string stats = dir.read("stats.csv");
  const std::size_t row = stats.find("\n1,") + 1;
  EXPECT_EQ(stats.substr(row, stats.find('\n', row) - row), "1,0,0,0,0,0,0,0,0,0,no-initial-path");
}

}  // namespace
