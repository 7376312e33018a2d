// The evaluation of each reconstruction and the results report: the scoring
// helpers on their own, and the report of the real binary on a problem whose
// search can be followed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "zentrik/evaluation.h"

namespace {

// ---------------------------------------------------------------------------
// Support-and-sign test.

struct ExactCase {
  // Also becomes the last part of the generated test name, so it must be unique in the table and
  // hold just letters, digits and underscores, or GoogleTest rejects the suite.
  const char* name;
  std::vector<float> target;
  std::vector<float> reconstruction;
  bool exact;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactReconstruction : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactReconstruction, ChecksSupportAndSigns) {
  const ExactCase& c = GetParam();
  // The function gets a single length for both arrays, so a row with a shorter reconstruction
  // would be read past its end. The assertion ends the test before that call.
  ASSERT_EQ(c.target.size(), c.reconstruction.size());
  EXPECT_EQ(zentrik::isExactReconstruction(static_cast<int>(c.target.size()), c.target.data(), c.reconstruction.data()),
            c.exact);
}

// The constants and the two helpers below stand ahead of the table because its initializer uses
// them, and objects of one source file are initialized in the order they are written.
const float kUpper = 2e-6f;
const float kZero = 1e-6f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The neighbouring float one step down, which holds for inputs above -1 since the step goes
// towards -1. Negating the result gives the other side of the negative bound: -below(kUpper) lies
// just above -2e-6, and -above(kUpper) just below it.
float below(float x) { return std::nextafter(x, -1.0f); }
float above(float x) { return std::nextafter(x, 1.0f); }

// For finite values the rows pin down three rules. A target above 2e-6 needs a reconstructed value
// of at least 2e-6, a target below -2e-6 needs one of at most -2e-6, and a target strictly within
// 1e-6 of zero needs one within 2e-6 of zero, the bound included. So a target of 3e-6 passes with
// 2e-6 and fails one float lower. A change of a strict comparison to a non-strict one, or the
// reverse, turns at least one boundary row.
const ExactCase kExactCases[] = {
    {"EqualVectors", {1, 0, -1}, {1, 0, -1}, true},
    {"ValuesMayDifferWhenSupportAndSignsAgree", {1, 0, -1}, {0.5f, 0, -3}, true},
    {"ZeroEntryReconstructedAboveTolerance", {1, 0, -1}, {1, 3e-6f, -1}, false},
    {"PositiveEntryReconstructedTooSmall", {1, 0}, {1e-6f, 0}, false},
    {"SignFlipped", {1, 0}, {-1, 0}, false},
    {"NegativeEntryMissing", {0, -1}, {0, 0}, false},
    {"FaultInLastEntry", {1, 1, 1, 0}, {1, 1, 1, 1}, false},
    {"EmptyVector", {}, {}, true},
    // Strict comparisons at 2e-6.
    {"PositiveReconstructedAtUpperBound", {3e-6f}, {kUpper}, true},
    {"PositiveReconstructedJustBelowUpperBound", {3e-6f}, {below(kUpper)}, false},
    {"NegativeReconstructedAtMinusUpperBound", {-3e-6f}, {-kUpper}, true},
    {"NegativeReconstructedJustAboveMinusUpperBound", {-3e-6f}, {-below(kUpper)}, false},
    {"TargetAtUpperBoundIsNotTested", {kUpper}, {0}, true},
    {"TargetJustAboveUpperBoundIsTested", {above(kUpper)}, {0}, false},
    {"TargetAtMinusUpperBoundIsNotTested", {-kUpper}, {0}, true},
    {"TargetJustBelowMinusUpperBoundIsTested", {-above(kUpper)}, {0}, false},
    {"ZeroReconstructedAtUpperBound", {0}, {kUpper}, true},
    {"ZeroReconstructedJustAboveUpperBound", {0}, {above(kUpper)}, false},
    {"ZeroReconstructedJustBelowMinusUpperBound", {0}, {-above(kUpper)}, false},
    // Strict comparison at 1e-6: target entries from 1e-6 to 2e-6 are not tested.
    {"TargetJustBelowZeroBoundIsTested", {below(kZero)}, {1}, false},
    {"TargetAtZeroBoundIsNotTested", {kZero}, {1}, true},
    {"NegativeTargetAtZeroBoundIsNotTested", {-kZero}, {1}, true},
    {"TargetBetweenBoundsIsNotTested", {1.5e-6f, 0}, {0, 0}, true},
    {"TargetBetweenBoundsAcceptsAnySign", {1.5e-6f}, {-5}, true},
    // Every comparison with a NaN is false; a value that is not a finite
    // number, on either side, fails the test wherever it stands.
    {"NaNForPositiveEntry", {1}, {kNaN}, false},
    {"NaNForNegativeEntry", {-1}, {kNaN}, false},
    {"NaNForZeroEntry", {0}, {kNaN}, false},
    {"NaNForEntryBetweenBounds", {1.5e-6f}, {kNaN}, false},
    {"NaNInLastEntryOnly", {1, 0, -1}, {1, 0, kNaN}, false},
    {"AllNaNReconstruction", {1, 0, -1}, {kNaN, kNaN, kNaN}, false},
    {"NaNTargetEntry", {kNaN, 1}, {0, 1}, false},
    {"NaNTargetReconstructedAsNaN", {kNaN}, {kNaN}, false},
    {"AllNaNTargetAndZeros", {kNaN, kNaN}, {0, 0}, false},
    {"InfinityForPositiveEntry", {1}, {kInf}, false},
    {"MinusInfinityForNegativeEntry", {-1}, {-kInf}, false},
    {"InfinityForZeroEntry", {0}, {kInf}, false},
    {"InfiniteTargetReconstructedAsInfinity", {kInf}, {kInf}, false},
    {"MinusInfiniteTargetReconstructedNegative", {-kInf}, {-1}, false},
};

// Names each instance after its row instead of its index, giving for example
// Table/ExactReconstruction.ChecksSupportAndSigns/SignFlipped, so that a filter keeps selecting
// the same case when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Table, ExactReconstruction, ::testing::ValuesIn(kExactCases),
                         [](const ::testing::TestParamInfo<ExactCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Sums in single precision.

TEST(VectorSum, AccumulatesInOneFloatInIndexOrder) {
  // The values make precision and order visible. Floats near 1e8 are 8 apart, so 1e8 + 1 rounds
  // back to 1e8 and the sum ends at 0, while cancelling first leaves 1. At 16777216 (2^24) the
  // spacing is 2, so each added 1 is a tie that rounds back; a double accumulator would reach
  // 16777218.
  const struct {
    const char* name;
    std::vector<float> values;
    float sum;
  } cases[] = {
      {"OneValue", {-2.5f}, -2.5f},
      {"SmallTermLostBeforeCancellation", {1e8f, 1, -1e8f}, 0.0f},
      {"SmallTermAddedAfterCancellation", {1e8f, -1e8f, 1}, 1.0f},
      {"EachAdditionRounded", {16777216.0f, 1, 1}, 16777216.0f},
      {"Fractions", {0.25f, 0.5f, -1}, -0.25f},
  };
  // Compared exactly, not within a tolerance, because the rounding itself is under test. The name
  // is streamed since all rows share one test.
  for (const auto& c : cases)
    EXPECT_EQ(zentrik::vectorSum(static_cast<int>(c.values.size()), c.values.data()), c.sum) << c.name;
}

// ---------------------------------------------------------------------------
// The report of the real binary.

bool endsWith(const std::string& text, const std::string& tail) {
  // The size check must come first: the subtraction is unsigned, so with a longer tail it would
  // wrap to a huge position and compare would throw std::out_of_range.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Five atoms that are the unit vectors, K = 3, I = 2, B = 3, P = 3 and the
// multiplicative cost with alpha = 0.5 (cost = 0.5^(K - length) x residual).
//
// Vector 0, y = (5, 4, 3, 2, 1): initial paths {0} (cost 1.369) and {1}
// (1.561), 2 added. Expanding {0} with atoms 1, 2, 3: {0,1} replaced,
// {0,2} added, {0,3} (2.550) ignored against the worst 2.291. Expanding {1}
// with atoms 0, 2, 3: {1,0} equivalent, {1,2} added, {1,3} (2.958) ignored.
// Expanding {0,1} with atoms 2, 3, 4: {0,1,2} replaced, {0,1,3} and {0,1,4}
// ignored. {0,1,2} has K atoms: 3 iterations, 4 added, 2 replaced,
// 1 equivalent, 4 ignored; reconstruction (5, 4, 3, 0, 0).
// Vectors 1 and 2 are one unit vector each: the best initial path leaves no
// residual, so the search stops at once with 2 added.
// Totals over the three vectors: 3 iterations, 8 added, 2 replaced,
// 1 equivalent, 4 ignored, so every average differs from the others.
//
// Targets: vector 0 (5, 4, 0, 0, 3), NMSE 18/50 = 0.36, not exact (atom 2);
// vector 1 (0, 0, 0, 0, 14), NMSE 0.25, exact; vector 2 equal to its
// reconstruction, NMSE 0, exact.
const std::vector<float> kMeasurements = {5, 4, 3, 2, 1, 0, 0, 0, 0, 7, 0, 0, 7, 0, 0};
// Five values per vector, one vector after another. Vector 0 misses its reconstruction by 3 at
// atoms 2 and 4, hence 9 + 9 = 18 over 25 + 16 + 9 = 50. Vector 1 has 14 where 7 is reconstructed,
// 49/196 = 0.25, and still counts as exact because support and sign agree.
const std::vector<float> kTargets = {5, 4, 0, 0, 3, 0, 0, 0, 0, 14, 0, 0, 7, 0, 0};
// Compared byte for byte, so the two spaces after each number, the last one included, and the CRLF
// line ends are part of the expected format.
const char kReconstructions[] = "5  4  3  0  0  \r\n0  0  0  0  7  \r\n0  0  7  0  0  \r\n";

// Dictionaries of 25 floats laid end to end, each a 5 x 5 identity. The ones sit on the diagonal,
// so the data reads the same whether atoms are stored as rows or as columns.
std::vector<float> unitDictionary(int copies) {
  std::vector<float> d(static_cast<std::size_t>(copies) * 25, 0.0f);
  for (int c = 0; c < copies; ++c)
    for (int a = 0; a < 5; ++a) d[static_cast<std::size_t>(c * 25 + a * 5 + a)] = 1.0f;
  return d;
}

// Writes the inputs and the configuration into dir. A test that needs a different dictionary must
// overwrite dict.bin after this call, as the call writes the single shared one.
void writeHandMadeProblem(const zt::TempDir& dir, const std::vector<float>& targets,
                          const std::map<std::string, std::string>& overrides = {}) {
  zt::writeFloats(dir.file("dict.bin"), unitDictionary(1));
  zt::writeFloats(dir.file("meas.bin"), kMeasurements);
  zt::writeFloats(dir.file("target.bin"), targets);
  std::map<std::string, std::string> settings = {
      {"N", "5"},       {"M", "5"},         {"K", "3"},
      {"I", "2"},       {"B", "3"},         {"P", "3"},
      {"alpha", "0.5"}, {"NoVectors", "3"}, {"RecVectorsFileName", "rec.txt"}};
  // Applied after the defaults, so an override replaces a setting of the same key or adds a new
  // one.
  for (const auto& [key, value] : overrides) settings[key] = value;
  dir.write("Config.txt", zt::configText(settings));
}

// Ends before the report, so that tests can join it with a report or put a message after its first
// line.
const char kHandMadeConsole[] =
    "Reading parameters from Config.txt...\n"
    "Reading a single dictionary : dict.bin is successfully read\n"
    "Reading measurement vectors : meas.bin is successfully read\n"
    "Reading sparse target vectors : target.bin is successfully read\n"
    "\n"
    "Initializing Zentrik...\n"
    "   Max. Non-zero components (K): 3\n"
    "   Error Tolerance for termination (Eps): 1e-06\n"
    "   Signal length (N):5\n"
    "   No observations (M):5\n"
    "   No Initial Branches (I):2\n"
    "   No Branches per Extension (B): 3\n"
    "   No Maximum Paths in Stack (P): 3\n"
    "   Auxiliary Function Type: Multiplicative\n"
    "   Alpha: 0.5\n"
    "\n"
    "Running Zentrik.\n"
    "\n"
    "Reconstruction finished, reconstructed vectors written in rec.txt\n"
    "\n";

const char kHandMadeConsoleReport[] =
    "\n"
    "RECONSTRUCTION RESULTS:\n"
    "   No. Total Vectors: 3\n"
    "   Average Normalized Mean Squared Error: 0.203333\n"
    "\n"
    "   No. Exactly Reconstructed Vectors: 2\n"
    "   Exact Reconstruction Rate: %66.6667\n"
    "   A* Search Analysis Results: \n"
    "      Total Time: # sec.\n"
    "      Statistics per vector:\n"
    "         Average Time: # sec.\n"
    "         No. Iterations: 1\n"
    "         No. Added Branches: 2.66667\n"
    "         No. Replaced Branches: 0.666667\n"
    "         No. Equivalent Branches: 0.333333\n"
    "         No. Ignored Branches: 1.33333\n"
    "\n";

const char kHandMadeResultFile[] =
    "ALGORITHM PARAMETERS: \r\n"
    "   Max. Non-zero components (K): 3\r\n"
    "   Error Tolerance for termination (Eps): 1e-06\r\n"
    "   Signal length (N):5\r\n"
    "   No observations (M):5\r\n"
    "   No Initial Branches (I):2\r\n"
    "   No Branches per Extension (B): 3\r\n"
    "   No Maximum Paths in Stack (P): 3\r\n"
    "   Auxiliary Function Type: Multiplicative\r\n"
    "   Alpha: 0.5\r\n"
    "\r\n"
    "Reconstruction successful, reconstructed vectors written in rec.txt\r\n";

// Not just the console report with CRLF: the blank line after the average error and the one at the
// end are absent here, so neither text can be derived from the other by swapping line ends.
const char kHandMadeFileReport[] =
    "\r\n"
    "RECONSTRUCTION RESULTS:\r\n"
    "   No. Total Vectors: 3\r\n"
    "   Average Normalized Mean Squared Error: 0.203333\r\n"
    "   No. Exactly Reconstructed Vectors: 2\r\n"
    "   Exact Reconstruction Rate: %66.6667\r\n"
    "   A* Search Analysis Results: \r\n"
    "      Total Time: # sec.\r\n"
    "      Statistics per vector:\r\n"
    "         Average Time: # sec.\r\n"
    "         No. Iterations: 1\r\n"
    "         No. Added Branches: 2.66667\r\n"
    "         No. Replaced Branches: 0.666667\r\n"
    "         No. Equivalent Branches: 0.333333\r\n"
    "         No. Ignored Branches: 1.33333\r\n";

TEST(ReportFormat, ConsoleAndResultFileOfAHandMadeProblem) {
  zt::TempDir dir;
  writeHandMadeProblem(dir, kTargets);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The whole output is compared, so a stray, missing or reordered line fails here even if the
  // other tests, which look at parts of the output, still pass.
  EXPECT_EQ(zt::maskTimes(run.out), std::string(kHandMadeConsole) + kHandMadeConsoleReport);
  EXPECT_EQ(zt::maskTimes(dir.read("result.txt")), std::string(kHandMadeResultFile) + kHandMadeFileReport);
  EXPECT_EQ(dir.read("rec.txt"), kReconstructions);
}

TEST(ReportFormat, TimeLinesAreSecondsWithTheAverageOverTheVectors) {
  zt::TempDir dir;
  writeHandMadeProblem(dir, kTargets);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  // Read from the raw output, since masking would remove the figures. The leading newline and the
  // exact indentation tie the match to the start of the report line.
  const auto total = zt::figureBetween(run.out, "\n      Total Time: ", " sec.\n");
  const auto average = zt::figureBetween(run.out, "\n         Average Time: ", " sec.\n");
  // Must be fatal, because both results are dereferenced below and either may be empty.
  ASSERT_TRUE(total && average) << run.out;
  const double totalSeconds = std::stod(*total);
  EXPECT_GE(totalSeconds, 0.0);
  // Both figures were rounded separately when printed, so the quotient matches only approximately.
  // The margin grows with the total, and the small constant keeps it above zero when the total
  // prints as 0.
  EXPECT_NEAR(std::stod(*average), totalSeconds / 3, 1e-5 * totalSeconds + 1e-12);
  // The result file repeats the console figures.
  const std::string file = dir.read("result.txt");
  // Searches for the captured text rather than a parsed number, so the file must show the same
  // digits as the console.
  EXPECT_NE(file.find("      Total Time: " + *total + " sec.\r\n"), std::string::npos);
  EXPECT_NE(file.find("         Average Time: " + *average + " sec.\r\n"), std::string::npos);
}

TEST(ReportFormat, TooDenseTargetsLeaveOutTheExactLines) {
  // Vector 2's target gets four non-zero entries, more than K = 3; its NMSE is
  // 3/52, and the search itself is unchanged.
  std::vector<float> targets = kTargets;
  // Indices 10 to 14 are vector 2, which already has 7 at index 12. The three ones bring its
  // target energy to 49 + 3 = 52 and its squared error to 3, so the average becomes (0.36 + 0.25 +
  // 3/52) / 3 = 0.222564.
  targets[10] = 1;
  targets[13] = 1;
  targets[14] = 1;
  zt::TempDir dir;
  writeHandMadeProblem(dir, targets);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  EXPECT_EQ(run.status, 0);
  // Also fixes the position of the notice: right after the targets are read and before the
  // parameters are printed.
  EXPECT_NE(run.out.find("target.bin is successfully read\n"
                         "Target vectors have higher sparsity than K. Exact reconstruction rate will not be computed.\n"
                         "\nInitializing Zentrik...\n"),
            std::string::npos)
      << run.out;
  const std::string report =
      "\n"
      "RECONSTRUCTION RESULTS:\n"
      "   No. Total Vectors: 3\n"
      "   Average Normalized Mean Squared Error: 0.222564\n"
      "\n"
      "   A* Search Analysis Results: \n"
      "      Total Time: # sec.\n"
      "      Statistics per vector:\n"
      "         Average Time: # sec.\n"
      "         No. Iterations: 1\n"
      "         No. Added Branches: 2.66667\n"
      "         No. Replaced Branches: 0.666667\n"
      "         No. Equivalent Branches: 0.333333\n"
      "         No. Ignored Branches: 1.33333\n"
      "\n";
  const std::string fileReport =
      "\r\n"
      "RECONSTRUCTION RESULTS:\r\n"
      "   No. Total Vectors: 3\r\n"
      "   Average Normalized Mean Squared Error: 0.222564\r\n"
      "   A* Search Analysis Results: \r\n"
      "      Total Time: # sec.\r\n"
      "      Statistics per vector:\r\n"
      "         Average Time: # sec.\r\n"
      "         No. Iterations: 1\r\n"
      "         No. Added Branches: 2.66667\r\n"
      "         No. Replaced Branches: 0.666667\r\n"
      "         No. Equivalent Branches: 0.333333\r\n"
      "         No. Ignored Branches: 1.33333\r\n";
  // The tail begins at the end of the line naming rec.txt, so nothing may slip in between that
  // line and the report.
  EXPECT_TRUE(endsWith(zt::maskTimes(run.out), "in rec.txt\n\n" + report)) << run.out;
  EXPECT_TRUE(endsWith(zt::maskTimes(dir.read("result.txt")), "in rec.txt\r\n" + fileReport)) << dir.read("result.txt");
}

TEST(ReportFormat, WithoutResultFileOnlyTheConsoleGetsTheReport) {
  zt::TempDir dir;
  // The directory in this path does not exist, which makes opening the result file fail while the
  // rest of the problem stays valid.
  writeHandMadeProblem(dir, kTargets, {{"ResultFile", "missing/result.txt"}});

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  EXPECT_EQ(run.status, 1);  // the run has no record
  EXPECT_EQ(run.err, "");
  const std::string console = kHandMadeConsole;
  const std::string firstLine = "Reading parameters from Config.txt...\n";
  // The failure message is expected between the first console line and the rest, hence the substr
  // that drops this line from the shared text. Everything after it, the report included, must
  // equal that of a normal run.
  EXPECT_EQ(zt::maskTimes(run.out), firstLine + "missing/result.txtCannot open result file...\n" +
                                        "Reason: No such file or directory\n" + console.substr(firstLine.size()) +
                                        kHandMadeConsoleReport);
  // The program must not create the directory to get its result file.
  EXPECT_FALSE(dir.exists("missing"));
  EXPECT_EQ(dir.read("rec.txt"), kReconstructions);
}

TEST(ReportFormat, EarlyStopAveragesOverTheEvaluatedVectors) {
  // Per-vector dictionaries; the third one is cut short, so vectors 0 and 1
  // are evaluated: NMSE (0.36 + 0.25) / 2, one exact of two, counters halved.
  zt::TempDir dir;
  writeHandMadeProblem(dir, kTargets, {{"DictMode", "multi"}});
  std::vector<float> dictionaries = unitDictionary(3);
  // Two whole dictionaries and 3 of the 25 values of the third, which are the numbers the error
  // message has to give.
  dictionaries.resize(2 * 25 + 3);
  // Replaces the single dictionary written by the helper, so it has to come after that call and
  // before the run.
  zt::writeFloats(dir.file("dict.bin"), dictionaries);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\nError reading dict.bin for vector 2: expected 25 values, read 3\n");
  // Vector 0 brings 3 iterations and 4 added paths, vector 1 none and 2, so over two evaluated
  // vectors the averages are 1.5 and (4 + 2) / 2 = 3. The total stays at 3, and the extra line
  // gives the divisor in use.
  const std::string report =
      "Running Zentrik.\n"
      "RECONSTRUCTION RESULTS:\n"
      "   No. Total Vectors: 3\n"
      "   No. Evaluated Vectors: 2\n"
      "   Average Normalized Mean Squared Error: 0.305\n"
      "\n"
      "   No. Exactly Reconstructed Vectors: 1\n"
      "   Exact Reconstruction Rate: %50\n"
      "   A* Search Analysis Results: \n"
      "      Total Time: # sec.\n"
      "      Statistics per vector:\n"
      "         Average Time: # sec.\n"
      "         No. Iterations: 1.5\n"
      "         No. Added Branches: 3\n"
      "         No. Replaced Branches: 1\n"
      "         No. Equivalent Branches: 0.5\n"
      "         No. Ignored Branches: 2\n"
      "\n";
  // The result file repeats the error that went to the error stream, and the termination line
  // stands where a full run reports success.
  const std::string fileReport =
      "Error reading dict.bin for vector 2: expected 25 values, read 3\r\n"
      "Search terminated...\r\n"
      "RECONSTRUCTION RESULTS:\r\n"
      "   No. Total Vectors: 3\r\n"
      "   No. Evaluated Vectors: 2\r\n"
      "   Average Normalized Mean Squared Error: 0.305\r\n"
      "   No. Exactly Reconstructed Vectors: 1\r\n"
      "   Exact Reconstruction Rate: %50\r\n"
      "   A* Search Analysis Results: \r\n"
      "      Total Time: # sec.\r\n"
      "      Statistics per vector:\r\n"
      "         Average Time: # sec.\r\n"
      "         No. Iterations: 1.5\r\n"
      "         No. Added Branches: 3\r\n"
      "         No. Replaced Branches: 1\r\n"
      "         No. Equivalent Branches: 0.5\r\n"
      "         No. Ignored Branches: 2\r\n";
  EXPECT_TRUE(endsWith(zt::maskTimes(run.out), "   Alpha: 0.5\n\n" + report)) << run.out;
  EXPECT_TRUE(endsWith(zt::maskTimes(dir.read("result.txt")), "   Alpha: 0.5\r\n\r\n" + fileReport))
      << dir.read("result.txt");
  // The two finished vectors are kept whole, and nothing is written for the one whose dictionary
  // could not be read.
  EXPECT_EQ(dir.read("rec.txt"), "5  4  3  0  0  \r\n0  0  0  0  7  \r\n");
}

}  // namespace
