// The README's configuration example, copied as a user would copy it, runs
// the bundled example problem exactly as the example's own configuration does.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using zt::maskTimes;

// Cuts the ini block out of the README, puts it beside a copy of the example's data files, and
// compares that run with one using the bundled Config.txt in a second folder.
TEST(Readme, ConfigurationExampleRunsAsItStands) {
  const std::string source = ZENTRIK_SOURCE_DIR;
  const std::string readme = zt::readFile(source + "/README.md");
  const std::string open = "```ini\n";
  const std::size_t start = readme.find(open);
  ASSERT_NE(start, std::string::npos) << "no ini block in README.md";
  const std::size_t end = readme.find("```", start + open.size());
  ASSERT_NE(end, std::string::npos);
  // The search starts at the closing fence, which lacks the "ini" and so cannot match itself; only
  // a later block is found.
  EXPECT_EQ(readme.find(open, end), std::string::npos) << "more than one ini block: which one is the example?";
  // substr takes a length, not an end. The opening fence has 7 characters, so with start 100 and
  // end 150 it copies 43 characters from 107.
  const std::string example = readme.substr(start + open.size(), end - start - open.size());

  zt::TempDir fromReadme, bundled;
  for (const zt::TempDir* dir : {&fromReadme, &bundled})
    for (const char* name : {"dict.bin", "meas.bin", "target.bin"})
      dir->write(name, zt::readFile(source + "/examples/gaussian/" + name));
  fromReadme.write("Config.txt", example);
  bundled.write("Config.txt", zt::readFile(source + "/examples/gaussian/Config.txt"));

  const zt::RunResult run = zt::runZentrik({"-nW"}, fromReadme.path());
  const zt::RunResult reference = zt::runZentrik({"-nW"}, bundled.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // Without this, two runs that failed alike would still compare equal.
  EXPECT_NE(run.out.find("   Exact Reconstruction Rate: %100\n"), std::string::npos) << run.out;
  EXPECT_EQ(maskTimes(run.out), maskTimes(reference.out));
  EXPECT_EQ(maskTimes(fromReadme.read("result.txt")), maskTimes(bundled.read("result.txt")));
  EXPECT_EQ(fromReadme.read("rec.bin"), bundled.read("rec.bin"));
}

}  // namespace
