// An interrupted sweep writes the points it finished, each as an
// uninterrupted sweep has it, says how far it got and exits 128 + signal.
#if defined(ZENTRIK_SWEEP_BINARY)
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// The rows of results.csv without the timing column (avg_time_s, the 7th).
std::vector<std::string> rowsWithoutTime(const std::string& csv) {
  std::vector<std::string> rows;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    std::string row;
    std::istringstream fields(line);
    std::string field;
    // Each kept field gets its comma back, so neighbouring fields cannot run together:
    // a,b,c,d,e,f,0.12,h becomes a,b,c,d,e,f,h, with a trailing comma. The header loses its
    // seventh name the same way.
    for (int column = 0; std::getline(fields, field, ','); ++column)
      if (column != 6) row += field + ",";
    rows.push_back(row);
  }
  return rows;
}

TEST(SweepInterrupted, WritesTheFinishedPointsAndSaysHowMany) {
  const std::vector<std::string> args = {"--N",     "128", "--M",    "64", "--K",      "2:30",
                                         "--count", "40",  "--jobs", "2",  "--search", "mode=MUL,P=500",
                                         "--out",   "out"};
  // K from 2 to 30 gives 29 values, and two points for each make 58; results.csv then has 59 lines
  // with its header.
  const int total = 2 * 29;
  zt::TempDir dir;
  const zt::RunResult whole = zt::runProgram(ZENTRIK_SWEEP_BINARY, args, dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> reference = rowsWithoutTime(dir.read("out/results.csv"));
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(total + 1));
  // Interrupted rows are looked up by their whole text, so they may come in a different order from
  // the reference.
  const std::set<std::string> referenceRows(reference.begin(), reference.end());

  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    zt::TempDir run;
    zt::RunningProgram child(ZENTRIK_SWEEP_BINARY, args, run.path());
    // The signal has to land while the sweep is still running; a sweep that ended sooner would
    // exit 0 with all 58 points and fail the checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(child.pid(), signal), 0);
    const zt::RunResult stopped = child.wait();

    EXPECT_EQ(stopped.status, 128 + signal);
    EXPECT_EQ(stopped.out, "");  // no summary of a range not covered
    const std::vector<std::string> rows = rowsWithoutTime(run.read("out/results.csv"));
    // The header must be there even if no point finished; without it the count would be -1 and
    // rows[0] would not exist.
    ASSERT_GE(rows.size(), 1u);
    const int finished = static_cast<int>(rows.size()) - 1;
    EXPECT_LT(finished, total);
    EXPECT_EQ(stopped.err, std::string("zentrik-sweep: interrupted by signal ") +
                               (signal == SIGINT ? "SIGINT" : "SIGTERM") + " after " + std::to_string(finished) +
                               " of " + std::to_string(total) + " points; out holds the finished ones\n");
    EXPECT_EQ(rows[0], reference[0]);
    // The header is in the set too, so the loop need not skip it.
    for (const std::string& row : rows) EXPECT_EQ(referenceRows.count(row), 1u) << row;
    EXPECT_TRUE(run.exists("out/exact.svg"));
    EXPECT_TRUE(run.exists("out/nmse.svg"));
  }
}

}  // namespace
#endif
