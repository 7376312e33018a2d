// End-to-end runs of the real binary: data loading, the run loop over all
// vectors, the reconstructed-vectors file and the result file, compared byte
// for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Shared by the fixture, the row width of the text files and the byte counts in the damage cases.
// unitConfig, the two echo texts and the expected text records repeat it as literal digits, so a
// new value has to be carried into them by hand.
constexpr int kSize = 4;  // N = M

// One-sparse vectors over dictionaries whose atoms are the unit vectors, in an
// order shifted by one for every vector in per-vector mode. With K = 1 the
// search ends right after seeding, so the reconstruction equals the target bit
// for bit, every vector is exact with NMSE 0, and the counters are known: the
// I = 2 initial paths are added, nothing else happens.
struct UnitFixture {
  // Number of vectors, which is also the NoVectors value written to the configuration. It may be
  // 0, which leaves measurements and targets empty while the single dictionary still has its 16
  // values.
  int count = 0;
  std::vector<float> dictionaries;  // one dictionary, or one per vector
  std::vector<float> measurements;
  std::vector<float> targets;
};

// Builds the data so that the right answer is known without running a search. Vector c has its one
// non-zero measurement at coordinate (2c + 1) % 4, and its target puts the same value on the atom
// that points along that coordinate. Vector 1 gives coordinate 3 and value -1.75; with a shared
// dictionary the atom is 3, with its own dictionary (shift 1) it is 2. Values step by 0.25 from
// 1.5, so for the small counts used here floats hold them exactly and byte comparison is possible.
UnitFixture unitFixture(int count, bool perVectorDictionary) {
  UnitFixture f;
  f.count = count;
  const int dictionaryCount = perVectorDictionary ? count : 1;
  f.dictionaries.assign(static_cast<std::size_t>(dictionaryCount) * kSize * kSize, 0.0f);
  // Values are stored atom by atom, one dictionary after the other. In dictionary d the 1 of an
  // atom sits at coordinate (atom + d) % 4: for d = 1, atom 2 the row is 6 and the 1 lands at
  // index 6 * 4 + 3 = 27. A reader that reused the first dictionary for later vectors would
  // therefore pick the wrong atoms.
  for (int d = 0; d < dictionaryCount; ++d)
    for (int atom = 0; atom < kSize; ++atom)
      f.dictionaries[static_cast<std::size_t>((d * kSize + atom) * kSize + (atom + d) % kSize)] = 1.0f;
  f.measurements.assign(static_cast<std::size_t>(count) * kSize, 0.0f);
  f.targets.assign(static_cast<std::size_t>(count) * kSize, 0.0f);
  for (int c = 0; c < count; ++c) {
    const int coordinate = (2 * c + 1) % kSize;
    const int shift = perVectorDictionary ? c : 0;
    // Inverts the shift used when the dictionaries were filled. Adding kSize before the last
    // remainder keeps the operand positive, since % in C++ keeps the sign of a negative left side:
    // vector 2 has coordinate 1 and shift 2, and (1 - 2 + 4) % 4 = 3.
    const int atom = (coordinate - shift % kSize + kSize) % kSize;
    const float value = (c % 2 == 0 ? 1.0f : -1.0f) * (1.5f + 0.25f * static_cast<float>(c));
    f.measurements[static_cast<std::size_t>(c * kSize + coordinate)] = value;
    f.targets[static_cast<std::size_t>(c * kSize + atom)] = value;
  }
  return f;
}

// Pins the row width to kSize, so a text file holds one atom or one vector per row and the tests
// need not repeat the width.
void writeValues(const zt::TempDir& dir, const std::string& name, const std::vector<float>& values) {
  zt::writeValues(dir, name, values, kSize);
}

// File names double as the choice of format: a name that zt::isTextName accepts means text, the
// others mean binary. An empty initializer {} in the case tables therefore selects four binary
// files.
struct Names {
  std::string dictionary = "dict.bin";
  std::string measurements = "meas.bin";
  std::string targets = "target.bin";
  std::string reconstruction = "rec.bin";
};

