// NumPy array files end to end: the real zentrik binary on problems stored as
// .npy files in every accepted dtype and order gives the same bytes as the
// same problem in raw files; refused files stop the set-up with a message
// naming the file and the shapes; raw files whose size looks wrong get one
// warning line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Index = std::vector<std::int64_t>;

// The three sizes differ, so a transposed array has a different shape and can be told apart. They
// give 48 dictionary values, 18 measurements and 24 target values.
constexpr int kN = 8, kM = 6, kV = 3;

// np.save(f, np.zeros((8, 3), np.float32, order='F')) with NumPy 1.24, and the
// same for shape (8, 2): the header zentrik must write for rec.npy.
std::string numpyHeaderF(int vectors) {
  // In Fortran order the 8 values of one vector lie together, as they do in the raw file. That is
  // why the tests can expect rec.npy to be this header followed by the bytes of rec.bin.
  const std::string dict = "{'descr': '<f4', 'fortran_order': True, 'shape': (8, " + std::to_string(vectors) + "), }";
  // The first 10 bytes are the magic, version 1.0 and the header length as a little-endian 16-bit
  // number: 'v' is 0x76 = 118. The dictionary text padded to 117 bytes plus the newline makes
  // those 118, and 128 bytes in total. The length 10 is passed because the literal contains NUL
  // bytes.
  return std::string("\x93NUMPY\x01\x00v\x00", 10) + dict + std::string(117 - dict.size(), ' ') + "\n";
}

using zt::maskTimes;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at each position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A raw run's console and result file as the .npy run must show them: the
// same text with the .npy names and the time values masked.
std::string asNpyRun(const std::string& text, bool npyInputs) {
  // The output name is changed in both kinds of run, the input names only where the inputs are
  // .npy too; with raw inputs the console still names the .bin files.
  std::string t = replaceAll(text, "rec.bin", "rec.npy");
  if (npyInputs) {
    for (const char* base : {"dict", "meas", "target"})
      t = replaceAll(t, std::string(base) + ".bin", std::string(base) + ".npy");
  }
  return maskTimes(t);
}

// descr is a NumPy dtype string: '<' or '>' for the byte order, f4 or f8 for the float size. With
// fortran set, the first index varies fastest in the file.
struct Layout {
  const char* descr;
  bool fortran;
};

// The extra columns are vectors beyond the kV that the run uses. They are appended to the array's
// second dimension and must not influence the result.
struct SameAsRawCase {
  const char* name;
  Layout dictionary, measurements, targets;
  int extraMeasurementColumns;
  int extraTargetColumns;
  bool npyInputs;  // false: raw inputs, only the output is .npy
};

// GoogleTest prints a parameter through this operator; without it a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const SameAsRawCase& c) { return out << c.name; }

// The row with surplus columns gives measurements of shape (6, 8) and targets of shape (8, 4), one
// in C order and one in Fortran order, so surplus data lies between the wanted values in the first
// file and behind them in the second.
const SameAsRawCase kSameAsRaw[] = {
    {"Float32COrder", {"<f4", false}, {"<f4", false}, {"<f4", false}, 0, 0, true},
    {"Float64FortranOrder", {"<f8", true}, {"<f8", true}, {"<f8", true}, 0, 0, true},
    {"BigEndian", {">f4", false}, {">f8", true}, {">f4", true}, 0, 0, true},
    {"MixedWithSurplusColumns", {"<f8", false}, {">f4", false}, {"<f4", true}, 5, 1, true},
    {"RawInputsNpyOutput", {"<f4", false}, {"<f4", false}, {"<f4", false}, 0, 0, false},
};

class NpySameAsRaw : public ::testing::TestWithParam<SameAsRawCase> {};

