// Set-up of a run end to end: reading the nineteen keys, the mode checks, the
// value checks, the result file, the parameter echo and the reconstructed-
// vectors file, as seen on the console and in the files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Overrides = std::map<std::string, std::string>;

// What the console shows of a set-up with the default configuration up to the
// parameter echo: binary data files, one dictionary, targets read.
const std::string kConsoleReadingParameters = "Reading parameters from Config.txt...\n";
const std::string kConsoleData =
    "Reading a single dictionary : dict.bin is successfully read\n"
    "Reading measurement vectors : meas.bin is successfully read\n"
    "Reading sparse target vectors : target.bin is successfully read\n"
    "\n"
    "Initializing Zentrik...\n";
const std::string kConsoleLoading = kConsoleReadingParameters + kConsoleData;

const std::string kConsoleLoadingWithoutTargets =
    "Reading parameters from Config.txt...\n"
    "Reading a single dictionary : dict.bin is successfully read\n"
    "Reading measurement vectors : meas.bin is successfully read\n"
    "No target vectors provided...\n"
    "\n"
    "Initializing Zentrik...\n";

const std::string kConsoleParameters =
    "   Max. Non-zero components (K): 2\n"
    "   Error Tolerance for termination (Eps): 1e-06\n"
    "   Signal length (N):8\n"
    "   No observations (M):6\n"
    "   No Initial Branches (I):3\n"
    "   No Branches per Extension (B): 2\n"
    "   No Maximum Paths in Stack (P): 200\n";

const std::string kResultParameters =
    "ALGORITHM PARAMETERS: \r\n"
    "   Max. Non-zero components (K): 2\r\n"
    "   Error Tolerance for termination (Eps): 1e-06\r\n"
    "   Signal length (N):8\r\n"
    "   No observations (M):6\r\n"
    "   No Initial Branches (I):3\r\n"
    "   No Branches per Extension (B): 2\r\n"
    "   No Maximum Paths in Stack (P): 200\r\n";

const std::string kConsoleMulEcho = zt::kDefaultConsoleEcho;
const std::string kResultMulEcho = zt::defaultResultFileEcho();

const std::string kNoTargetsLine = "No target vectors are provided. Evaluation cannot be performed...\r\n\n";

constexpr int kN = 8, kM = 6, kVectors = 3;

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// A folder with a small problem (dict.bin, meas.bin, target.bin) and
// Config.txt built from the defaults with `overrides`; the result file named
// in it already holds stale text so truncation shows.
struct Fixture {
  explicit Fixture(const Overrides& overrides = {}) {
    zt::writeProblem(dir, zt::makeProblem(kN, kM, kVectors, 2, 3));
    dir.write("Config.txt", zt::configText(overrides));
    dir.write("result.txt", "stale result text from an earlier run\r\n");
  }
  zt::RunResult run(const std::vector<std::string>& args = {"-nW"}) const { return zt::runZentrik(args, dir.path()); }
  zt::TempDir dir;
};

std::string joinLines(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// ---------------------------------------------------------------------------
// A successful set-up in each cost mode: the exact console up to "Running
// Zentrik", the parameter block at the head of the result file.

struct ModeCase {
  const char* name;
  Overrides overrides;
  std::string typeName;
  std::string valueLine;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.name; }

const ModeCase kModeCases[] = {
    {"Adap", {{"myAuxiliaryFunctionMode", "ADAP"}}, "Adaptive-Additive", "Beta: 1.25"},
    {"Mul", {{"myAuxiliaryFunctionMode", "MUL"}}, "Multiplicative", "Alpha: 0.8"},
    {"AdapMul", {{"myAuxiliaryFunctionMode", "ADAPMUL"}}, "Adaptive-Multiplicative", "Alpha: 0.8"},
    {"AdapPrintsBetaWithSixDigits",
     {{"myAuxiliaryFunctionMode", "ADAP"}, {"beta", "0.123456789"}, {"alpha", "7"}},
     "Adaptive-Additive",
     "Beta: 0.123457"},
    {"MulPrintsAlphaInGeneralNotation",
     {{"myAuxiliaryFunctionMode", "MUL"}, {"alpha", "2.5e-7"}, {"beta", "7"}},
     "Multiplicative",
     "Alpha: 2.5e-07"},
    {"AdapMulPrintsWholeAlphaWithoutPoint",
     {{"myAuxiliaryFunctionMode", "ADAPMUL"}, {"alpha", "3"}},
     "Adaptive-Multiplicative",
     "Alpha: 3"},
};

class SuccessfulSetup : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SuccessfulSetup, EchoesParametersOnConsoleAndInResultFile) {
  const ModeCase& c = GetParam();
  const Fixture f(c.overrides);
  const zt::RunResult run = f.run();

