// zentrik-gen and the problem generator behind it: file sizes and sparsity,
// y = D x, the kinds of dictionary, coefficients and noise, reproducibility,
// the text form, and Config.txt run by the real zentrik.
#if defined(ZENTRIK_GEN_BINARY)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/problem_files.h"
#include "tools/problem_generator.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

// Checks the generator from two sides. Command-line tests start the built tool through runGen,
// each in a temporary folder, and read back its files, messages and exit status. Library tests
// call generateProblem or configText in process, where the arrays and the text can be compared
// with expected numbers directly. The config tests join both ends: they generate a problem, hand
// its Config.txt to zentrik and require full reconstruction.
zt::RunResult runGen(const std::vector<std::string>& args, const std::string& workdir) {
  return zt::runProgram(ZENTRIK_GEN_BINARY, args, workdir);
}

// Extraction skips any white space, so the line structure is lost here, and it stops at the first
// token that is not a number. A malformed file therefore comes back as a short vector, which the
// size checks of the callers catch.
std::vector<float> readTextFloats(const std::string& path) {
  std::istringstream in(zt::readFile(path));
  std::vector<float> values;
  float v;
  while (in >> v) values.push_back(v);
  return values;
}

// The comparison with zero is exact: a tiny coefficient counts as non-zero, while -0.0 counts as
// zero.
int nonZeros(const float* v, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) count += v[i] != 0.0f;
  return count;
}

// FNV-1a over the little-endian bytes of the values, as the binary files hold them.
std::uint64_t fnv1a(const std::vector<float>& values, std::uint64_t hash = 0xcbf29ce484222325ULL) {
  // Passing an earlier result as the start value continues the same byte stream, so chained calls
  // hash several arrays as if they were joined end to end.
  const std::string bytes = floatFileBytes(values.data(), 1, values.size(), FileFormat::Binary);
  // FNV-1a needs the XOR before the multiplication, and the product wraps modulo 2^64 on purpose.
  // Reading the bytes as unsigned char keeps values from 0x80 up from being sign-extended into the
  // high bits.
  for (unsigned char b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
  return hash;
}

// ---- the files zentrik-gen writes -------------------------------------------

struct FileCase {
  // Also becomes the last part of the test's name, so it must be unique and use only letters,
  // digits and underscores.
  const char* name;
  // Appended after the arguments common to all the cases.
  std::vector<std::string> extra;
  // Picks the extension and the reader used by the test. It does not set the format itself, so it
  // has to agree with the --format in extra.
  bool text;
  // Has to agree with --multi in extra; true means one dictionary is expected for each vector.
  bool multi;
};

// Failure lines name the case, not its bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class GeneratedFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(GeneratedFiles, HaveTheRightSizesAndExactlyKNonZerosPerTarget) {
  const FileCase& c = GetParam();
  // These repeat the numbers in the argument strings below; change both together.
  const int N = 40, M = 24, K = 5, count = 7;
  zt::TempDir dir;
  std::vector<std::string> args = {"--N", "40", "--M", "24", "--K", "5", "--count", "7", "--out", dir.path()};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const zt::RunResult run = runGen(args, dir.path());
  // Fatal, because everything after it reads files that a failed run may not have written.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;

  const std::string ext = c.text ? ".txt" : ".bin";
  auto load = [&](const std::string& name) {
    return c.text ? readTextFloats(dir.file(name + ext)) : zt::readFloats(dir.file(name + ext));
  };
  const std::vector<float> dictionary = load("dict");
  const std::vector<float> measurements = load("meas");
  const std::vector<float> targets = load("target");
  // With N * M = 960 floats per dictionary, a multi case expects 7 * 960 = 6720 floats and a
  // single one 960.
  const std::size_t dictionaries = c.multi ? count : 1;
  EXPECT_EQ(dictionary.size(), dictionaries * N * M);
  EXPECT_EQ(measurements.size(), static_cast<std::size_t>(count * M));
  // Fatal, unlike the two checks before it, because the loop below indexes targets up to count *
  // N.
  ASSERT_EQ(targets.size(), static_cast<std::size_t>(count * N));
  // Four bytes per float and nothing else: 3840 bytes for a single dictionary, so a header or
  // padding would fail here.
  if (!c.text) { EXPECT_EQ(zt::readFile(dir.file("dict.bin")).size(), dictionaries * N * M * 4); }
  // A position drawn twice, or a coefficient of exactly 0, would leave a vector with fewer than 5.
  for (int i = 0; i < count; ++i) EXPECT_EQ(nonZeros(&targets[i * N], N), K) << "vector " << i;

  const std::string config = dir.read("Config.txt");
  EXPECT_NE(config.find(c.multi ? "DictMode = multi\n" : "DictMode = single\n"), std::string::npos) << config;
  EXPECT_NE(config.find("DictFileName = " + dir.path() + "/dict" + ext + "\n"), std::string::npos) << config;
  // The newline in the searched text closes the value; without it "K = 5" would also match "K =
  // 50".
  EXPECT_NE(config.find("K = 5\n"), std::string::npos) << config;
  EXPECT_NE(config.find("NoVectors = 7\n"), std::string::npos) << config;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GeneratedFiles,
    ::testing::Values(
        FileCase{"binary", {}, false, false}, FileCase{"text", {"--format", "txt"}, true, false},
        FileCase{"multi", {"--multi"}, false, true}, FileCase{"multi_text", {"--multi", "--format", "txt"}, true, true},
        FileCase{"bernoulli_binary_coeffs", {"--dict", "bernoulli", "--coeffs", "binary"}, false, false},
        FileCase{"unit_norm_uniform_noisy", {"--unit-norm", "--coeffs", "uniform", "--snr", "15"}, false, false}),
    [](const ::testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

TEST(Generator, MeasurementsAreTheDictionaryTimesTheTarget) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi" : "single");
    ProblemOptions o;
    o.N = 50;
    o.M = 20;
    o.K = 6;
    o.count = 9;
    o.multiDictionary = multi;
    const Problem p = generateProblem(o);
    for (int i = 0; i < o.count; ++i) {
      const float* D = p.dictionaryFor(i);
      const float* x = p.target(i);
      double norm = 0;
      // The squared length of the measurement sets the tolerance below. A row whose terms nearly
      // cancel is thus judged against the whole vector and not against its own small value.
      for (int j = 0; j < o.M; ++j) norm += double(p.measurement(i)[j]) * p.measurement(i)[j];
      for (int j = 0; j < o.M; ++j) {
        float y = 0;  // a different order and precision than the generator's
        // Atoms are stored one after another, M floats each: row 5 of atom 3 is at 3 * 20 + 5 =
        // 65.
        for (int a = o.N - 1; a >= 0; --a) y += D[a * o.M + j] * x[a];
        EXPECT_NEAR(p.measurement(i)[j], y, 1e-5 * std::sqrt(norm)) << "vector " << i << " row " << j;
      }
    }
    if (multi) { EXPECT_NE(p.dictionaryFor(0)[0], p.dictionaryFor(1)[0]); }
  }
}

