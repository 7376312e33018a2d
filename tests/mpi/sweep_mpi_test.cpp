// zentrik-sweep-mpi against zentrik-sweep: the same results.csv (the time
// column aside), the same plots and the same console lines, byte for byte,
// for any number of ranks and threads, for the K sweep (generated or the
// user's dictionary) and the phase sweep with its skipping; the same messages
// for bad options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mpi/mpi_test_support.h"

namespace {

using namespace zmt;

zt::RunResult runSweepMpi(int ranks, const std::vector<std::string>& args, const std::string& workdir) {
  return runMpiProgram(ZENTRIK_SWEEP_MPI_BINARY, ranks, args, workdir);
}

// avg_time_s, the seventh column, blanked.
std::string maskTimeColumn(const std::string& csv) {
  return maskField(csv, 6, [](const std::string&) { return true; });
}

// avg_time_s of a phase sweep's table, the twenty-second column, blanked.
std::string maskPhaseTimeColumn(const std::string& csv) {
  return maskField(csv, 21, [](const std::string&) { return true; });
}

std::size_t countOf(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// sweep-settings.txt without its command line, which names the program and
// its --out and --jobs.
std::string withoutCommand(const std::string& settings) {
  std::string out;
  std::size_t start = 0;
  while (start < settings.size()) {
    std::size_t end = settings.find('\n', start);
    end = end == std::string::npos ? settings.size() : end + 1;
    if (settings.compare(start, 9, "command: ") != 0) out += settings.substr(start, end - start);
    start = end;
  }
  return out;
}

// The ranks x threads layouts every comparison runs.
struct Layout {
  int ranks;
  const char* jobs;
};
constexpr Layout kLayouts[] = {{1, "2"}, {2, "1"}, {4, "2"}};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Runs the threaded sweep on `problem` with --jobs `threadedJobs`, then
// zentrik-sweep-mpi on every layout, and expects the console, no messages,
// the table (`mask`ed) and the `plots` of the threaded sweep from each.
// `reference` checks the threaded table; `alsoExpect` checks one layout's
// output folder further.
struct SweepComparison {
  std::vector<std::string> problem;
  const char* threadedJobs;
  std::string (*mask)(const std::string&);
  std::vector<std::string> plots;
  std::function<void(const std::string& maskedCsv)> reference;
  std::function<void(const std::string& out)> alsoExpect;
  std::string err = "";  // what the threaded sweep writes on standard error (the stalled-search notes)
};

void expectEveryLayoutWritesWhatTheThreadedSweepWrites(zt::TempDir& dir, const SweepComparison& c) {
  std::vector<std::string> threaded = c.problem;
  threaded.insert(threaded.end(), {"--jobs", c.threadedJobs, "--out", "threaded"});
  const zt::RunResult reference = zt::runProgram(ZENTRIK_SWEEP_BINARY, threaded, dir.path());
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(reference.err, c.err);
  const std::string csv = c.mask(dir.read("threaded/results.csv"));
  ASSERT_NO_FATAL_FAILURE(c.reference(csv));
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(std::to_string(layout.ranks) + " ranks, --jobs " + layout.jobs);
    const std::string out = "mpi" + std::to_string(layout.ranks);
    std::vector<std::string> args = c.problem;
    args.insert(args.end(), {"--jobs", layout.jobs, "--out", out});
    const zt::RunResult run = runSweepMpi(layout.ranks, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(withoutLauncherNotes(run.err), reference.err);
    EXPECT_EQ(c.mask(dir.read(out + "/results.csv")), csv);
    if (c.alsoExpect) c.alsoExpect(out);
    for (const std::string& plot : c.plots) EXPECT_EQ(dir.read(out + "/" + plot), dir.read("threaded/" + plot)) << plot;
  }
}

TEST(SweepMpi, WritesWhatTheThreadedSweepWrites) {
  zt::TempDir dir;
  SweepComparison c;
  c.problem = {"--N",     "48", "--M",      "24",       "--K",      "3:11:2",
               "--count", "12", "--search", "mode=MUL", "--search", "mode=ADAP,label=adap,P=20"};
  c.threadedJobs = "3";
  c.mask = maskTimeColumn;
  c.plots = {"exact.svg", "nmse.svg"};
  c.reference = [](const std::string& csv) { ASSERT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 5); };
  expectEveryLayoutWritesWhatTheThreadedSweepWrites(dir, c);
}

// The stalled-search notes come from the results that reach rank 0: the same
// lines as the threaded sweep's, for the K sweep and the phase sweep.
TEST(SweepMpi, StalledNotesAreTheThreadedSweepsNotes) {
  const std::string advice =
      "vectors ended at K atoms with residual above 0.01 of ||y||: on coherent dictionaries try ADAP or a smaller "
      "alpha, see the guide (docs/guide.md, \"Coherent dictionaries\"); with noise, set Eps to its level\n";
  {
    SCOPED_TRACE("K sweep, noise far above Eps");
    zt::TempDir dir;
    SweepComparison c;
    c.problem = {"--N",     "48", "--M",   "24", "--K",      "3:7:2",
                 "--count", "12", "--snr", "10", "--search", "mode=MUL,Eps=1e-6"};
    c.threadedJobs = "3";
    c.mask = maskTimeColumn;
    c.plots = {"exact.svg", "nmse.svg"};
    c.reference = [](const std::string&) {};
    c.err = "zentrik-sweep: 'MUL Eps=1e-6': 36 of 36 " + advice;
    expectEveryLayoutWritesWhatTheThreadedSweepWrites(dir, c);
  }
  {
    SCOPED_TRACE("phase sweep, a weak MUL beside a strong ADAP");
    zt::TempDir dir;
    SweepComparison c;
    c.problem = {"--phase",
                 "--N",
                 "40",
                 "--delta",
                 "0.3:0.9:0.3",
                 "--rho",
                 "0.1:0.7:0.1",
                 "--count",
                 "20",
                 "--coeffs",
                 "binary",
                 "--search",
                 "mode=MUL,alpha=0.95,P=3",
                 "--search",
                 "mode=ADAP,P=100"};
    c.threadedJobs = "3";
    c.mask = maskPhaseTimeColumn;
    c.plots = {"phase.svg"};
    c.reference = [](const std::string&) {};
    c.err =
        "zentrik-sweep: 'MUL alpha=0.95 P=3': at 3 of 16 points another configuration recovered clearly more (95% "
        "intervals apart); there 40 of 60 " +
        advice;
    expectEveryLayoutWritesWhatTheThreadedSweepWrites(dir, c);
  }
}

// The phase sweep's skip rule makes points wait for lower rho; whichever rank
// searches a point, and whether it was started ahead of its decision, the
// rows, the skipped points, the plots and the summary lines are the threaded
// sweep's.
TEST(SweepMpi, PhaseSweepWritesWhatTheThreadedSweepWrites) {
  const struct {
    const char* skipAfterZero;
    std::size_t skipped;  // rows marked skipped in the threaded table
  } cases[] = {{"2", 8}, {"1", 18}, {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("--skip-after-zero ") + c.skipAfterZero);
    zt::TempDir dir;
    SweepComparison comparison;
    comparison.problem = {"--phase",
                          "--N",
                          "32",
                          "--delta",
                          "0.25:1:0.25",
                          "--rho",
                          "0.1:1:0.15",
                          "--count",
                          "5",
                          "--search",
                          "mode=MUL",
                          "--search",
                          "mode=ADAP,label=adap,P=20",
                          "--skip-after-zero",
                          c.skipAfterZero};
    comparison.threadedJobs = "3";
    comparison.mask = maskPhaseTimeColumn;
    comparison.plots = {"phase.svg", "phase-OMP.svg", "phase-MUL.svg", "phase-adap.svg"};
    comparison.reference = [&c](const std::string& csv) {
      ASSERT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 28);
      ASSERT_EQ(countOf(csv, ",skipped,,\n"), c.skipped);
    };
    comparison.alsoExpect = [&dir](const std::string& out) {
      EXPECT_EQ(withoutCommand(dir.read(out + "/sweep-settings.txt")),
                withoutCommand(dir.read("threaded/sweep-settings.txt")));
      const std::string command = "command: zentrik-sweep-mpi --phase --N 32 ";
      EXPECT_EQ(dir.read(out + "/sweep-settings.txt").substr(0, command.size()), command);
    };
    expectEveryLayoutWritesWhatTheThreadedSweepWrites(dir, comparison);
  }
}