  const std::string console = kConsoleLoading + kConsoleParameters + "   Auxiliary Function Type: " + c.typeName +
                              "\n" + "   " + c.valueLine + "\n\n" + "Running Zentrik";
  EXPECT_EQ(run.out.substr(0, console.size()), console);
  EXPECT_NE(run.out.find("Reconstruction finished, reconstructed vectors written in rec.bin\n\n", console.size()),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("RECONSTRUCTION RESULTS:"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  const std::string result = f.dir.read("result.txt");
  const std::string head =
      kResultParameters + "   Auxiliary Function Type: " + c.typeName + "\r\n" + "   " + c.valueLine + "\r\n" + "\r\n";
  EXPECT_EQ(result.substr(0, head.size()), head);
  EXPECT_EQ(result.find("stale"), std::string::npos) << "result file not truncated";
  EXPECT_EQ(result.find("No target vectors are provided"), std::string::npos) << result;
}

INSTANTIATE_TEST_SUITE_P(Setup, SuccessfulSetup, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& row) { return std::string(row.param.name); });

// Numbers go through atof and integers are truncated toward zero, so these
// spellings give the same parameters as the defaults.
TEST(Setup, NumbersAreConvertedByPrefixAndTruncated) {
  const Fixture f(Overrides{{"K", "2.9"},
                            {"I", "3.99"},
                            {"B", "2junk"},
                            {"P", "2e2"},
                            {"N", "8.5"},
                            {"M", "6.999"},
                            {"NoVectors", "+3.7"},
                            {"Eps", "1e-6x"},
                            {"alpha", "0.8 # comment"},
                            {"InitPL", "1.5"}});
  const zt::RunResult run = f.run();
  const std::string console = kConsoleLoading + kConsoleMulEcho + "Running Zentrik";
  EXPECT_EQ(run.out.substr(0, console.size()), console);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(f.dir.read("result.txt").substr(0, kResultMulEcho.size()), kResultMulEcho);
}

TEST(Setup, ConfigWithCrLfLineEndsReadsAlike) {
  const Fixture f;
  std::string text = zt::configText();
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  f.dir.write("Config.txt", crlf);
  const zt::RunResult run = f.run();
  const std::string console = kConsoleLoading + kConsoleMulEcho + "Running Zentrik";
  EXPECT_EQ(run.out.substr(0, console.size()), console);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(f.dir.read("result.txt").substr(0, kResultMulEcho.size()), kResultMulEcho);
}

// Text data files print nothing when read, so the prompts share one line.
TEST(Setup, TextDataFilesLeaveThePromptsOnOneLine) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(kN, kM, kVectors, 2, 3), true);
  dir.write("Config.txt", zt::configText({{"DictFileName", "dict.txt"},
                                          {"MeasurementsFileName", "meas.txt"},
                                          {"TargetFileName", "target.txt"}}));
  const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
  const std::string console =
      "Reading parameters from Config.txt...\n"
      "Reading a single dictionary : Reading measurement vectors : Reading sparse target vectors : \n"
      "Initializing Zentrik...\n" +
      kConsoleMulEcho + "Running Zentrik";
  EXPECT_EQ(run.out.substr(0, console.size()), console);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Setup, MultiDictionaryModeIsAccepted) {
  const Fixture f(Overrides{{"DictMode", "multi"}, {"DictFileName", "dicts.bin"}});
  const zt::Problem problem = zt::makeProblem(kN, kM, kVectors, 2, 3);
  std::vector<float> dictionaries;
  for (int i = 0; i < kVectors; ++i)
    dictionaries.insert(dictionaries.end(), problem.dictionary.begin(), problem.dictionary.end());
  zt::writeFloats(f.dir.file("dicts.bin"), dictionaries);
  const zt::RunResult run = f.run();
  EXPECT_TRUE(startsWith(run.out,
                         "Reading parameters from Config.txt...\n"
                         "Individual dictionary for each measurement, dictionaries will be read online...\n"
                         "Reading measurement vectors : meas.bin is successfully read\n"))
      << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  const Fixture single;
  ASSERT_EQ(single.run().status, 0);
  EXPECT_EQ(f.dir.read("rec.bin"), single.dir.read("rec.bin"));
}