TEST(Generator, DictionaryKindsHaveTheirScale) {
  ProblemOptions o;
  o.N = 200;
  o.M = 50;
  o.K = 3;
  o.count = 1;
  o.dictionary = DictionaryKind::Bernoulli;
  const Problem bernoulli = generateProblem(o);
  // Rounded to float once, since the entries are compared with it for exact equality. At M = 50 it
  // is about 0.1414, which gives each atom a squared length of 50 * 1/50 = 1.
  const float step = static_cast<float>(1.0 / std::sqrt(50.0));
  int positive = 0;
  for (float d : bernoulli.dictionaries) {
    ASSERT_EQ(std::fabs(d), step);
    positive += d > 0;
  }
  // Of 10000 fair signs 5000 are expected positive with a standard deviation of 50, so the margin
  // is six deviations.
  EXPECT_NEAR(positive, 5000, 300);

  o.dictionary = DictionaryKind::Gaussian;
  const Problem gaussian = generateProblem(o);
  double sumSquares = 0;
  for (float d : gaussian.dictionaries) sumSquares += double(d) * d;
  // The mean square of 10000 normal values scatters by about 1.4%, so the 10% margin leaves room
  // for chance but not for a wrong scale.
  EXPECT_NEAR(sumSquares / static_cast<double>(gaussian.dictionaries.size()), 1.0 / 50, 0.1 / 50);  // variance 1/M

  // The kind is still Gaussian here. Without normalising, the atom lengths would scatter by about
  // 10% around 1, far outside the 1e-6 allowed below.
  o.unitNorm = true;
  const Problem unit = generateProblem(o);
  for (int a = 0; a < o.N; ++a) {
    double norm = 0;
    for (int j = 0; j < o.M; ++j) norm += double(unit.dictionaries[a * o.M + j]) * unit.dictionaries[a * o.M + j];
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-6) << "atom " << a;
  }
}

