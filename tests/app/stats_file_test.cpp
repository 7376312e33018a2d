// Per-vector results of the console tool (--stats), and a search that runs
// out of memory: reported, exit status 1, the vectors before it kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 9, "# config ") == 0) continue;  // names the configuration, for --resume
    rows.push_back(zt::csvFields(line));
  }
  return rows;
}

// The report's value after `label` on the console.
double reportValue(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  EXPECT_NE(std::string::npos, at) << label;
  return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + label.size());
}

// The report's text after `label`, up to the end of its line.
std::string reportText(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return "<no " + label + ">";
  const std::size_t start = at + label.size();
  return out.substr(start, out.find('\n', start) - start);
}

// An average as the report prints it: the float quotient, six digits.
template <typename T>
std::string printed(T value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

constexpr int kN = 40;
constexpr int kM = 20;
constexpr int kCount = 30;

void writeFixture(const zt::TempDir& dir, const std::map<std::string, std::string>& overrides = {}) {
  zt::writeProblem(dir, zt::makeProblem(kN, kM, kCount, 4, 7));
  std::map<std::string, std::string> keys = {
      {"N", std::to_string(kN)}, {"M", std::to_string(kM)}, {"K", "6"}, {"NoVectors", std::to_string(kCount)}};
  for (const auto& [key, value] : overrides) keys[key] = value;
  dir.write("Config.txt", zt::configText(keys));
}

TEST(StatsFile, OneRowPerVectorAgreeingWithTheReport) {
  zt::TempDir dir;
  writeFixture(dir);
  const zt::RunResult run = zt::runZentrik({"-nW", "-c", "Config.txt", "--stats", "stats.csv"}, dir.path());
  ASSERT_EQ(0, run.status) << run.err;
  const auto rows = csvRows(dir.read("stats.csv"));
  ASSERT_EQ(static_cast<std::size_t>(kCount + 1), rows.size());
  EXPECT_EQ((std::vector<std::string>{"vector", "iterations", "added", "replaced", "equivalent", "ignored", "seconds",
                                      "residual_norm", "relative_residual", "nonzeros", "stop_reason", "nmse", "exact",
                                      "support", "relative_error"}),
            rows[0]);
  double sums[5] = {0, 0, 0, 0, 0};
  double seconds = 0.0;
  int exact = 0;
  for (int i = 0; i < kCount; ++i) {
    const auto& row = rows[static_cast<std::size_t>(i + 1)];
    ASSERT_EQ(15u, row.size());
    EXPECT_EQ(std::to_string(i), row[0]);
    for (int c = 0; c < 5; ++c) sums[c] += std::atof(row[static_cast<std::size_t>(c + 1)].c_str());
    seconds += std::atof(row[6].c_str());
    EXPECT_LE(std::atoi(row[9].c_str()), 6);
    EXPECT_TRUE(row[10] == "eps" || row[10] == "K" || row[10] == "exhausted") << row[10];
    exact += std::atoi(row[12].c_str());
    // The scale-free columns agree with the NMSE and, on this unit-scale
    // fixture, with the exact test.
    const double relative = std::atof(row[14].c_str());
    EXPECT_NEAR(relative * relative, std::atof(row[11].c_str()), 1e-6 * (1 + relative * relative)) << i;
    EXPECT_EQ(row[13], row[12]) << i;
  }
  const char* labels[5] = {"No. Iterations: ", "No. Added Branches: ", "No. Replaced Branches: ",
                           "No. Equivalent Branches: ", "No. Ignored Branches: "};
  for (int c = 0; c < 5; ++c)
    EXPECT_EQ(printed(static_cast<float>(sums[c]) / static_cast<float>(kCount)), reportText(run.out, labels[c]))
        << labels[c];
  EXPECT_EQ(exact, static_cast<int>(reportValue(run.out, "No. Exactly Reconstructed Vectors: ")));
  EXPECT_NEAR(seconds, reportValue(run.out, "Total Time: "), 1e-3 + 1e-3 * seconds);
}

// Everything but the seconds column is the same for any number of threads.
TEST(StatsFile, RowsDoNotDependOnTheThreadCount) {
  zt::TempDir dir;
  writeFixture(dir);
  auto withoutSeconds = [&](const std::vector<std::string>& args) {
    const zt::RunResult run = zt::runZentrik(args, dir.path());
    EXPECT_EQ(0, run.status) << run.err;
    auto rows = csvRows(dir.read("stats.csv"));
    for (auto& row : rows) row[6] = "#";
    return rows;
  };
  const auto serial = withoutSeconds({"-nW", "-c", "Config.txt", "--stats", "stats.csv"});
  EXPECT_EQ(serial, withoutSeconds({"-nW", "-c", "Config.txt", "--stats", "stats.csv", "-j", "3"}));
  EXPECT_EQ(serial, withoutSeconds({"-nW", "-j", "7", "--stats", "stats.csv", "-c", "Config.txt"}));
}

TEST(StatsFile, WithoutTargetsASummaryFollowsTheRun) {
  zt::TempDir dir;
  writeFixture(dir, {{"ReadTargetVectors", "0"}});
  const zt::RunResult run = zt::runZentrik({"-nW", "-c", "Config.txt", "--stats", "stats.csv"}, dir.path());
  ASSERT_EQ(0, run.status) << run.err;
  const auto rows = csvRows(dir.read("stats.csv"));
  ASSERT_EQ(static_cast<std::size_t>(kCount + 1), rows.size());
  EXPECT_EQ(11u, rows[0].size());
  EXPECT_EQ("stop_reason", rows[0].back());
  double iterations = 0.0, relative = 0.0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    iterations += std::atof(rows[i][1].c_str());
    relative += std::atof(rows[i][8].c_str());
  }
  const std::size_t at = run.out.find("RUN SUMMARY:\n   No. Vectors: 30\n   Average Iterations: ");
  ASSERT_NE(std::string::npos, at) << run.out;
  EXPECT_EQ(printed(iterations / kCount), reportText(run.out, "Average Iterations: "));
  EXPECT_NEAR(relative / kCount, reportValue(run.out, "Average Relative Residual: "), 1e-6);
  EXPECT_NE(std::string::npos, run.out.find("   Wall Time: "));
  const std::string result = dir.read("result.txt");
  const std::size_t noTargets = result.find("No target vectors are provided. Evaluation cannot be performed...\r\n");
  const std::size_t summary = result.find("RUN SUMMARY:\r\n   No. Vectors: 30\r\n");
  ASSERT_NE(std::string::npos, noTargets);
  ASSERT_NE(std::string::npos, summary);
  EXPECT_LT(noTargets, summary);
}