// ---------------------------------------------------------------------------
// Every key is required.

const char* const kAllKeys[] = {
    "alpha",
    "beta",
    "I",
    "B",
    "P",
    "K",
    "Eps",
    "InitPL",
    "myAuxiliaryFunctionMode",
    "M",
    "N",
    "NoVectors",
    "DictFileName",
    "MeasurementsFileName",
    "TargetFileName",
    "DictMode",
    "ReadTargetVectors",
    "RecVectorsFileName",
    "ResultFile",
};

const std::string kConfigUnreadable =
    "Reading parameters from Config.txt...\n"
    "Initialization Failed - Config file cannot be read!\n";

// The section each key belongs to.
std::string sectionOf(const std::string& key) {
  for (const char* k : {"alpha", "beta", "I", "B", "P", "K", "Eps", "InitPL", "myAuxiliaryFunctionMode"})
    if (key == k) return "Zentrik_Parameters";
  if (key == "RecVectorsFileName" || key == "ResultFile") return "OutputFiles";
  return "Data_Parameters";
}

// `missingLine`: the line after the unreadable-configuration line that names
// the missing key (and a near miss in the file).
void expectConfigUnreadable(const Fixture& f, const std::string& missingLine) {
  const zt::RunResult run = f.run();
  EXPECT_EQ(run.out, kConfigUnreadable + missingLine);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(f.dir.read("result.txt"), "stale result text from an earlier run\r\n") << "result file was opened";
  EXPECT_FALSE(f.dir.exists("rec.bin"));
}

TEST(Setup, EachMissingKeyFailsBeforeAnythingIsOpened) {
  for (const char* key : kAllKeys) {
    SCOPED_TRACE(key);
    expectConfigUnreadable(Fixture(Overrides{{key, "<absent>"}}), "Missing key: " + sectionOf(key) + "/" + key + "\n");
  }
}

TEST(Setup, TargetFileNameIsRequiredEvenWithoutTargets) {
  expectConfigUnreadable(Fixture(Overrides{{"TargetFileName", "<absent>"}, {"ReadTargetVectors", "0"}}),
                         "Missing key: Data_Parameters/TargetFileName\n");
}

TEST(Setup, KeyInAnotherSectionOrOtherCaseIsMissing) {
  struct Misplaced {
    const char* name;
    const char* key;
    std::string extra;
    std::string missingLine;
  };
  const Misplaced cases[] = {
      {"K under Data_Parameters", "K", "[Data_Parameters]\nK = 2\n",
       "Missing key: Zentrik_Parameters/K (the file has Data_Parameters/K)\n"},
      {"k in lower case", "K", "[Zentrik_Parameters]\nk = 2\n",
       "Missing key: Zentrik_Parameters/K (the file has Zentrik_Parameters/k)\n"},
      {"section in lower case", "ResultFile", "[outputfiles]\nResultFile = result.txt\n",
       "Missing key: OutputFiles/ResultFile (the file has outputfiles/ResultFile)\n"},
      {"key before any section", "N", "N = 8\n",
       "Missing key: Data_Parameters/N (the file has N before its first section)\n"},
  };
  for (const Misplaced& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f(Overrides{{c.key, "<absent>"}});
    const std::string text = c.extra.front() == '[' ? zt::configText({{c.key, "<absent>"}}) + c.extra
                                                    : c.extra + zt::configText({{c.key, "<absent>"}});
    f.dir.write("Config.txt", text);
    expectConfigUnreadable(f, c.missingLine);
  }
}