TEST_P(NpySameAsRaw, ReconstructionsConsoleAndResultFile) {
  const SameAsRawCase& c = GetParam();
  const zt::Problem problem = zt::makeProblem(kN, kM, kV, 2, 11);
  zt::TempDir raw;
  zt::writeProblem(raw, problem);
  raw.write("Config.txt", zt::configText());
  const zt::RunResult rawRun = zt::runZentrik({"-nW"}, raw.path());
  // The raw run is the reference for the comparisons below, so the test ends here if it fails.
  ASSERT_EQ(rawRun.status, 0) << rawRun.out << rawRun.err;

  zt::TempDir npy;
  if (c.npyInputs) {
    npy.write("dict.npy", zt::npyBytes(c.dictionary.descr, c.dictionary.fortran, {kM, kN},
                                       [&](const Index& i) { return zt::dictionaryAt(problem, i); }));
    // Surplus columns hold 99, which would spoil the reconstructions if read. In C order with 8
    // columns, value m of vector v is at position m * 8 + v; a reader that took the row length to
    // be 3 would pick up a 99 already at position 3.
    npy.write("meas.npy",
              zt::npyBytes(c.measurements.descr, c.measurements.fortran, {kM, kV + c.extraMeasurementColumns},
                           [&](const Index& i) { return i[1] < kV ? zt::measurementAt(problem, i) : 99.0; }));
    npy.write("target.npy", zt::npyBytes(c.targets.descr, c.targets.fortran, {kN, kV + c.extraTargetColumns},
                                         [&](const Index& i) { return i[1] < kV ? zt::targetAt(problem, i) : 7.0; }));
    npy.write("Config.txt", zt::configText({{"DictFileName", "dict.npy"},
                                            {"MeasurementsFileName", "meas.npy"},
                                            {"TargetFileName", "target.npy"},
                                            {"RecVectorsFileName", "rec.npy"}}));
  } else {
    // Same raw inputs as the reference run, so a difference can come only from writing rec.npy.
    zt::writeProblem(npy, problem);
    npy.write("Config.txt", zt::configText({{"RecVectorsFileName", "rec.npy"}}));
  }
  const zt::RunResult run = zt::runZentrik({"-nW"}, npy.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(maskTimes(run.out), asNpyRun(rawRun.out, c.npyInputs));
  EXPECT_EQ(maskTimes(npy.read("result.txt")), asNpyRun(raw.read("result.txt"), c.npyInputs));
  const std::string rawRec = raw.read("rec.bin");
  // 8 x 3 values of 4 bytes, 96 in total. Checking this first keeps an empty or short reference
  // from being matched by an equally short rec.npy.
  ASSERT_EQ(rawRec.size(), static_cast<std::size_t>(kN * kV * 4));
  // Byte equality also holds for float64 inputs: widening a float32 is exact, so converting it
  // back gives the same value.
  EXPECT_EQ(npy.read("rec.npy"), numpyHeaderF(kV) + rawRec);
}

// The case name replaces the default index in the test's name, so it may use only letters, digits
// and underscores and must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Npy, NpySameAsRaw, ::testing::ValuesIn(kSameAsRaw),
                         [](const ::testing::TestParamInfo<SameAsRawCase>& tested) {
                           return std::string(tested.param.name);
                         });

// ---------------------------------------------------------------------------
// Per-vector dictionaries: a (V, M, N) array gives what the raw file of the
// same dictionaries gives.