TEST(StatsFile, ArgumentErrors) {
  zt::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--stats"}, "argument --stats should be followed by the stats file name!\n"},
      {{"--stats", "-nW"}, "Invalid stats file name: -nW\n"},
  };
  for (const Case& c : cases) {
    const zt::RunResult run = zt::runZentrik(c.args, dir.path());
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(c.out, run.out);
  }
}

// With a capped address space a search that keeps many long paths open runs
// out of memory: the console names the vector and what to lower, the result
// file does not claim success, and the vectors before it stay written.
TEST(OutOfMemory, IsReportedWithTheVectorAndTheVectorsBeforeItStayWritten) {
#ifdef ZENTRIK_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the cap allows";
#else
  constexpr int N = 256, M = 256, K = 200, count = 8;
  zt::Problem p = zt::makeProblem(N, M, count, 150, 5);
  // The first three measurements are atoms: found at once. The rest keep
  // the search busy with P open paths of up to K rows each.
  for (int v = 0; v < 3; ++v)
    for (int m = 0; m < M; ++m)
      p.measurements[static_cast<std::size_t>(v) * M + m] = p.dictionary[static_cast<std::size_t>(v) * M + m];
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    zt::TempDir dir;
    zt::writeProblem(dir, p);
    dir.write("Config.txt", zt::configText({{"N", std::to_string(N)},
                                            {"M", std::to_string(M)},
                                            {"K", std::to_string(K)},
                                            {"NoVectors", std::to_string(count)},
                                            {"P", "100000000"},
                                            {"B", "4"}}));
    const zt::RunResult run =
        zt::runProgram("/usr/bin/prlimit",
                       {"--as=700000000", ZENTRIK_BINARY, "-nW", "-c", "Config.txt", "-j", threads,
                        // past the worst-case estimate, to the allocation that fails
                        "--max-memory", "999999999999999999"},
                       dir.path());
    EXPECT_EQ(1, run.status) << run.err;
    const std::string prefix = "\nout of memory while searching vector 3 (";
    const std::size_t at = run.err.find(prefix);
    ASSERT_NE(std::string::npos, at) << run.err;
    // Which allocation fails first depends on the threads' timing; every
    // one of them names its size.
    const std::size_t close = run.err.find(" bytes requested): lower P, K or -j\n", at);
    ASSERT_NE(std::string::npos, close) << run.err;
    const std::string bytes = run.err.substr(at + prefix.size(), close - at - prefix.size());
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(std::string::npos, bytes.find_first_not_of("0123456789")) << bytes;
    const std::string line = run.err.substr(at + 1, run.err.find('\n', at + 1) - at - 1);
    const std::string result = dir.read("result.txt");
    EXPECT_NE(std::string::npos, result.find(line + "\r\nSearch terminated...")) << result;
    EXPECT_EQ(std::string::npos, result.find("successful"));
    const std::vector<float> written = zt::readFloats(dir.file("rec.bin"));
    ASSERT_EQ(static_cast<std::size_t>(3 * N), written.size());
    for (int v = 0; v < 3; ++v) EXPECT_NE(0.0f, written[static_cast<std::size_t>(v) * N + v]) << "vector " << v;
  }
#endif
}

}  // namespace