// A misspelled key: the missing-key line names the key the file has instead.
TEST(Setup, MissingKeyLineNamesTheNearMiss) {
  struct Misspelled {
    const char* name;
    std::string from, to;  // text of the complete configuration replaced
    std::string missingLine;
  };
  const Misspelled cases[] = {
      {"letter dropped",
       "NoVectors =", "NoVector =", "Missing key: Data_Parameters/NoVectors (the file has Data_Parameters/NoVector)\n"},
      {"letter dropped in a long key", "myAuxiliaryFunctionMode", "myAuxilaryFunctionMode",
       "Missing key: Zentrik_Parameters/myAuxiliaryFunctionMode (the file has "
       "Zentrik_Parameters/myAuxilaryFunctionMode)\n"},
      {"other letter case", "DictFileName", "DictFilename",
       "Missing key: Data_Parameters/DictFileName (the file has Data_Parameters/DictFilename)\n"},
      {"section misspelled", "[Zentrik_Parameters]", "[Zentrik_Parameter]",
       "Missing key: Zentrik_Parameters/alpha (the file has Zentrik_Parameter/alpha)\n"},
      {"unrelated key is no near miss", "K = 2\n", "Foo = 2\n", "Missing key: Zentrik_Parameters/K\n"},
      {"too far off", "Eps =", "Epsilon =", "Missing key: Zentrik_Parameters/Eps\n"},
  };
  for (const Misspelled& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f;
    std::string text = zt::configText();
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    f.dir.write("Config.txt", text);
    expectConfigUnreadable(f, c.missingLine);
  }
}