TEST(NpyMultiMode, BothOrdersMatchTheRawFile) {
  // Vector k is its own problem with its own dictionary.
  std::vector<zt::Problem> problems;
  for (int k = 0; k < kV; ++k) problems.push_back(zt::makeProblem(kN, kM, 1, 2, 40 + static_cast<std::uint64_t>(k)));
  // Holds the measurements and targets of the three problems one after another, 18 and 24 values.
  // The dictionaries are collected separately, since there is one for each vector.
  zt::Problem all;
  all.N = kN;
  all.M = kM;
  all.count = kV;
  std::vector<float> dictionaries;
  for (const zt::Problem& p : problems) {
    dictionaries.insert(dictionaries.end(), p.dictionary.begin(), p.dictionary.end());
    all.measurements.insert(all.measurements.end(), p.measurements.begin(), p.measurements.end());
    all.targets.insert(all.targets.end(), p.targets.begin(), p.targets.end());
  }
  zt::TempDir raw;
  zt::writeProblem(raw, all);
  // Must come after writeProblem, which writes a dict.bin of its own; this one holds 3 x 48 = 144
  // values.
  zt::writeFloats(raw.file("dict.bin"), dictionaries);
  raw.write("Config.txt", zt::configText({{"DictMode", "multi"}}));
  const zt::RunResult rawRun = zt::runZentrik({"-nW"}, raw.path());
  ASSERT_EQ(rawRun.status, 0) << rawRun.out << rawRun.err;
  // Without this check the raw and .npy runs could agree while both used the wrong dictionary for
  // a vector. Full reconstruction shows that the reference paired them correctly.
  ASSERT_NE(rawRun.out.find("Exact Reconstruction Rate: %100"), std::string::npos) << rawRun.out;

  // In C order each dictionary is one contiguous block. In Fortran order the vector index varies
  // fastest, so neighbouring values of one dictionary are 3 places, or 24 bytes of float64, apart
  // and the reader has to gather them.
  for (const Layout layout : {Layout{"<f4", false}, Layout{">f8", true}}) {
    zt::TempDir npy;
    zt::writeProblem(npy, all);
    npy.write("dict.npy", zt::npyBytes(layout.descr, layout.fortran, {kV, kM, kN}, [&](const Index& i) {
                return zt::dictionaryAt(problems[static_cast<std::size_t>(i[0])], {i[1], i[2]});
              }));
    npy.write("Config.txt", zt::configText({{"DictMode", "multi"}, {"DictFileName", "dict.npy"}}));
    // The dictionaries are read while the run goes on, so the result is also checked with two
    // threads, where a dictionary given to the wrong vector would change rec.bin.
    for (const char* threads : {"1", "2"}) {
      const zt::RunResult run = zt::runZentrik({"-nW", "-j", threads}, npy.path());
      EXPECT_EQ(run.status, 0) << layout.descr;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(maskTimes(run.out), maskTimes(rawRun.out)) << layout.descr << " -j " << threads;
      EXPECT_EQ(npy.read("rec.bin"), raw.read("rec.bin")) << layout.descr << " -j " << threads;
    }
  }
}

// A run that stops early leaves a rec.npy whose header counts the vectors it
// holds, so it still loads.
TEST(NpyOutput, RunStoppedEarlyRewritesTheHeader) {
  const zt::Problem problem = zt::makeProblem(kN, kM, kV, 2, 11);
  zt::TempDir dir;
  zt::writeProblem(dir, problem);
  // Dictionaries for two of the three vectors.
  std::vector<float> two = problem.dictionary;
  // Two copies make 96 values. Vectors 0 and 1 get their 48 each, and vector 2, counted from zero
  // as in the message below, finds none left.
  two.insert(two.end(), problem.dictionary.begin(), problem.dictionary.end());
  zt::writeFloats(dir.file("dict.bin"), two);
  dir.write("Config.txt", zt::configText({{"DictMode", "multi"}, {"RecVectorsFileName", "rec.npy"}}));
  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\nError reading dict.bin for vector 2: expected 48 values, read 0\n");

  // Both copies equal the single dictionary, so an ordinary run in single mode gives the expected
  // values of the vectors that were finished.
  zt::TempDir single;
  zt::writeProblem(single, problem);
  single.write("Config.txt", zt::configText());
  ASSERT_EQ(zt::runZentrik({"-nW"}, single.path()).status, 0);
  // The header must say (8, 2) although three vectors were configured, and 2 x 8 x 4 = 64 bytes of
  // data follow it.
  EXPECT_EQ(dir.read("rec.npy"), numpyHeaderF(2) + single.read("rec.bin").substr(0, 2 * kN * 4));
}