// Produces the configuration that matches unitFixture. K = 1 and I = 2 are what make the search
// end at seeding with two added paths, so changing either one invalidates the counters in the
// expected reports. The target file name is written even when ReadTargetVectors is 0.
std::string unitConfig(const Names& names, int count, bool perVectorDictionary, bool readTargets) {
  return zt::configText({{"N", "4"},
                         {"M", "4"},
                         {"K", "1"},
                         {"I", "2"},
                         {"B", "1"},
                         {"P", "4"},
                         {"NoVectors", std::to_string(count)},
                         {"DictMode", perVectorDictionary ? "multi" : "single"},
                         {"DictFileName", names.dictionary},
                         {"MeasurementsFileName", names.measurements},
                         {"TargetFileName", names.targets},
                         {"RecVectorsFileName", names.reconstruction},
                         {"ReadTargetVectors", readTargets ? "1" : "0"}});
}

// Lays down a complete, valid problem. The target file is written even if readTargets is false, so
// those runs show that the switch decides and not the presence of the file. Tests that need a
// damaged file overwrite or remove it after this call.
void writeUnitProblem(const zt::TempDir& dir, const UnitFixture& f, const Names& names, bool perVectorDictionary,
                      bool readTargets) {
  writeValues(dir, names.dictionary, f.dictionaries);
  writeValues(dir, names.measurements, f.measurements);
  writeValues(dir, names.targets, f.targets);
  dir.write("Config.txt", unitConfig(names, f.count, perVectorDictionary, readTargets));
}

// Parameter echo as printed on the console, closing with an empty line. K, N, M, I, B and P must
// agree with unitConfig; Eps, the auxiliary function and Alpha are not among the values unitConfig
// passes.
const char kEcho[] =
    "   Max. Non-zero components (K): 1\n"
    "   Error Tolerance for termination (Eps): 1e-06\n"
    "   Signal length (N):4\n"
    "   No observations (M):4\n"
    "   No Initial Branches (I):2\n"
    "   No Branches per Extension (B): 1\n"
    "   No Maximum Paths in Stack (P): 4\n"
    "   Auxiliary Function Type: Multiplicative\n"
    "   Alpha: 0.8\n"
    "\n";

// The same echo as it appears in the result file: a title line is added and lines end in CR LF.
// The file is compared as bytes, so the line ends count.
const char kEchoFile[] =
    "ALGORITHM PARAMETERS: \r\n"
    "   Max. Non-zero components (K): 1\r\n"
    "   Error Tolerance for termination (Eps): 1e-06\r\n"
    "   Signal length (N):4\r\n"
    "   No observations (M):4\r\n"
    "   No Initial Branches (I):2\r\n"
    "   No Branches per Extension (B): 1\r\n"
    "   No Maximum Paths in Stack (P): 4\r\n"
    "   Auxiliary Function Type: Multiplicative\r\n"
    "   Alpha: 0.8\r\n"
    "\r\n";

// Goes between the echo and the closing message in the result file when a run has no usable
// targets, whether they were switched off or failed to load. The last line end is a bare LF after
// a CR LF, and that mix is part of the expected bytes.
const char kNoTargetsFileLine[] = "No target vectors are provided. Evaluation cannot be performed...\r\n\n";

// Console reports of the unit fixture (times masked).
const char kReportAllThree[] =
    "\n"
    "RECONSTRUCTION RESULTS:\n"
    "   No. Total Vectors: 3\n"
    "   Average Normalized Mean Squared Error: 0\n"
    "\n"
    "   No. Exactly Reconstructed Vectors: 3\n"
    "   Exact Reconstruction Rate: %100\n"
    "   A* Search Analysis Results: \n"
    "      Total Time: # sec.\n"
    "      Statistics per vector:\n"
    "         Average Time: # sec.\n"
    "         No. Iterations: 0\n"
    "         No. Added Branches: 2\n"
    "         No. Replaced Branches: 0\n"
    "         No. Equivalent Branches: 0\n"
    "         No. Ignored Branches: 0\n"
    "\n";

// Report of a run that stopped after two of four vectors. The line with the evaluated count is
// there because it differs from the total; averages and rates refer to the evaluated vectors,
// hence a rate of 100 although two vectors were never reached.
const char kReportTwoOfFour[] =
    "\n"
    "RECONSTRUCTION RESULTS:\n"
    "   No. Total Vectors: 4\n"
    "   No. Evaluated Vectors: 2\n"
    "   Average Normalized Mean Squared Error: 0\n"
    "\n"
    "   No. Exactly Reconstructed Vectors: 2\n"
    "   Exact Reconstruction Rate: %100\n"
    "   A* Search Analysis Results: \n"
    "      Total Time: # sec.\n"
    "      Statistics per vector:\n"
    "         Average Time: # sec.\n"
    "         No. Iterations: 0\n"
    "         No. Added Branches: 2\n"
    "         No. Replaced Branches: 0\n"
    "         No. Equivalent Branches: 0\n"
    "         No. Ignored Branches: 0\n"
    "\n";