// An output file that names an input file is refused before anything is
// opened, so the input survives.
TEST(Setup, OutputsNeverOverwriteInputs) {
  struct Clash {
    const char* name;
    Overrides overrides;
    std::string line;
  };
  const Clash cases[] = {
      {"result file is the dictionary",
       {{"ResultFile", "dict.bin"}},
       "Refusing to overwrite dict.bin: ResultFile names the same file as DictFileName"},
      {"reconstructions over the measurements",
       {{"RecVectorsFileName", "meas.bin"}},
       "Refusing to overwrite meas.bin: RecVectorsFileName names the same file as MeasurementsFileName"},
      {"another name of the targets",
       {{"RecVectorsFileName", "./target.bin"}},
       "Refusing to overwrite target.bin: RecVectorsFileName names the same file as TargetFileName"},
      {"result file is the configuration",
       {{"ResultFile", "Config.txt"}},
       "Refusing to overwrite Config.txt: ResultFile names the same file as the configuration file"},
      {"both outputs in one file",
       {{"RecVectorsFileName", "result.txt"}},
       "ResultFile and RecVectorsFileName name the same file: result.txt"},
  };
  for (const Clash& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f(c.overrides);
    const std::string before[] = {f.dir.read("dict.bin"), f.dir.read("meas.bin"), f.dir.read("target.bin"),
                                  f.dir.read("Config.txt")};
    const zt::RunResult run = f.run();
    EXPECT_EQ(run.out, "Reading parameters from Config.txt...\n" + c.line + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    const std::string after[] = {f.dir.read("dict.bin"), f.dir.read("meas.bin"), f.dir.read("target.bin"),
                                 f.dir.read("Config.txt")};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(f.dir.read("result.txt"), "stale result text from an earlier run\r\n");
  }
  // Without targets the target file is no input: writing over it is allowed.
  const Fixture f(Overrides{{"ReadTargetVectors", "0"}, {"RecVectorsFileName", "target.bin"}});
  const zt::RunResult run = f.run();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(f.dir.read("target.bin").size(), static_cast<std::size_t>(kVectors * kN * 4));
}

// ---------------------------------------------------------------------------
// Mode texts: an invalid DictMode and an unknown cost mode stop the set-up
// right after the result file is opened.

TEST(Setup, InvalidDictModeLeavesOnlyItsLineInTheResultFile) {
  const char* const values[] = {"Single", "MULTI", "multiple", "single;", "", "ADAP"};
  for (const char* value : values) {
    SCOPED_TRACE(std::string("DictMode = '") + value + "'");
    // The cost mode and the values are wrong too: the DictMode check comes first.
    const Fixture f(Overrides{{"DictMode", value}, {"myAuxiliaryFunctionMode", "none"}, {"P", "0"}});
    const zt::RunResult run = f.run();
    EXPECT_EQ(run.out,
              "Reading parameters from Config.txt...\n"
              "Invalid DictMode in config file.should be single or multi.\n"
              "Terminating...");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(f.dir.read("result.txt"), "Invalid DictMode in config file... should be single or multi.");
    EXPECT_FALSE(f.dir.exists("rec.bin"));
  }
}

TEST(Setup, UnknownCostModeIsRejected) {
  const char* const values[] = {"adap", "Mul", "ADAPMULX", "AD AP", "ADAP,MUL", "0", ""};
  for (const char* value : values) {
    SCOPED_TRACE(std::string("myAuxiliaryFunctionMode = '") + value + "'");
    // The values are wrong too: the mode check comes first.
    const Fixture f(Overrides{{"myAuxiliaryFunctionMode", value}, {"P", "0"}});
    const zt::RunResult run = f.run();
    const std::string line =
        std::string("Invalid myAuxiliaryFunctionMode in config file: ") + value + " (should be ADAP, MUL or ADAPMUL)";
    EXPECT_EQ(run.out, "Reading parameters from Config.txt...\n" + line + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(f.dir.read("result.txt"), line + "\r\n");
    EXPECT_FALSE(f.dir.exists("rec.bin"));
  }
}

// ---------------------------------------------------------------------------
// Value checks: one line per offending key, in a fixed key order, on the
// console and in the result file; nothing is loaded.

struct RejectCase {
  const char* name;
  Overrides overrides;
  std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const RejectCase& c) { return out << c.name; }

const std::string kInt32 = "(accepted: an integer from -2147483648 to 2147483647)";

const RejectCase kRejectCases[] = {
    {"KZero", {{"K", "0"}}, {"Invalid K in config file: 0 (accepted: 1 to 6, not above M or N)"}},
    {"KWordTenIsZero", {{"K", "ten"}}, {"Invalid K in config file: ten (accepted: 1 to 6, not above M or N)"}},
    {"KNegative", {{"K", "-1"}}, {"Invalid K in config file: -1 (accepted: 1 to 6, not above M or N)"}},
    // InitPL's "not above K" waits for an accepted K; its own rule does not.
    {"KEmptyAndInitPLThree",
     {{"K", ""}, {"InitPL", "3"}},
     {"Invalid K in config file:  (accepted: 1 to 6, not above M or N)",
      "Invalid InitPL in config file: 3 (accepted: 1 or 2, not above K)"}},
    {"KAboveM", {{"K", "7"}}, {"Invalid K in config file: 7 (accepted: 1 to 6, not above M or N)"}},
    {"KTruncatedStillAboveM", {{"K", "7.9"}}, {"Invalid K in config file: 7.9 (accepted: 1 to 6, not above M or N)"}},
    {"KAboveN", {{"K", "9"}, {"M", "10"}}, {"Invalid K in config file: 9 (accepted: 1 to 8, not above M or N)"}},
    {"NZero",
     {{"N", "0"}},
     {"Invalid K in config file: 2 (accepted: at least 1, not above M or N)",
      "Invalid N in config file: 0 (accepted: at least 1)", "Invalid I in config file: 3 (accepted: 1 to N (0))",
      "Invalid B in config file: 2 (accepted: 1 to N (0))"}},
    {"MNegative",
     {{"M", "-6"}},
     {"Invalid K in config file: 2 (accepted: at least 1, not above M or N)",
      "Invalid M in config file: -6 (accepted: at least 1)"}},
    {"NoVectorsNegative", {{"NoVectors", "-1"}}, {"Invalid NoVectors in config file: -1 (accepted: at least 0)"}},
    {"IZero", {{"I", "0"}}, {"Invalid I in config file: 0 (accepted: 1 to N (8))"}},
    {"INegativeFractionTruncatesToZero", {{"I", "-0.9"}}, {"Invalid I in config file: -0.9 (accepted: 1 to N (8))"}},
    {"IAboveN", {{"I", "9"}}, {"Invalid I in config file: 9 (accepted: 1 to N (8))"}},
    {"BZero", {{"B", "0"}}, {"Invalid B in config file: 0 (accepted: 1 to N (8))"}},
    {"BAboveN", {{"B", "9"}}, {"Invalid B in config file: 9 (accepted: 1 to N (8))"}},
    {"PZero", {{"P", "0"}}, {"Invalid P in config file: 0 (accepted: at least 1)"}},
    {"PFractionTruncatesToZero", {{"P", "0.5"}}, {"Invalid P in config file: 0.5 (accepted: at least 1)"}},
    {"InitPLZero", {{"InitPL", "0"}}, {"Invalid InitPL in config file: 0 (accepted: 1 or 2, not above K)"}},
    {"InitPLThree", {{"InitPL", "3"}}, {"Invalid InitPL in config file: 3 (accepted: 1 or 2, not above K)"}},
    {"InitPLAboveK",
     {{"InitPL", "2"}, {"K", "1"}},
     {"Invalid InitPL in config file: 2 (accepted: 1 or 2, not above K)"}},
    {"PJustAboveInt32", {{"P", "2147483648"}}, {"Invalid P in config file: 2147483648 " + kInt32}},
    {"NoVectorsJustBelowInt32",
     {{"NoVectors", "-2147483649"}},
     {"Invalid NoVectors in config file: -2147483649 " + kInt32}},
    {"BInfinite", {{"B", "inf"}}, {"Invalid B in config file: inf " + kInt32}},
    {"INotANumber", {{"I", "nan"}}, {"Invalid I in config file: nan " + kInt32}},
    {"KOutsideInt32IsReportedOnce", {{"K", "1e10"}}, {"Invalid K in config file: 1e10 " + kInt32}},
    {"ReadTargetVectorsOutsideInt32",
     {{"ReadTargetVectors", "1e10"}},
     {"Invalid ReadTargetVectors in config file: 1e10 " + kInt32}},
    {"ReadTargetVectorsNegativeOutsideInt32",
     {{"ReadTargetVectors", "-3e9"}},
     {"Invalid ReadTargetVectors in config file: -3e9 " + kInt32}},
    {"SeveralKeysReportedInKeyOrder",
     {{"P", "0"}, {"B", "0"}, {"I", "0"}, {"NoVectors", "-5"}, {"ReadTargetVectors", "5e9"}},
     {"Invalid NoVectors in config file: -5 (accepted: at least 0)",
      "Invalid I in config file: 0 (accepted: 1 to N (8))", "Invalid B in config file: 0 (accepted: 1 to N (8))",
      "Invalid P in config file: 0 (accepted: at least 1)", "Invalid ReadTargetVectors in config file: 5e9 " + kInt32}},
};

class RejectedValues : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedValues, ReportEachKeyAndStopBeforeLoading) {
  const RejectCase& c = GetParam();
  const Fixture f(c.overrides);
  const zt::RunResult run = f.run();
  EXPECT_EQ(run.out, "Reading parameters from Config.txt...\n" + joinLines(c.lines, "\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(f.dir.read("result.txt"), joinLines(c.lines, "\r\n"));
  EXPECT_FALSE(f.dir.exists("rec.bin"));
}

INSTANTIATE_TEST_SUITE_P(Setup, RejectedValues, ::testing::ValuesIn(kRejectCases),
                         [](const ::testing::TestParamInfo<RejectCase>& row) { return std::string(row.param.name); });

// The edges of the accepted ranges pass the checks and the set-up completes.
TEST(Setup, BoundaryValuesAreAccepted) {
  struct AcceptCase {
    const char* name;
    Overrides overrides;
  };
  const AcceptCase cases[] = {
      {"K equal to M", {{"K", "6"}}},
      {"K equal to N", {{"K", "8"}, {"M", "10"}}},
      {"I and B equal to N", {{"I", "8"}, {"B", "8"}}},
      {"I, B, P and K of one", {{"I", "1"}, {"B", "1"}, {"P", "1"}, {"K", "1"}}},
      {"InitPL two with K two", {{"InitPL", "2"}}},
      {"no vectors", {{"NoVectors", "0"}}},
      {"negative zero", {{"NoVectors", "-0.9"}}},
      {"ReadTargetVectors at the lower int32 edge", {{"ReadTargetVectors", "-2147483648"}}},
      {"ReadTargetVectors truncated to the upper int32 edge", {{"ReadTargetVectors", "2147483647.9"}}},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f(c.overrides);
    if (c.overrides.count("M") != 0) {
      // Measurements of length 10 from a dictionary of 8 atoms of length 10.
      const zt::Problem problem = zt::makeProblem(kN, 10, kVectors, 2, 3);
      zt::writeProblem(f.dir, problem);
    }
    const zt::RunResult run = f.run();
    EXPECT_EQ(run.out.find("Invalid"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Initializing Zentrik...\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }
}

// A fraction is cut toward zero before the range matters: -2147483648.9 is
// the integer -2147483648, just as 2147483647.9 is 2147483647.
TEST(Setup, FractionTruncatedToTheLowerInt32EdgeIsAccepted) {
  const Fixture f(Overrides{{"ReadTargetVectors", "-2147483648.9"}});
  const zt::RunResult run = f.run();
  EXPECT_EQ(run.out.find("Invalid"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// ---------------------------------------------------------------------------
// The result file.

TEST(Setup, UnopenableResultFileIsReportedAndTheRunGoesOn) {
  const char* const names[] = {"nofolder/result.txt", ""};
  for (const char* name : names) {
    SCOPED_TRACE(std::string("ResultFile = '") + name + "'");
    const Fixture f(Overrides{{"ResultFile", name}});
    const zt::RunResult run = f.run();
    const std::string console = "Reading parameters from Config.txt...\n" + std::string(name) +
                                "Cannot open result file...\n"
                                "Reason: No such file or directory\n" +
                                kConsoleData + kConsoleMulEcho + "Running Zentrik";
    EXPECT_EQ(run.out.substr(0, console.size()), console);
    EXPECT_NE(run.out.find("RECONSTRUCTION RESULTS:"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);  // every vector written, but the run has no record
    EXPECT_EQ(f.dir.read("rec.bin").size(), static_cast<std::size_t>(kVectors * kN * 4));
  }
}

TEST(Setup, UnopenableResultFileStillGetsValueChecks) {
  const Fixture f(Overrides{{"ResultFile", "nofolder/result.txt"}, {"P", "0"}});
  const zt::RunResult run = f.run();
  EXPECT_EQ(run.out,
            "Reading parameters from Config.txt...\n"
            "nofolder/result.txtCannot open result file...\n"
            "Reason: No such file or directory\n"
            "Invalid P in config file: 0 (accepted: at least 1)\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

// ---------------------------------------------------------------------------
// Target vectors asked for or not.

TEST(Setup, ReadTargetVectorsIsTruncatedThenNonZeroMeansTrue) {
  struct TargetCase {
    const char* value;
    bool targets;
  };
  const TargetCase cases[] = {{"0", false}, {"0.5", false}, {"-0.9", false}, {"yes", false},
                              {"1", true},  {"2", true},    {"-1", true},    {"1e3", true}};
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(std::string("ReadTargetVectors = ") + c.value);
    // Without targets the target file is never looked at.
    const Fixture f(
        Overrides{{"ReadTargetVectors", c.value}, {"TargetFileName", c.targets ? "target.bin" : "no-such-target.bin"}});
    const zt::RunResult run = f.run();
    const std::string console =
        (c.targets ? kConsoleLoading : kConsoleLoadingWithoutTargets) + kConsoleMulEcho + "Running Zentrik";
    EXPECT_EQ(run.out.substr(0, console.size()), console);
    EXPECT_EQ(run.out.find("RECONSTRUCTION RESULTS:") != std::string::npos, c.targets) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const std::string result = f.dir.read("result.txt");
    const std::string head = kResultMulEcho + (c.targets ? "" : kNoTargetsLine);
    EXPECT_EQ(result.substr(0, head.size()), head);
    EXPECT_EQ(result.find("No target vectors are provided") != std::string::npos, !c.targets) << result;
  }
}

TEST(Setup, TargetsThatFailToLoadCountAsNotProvided) {
  const Fixture f(Overrides{{"TargetFileName", "no-such-target.bin"}});
  const zt::RunResult run = f.run();
  const std::string console = kConsoleReadingParameters +
                              "Reading a single dictionary : dict.bin is successfully read\n"
                              "Reading measurement vectors : meas.bin is successfully read\n"
                              "Reading sparse target vectors : Continuing without sparse target vectors...\n"
                              "\n"
                              "Initializing Zentrik...\n" +
                              kConsoleMulEcho + "Running Zentrik";
  EXPECT_EQ(run.out.substr(0, console.size()), console);
  EXPECT_EQ(run.out.find("RECONSTRUCTION RESULTS:"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
  const std::string head = kResultMulEcho + kNoTargetsLine;
  EXPECT_EQ(f.dir.read("result.txt").substr(0, head.size()), head);
}

// ---------------------------------------------------------------------------
// The reconstructed-vectors file.

TEST(Setup, UnopenableReconstructionFileFailsAfterTheEcho) {
  struct RecCase {
    const char* name;
    Overrides overrides;
    const char* reason;
  };
  const char* const kMissing = "No such file or directory";
  const RecCase cases[] = {
      {"missing/rec.bin", {{"RecVectorsFileName", "missing/rec.bin"}}, kMissing},
      {"missing/rec.txt", {{"RecVectorsFileName", "missing/rec.txt"}}, kMissing},
      {"", {{"RecVectorsFileName", ""}}, kMissing},
      {"subfolder", {{"RecVectorsFileName", "subfolder"}}, "Is a directory"},
      // Without targets the no-evaluation line is not reached either.
      {"missing/rec.bin", {{"RecVectorsFileName", "missing/rec.bin"}, {"ReadTargetVectors", "0"}}, kMissing},
  };
  for (const RecCase& c : cases) {
    SCOPED_TRACE(c.overrides.size() == 2 ? std::string(c.name) + " without targets" : std::string(c.name));
    const Fixture f(c.overrides);
    ASSERT_EQ(mkdir(f.dir.file("subfolder").c_str(), 0755), 0);
    const bool targets = c.overrides.count("ReadTargetVectors") == 0;
    const zt::RunResult run = f.run();
    EXPECT_EQ(run.out, (targets ? kConsoleLoading : kConsoleLoadingWithoutTargets) + kConsoleMulEcho);
    EXPECT_EQ(run.err, std::string("Failed to open ") + c.name +
                           ", terminating...\n"
                           "Reason: " +
                           c.reason +
                           "\n"
                           "Initialization Failed!...\n"
                           "Terminating...\n"
                           "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(f.dir.read("result.txt"),
              kResultMulEcho + "Failed to open " + c.name + "\r\nReason: " + c.reason + "\r\n");
  }
}

std::vector<float> parseTextValues(const std::string& text, bool& clean) {
  std::istringstream in(text);
  std::vector<float> values;
  float value;
  while (in >> value) values.push_back(value);
  clean = in.eof();
  return values;
}

// The form of the reconstructed-vectors file follows the last three characters
// of its name: "txt" gives text, anything else raw floats.
TEST(Setup, ReconstructionFileFormFollowsTheLastThreeCharacters) {
  const Fixture reference(Overrides{{"RecVectorsFileName", "reference.bin"}});
  ASSERT_EQ(reference.run().status, 0);
  const std::vector<float> expected = zt::readFloats(reference.dir.file("reference.bin"));
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kVectors * kN));

  struct FormCase {
    const char* name;
    bool text;
  };
  const FormCase cases[] = {
      {"out.txt", true},  {"outtxt", true},   {"out.bin.txt", true}, {"out.bin", false},
      {"out.dat", false}, {"out.TXT", false}, {"tx", false},         {"out.txt.bin", false},
      {"outbin", false},  {"out.txt ", true},  // the value is trimmed when read
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(std::string("RecVectorsFileName = '") + c.name + "'");
    const Fixture f(Overrides{{"RecVectorsFileName", c.name}});
    const zt::RunResult run = f.run();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string stored = std::string(c.name) == "out.txt " ? "out.txt" : std::string(c.name);
    ASSERT_TRUE(f.dir.exists(stored));
    const std::string bytes = f.dir.read(stored);
    if (c.text) {
      bool clean = false;
      const std::vector<float> values = parseTextValues(bytes, clean);
      EXPECT_TRUE(clean) << "not a text file of numbers";
      ASSERT_EQ(values.size(), expected.size());
      for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-5 * (1 + std::fabs(expected[i]))) << "value " << i;
    } else {
      EXPECT_EQ(bytes, reference.dir.read("reference.bin"));
    }
  }
}

}  // namespace