// A per-vector dictionary that cannot be converted stops the run at its
// vector, like a short raw file; rec.npy holds the vectors before it.
TEST(NpyMultiMode, OverflowInALaterDictionaryStopsTheRunThere) {
  const zt::Problem problem = zt::makeProblem(kN, kM, kV, 2, 11);
  zt::TempDir dir;
  zt::writeProblem(dir, problem);
  // The same dictionary is repeated for each vector, except for one value in dictionary 1. 1e300
  // is a finite double but far above the float32 maximum of about 3.4e38, so it is the conversion
  // that fails, not the reading.
  dir.write("dict.npy", zt::npyBytes("<f8", false, {kV, kM, kN}, [&](const Index& i) {
              return i[0] == 1 && i[1] == 4 && i[2] == 7 ? 1e300 : zt::dictionaryAt(problem, {i[1], i[2]});
            }));
  dir.write("Config.txt",
            zt::configText({{"DictMode", "multi"}, {"DictFileName", "dict.npy"}, {"RecVectorsFileName", "rec.npy"}}));
  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
  EXPECT_EQ(run.status, 1);
  // The message gives the index in the whole (V, M, N) array; its first part, 1, is also the
  // vector at which the run stops.
  const std::string line =
      "Error reading dict.npy: value 1e+300 at index (1, 4, 7) does not fit float32 (dictionary for vector 1)";
  EXPECT_EQ(run.err, "\n" + line + "\n");
  const std::string result = dir.read("result.txt");
  EXPECT_NE(result.find(line + "\r\nSearch terminated..."), std::string::npos) << result;

  zt::TempDir single;
  zt::writeProblem(single, problem);
  single.write("Config.txt", zt::configText());
  ASSERT_EQ(zt::runZentrik({"-nW"}, single.path()).status, 0);
  // Only vector 0 came before the failure: a header for (8, 1) and 32 bytes of data.
  EXPECT_EQ(dir.read("rec.npy"), numpyHeaderF(1) + single.read("rec.bin").substr(0, kN * 4));
}

// ---------------------------------------------------------------------------
// Refused .npy files: the message on standard error and in the result file,
// then the set-up failure path of an unreadable data file.