TEST(Generator, CoefficientKindsDrawFromTheirDistribution) {
  struct Case {
    CoefficientKind kind;
    // Bounds for each single coefficient, and the expected mean of their squares: 1/3 for a
    // uniform draw on [-1, 1]. For the Gaussian the bounds are only a plausibility limit at ten
    // standard deviations.
    double low, high, meanSquare;
  };
  const Case cases[] = {{CoefficientKind::Gaussian, -10, 10, 1.0},
                        {CoefficientKind::Uniform, -1, 1, 1.0 / 3},
                        {CoefficientKind::Binary, -1, 1, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(coefficientKindName(c.kind));
    ProblemOptions o;
    o.N = 100;
    o.M = 40;
    o.K = 20;
    o.count = 200;
    o.coefficients = c.kind;
    const Problem p = generateProblem(o);
    double sumSquares = 0;
    int n = 0;
    for (float v : p.targets) {
      // Zeros are the positions outside the support and would pull the mean square down.
      if (v == 0.0f) continue;
      ASSERT_GE(v, c.low);
      ASSERT_LE(v, c.high);
      if (c.kind == CoefficientKind::Binary) { ASSERT_EQ(std::fabs(v), 1.0f); }
      sumSquares += double(v) * v;
      ++n;
    }
    // Confirms that skipping zeros lost no coefficient: K = 20 in each of 200 vectors gives 4000.
    EXPECT_EQ(n, 20 * 200);
    // The Gaussian case scatters most, by about 2.2% over 4000 values, so 8% is more than three
    // deviations.
    EXPECT_NEAR(sumSquares / n, c.meanSquare, 0.08 * c.meanSquare);
  }
}

TEST(Generator, NoiseHasTheRequestedSignalToNoiseRatio) {
  ProblemOptions o;
  o.N = 80;
  o.M = 100;
  o.K = 8;
  o.count = 200;
  // Generated before a noise level is set. The later runs change only that level and keep the
  // seed, so their difference from this problem is the noise.
  const Problem clean = generateProblem(o);
  for (double snr : {0.0, 10.0, 30.0}) {
    SCOPED_TRACE(snr);
    o.snrDecibels = snr;
    const Problem noisy = generateProblem(o);
    EXPECT_EQ(noisy.dictionaries, clean.dictionaries);  // noise has a stream of its own
    EXPECT_EQ(noisy.targets, clean.targets);
    double decibels = 0;
    for (int i = 0; i < o.count; ++i) {
      double signal = 0, noise = 0;
      for (int j = 0; j < o.M; ++j) {
        const double y = clean.measurement(i)[j];
        const double e = noisy.measurement(i)[j] - y;
        signal += y * y;
        noise += e * e;
      }
      // The ratio is one of energies, hence the factor 10: at 30 dB the signal holds 1000 times
      // the energy of the noise. A run without any noise would give infinity and fail the check
      // below.
      decibels += 10 * std::log10(signal / noise);
    }
    // Per vector the noise energy varies by about 14%; averaged over 200
    // vectors the mean level is within a few hundredths of a decibel.
    EXPECT_NEAR(decibels / o.count, snr, 0.3);
  }
}

// Hashes the dictionaries first, then the targets, then the measurements. Options not set here
// keep their defaults, so changing the default dictionary kind, for instance, also changes the
// hash.
TEST(Generator, ProblemIsPinnedAcrossPlatforms) {
  ProblemOptions o;
  o.N = 16;
  o.M = 8;
  o.K = 3;
  o.count = 4;
  o.seed = 9;
  o.snrDecibels = 20.0;
  o.coefficients = CoefficientKind::Uniform;
  const Problem p = generateProblem(o);
  // A change of this value means generated problems no longer match the ones
  // written before (or on another machine).
  EXPECT_EQ(fnv1a(p.measurements, fnv1a(p.targets, fnv1a(p.dictionaries))), 0x55bfbc800d535740ULL);
}

struct BadOptions {
  const char* name;
  std::vector<std::string> args;
  // Searched for anywhere in standard error, so the text around it may vary.
  const char* message;
};

TEST(GeneratorCommandLine, RejectsBadOptionsWithAMessageNamingThem) {
  // The two K cases isolate one bound each: K = 11 fits N = 64 and breaks only M = 10, while K = 9
  // fits M = 10 and breaks only N = 8.
  const BadOptions cases[] = {
      {"K above M", {"--N", "64", "--M", "10", "--K", "11"}, "--K 11 exceeds --M 10"},
      {"K above N", {"--N", "8", "--M", "10", "--K", "9"}, "--K 9 exceeds --N 8"},
      {"zero count", {"--count", "0"}, "--count must be at least 1"},
      {"noise level", {"--snr", "-400"}, "--snr -400 is outside -300 ... 300 dB"},
      {"negative N", {"--N", "-3"}, "--N must be at least 1"},
      {"unknown kind", {"--dict", "uniform"}, "uniform not in {gaussian,bernoulli}"},
      {"unknown option", {"--size", "3"}, "not expected: 3 --size"},
      {"not a number", {"--M", "many"}, "Could not convert: --M = many"},
  };
  zt::TempDir dir;
  for (const BadOptions& c : cases) {
    SCOPED_TRACE(c.name);
    const zt::RunResult run = runGen(c.args, dir.path());
    EXPECT_NE(run.status, 0);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(run.err.rfind("zentrik-gen: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // No case passes --out, so this looks in the working folder shared by all the runs.
  EXPECT_FALSE(dir.exists("dict.bin"));
}

TEST(GeneratorCommandLine, HelpAndVersionGoToStandardOutput) {
  zt::TempDir dir;
  const zt::RunResult help = runGen({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zentrik-gen"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--relocatable"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
  const zt::RunResult version = runGen({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zentrik-gen ", 0), 0u) << version.out;
  EXPECT_TRUE(version.err.empty());
}

// ---- reproducibility and the text form ---------------------------------------

TEST(GeneratorCommandLine, SameArgumentsGiveIdenticalFilesAndAnotherSeedOthers) {
  zt::TempDir dir;
  // Noise is switched on so that its random stream is compared as well.
  const std::vector<std::string> base = {"--N", "30", "--M", "12", "--K", "3", "--count", "5", "--snr", "20"};
  auto generate = [&](const std::string& folder, const std::string& seed) {
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--seed", seed, "--out", folder});
    const zt::RunResult run = runGen(args, dir.path());
    // Not an ASSERT, because that returns without a value and this lambda returns the bytes.
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> bytes;
    for (const char* name : {"dict.bin", "meas.bin", "target.bin", "Config.txt"})
      bytes.push_back(zt::readFile(dir.file(folder + "/" + name)));
    return bytes;
  };
  const auto first = generate("a", "11");
  // Uses the folder of the first run again, because Config.txt holds paths that contain it. The
  // files are overwritten, which is harmless as the first bytes are already in memory.
  const auto again = generate("a", "11");
  const auto other = generate("b", "12");
  for (std::size_t f = 0; f < first.size(); ++f) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(first[f].empty());
    EXPECT_EQ(first[f], again[f]);
    EXPECT_NE(first[f], other[f]);
  }
}

TEST(GeneratorCommandLine, TextFilesHoldTheSameFloatsAsBinaryOnes) {
  zt::TempDir dir;
  const std::vector<std::string> base = {"--N",     "33", "--M",     "17",       "--K",    "4",
                                         "--count", "6",  "--multi", "--coeffs", "uniform"};
  for (const char* format : {"bin", "txt"}) {
    std::vector<std::string> args = base;
    // The format name doubles as the folder name and the extension, giving bin/dict.bin and
    // txt/dict.txt.
    args.insert(args.end(), {"--format", format, "--out", format});
    ASSERT_EQ(runGen(args, dir.path()).status, 0);
  }
  for (const char* name : {"dict", "meas", "target"}) {
    SCOPED_TRACE(name);
    const std::vector<float> binary = zt::readFloats(dir.file(std::string("bin/") + name + ".bin"));
    const std::vector<float> text = readTextFloats(dir.file(std::string("txt/") + name + ".txt"));
    ASSERT_EQ(binary.size(), text.size());
    // Exact equality: the text must carry enough digits to restore each float bit for bit, for
    // which nine significant digits suffice.
    for (std::size_t i = 0; i < binary.size(); ++i) ASSERT_EQ(binary[i], text[i]) << "value " << i;
  }
  // One atom or vector per line.
  const std::string targets = dir.read("txt/target.txt");
  // Needs a check of its own, since readTextFloats ignores line breaks. Six vectors must give six
  // newlines, the last line included.
  EXPECT_EQ(std::count(targets.begin(), targets.end(), '\n'), 6);
}

// ---- Config.txt run by zentrik -----------------------------------------------

void expectFullRecovery(const zt::RunResult& run) {
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Exact Reconstruction Rate: %100\n"), std::string::npos) << run.out << run.err;
}

TEST(GeneratedConfig, RunsFromAnotherFolderAndFromInside) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const Case cases[] = {{"binary", {}},
                        {"text multi", {"--format", "txt", "--multi"}},
                        {"bernoulli unit-norm binary", {"--dict", "bernoulli", "--unit-norm", "--coeffs", "binary"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second folder is the working folder of the generator and of the first zentrik run, so a
    // path that depends on the working folder would show up.
    zt::TempDir dir, elsewhere;
    std::vector<std::string> args = {"--N", "64", "--M", "40", "--K", "4", "--count", "12", "--out", dir.path()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(runGen(args, elsewhere.path()).status, 0);
    expectFullRecovery(zt::runZentrik({"-nW", "-c", dir.path() + "/Config.txt"}, elsewhere.path()));
    EXPECT_TRUE(dir.exists("result.txt"));  // the outputs land beside the problem
    // Both existence checks have to come before the run below, which starts inside the problem
    // folder and could create the file there itself.
    EXPECT_FALSE(elsewhere.exists("result.txt"));
    // No -c this time: zentrik has to find Config.txt in its working folder.
    expectFullRecovery(zt::runZentrik({"-nW"}, dir.path()));
  }
}

TEST(GeneratedConfig, RelocatableConfigRunsInsideAMovedFolder) {
  zt::TempDir dir;
  ASSERT_EQ(
      runGen({"--N", "64", "--M", "40", "--K", "4", "--count", "12", "--relocatable", "--out", "first"}, dir.path())
          .status,
      0);
  const std::string config = dir.read("first/Config.txt");
  EXPECT_NE(config.find("DictFileName = dict.bin\n"), std::string::npos) << config;
  // After the rename a path that still names "first" leads nowhere, so the run below succeeds only
  // with names relative to the folder.
  ASSERT_EQ(std::rename(dir.file("first").c_str(), dir.file("moved").c_str()), 0);
  expectFullRecovery(zt::runZentrik({"-nW"}, dir.file("moved")));
}

TEST(GeneratedConfig, WritesTheNineteenKeysWithTheSearchDefaults) {
  // N and M stay unset, so the expected lines also pin their defaults of 256 and 100.
  ProblemOptions o;
  o.K = 7;
  o.count = 3;
  const std::string text = configText(o, SearchSettings{}, problemFileNames(FileFormat::Binary));
  const char* lines[] = {"[Zentrik_Parameters]\n",
                         "alpha = 0.8\n",
                         "beta = 1.25\n",
                         "I = 3\n",
                         "B = 2\n",
                         "P = 200\n",
                         "K = 7\n",
                         "Eps = 1e-06\n",
                         "InitPL = 1\n",
                         "myAuxiliaryFunctionMode = MUL\n",
                         "[Data_Parameters]\n",
                         "M = 100\n",
                         "N = 256\n",
                         "NoVectors = 3\n",
                         "DictFileName = dict.bin\n",
                         "MeasurementsFileName = meas.bin\n",
                         "TargetFileName = target.bin\n",
                         "DictMode = single\n",
                         "ReadTargetVectors = 1\n",
                         "[OutputFiles]\n",
                         "RecVectorsFileName = rec.bin\n",
                         "ResultFile = result.txt\n"};
  // Each search starts where the previous line was found, so a line that stands before its
  // predecessor is reported as missing.
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << text;
    at = found;
  }
  // The list above has 22 lines, three of them section headings. Counting the equals signs also
  // catches an extra key, which the ordered search would pass over.
  EXPECT_EQ(std::count(text.begin(), text.end(), '='), 19) << text;
}

}  // namespace
}  // namespace zentrik::tools
#endif