// With nothing evaluated there is no divisor for an average, so the error, the exact rate and the
// per-vector statistics are left out. What remains are the counts and the total time.
const char kReportNoneOfThree[] =
    "\n"
    "RECONSTRUCTION RESULTS:\n"
    "   No. Total Vectors: 3\n"
    "   No. Evaluated Vectors: 0\n"
    "\n"
    "   No. Exactly Reconstructed Vectors: 0\n"
    "   A* Search Analysis Results: \n"
    "      Total Time: # sec.\n"
    "\n";

// The result file carries the console report with CR LF line ends, a lone "\r"
// line first and the two empty lines left out (the literal rule is pinned in
// report_test.cpp).
std::string resultFileReport(const std::string& consoleReport) {
  std::string out = "\r\n";
  std::size_t start = 1;  // past the leading empty line
  while (start < consoleReport.size()) {
    const std::size_t end = consoleReport.find('\n', start);
    const std::string line = consoleReport.substr(start, end - start);
    if (!line.empty()) out += line + "\r\n";
    start = end + 1;
  }
  return out;
}

// What the set-up prints for a run that loads everything: binary files name
// themselves on success, text files print nothing.
std::string setUpConsole(const Names& names, bool perVectorDictionary, bool readTargets) {
  auto loaded = [](const std::string& name) {
    return zt::isTextName(name) ? std::string() : name + " is successfully read\n";
  };
  std::string text = "Reading parameters from Config.txt...\n";
  if (perVectorDictionary)
    text += "Individual dictionary for each measurement, dictionaries will be read online...\n";
  else
    text += "Reading a single dictionary : " + loaded(names.dictionary);
  text += "Reading measurement vectors : " + loaded(names.measurements);
  if (readTargets)
    text += "Reading sparse target vectors : " + loaded(names.targets);
  else
    text += "No target vectors provided...\n";
  return text + "\nInitializing Zentrik...\n" + kEcho;
}

// The first of the two leading newlines ends the line with the progress dots; the second leaves an
// empty line. With zero vectors it follows "Running Zentrik" directly.
std::string finishedConsole(const std::string& reconstruction) {
  return "\n\nReconstruction finished, reconstructed vectors written in " + reconstruction + "\n\n";
}

// Result-file counterpart of finishedConsole. The wording differs ("successful" against
// "finished"), so neither can be derived from the other.
std::string successFileLine(const std::string& reconstruction) {
  return "Reconstruction successful, reconstructed vectors written in " + reconstruction + "\r\n";
}

// ---------------------------------------------------------------------------
// Complete runs in every combination of dictionary mode and file form.