// Sequential stopping decides in vector order within a point, so 1 rank with
// 7 threads, 3 ranks and the threaded sweep stop every point at the same
// vector: the same rows, the stop column included.
TEST(SweepMpi, EarlyStopGivesTheThreadedTableOnThreeRanks) {
  zt::TempDir dir;
  const std::vector<std::string> problem = {
      "--phase", "--N", "48",       "--delta",       "0.25:0.75:0.25",   "--rho", "0.1:0.7:0.15", "--count", "30",
      "--seed",  "4",   "--search", "mode=MUL,P=20", "--max-iterations", "40"};
  std::vector<std::string> threaded = problem;
  threaded.insert(threaded.end(), {"--jobs", "1", "--out", "threaded"});
  const zt::RunResult reference = zt::runProgram(ZENTRIK_SWEEP_BINARY, threaded, dir.path());
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string csv = maskPhaseTimeColumn(dir.read("threaded/results.csv"));
  // The default rule: points off the middle stop on precision, the rest run to --count.
  ASSERT_NE(csv.find(",searched,precise,"), std::string::npos) << csv;
  ASSERT_NE(csv.find(",searched,count,"), std::string::npos);
  for (const Layout layout : {Layout{3, "2"}, Layout{1, "7"}}) {
    SCOPED_TRACE(std::to_string(layout.ranks) + " ranks, --jobs " + layout.jobs);
    const std::string out = "mpi" + std::to_string(layout.ranks);
    std::vector<std::string> args = problem;
    args.insert(args.end(), {"--jobs", layout.jobs, "--out", out});
    const zt::RunResult run = runSweepMpi(layout.ranks, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(maskPhaseTimeColumn(dir.read(out + "/results.csv")), csv);
    for (const char* plot : {"phase.svg", "phase-OMP.svg", "phase-MUL_P=20.svg"})
      EXPECT_EQ(dir.read(out + "/" + plot), dir.read(std::string("threaded/") + plot)) << plot;
  }
}

// The competitors beside the search: their rows, plots and the theoretical
// curve's file are the threaded sweep's.
TEST(SweepMpi, PhaseSweepWithTheCompetitorsWritesWhatTheThreadedSweepWrites) {
  zt::TempDir dir;
  SweepComparison c;
  c.problem = {"--phase",
               "--N",
               "40",
               "--delta",
               "0.25:0.75:0.25",
               "--rho",
               "0.1:0.5:0.2",
               "--count",
               "5",
               "--search",
               "algo=SP",
               "--search",
               "algo=CoSaMP,maxIterations=8",
               "--search",
               "algo=IHT",
               "--search",
               "algo=BP"};
  c.threadedJobs = "3";
  c.mask = maskPhaseTimeColumn;
  c.plots = {"phase.svg", "phase-SP.svg", "phase-BP.svg", "phase-IHT.svg", "l1-theory.csv"};
  c.reference = [](const std::string& csv) { ASSERT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 5 * 9); };
  expectEveryLayoutWritesWhatTheThreadedSweepWrites(dir, c);
}