struct RefusedCase {
  const char* name;
  const char* file;  // which of dict.npy, meas.npy, target.npy is replaced
  // Complete content that overwrites the valid file of that name.
  std::string bytes;
  // Selects both the DictMode of the configuration and the shape of the valid dict.npy written
  // first.
  bool multi;
  // The whole of standard output when set-up fails, but only its beginning when the run continues.
  std::string out;    // standard output
  std::string error;  // the refusal line
  bool continues;     // targets: the run goes on without them
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

// Built on the first call and then shared by several tests, so it is handed out as const.
const zt::Problem& fixture() {
  static const zt::Problem problem = zt::makeProblem(kN, kM, kV, 2, 11);
  return problem;
}

// Also used for measurements and targets, despite the name. The constant 0.5 is enough because
// these cases are refused for their shape or length, not for their values.
std::string dictionaryNpy(const std::string& descr, const std::vector<std::int64_t>& shape) {
  return zt::npyBytes(descr, false, shape, [](const Index&) { return 0.5; });
}

// These strings must stay above the table that uses them: objects at namespace scope in one source
// file are initialised in the order of their definition. Put together, they show how far set-up
// came, dictionary first, then measurements, then targets.
const std::string kHead = "Reading parameters from Config.txt...\n";
const std::string kDictPrompt = "Reading a single dictionary : ";
const std::string kDictRead = kDictPrompt + "dict.npy is successfully read\n";
const std::string kMeasPrompt = "Reading measurement vectors : ";
// In multi mode this line takes the place of the dictionary prompt. A bad dictionary array is
// refused right after it, before the measurements are read and not only when its vector's turn
// comes.
const std::string kMultiLine = "Individual dictionary for each measurement, dictionaries will be read online...\n";

// Offset 21 is the dtype in the header: 10 bytes of prefix and the 11 characters of {'descr': '
// come before it. The truncated files are cut behind the 128-byte header: 17 * 4 + 1 bytes leave
// 17 whole values of 18 and a stray byte that is not counted, and 8 * 100 bytes leave 100 float64
// values of 144.
const RefusedCase kRefused[] = {
    {"DictionaryTransposed", "dict.npy", dictionaryNpy("<f4", {kN, kM}), false, kHead + kDictPrompt,
     "Error reading dict.npy: shape (8, 6) found, (6, 8) = (M, N) expected; the array looks transposed: save D, "
     "not D.T",
     false},
    {"DictionaryWrongDtype", "dict.npy",
     zt::npyBytes("<f4", false, {kM, kN}, [](const Index&) { return 0.0; }).replace(21, 3, "<i4"), false,
     kHead + kDictPrompt,
     "Error reading dict.npy: dtype <i4 found, float32 or float64 ('<f4', '>f4', '<f8' or '>f8') expected", false},
    {"DictionaryWrongRank", "dict.npy", dictionaryNpy("<f4", {kM * kN}), false, kHead + kDictPrompt,
     "Error reading dict.npy: shape (48,) found, (6, 8) = (M, N) expected", false},
    {"DictionaryFloat64Overflow", "dict.npy",
     zt::npyBytes("<f8", false, {kM, kN}, [](const Index& i) { return i[0] == 2 && i[1] == 5 ? -3e300 : 1.0; }), false,
     kHead + kDictPrompt, "Error reading dict.npy: value -3e+300 at index (2, 5) does not fit float32", false},
    {"MeasurementsTruncated", "meas.npy",
     zt::npyBytes("<f4", true, {kM, kV}, [](const Index&) { return 1.0; }).substr(0, 128 + 17 * 4 + 1), false,
     kHead + kDictRead + kMeasPrompt,
     "Error reading meas.npy: shape (6, 3) needs 18 values, the file holds 17 (truncated data)", false},
    {"MeasurementsGarbageHeader", "meas.npy", std::string("\x93NUMPX\x01\x00garbage", 15), false,
     kHead + kDictRead + kMeasPrompt,
     "Error reading meas.npy: not a NumPy array file (it does not start with \"\\x93NUMPY\")", false},
    {"MeasurementsTransposed", "meas.npy", dictionaryNpy("<f4", {kV, kM}), false, kHead + kDictRead + kMeasPrompt,
     "Error reading meas.npy: shape (3, 6) found, (6, V) = (M, V) with V >= NoVectors = 3 expected; the array "
     "looks transposed: save Y, not Y.T",
     false},
    {"MeasurementsTooFewVectors", "meas.npy", dictionaryNpy("<f4", {kM, 2}), false, kHead + kDictRead + kMeasPrompt,
     "Error reading meas.npy: shape (6, 2) found, (6, V) = (M, V) with V >= NoVectors = 3 expected", false},
    {"TargetsTransposedContinuesWithout", "target.npy", dictionaryNpy("<f4", {kV, kN}), false,
     kHead + kDictRead + kMeasPrompt + "meas.npy is successfully read\nReading sparse target vectors : " +
         "Continuing without sparse target vectors...\n",
     "Error reading target.npy: shape (3, 8) found, (8, V) = (N, V) with V >= NoVectors = 3 expected; the array "
     "looks transposed: save X, not X.T",
     true},
    {"MultiEachDictionaryTransposed", "dict.npy", dictionaryNpy("<f4", {kV, kN, kM}), true, kHead + kMultiLine,
     "Error reading dict.npy: shape (3, 8, 6) found, (V, 6, 8) = (V, M, N) with V >= NoVectors = 3 expected; the "
     "array looks transposed: save D, not D.transpose(0, 2, 1)",
     false},
    {"MultiGivenOneDictionary", "dict.npy", dictionaryNpy("<f4", {kM, kN}), true, kHead + kMultiLine,
     "Error reading dict.npy: shape (6, 8) found, (V, 6, 8) = (V, M, N) with V >= NoVectors = 3 expected", false},
    {"MultiTruncated", "dict.npy", dictionaryNpy(">f8", {kV, kM, kN}).substr(0, 128 + 8 * 100), true,
     kHead + kMultiLine,
     "Error reading dict.npy: shape (3, 6, 8) needs 144 values, the file holds 100 (truncated data)", false},
};

class NpyRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NpyRefused, NameFileAndShapesThenFailSetUp) {
  const RefusedCase& c = GetParam();
  const zt::Problem& problem = fixture();
  zt::TempDir dir;
  dir.write("dict.npy", c.multi ? dictionaryNpy("<f4", {kV, kM, kN})
                                : zt::npyBytes("<f4", false, {kM, kN},
                                               [&](const Index& i) { return zt::dictionaryAt(problem, i); }));
  dir.write("meas.npy",
            zt::npyBytes("<f4", false, {kM, kV}, [&](const Index& i) { return zt::measurementAt(problem, i); }));
  dir.write("target.npy",
            zt::npyBytes("<f4", false, {kN, kV}, [&](const Index& i) { return zt::targetAt(problem, i); }));
  // Written last, over one of the three valid files, so that the refusal can have only this cause.
  dir.write(c.file, c.bytes);
  dir.write("Config.txt", zt::configText({{"DictFileName", "dict.npy"},
                                          {"MeasurementsFileName", "meas.npy"},
                                          {"TargetFileName", "target.npy"},
                                          {"DictMode", c.multi ? "multi" : "single"}}));
  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
  // Targets serve only to judge the result, so the run succeeds without them. The refusal line is
  // then the only text on standard error, and no reconstruction results are printed.
  if (c.continues) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.error + "\n");
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(run.out.find("RECONSTRUCTION RESULTS"), std::string::npos) << run.out;
    const std::string result = dir.read("result.txt");
    // 26 is the length of the text expected after the refusal line, both \r\n pairs included.
    EXPECT_EQ(result.substr(0, c.error.size() + 26), c.error + "\r\nALGORITHM PARAMETERS: \r\n");
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.error + "\nInitialization Failed!...\nTerminating...\n\n");
  EXPECT_EQ(dir.read("result.txt"), c.error + "\r\nSearch terminated...");
  // Set-up must fail before the output file is created, so no empty reconstruction is left behind.
  EXPECT_FALSE(dir.exists("rec.bin"));
}

