// A file system that fills during a run: the write that fails is reported,
// and every output is left loadable with whole vectors and whole rows, the
// bytes those of an uninterrupted run up to where the room ran out. The full
// disk is a cap on the child's file size (RLIMIT_FSIZE, SIGXFSZ ignored), so
// the write past it fails with EFBIG where a full disk gives ENOSPC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "io/npy_file.h"
#include "test_support.h"

namespace {

constexpr int kM = 40;

// Runs zentrik with `args`, every file it writes capped at `kib` KiB.
zt::RunResult runCapped(const zt::TempDir& dir, int kib, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "trap '' XFSZ; ulimit -f " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                                  ZENTRIK_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return zt::runProgram("/bin/bash", all, dir.path());
}

using zt::maskSeconds;

std::size_t countLines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

struct FullCase {
  const char* name;
  const char* reconstruction;
  int N, count, kib;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullDisk, LeavesTheWholeVectorsOfAnUninterruptedRun) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to cap the file size with";
  const FullCase& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(c.N, kM, c.count, 3, 11));
  dir.write("Config.txt", zt::configText({{"N", std::to_string(c.N)},
                                          {"M", std::to_string(kM)},
                                          {"K", "3"},
                                          {"NoVectors", std::to_string(c.count)},
                                          {"RecVectorsFileName", c.reconstruction}}));
  ASSERT_EQ(zt::runZentrik({"-nW"}, dir.path()).status, 0);
  const std::string complete = dir.read(c.reconstruction);
  const std::size_t cap = static_cast<std::size_t>(c.kib) * 1024;
  ASSERT_GT(complete.size(), cap) << "the case must fill the cap";

  const zt::RunResult run = runCapped(dir, c.kib, {"-nW"});
  EXPECT_EQ(run.status, 1);
  const std::string rec = dir.read(c.reconstruction);
  const std::size_t vectorBytes = static_cast<std::size_t>(c.N) * 4;
  std::size_t whole = 0;
  const std::string kind = c.name;
  if (kind == "Binary") {
    whole = cap / vectorBytes;
    EXPECT_EQ(rec, complete.substr(0, whole * vectorBytes));
  } else if (kind == "Npy") {
    // The header says how many vectors there are, and the file holds them.
    std::istringstream in(rec);
    zentrik::NpyHeader header;
    std::string error;
    ASSERT_TRUE(zentrik::parseNpyHeader(in, header, error)) << error;
    const std::size_t headerBytes = static_cast<std::size_t>(header.dataOffset);
    whole = (cap - headerBytes) / vectorBytes;
    EXPECT_EQ(header.shape, (zentrik::NpyShape{c.N, static_cast<std::int64_t>(whole)}));
    EXPECT_EQ(rec.size(), headerBytes + whole * vectorBytes);
    EXPECT_EQ(rec.substr(headerBytes), complete.substr(headerBytes, whole * vectorBytes));
  } else {
    // Text: whole lines, the first lines of the uninterrupted run.
    whole = countLines(rec);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back(), '\n');
    EXPECT_EQ(rec, complete.substr(0, rec.size()));
    EXPECT_LE(rec.size(), cap);
    EXPECT_GT(complete.find('\n', rec.size()) + 1, cap) << "the next line would have fitted";
  }
  EXPECT_NE(run.err.find("Error writing " + std::string(c.reconstruction) + " at vector " + std::to_string(whole) +
                         ": File too large\n"),
            std::string::npos)
      << run.err;
}

const FullCase kFullCases[] = {
    {"Binary", "rec.bin", 100, 30, 10},
    {"Npy", "rec.npy", 100, 30, 10},
    {"Text", "rec.txt", 100, 30, 4},
};

INSTANTIATE_TEST_SUITE_P(Outputs, FullDisk, ::testing::ValuesIn(kFullCases),
                         [](const ::testing::TestParamInfo<FullCase>& row) { return row.param.name; });

// The stats file fills first (short vectors, long rows): it keeps whole rows,
// those of the uninterrupted run, and the vectors go on being written.
TEST(FullDisk, StatsFileKeepsWholeRows) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to cap the file size with";
  constexpr int kN = 8, kCount = 200;
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(kN, 6, kCount, 2, 5));
  dir.write("Config.txt", zt::configText({{"NoVectors", std::to_string(kCount)}}));
  ASSERT_EQ(zt::runZentrik({"-nW", "--stats", "stats.csv"}, dir.path()).status, 0);
  const std::string completeRec = dir.read("rec.bin");
  const std::string completeStats = dir.read("stats.csv");
  ASSERT_GT(completeStats.size(), 8u * 1024);
  ASSERT_LT(completeRec.size(), 8u * 1024);

  const zt::RunResult run = runCapped(dir, 8, {"-nW", "--stats", "stats.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.read("rec.bin"), completeRec);
  const std::string stats = dir.read("stats.csv");
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.back(), '\n');
  EXPECT_LE(stats.size(), 8u * 1024);
  // Row by row as the uninterrupted run wrote them, but for the seconds.
  const std::size_t rows = countLines(stats) - 2;
  const std::string complete = maskSeconds(completeStats);
  std::size_t end = 0;
  for (std::size_t l = 0; l < rows + 2; ++l) end = complete.find('\n', end) + 1;
  EXPECT_EQ(maskSeconds(stats), complete.substr(0, end));
  EXPECT_NE(run.err.find("Error writing stats.csv at vector " + std::to_string(rows) + "\n"), std::string::npos)
      << run.err;
}

}  // namespace
