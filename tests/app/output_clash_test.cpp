// Outputs that name an input or each other: refused before anything is opened
// for writing, so every input survives byte for byte and nothing is created.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Checks that a run is refused when one of its outputs is the same file as an input or as another
// output, however the names are spelled. Each ClashCase row describes a run folder and the refusal
// expected from it; the parameterised test builds the folder, keeps a copy of the inputs, runs the
// program and compares. The rows come from kClashes through the instantiation below it. A plain
// test at the end covers shared names that must not be refused.
struct ClashCase {
  const char* name;
  std::map<std::string, std::string> keys;
  // Links made in the run folder before the run: {link name, target, hard}.
  struct Link {
    const char* name;
    const char* target;
    bool hard;
  };
  std::vector<Link> links;
  const char* line;                       // the refusal, or null when the run must go ahead
  std::vector<std::string> notCreated;    // names that must not exist afterwards
  // The default lets rows without extra options leave this out; the two --stats rows set it.
  std::vector<std::string> options = {};  // after -nW
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

// The instantiated suite is named Refused/OutputClash, so the plain TEST further down can use the
// name OutputClash without sharing this fixture.
class OutputClash : public ::testing::TestWithParam<ClashCase> {};

const char* const kInputs[] = {"Config.txt", "dict.bin", "meas.bin", "target.bin"};

TEST_P(OutputClash, IsRefusedBeforeAnythingIsWritten) {
  const ClashCase& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt", zt::configText(c.keys));
  for (const auto& link : c.links) {
    // link() looks the target up from the test's own working directory, so a hard link needs the
    // full path. A symbolic link stores its text and is resolved from the folder it lies in, so
    // the bare name is enough, and the target may be missing.
    const std::string target = link.hard ? dir.file(link.target) : link.target;
    ASSERT_EQ(link.hard ? ::link(target.c_str(), dir.file(link.name).c_str())
                        : symlink(target.c_str(), dir.file(link.name).c_str()),
              0)
        << link.name;
  }
  // Read after the links are made and before the run, so a difference later can only come from the
  // run.
  std::map<std::string, std::string> before;
  for (const char* input : kInputs) before[input] = dir.read(input);

  std::vector<std::string> args = {"-nW"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const zt::RunResult run = zt::runZentrik(args, dir.path());

  EXPECT_EQ(run.status, 1);
  // Equality, not a search: no prompt for reading data may appear before the refusal.
  EXPECT_EQ(run.out, std::string("Reading parameters from Config.txt...\n") + c.line + "\n");
  EXPECT_EQ(run.err, "");
  for (const char* input : kInputs) EXPECT_EQ(dir.read(input), before[input]) << input << " changed";
  for (const std::string& name : c.notCreated) EXPECT_FALSE(dir.exists(name)) << name << " was created";
}

// The refusal gives the input's configured name, so "./meas.bin" is reported as meas.bin. When two
// outputs meet, it gives the spelling of the second one: out.bin and ./out.bin are reported as
// ./out.bin. In DanglingLinkToTheOtherOutput neither file exists yet, so the link itself has to be
// followed to see the clash.
const ClashCase kClashes[] = {
    {"ResultIsTheDictionary",
     {{"ResultFile", "dict.bin"}},
     {},
     "Refusing to overwrite dict.bin: ResultFile names the same file as DictFileName",
     {"rec.bin"}},
    {"ReconstructionIsTheMeasurementsByAnotherName",
     {{"RecVectorsFileName", "./meas.bin"}},
     {},
     "Refusing to overwrite meas.bin: RecVectorsFileName names the same file as MeasurementsFileName",
     {"result.txt"}},
    {"ReconstructionIsAHardLinkToTheTargets",
     {{"RecVectorsFileName", "copy.bin"}},
     {{"copy.bin", "target.bin", true}},
     "Refusing to overwrite target.bin: RecVectorsFileName names the same file as TargetFileName",
     {"result.txt"}},
    {"ResultIsASymbolicLinkToTheConfiguration",
     {{"ResultFile", "link.txt"}},
     {{"link.txt", "Config.txt", false}},
     "Refusing to overwrite Config.txt: ResultFile names the same file as the configuration file",
     {"rec.bin"}},
    {"PerVectorDictionaryIsTheReconstruction",
     {{"DictMode", "multi"}, {"RecVectorsFileName", "dict.bin"}},
     {},
     "Refusing to overwrite dict.bin: RecVectorsFileName names the same file as DictFileName",
     {"result.txt"}},
    {"BothOutputsOneNewFile",
     {{"ResultFile", "out.bin"}, {"RecVectorsFileName", "./out.bin"}},
     {},
     "ResultFile and RecVectorsFileName name the same file: ./out.bin",
     {"out.bin"}},
    {"DanglingLinkToTheOtherOutput",
     {{"ResultFile", "later.txt"}, {"RecVectorsFileName", "rec.txt"}},
     {{"later.txt", "rec.txt", false}},
     "ResultFile and RecVectorsFileName name the same file: rec.txt",
     {"rec.txt"}},
    {"StatsAreTheMeasurements",
     {},
     {},
     "Refusing to overwrite meas.bin: --stats names the same file as MeasurementsFileName",
     {"rec.bin", "result.txt"},
     {"--stats", "meas.bin"}},
    {"StatsAreTheReconstructions",
     {},
     {},
     "RecVectorsFileName and --stats name the same file: ./rec.bin",
     {"rec.bin", "result.txt"},
     {"--stats", "./rec.bin"}},
};

// Row names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Refused, OutputClash, ::testing::ValuesIn(kClashes),
                         [](const ::testing::TestParamInfo<ClashCase>& row) { return row.param.name; });

// Character devices destroy nothing, and a target file that is not read is no
// input: these runs go ahead as before.
TEST(OutputClash, DevicesAndUnreadTargetsAreNoClash) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> keys;
  };
  // In the second row TargetFileName equals the reconstructions file, rec.bin, which would be a
  // clash if ReadTargetVectors were not 0.
  const Case cases[] = {
      {"both outputs /dev/null", {{"ResultFile", "/dev/null"}, {"RecVectorsFileName", "/dev/null"}}},
      {"targets not read", {{"ReadTargetVectors", "0"}, {"TargetFileName", "rec.bin"}}},
  };
  for (const Case& c : cases) {
    zt::TempDir dir;
    zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
    dir.write("Config.txt", zt::configText(c.keys));
    const zt::RunResult run = zt::runZentrik({"-nW"}, dir.path());
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
    EXPECT_EQ(run.err, "") << c.name;
    // Shows that the search ran to its end, beyond merely not being refused.
    EXPECT_NE(run.out.find("Reconstruction finished"), std::string::npos) << c.name;
  }
}

}  // namespace