INSTANTIATE_TEST_SUITE_P(Npy, NpyRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& tested) {
                           return std::string(tested.param.name);
                         });

// Only a name ending in ".npy" is a NumPy file; the other names keep their
// meaning.
TEST(NpyNames, OnlyDotNpyIsANumpyFile) {
  const zt::Problem& problem = fixture();
  zt::TempDir dir;
  zt::writeProblem(dir, problem);
  // Empty on purpose: the name alone decides, and it is compared with regard to case. The error is
  // the general one for an unknown type, which names only .bin and .txt.
  dir.write("dict.NPY", "");
  dir.write("Config.txt", zt::configText({{"DictFileName", "dict.NPY"}}));
  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error reading dict.NPY in ZentrikBuilder::InitMatrixFromFile : Unknown file type\n"
            "File should be either binary (.bin) or text (.txt)\nInitialization Failed!...\nTerminating...\n\n");
}

// ---------------------------------------------------------------------------
// Raw files whose size does not fit: one warning line each on standard error,
// the run goes on.

struct SizeCase {
  const char* name;
  // Settings handed to configText on top of its defaults.
  std::map<std::string, std::string> config;
  // May be empty, in which case the files of the valid problem stay as they are.
  std::string file;  // replaced file
  std::string bytes;
  std::string err;
};

std::ostream& operator<<(std::ostream& out, const SizeCase& c) { return out << c.name; }

// The four bytes are little-endian. Their count is passed because the literal starts with NUL
// bytes and would otherwise give an empty string.
std::string floats(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += std::string("\0\0\x80\x3f", 4);  // 1.0f
  return bytes;
}

// A line ends after each sixth value whatever the vector length is: 54 values give nine full
// lines, 25 leave a single value on the last one. The warnings expected below depend on the number
// of values, not on the lines.
std::string textValues(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i % 6 == 5) ? "0.5\n" : "0.5 ";
  return text;
}

// Shared by the dictionary warnings; those for measurements and targets name only the one
// dimension that matters to them.
const std::string kCauses = "; usual causes: float64 data, a wrong M or N, or transposed data\n";