struct OutputCase {
  const char* name;
  bool perVectorDictionary;
  Names names;
  bool readTargets;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name; without it
// a failure would show the struct as raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RunLoopOutput : public ::testing::TestWithParam<OutputCase> {};

// Reconstructions of the three unit vectors, as text records.
const char kSingleText[] = "0  1.5  0  0  \r\n0  0  0  -1.75  \r\n0  2  0  0  \r\n";
// Same values as the single-dictionary text, but at other positions, because each vector's atoms
// are shifted by its index: the value of vector 1 moves from position 3 to 2, that of vector 2
// from 1 to 3. Each number is followed by two spaces, the last one included, and rows end in CR
// LF.
const char kMultiText[] = "0  1.5  0  0  \r\n0  0  -1.75  0  \r\n0  0  0  2  \r\n";

// Compares exit status, both output streams, the result file and the reconstruction with texts
// built from the same case row. Three vectors are one started block of twenty, hence the single
// dot. Times are masked on the actual side because they change from run to run; the expected
// reports carry "#" in their place.
TEST_P(RunLoopOutput, WritesEveryVectorAndTheExpectedMessages) {
  const OutputCase& c = GetParam();
  zt::TempDir dir;
  const UnitFixture f = unitFixture(3, c.perVectorDictionary);
  writeUnitProblem(dir, f, c.names, c.perVectorDictionary, c.readTargets);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string rec = c.names.reconstruction;
  EXPECT_EQ(zt::maskTimes(run.out), setUpConsole(c.names, c.perVectorDictionary, c.readTargets) + "Running Zentrik." +
                                        finishedConsole(rec) + (c.readTargets ? kReportAllThree : ""));
  // Without targets the result file gains the notice and loses the report, in line with the
  // console. The order is fixed: echo, notice, success message, report.
  EXPECT_EQ(zt::maskTimes(dir.read("result.txt")), std::string(kEchoFile) + (c.readTargets ? "" : kNoTargetsFileLine) +
                                                       successFileLine(rec) +
                                                       (c.readTargets ? resultFileReport(kReportAllThree) : ""));
  // The reconstruction does not depend on whether targets were read, so it is checked in the cases
  // without them too. In binary form it must be exactly the raw floats of the targets, with no
  // header or separators.
  if (zt::isTextName(rec))
    EXPECT_EQ(dir.read(rec), c.perVectorDictionary ? kMultiText : kSingleText);
  else
    EXPECT_EQ(dir.read(rec), zt::floatBytes(f.targets));
}

// Covers both dictionary modes with binary and text files, including mixed ones where input and
// output formats differ, so that a format chosen once for a whole run instead of per file name
// would show up.
const OutputCase kOutputCases[] = {
    {"SingleBinary", false, {}, true},
    {"SingleTextInTextOut", false, {"dict.txt", "meas.txt", "target.txt", "rec.txt"}, true},
    {"SingleBinaryInTextOut", false, {"dict.bin", "meas.bin", "target.bin", "rec.txt"}, true},
    {"SingleTextInBinaryOut", false, {"dict.txt", "meas.txt", "target.txt", "rec.bin"}, true},
    {"SingleWithoutTargets", false, {"dict.bin", "meas.bin", "target.bin", "rec.txt"}, false},
    {"MultiBinary", true, {}, true},
    {"MultiText", true, {"dict.txt", "meas.txt", "target.txt", "rec.txt"}, true},
    {"MultiTextDictionaryBinaryRest", true, {"dict.txt", "meas.bin", "target.bin", "rec.bin"}, true},
    {"MultiWithoutTargets", true, {}, false},
};

// The lambda turns the case name into the test name. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Modes, RunLoopOutput, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& row) { return row.param.name; });

// A count of zero is a valid run: it exits with 0, prints no dot and leaves an empty
// reconstruction file behind. The report has no evaluated-count line, since evaluated and total
// are both 0, and no averages.
TEST(RunLoopNoVectors, WritesNothingAndReportsOnlyCounts) {
  zt::TempDir dir;
  const Names names;
  writeUnitProblem(dir, unitFixture(0, false), names, false, true);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  const std::string report =
      "\n"
      "RECONSTRUCTION RESULTS:\n"
      "   No. Total Vectors: 0\n"
      "\n"
      "   No. Exactly Reconstructed Vectors: 0\n"
      "   A* Search Analysis Results: \n"
      "      Total Time: # sec.\n"
      "\n";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(zt::maskTimes(run.out),
            setUpConsole(names, false, true) + "Running Zentrik" + finishedConsole("rec.bin") + report);
  EXPECT_EQ(zt::maskTimes(dir.read("result.txt")),
            std::string(kEchoFile) + successFileLine("rec.bin") + resultFileReport(report));
  // Existence is asserted apart from the content so that an output file that was never created
  // cannot pass for an empty one.
  EXPECT_TRUE(dir.exists("rec.bin"));
  EXPECT_EQ(dir.read("rec.bin"), "");
}

// ---------------------------------------------------------------------------
// Data files that cannot be used.

struct DataFileCase {
  const char* name;
  Names names;
  std::function<void(const zt::TempDir&)> damage;  // applied after the good files are written
  bool setUpFails;                                 // dictionary or measurements: the run stops
  std::string out;                                 // standard output up to the parameter echo
  std::string err;
};
void PrintTo(const DataFileCase& c, std::ostream* os) { *os << c.name; }

class RunLoopDataFiles : public ::testing::TestWithParam<DataFileCase> {};

// Checks the two levels of severity. A bad dictionary or measurement file ends the run with status
// 1, no reconstruction, and a result file holding just the termination text without an echo. Bad
// targets cost only the evaluation: the run exits with 0 and still writes the correct vectors, but
// prints no report.
TEST_P(RunLoopDataFiles, ReportsTheFileAndStopsOrContinuesWithoutTargets) {
  const DataFileCase& c = GetParam();
  zt::TempDir dir;
  const UnitFixture f = unitFixture(3, false);
  writeUnitProblem(dir, f, c.names, false, true);
  // Must follow writeUnitProblem, which would otherwise restore the damaged file; truncateTo also
  // needs the good content to cut from.
  c.damage(dir);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  EXPECT_EQ(run.err, c.err);
  if (c.setUpFails) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(dir.read("result.txt"), "Search terminated...");
    EXPECT_FALSE(dir.exists("rec.bin"));
  } else {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out + "\nInitializing Zentrik...\n" + kEcho + "Running Zentrik." + finishedConsole("rec.bin"));
    EXPECT_EQ(dir.read("result.txt"), std::string(kEchoFile) + kNoTargetsFileLine + successFileLine("rec.bin"));
    EXPECT_EQ(dir.read("rec.bin"), zt::floatBytes(f.targets));
  }
}

