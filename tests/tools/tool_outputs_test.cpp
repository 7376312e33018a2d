// zentrik-gen and zentrik-sweep refuse to write two of their files into one
// (a hard or symbolic link in the output folder), leaving the folder as it was.
#if defined(ZENTRIK_SWEEP_BINARY) && defined(ZENTRIK_GEN_BINARY)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// One run that must be refused. Both existing and link have to be names the program writes under
// args, or there would be no clash to find.
struct ToolClash {
  const char* name;
  const char* binary;
  std::vector<std::string> args;
  const char* existing;  // a file in out/ that the link points at
  const char* link;      // the link made in out/
  bool hard;
  const char* message;
};

// GoogleTest finds this overload through the argument's type and shows a failing row by its name
// instead of its raw bytes.
void PrintTo(const ToolClash& c, std::ostream* os) { *os << c.name; }

class ToolOutputClash : public ::testing::TestWithParam<ToolClash> {};

TEST_P(ToolOutputClash, IsRefusedAndTheFolderIsLeftAlone) {
  const ToolClash& c = GetParam();
  zt::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  const std::string original = "keep me\n";
  dir.write(std::string("out/") + c.existing, original);
  // A symbolic link's text is resolved from the folder that holds the link, so the bare name is
  // enough; link() resolves its first path from the working directory and needs the full one.
  const std::string target = c.hard ? dir.file(std::string("out/") + c.existing) : c.existing;
  const std::string link = dir.file(std::string("out/") + c.link);
  ASSERT_EQ(c.hard ? ::link(target.c_str(), link.c_str()) : symlink(target.c_str(), link.c_str()), 0);

  const zt::RunResult run = zt::runProgram(c.binary, c.args, dir.path());

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.message);
  // Both names lead to one file, so this read also catches a write made through the link.
  EXPECT_EQ(dir.read(std::string("out/") + c.existing), original);
  std::vector<std::string> left;
  // Only these names are looked for, so a new output of either tool goes unnoticed here until it
  // is added.
  for (const char* name : {"dict.bin", "meas.bin", "target.bin", "Config.txt", "results.csv", "exact.svg", "nmse.svg"})
    if (dir.exists(std::string("out/") + name)) left.push_back(name);
  std::vector<std::string> expected = {c.existing, c.link};
  std::sort(expected.begin(), expected.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
}

const ToolClash kToolClashes[] = {
    {"GenMeasurementsLinkedToDictionary",
     ZENTRIK_GEN_BINARY,
     {"--N", "8", "--M", "6", "--K", "2", "--count", "3", "--out", "out"},
     "dict.bin",
     "meas.bin",
     false,
     "zentrik-gen: out/meas.bin names the same file as out/dict.bin\n"},
    {"GenConfigHardLinkedToTargets",
     ZENTRIK_GEN_BINARY,
     {"--N", "8", "--M", "6", "--K", "2", "--count", "3", "--out", "out"},
     "target.bin",
     "Config.txt",
     true,
     "zentrik-gen: out/Config.txt names the same file as out/target.bin\n"},
    {"SweepPlotLinkedToTable",
     ZENTRIK_SWEEP_BINARY,
     {"--N", "16", "--M", "12", "--K", "2", "--count", "3", "--jobs", "1", "--out", "out"},
     "results.csv",
     "nmse.svg",
     false,
     "zentrik-sweep: out/nmse.svg names the same file as out/results.csv\n"},
};

// The row names become suffixes of the test names, so they must be unique and made of characters
// GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Links, ToolOutputClash, ::testing::ValuesIn(kToolClashes),
                         [](const ::testing::TestParamInfo<ToolClash>& row) { return row.param.name; });

}  // namespace
#endif