// Dictionaries have a fixed size, so a single value too many, 49 for 48, is reported. Measurement
// and target files may hold more vectors than the run uses, so only a part vector is: 20 = 3 * 6 +
// 2 warns, 24 = 4 * 6 does not, and 25 targets are 3 * 8 + 1. Bytes that do not fill a value are
// counted separately. The text targets are 0.5 throughout, 8 non-zeros in each vector, which
// brings the message about sparsity on standard output.
const SizeCase kSizeCases[] = {
    {"ExactSizesSayNothing", {}, "", "", ""},
    {"DictionaryOneValueTooMany",
     {},
     "dict.bin",
     floats(49),
     "Warning: dict.bin holds 49 values, more than the 48 values of N x M = 8 x 6" + kCauses},
    {"DictionaryAsFloat64",
     {},
     "dict.bin",
     floats(96),
     "Warning: dict.bin holds 96 values, more than the 48 values of N x M = 8 x 6" + kCauses},
    {"DictionaryTrailingBytes",
     {},
     "dict.bin",
     floats(48) + "\x01\x02",
     "Warning: dict.bin holds 48 values and 2 bytes, more than the 48 values of N x M = 8 x 6" + kCauses},
    {"TextDictionarySurplus",
     {{"DictFileName", "dict.txt"}},
     "dict.txt",
     textValues(54),
     "Warning: dict.txt holds 54 values, more than the 48 values of N x M = 8 x 6" + kCauses},
    {"MultiDictionarySurplus",
     {{"DictMode", "multi"}},
     "dict.bin",
     floats(3 * 48 + 6),
     "Warning: dict.bin holds 150 values, more than the 144 values of NoVectors x N x M = 3 x 8 x 6" + kCauses},
    {"MultiDictionaryExact", {{"DictMode", "multi"}}, "dict.bin", floats(3 * 48), ""},
    {"MeasurementsPartVector",
     {},
     "meas.bin",
     floats(20),
     "Warning: meas.bin holds 20 values, not a whole number of vectors of M = 6 values; usual causes: float64 data, "
     "a wrong M, or transposed data\n"},
    {"MeasurementsWholeSurplusVectors", {}, "meas.bin", floats(24), ""},
    {"MeasurementsTrailingBytes",
     {},
     "meas.bin",
     floats(18) + "\x07",
     "Warning: meas.bin holds 18 values and 1 byte, not a whole number of vectors of M = 6 values; usual causes: "
     "float64 data, a wrong M, or transposed data\n"},
    {"TextTargetsPartVector",
     {{"TargetFileName", "target.txt"}},
     "target.txt",
     textValues(25),
     "Target vectors have higher sparsity than K. Exact reconstruction rate will not be computed.|"
     "Warning: target.txt holds 25 values, not a whole number of vectors of N = 8 values; usual causes: float64 "
     "data, a wrong N, or transposed data\n"},
};

class RawSizeWarnings : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RawSizeWarnings, OneLineOnStandardError) {
  const SizeCase& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, fixture());
  // In multi mode the problem's single dictionary is too short for three vectors, so three copies,
  // 144 values, are written. This has to precede the replacement below, which may overwrite the
  // same file.
  if (c.config.count("DictMode") != 0)
    zt::writeFloats(dir.file("dict.bin"), [] {
      std::vector<float> three;
      for (int k = 0; k < kV; ++k) three.insert(three.end(), fixture().dictionary.begin(), fixture().dictionary.end());
      return three;
    }());
  if (!c.file.empty()) dir.write(c.file, c.bytes);
  dir.write("Config.txt", zt::configText(c.config));
  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
  // Surplus data is only warned about; each case must still finish successfully.
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // A "|" separates a line the run prints on standard output from the
  // warning expected on standard error.
  const std::size_t bar = c.err.find('|');
  // Compared as a whole, so a second warning, or one where none is expected, fails the test.
  EXPECT_EQ(run.err, bar == std::string::npos ? c.err : c.err.substr(bar + 1));
  if (bar != std::string::npos) { EXPECT_NE(run.out.find(c.err.substr(0, bar)), std::string::npos) << run.out; }
}

INSTANTIATE_TEST_SUITE_P(Npy, RawSizeWarnings, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