// Returns an action instead of acting at once, because the case table is built before the test's
// temporary directory exists. The name and size are captured by value, as the arguments are gone
// by the time the action runs.
std::function<void(const zt::TempDir&)> truncateTo(const std::string& name, std::size_t bytes) {
  return [name, bytes](const zt::TempDir& dir) { dir.write(name, dir.read(name).substr(0, bytes)); };
}
std::function<void(const zt::TempDir&)> replaceWith(const std::string& name, const std::string& content) {
  return [name, content](const zt::TempDir& dir) { dir.write(name, content); };
}
std::function<void(const zt::TempDir&)> removeFile(const std::string& name) {
  return [name](const zt::TempDir& dir) { std::remove(dir.file(name).c_str()); };
}

// Follows the reader's own message on standard error when set-up cannot go on. The target cases do
// not append it, since their runs continue.
const char kSetUpFailed[] = "Initialization Failed!...\nTerminating...\n\n";
const char kDictionaryRead[] =
    "Reading parameters from Config.txt...\nReading a single dictionary : dict.bin is successfully read\n";
const char kMeasurementsRead[] = "Reading measurement vectors : meas.bin is successfully read\n";

// A float takes 4 bytes, so the 16-value dictionary is 64 bytes long: cutting it to 60 leaves 15
// values, and 62 leaves 15 plus half a value, which must not be counted. Twelve measurements take
// 48 bytes, and 44 leave 11. In text, a token has to be a number as a whole: "1,5" is rejected as
// value 2 and not read as 1. An absent target file is reported on standard error in binary form
// but on standard output in text form, which is why the last case expects an empty err.
const DataFileCase kDataFileCases[] = {
    {"ShortBinaryDictionary",
     {},
     truncateTo("dict.bin", 60),
     true,
     "Reading parameters from Config.txt...\nReading a single dictionary : ",
     std::string("Error reading dict.bin: expected 16 values, read 15\n") + kSetUpFailed},
    {"BinaryDictionaryEndingInPartialValue",
     {},
     truncateTo("dict.bin", 62),
     true,
     "Reading parameters from Config.txt...\nReading a single dictionary : ",
     std::string("Error reading dict.bin: expected 16 values, read 15\n") + kSetUpFailed},
    {"ShortTextDictionary",
     {"dict.txt", "meas.bin", "target.bin", "rec.bin"},
     replaceWith("dict.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0\n"),
     true,
     "Reading parameters from Config.txt...\nReading a single dictionary : ",
     std::string("Error reading dict.txt: expected 16 values, read 15\n") + kSetUpFailed},
    {"ShortBinaryMeasurements",
     {},
     truncateTo("meas.bin", 44),
     true,
     std::string(kDictionaryRead) + "Reading measurement vectors : ",
     std::string("Error reading meas.bin: expected 12 values, read 11\n") + kSetUpFailed},
    {"TextMeasurementsWithBadToken",
     {"dict.bin", "meas.txt", "target.bin", "rec.bin"},
     replaceWith("meas.txt", "0 1.5 0 0\n0 0 0 -1.75\n0 2 zero 0\n"),
     true,
     std::string(kDictionaryRead) + "Reading measurement vectors : ",
     std::string("Error reading meas.txt: expected 12 values, read 10; \"zero\" (value 11) is not a number\n") +
         kSetUpFailed},
    {"ShortBinaryTargets",
     {},
     truncateTo("target.bin", 44),
     false,
     std::string(kDictionaryRead) + kMeasurementsRead +
         "Reading sparse target vectors : Continuing without sparse target vectors...\n",
     "Error reading target.bin: expected 12 values, read 11\n"},
    {"ShortTextTargets",
     {"dict.bin", "meas.bin", "target.txt", "rec.bin"},
     replaceWith("target.txt", "0 1.5 0 0\n0 0 0 -1.75\n"),
     false,
     std::string(kDictionaryRead) + kMeasurementsRead +
         "Reading sparse target vectors : Continuing without sparse target vectors...\n",
     "Error reading target.txt: expected 12 values, read 8\n"},
    {"TextTargetsWithBadToken",
     {"dict.bin", "meas.bin", "target.txt", "rec.bin"},
     replaceWith("target.txt", "0 1,5 0 0\n0 0 0 -1.75\n0 2 0 0\n"),
     false,
     std::string(kDictionaryRead) + kMeasurementsRead +
         "Reading sparse target vectors : Continuing without sparse target vectors...\n",
     "Error reading target.txt: expected 12 values, read 1; \"1,5\" (value 2) is not a number\n"},
    {"MissingBinaryTargets",
     {},
     removeFile("target.bin"),
     false,
     std::string(kDictionaryRead) + kMeasurementsRead +
         "Reading sparse target vectors : Continuing without sparse target vectors...\n",
     "target.bin FILE OPEN FAILED\n"},
    {"MissingTextTargets",
     {"dict.bin", "meas.bin", "target.txt", "rec.bin"},
     removeFile("target.txt"),
     false,
     std::string(kDictionaryRead) + kMeasurementsRead +
         "Reading sparse target vectors : Error opening output file :target.txt\n"
         "Continuing without sparse target vectors...\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Faults, RunLoopDataFiles, ::testing::ValuesIn(kDataFileCases),
                         [](const ::testing::TestParamInfo<DataFileCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// The sparsity check samples every (NoVectors / 20)-th target row.

struct SparsityCase {
  const char* name;
  int count;
  int denseRow;  // the one target row with K + 1 non-zero entries
  bool warned;
};
void PrintTo(const SparsityCase& c, std::ostream* os) { *os << c.name; }

class RunLoopTargetSparsity : public ::testing::TestWithParam<SparsityCase> {};

// Makes one target row denser than K and checks both outcomes. If the row is sampled, the warning
// appears and the exact count and rate are dropped from the report; if it is not, the run
// evaluates as usual and that row simply counts as not exact. The exit status is 0 either way.
TEST_P(RunLoopTargetSparsity, WarnsOnlyWhenASampledRowIsTooDense) {
  const SparsityCase& c = GetParam();
  zt::TempDir dir;
  UnitFixture f = unitFixture(c.count, false);
  // A second non-zero entry on the atom the search does not choose.
  const int chosen = (2 * c.denseRow + 1) % kSize;
  // The chosen atom is 1 or 3, so adding 2 modulo 4 gives the other one: row 7 has 15 % 4 = 3 and
  // gets the extra entry at 1. The measurements stay as they were, so the search still returns a
  // single non-zero value and cannot match this row.
  f.targets[static_cast<std::size_t>(c.denseRow * kSize + (chosen + 2) % kSize)] = 0.5f;
  writeUnitProblem(dir, f, Names(), false, true);

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  EXPECT_EQ(run.status, 0);
  const std::string warning =
      "Target vectors have higher sparsity than K. Exact reconstruction rate will not be computed.\n";
  // Searching for the joined text checks position and absence together: the warning must stand
  // directly between the two messages, and in the other cases nothing may stand there.
  EXPECT_NE(run.out.find("target.bin is successfully read\n" + (c.warned ? warning : std::string()) +
                         "\nInitializing Zentrik...\n"),
            std::string::npos)
      << run.out;
  // Without the warning the dense row is the one vector not reconstructed exactly.
  const std::string exactLine = "   No. Exactly Reconstructed Vectors: " + std::to_string(c.count - 1) + "\n";
  EXPECT_EQ(run.out.find(exactLine) != std::string::npos, !c.warned) << run.out;
  EXPECT_EQ(run.out.find("Exact Reconstruction Rate") != std::string::npos, !c.warned) << run.out;
  EXPECT_EQ(dir.read("result.txt").find("Exact Reconstruction Rate") != std::string::npos, !c.warned);
}

// The stride is an integer quotient. 45 / 20 = 2 samples even rows, so 8 and 44 are seen and 7 is
// not; 40 / 20 = 2 passes over row 39; 39 / 20 = 1 takes each row. For 3 vectors the quotient is
// 0, and row 0 must still be checked.
const SparsityCase kSparsityCases[] = {
    {"FortyFiveVectorsOddRowIsNotSampled", 45, 7, false}, {"FortyFiveVectorsEvenRowIsSampled", 45, 8, true},
    {"FortyFiveVectorsLastRowIsSampled", 45, 44, true},   {"FortyVectorsLastRowIsNotSampled", 40, 39, false},
    {"ThirtyNineVectorsEveryRowIsSampled", 39, 7, true},  {"FirstRow", 3, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Stride, RunLoopTargetSparsity, ::testing::ValuesIn(kSparsityCases),
                         [](const ::testing::TestParamInfo<SparsityCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// One dot per started block of twenty vectors.

TEST(RunLoopProgress, PrintsOneDotPerTwentyVectors) {
  const struct {
    int count;
    const char* dots;
  } cases[] = {{1, "."}, {20, "."}, {21, ".."}, {40, ".."}, {41, "..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " vectors");
    zt::TempDir dir;
    writeUnitProblem(dir, unitFixture(c.count, false), Names(), false, false);
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    EXPECT_EQ(run.status, 0);
    const std::string tail = std::string(kEcho) + "Running Zentrik" + c.dots + finishedConsole("rec.bin");
    // Has to stop the test rather than just record a failure: with shorter output the unsigned
    // subtraction below would wrap around and substr would throw.
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  }
}

// ---------------------------------------------------------------------------
// A per-vector dictionary file that runs out part-way through the run.

struct ShortDictionaryCase {
  const char* name;
  int count;
  const char* dictionary;
  std::function<std::string(const UnitFixture&)> content;  // the whole dictionary file
  bool readTargets;
  int stopsAt;        // the vector whose dictionary is incomplete
  const char* error;  // what the reader says about it
  const char* report;
};
void PrintTo(const ShortDictionaryCase& c, std::ostream* os) { *os << c.name; }

class RunLoopShortDictionary : public ::testing::TestWithParam<ShortDictionaryCase> {};

// Per-vector dictionaries are read during the run, so the fault surfaces after earlier vectors are
// finished. The run exits with 1, yet keeps their reconstructions and reports on them. The dot is
// expected even when the first vector fails, so it is printed before that vector's dictionary is
// found incomplete.
TEST_P(RunLoopShortDictionary, StopsAtTheVectorAndKeepsTheEarlierOnes) {
  const ShortDictionaryCase& c = GetParam();
  zt::TempDir dir;
  const UnitFixture f = unitFixture(c.count, true);
  Names names;
  names.dictionary = c.dictionary;
  writeUnitProblem(dir, f, names, true, c.readTargets);
  // Replaces the complete dictionary written just before, so this order matters.
  dir.write(names.dictionary, c.content(f));

  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());

  const std::string line =
      "Error reading " + names.dictionary + " for vector " + std::to_string(c.stopsAt) + ": " + c.error;
  EXPECT_EQ(run.status, 1);
  // The newline in front moves the message off the line with the progress dots when both streams
  // share a terminal. The copy in the result file has no such newline.
  EXPECT_EQ(run.err, "\n" + line + "\n");
  EXPECT_EQ(zt::maskTimes(run.out), setUpConsole(names, true, c.readTargets) + "Running Zentrik." + c.report);
  // The termination text has no line end of its own. When a report follows, the leading CR LF from
  // resultFileReport closes that line; without targets the file ends right after the dots.
  EXPECT_EQ(zt::maskTimes(dir.read("result.txt")), std::string(kEchoFile) + (c.readTargets ? "" : kNoTargetsFileLine) +
                                                       line + "\r\nSearch terminated..." +
                                                       (c.readTargets ? resultFileReport(c.report) : ""));
  // Expects exactly stopsAt complete rows: stopping at vector 2 leaves 2 * 4 floats, or 32 bytes,
  // and stopping at vector 0 leaves none. The failed vector must not leave a partial or zero row.
  const std::vector<float> written(f.targets.begin(), f.targets.begin() + c.stopsAt * kSize);
  EXPECT_EQ(dir.read("rec.bin"), zt::floatBytes(written));
}

// Cuts by number of values and not by bytes, so the same count works in both formats. The number
// must not exceed 16 times the fixture's vector count.
std::string dictionaryPrefix(const UnitFixture& f, std::size_t values, bool text) {
  const std::vector<float> head(f.dictionaries.begin(), f.dictionaries.begin() + static_cast<long>(values));
  return text ? zt::formatTextValues(head, kSize) : zt::floatBytes(head);
}

// Each dictionary has 16 values, so 37 values are two whole ones and 5 of the third, and 39 leave
// 7. The counts in the messages start anew for each vector: after 32 good values, "x" is named as
// value 3, not 35.
const ShortDictionaryCase kShortDictionaryCases[] = {
    {"BinaryRunsOutAtThirdVector", 4, "dict.bin", [](const UnitFixture& f) { return dictionaryPrefix(f, 37, false); },
     true, 2, "expected 16 values, read 5", kReportTwoOfFour},
    {"TextRunsOutAtThirdVector", 4, "dict.txt", [](const UnitFixture& f) { return dictionaryPrefix(f, 39, true); },
     true, 2, "expected 16 values, read 7", kReportTwoOfFour},
    {"TextBadTokenAtThirdVector", 4, "dict.txt",
     [](const UnitFixture& f) { return dictionaryPrefix(f, 32, true) + "0 0 x 0\n"; }, true, 2,
     "expected 16 values, read 2; \"x\" (value 3) is not a number", kReportTwoOfFour},
    {"EmptyFileStopsAtFirstVector", 3, "dict.bin", [](const UnitFixture&) { return std::string(); }, true, 0,
     "expected 16 values, read 0", kReportNoneOfThree},
    {"WithoutTargets", 4, "dict.bin", [](const UnitFixture& f) { return dictionaryPrefix(f, 37, false); }, false, 2,
     "expected 16 values, read 5", ""},
};

INSTANTIATE_TEST_SUITE_P(Files, RunLoopShortDictionary, ::testing::ValuesIn(kShortDictionaryCases),
                         [](const ::testing::TestParamInfo<ShortDictionaryCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Same input, same bytes: across runs and with the scalar reference kernels.

TEST(RunLoopRepeatability, SameConfigurationGivesIdenticalFiles) {
  for (const char* reconstruction : {"rec.bin", "rec.txt"}) {
    SCOPED_TRACE(reconstruction);
    zt::TempDir dir;
    zt::writeProblem(dir, zt::makeProblem(40, 20, 30, 4, 11));
    dir.write("Config.txt", zt::configText({{"N", "40"},
                                            {"M", "20"},
                                            {"K", "4"},
                                            {"I", "3"},
                                            {"B", "3"},
                                            {"P", "20"},
                                            {"NoVectors", "30"},
                                            {"RecVectorsFileName", reconstruction}}));

    const zt::RunResult first = zt::runZentrik({"-nW"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string rec = dir.read(reconstruction);
    const std::string result = zt::maskTimes(dir.read("result.txt"));
    // Two empty files would compare as equal, so the first run has to have produced something
    // before the comparisons mean anything.
    ASSERT_FALSE(rec.empty());

    // The first entry repeats the run unchanged and the second switches the kernels through the
    // environment. Both are compared with the very first run, not with each other, so a difference
    // points to the labelled entry.
    const std::map<std::string, std::map<std::string, std::string>> environments = {
        {"again", {}}, {"reference kernels", {{"ZENTRIK_KERNELS", "reference"}}}};
    for (const auto& [label, environment] : environments) {
      SCOPED_TRACE(label);
      const zt::RunResult again = zt::runZentrik({"-nW"}, dir.path(), environment);
      EXPECT_EQ(again.status, 0);
      EXPECT_EQ(again.err, first.err);
      EXPECT_EQ(zt::maskTimes(again.out), zt::maskTimes(first.out));
      EXPECT_EQ(dir.read(reconstruction), rec);
      EXPECT_EQ(zt::maskTimes(dir.read("result.txt")), result);
    }
  }
}

}  // namespace