// The user's dictionary, read by rank 0, reaches every rank bit for bit.
TEST(SweepMpi, SweepOnTheUsersDictionaryWritesWhatTheThreadedSweepWrites) {
  zt::TempDir dir;
  constexpr int M = 16, N = 40;
  const zt::Problem p = zt::makeProblem(N, M, 1, 3, 91);
  std::string raw(p.dictionary.size() * sizeof(float), '\0');
  std::memcpy(&raw[0], p.dictionary.data(), raw.size());
  dir.write("atoms.bin", raw);
  SweepComparison c;
  c.problem = {"--dictionary", "atoms.bin", "--M", std::to_string(M), "--N",     std::to_string(N), "--K",
               "2:8:3",        "--count",   "8",   "--search",        "mode=MUL"};
  c.threadedJobs = "2";
  c.mask = maskTimeColumn;
  c.plots = {"exact.svg", "nmse.svg"};
  c.reference = [](const std::string& csv) { ASSERT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 3); };
  expectEveryLayoutWritesWhatTheThreadedSweepWrites(dir, c);
}

TEST(SweepMpi, BadOptionsEndEveryRankWithTheSweepsMessage) {
  zt::TempDir dir;
  dir.write("short.bin", std::string(10, '\0'));
  dir.write("file", "not a folder");
  const std::vector<std::vector<std::string>> cases = {
      {"--out", "x", "--K", "9:3"},
      {"--out", "x", "--search", "mode=FAST"},
      {"--bogus"},
      {"--out", "x", "--dictionary", "missing.bin", "--M", "8", "--N", "16", "--K", "2"},
      {"--out", "x", "--dictionary", "short.bin", "--M", "8", "--N", "16", "--K", "2"},
      {"--out", "x", "--dictionary", "short.bin", "--K", "2"},
      {"--out", "x", "--phase", "--K", "5"},
      {"--out", "x", "--phase", "--N", "32", "--rho", "0.5:0.1"},
      {"--out", "x", "--delta", "0.5"},
      {"--out", "file/phase", "--phase", "--N", "32", "--count", "2"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const zt::RunResult reference = zt::runProgram(ZENTRIK_SWEEP_BINARY, args, dir.path());
    ASSERT_NE(reference.status, 0);
    const zt::RunResult run = runSweepMpi(3, args, dir.path());
    EXPECT_EQ(run.status, reference.status);
    EXPECT_EQ(run.out, reference.out);
    // The program names itself in its messages.
    EXPECT_EQ(replaceAll(withoutLauncherNotes(run.err), "zentrik-sweep-mpi", "zentrik-sweep"), reference.err);
  }
}

// An MPMD launch whose ranks are given different options: every rank ends
// at once with the status of bad options and nothing is written; rank 0 says
// which rank refused and why (another rank's options, even good ones, would
// make other tasks).
TEST(SweepMpi, RanksGivenOtherOptionsEndTheJobAtOnce) {
  const std::vector<std::string> good = {"--out", "o", "--K", "1:2", "--count", "2", "--jobs", "1"};
  std::vector<std::string> other = good;
  other[3] = "1:3";
  std::vector<std::string> bad = good;
  bad.back() = "x";
  const struct {
    const char* name;
    std::vector<LaunchPart> parts;
    std::string err;  // what rank 0 says, mpirun's notes aside
  } cases[] = {
      {"OtherOptions",
       {{2, good}, {1, other}},
       "zentrik-sweep-mpi: rank 2 was given other options; it says:\n"
       "zentrik-sweep-mpi: every rank must be given the same options as rank 0; this one was given: "
       "zentrik-sweep-mpi --out o --K 1:3 --count 2 --jobs 1\n"},
      {"BadOptionsElsewhere", {{1, good}, {2, bad}}, ""},
  };
  zt::TempDir dir;
  const zt::RunResult alone = zt::runProgram(ZENTRIK_SWEEP_BINARY, bad, dir.path());
  ASSERT_EQ(alone.status, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const zt::RunResult run = runMpmd(ZENTRIK_SWEEP_MPI_BINARY, c.parts, dir.path());
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    // The message of bad options names the program as zentrik-sweep's does.
    EXPECT_EQ(withoutLauncherNotes(run.err),
              c.err.empty() ? "zentrik-sweep-mpi: rank 1 was given other options; it says:\n" + alone.err : c.err);
    EXPECT_FALSE(dir.exists("o"));
  }
}

}  // namespace
