// zentrik-sweep: exact-recovery rate and NMSE against sparsity K for several
// search configurations and plain OMP, or (--phase) their exact-recovery rate
// over a grid of undersampling and sparsity ratios, as a CSV table and SVG
// plots.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <thread>

#include "tools/command_line.h"
#include "tools/dictionary_file.h"
#include "tools/phase_sweep.h"
#include "tools/sweep.h"
#include "tools/sweep_output.h"
#include "tools/tool_error.h"

namespace {

constexpr const char* kProgram = "zentrik-sweep";
constexpr int kInterruptedStatus = 130;  // 128 + SIGINT, as a shell reports it

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

extern "C" void onSigint(int) {
  interrupted.store(true);
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

// "OMP: exact rate at least 90% up to K = 24, first below at K = 26".
void printSummary(const zentrik::tools::SweepOptions& options,
                  const std::vector<zentrik::tools::PointResult>& results) {
  for (const auto& s : options.searches) {
    int lastGood = -1, firstBad = -1;
    for (const auto& r : results) {
      if (r.label != s.label || firstBad >= 0) continue;
      if (10 * r.exact >= 9 * r.vectors)
        lastGood = r.K;
      else
        firstBad = r.K;
    }
    std::cout << s.label << ": ";
    if (lastGood < 0)
      std::cout << "exact rate below 90% from the first K";
    else
      std::cout << "exact rate at least 90% up to K = " << lastGood;
    if (firstBad >= 0)
      std::cout << ", first below at K = " << firstBad;
    else
      std::cout << " (the whole range)";
    std::cout << std::endl;
  }
}

// "OMP: 70 points searched, 38 skipped".
void printPhaseSummary(const zentrik::tools::PhaseOptions& options,
                       const std::vector<zentrik::tools::PointResult>& results) {
  for (const auto& s : options.searches) {
    int searched = 0, skipped = 0;
    for (const auto& r : results)
      if (r.label == s.label) (r.skipped ? skipped : searched) += 1;
    std::cout << s.label << ": " << searched << " points searched, " << skipped << " skipped" << std::endl;
  }
}

std::string duration(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char buffer[32];
  if (total >= 3600)
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  return buffer;
}

// "zentrik-sweep: 12 of 324 points done, about 3:25 left" on a terminal.
std::function<void(int, int)> progressLine() {
  if (isatty(STDERR_FILENO) != 1) return {};
  const auto start = std::chrono::steady_clock::now();
  return [start](int done, int total) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "\r" << kProgram << ": " << done << " of " << total << " points done";
    if (done < total && done > 0 && elapsed > 1.0)
      std::cerr << ", about " << duration(elapsed * (total - done) / done) << " left  ";
    else
      std::cerr << "                    ";
    std::cerr << std::flush;
    if (done == total) std::cerr << std::endl;
  };
}

std::string commandText(int argc, char** argv) {
  std::string text = kProgram;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool plain = arg.find_first_of(" \t\n'\"\\$`*?;&|<>()") == std::string::npos && !arg.empty();
    if (plain) {
      text += " " + arg;
    } else {
      std::string quoted = "'";
      for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      text += " " + quoted + "'";
    }
  }
  return text;
}

// Ends the program after SIGINT, called while no point can be written: the
// finished points are in results.csv; the plots are drawn from them.
[[noreturn]] void stopInterrupted(const std::string& out, const zentrik::tools::ResultsFile& file) {
  std::cerr << std::endl;
  try {
    zentrik::tools::replotFolder(out);
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << error.what() << std::endl;
  }
  std::cerr << kProgram << ": interrupted; " << file.path() << " holds the " << file.rows()
            << " finished points, 'zentrik-sweep --replot " << out << "' redraws the plots from it" << std::endl;
  std::fflush(nullptr);
  std::_Exit(kInterruptedStatus);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentrik::tools;
  SweepOptions options;
  options.problem.count = 100;
  ProblemKindTexts kinds;
  std::string range = "10:50:2";
  std::vector<std::string> searchTexts;
  const unsigned cores = std::thread::hardware_concurrency();
  options.jobs = cores > 0 ? static_cast<int>(cores) : 1;
  std::string out;
  bool phase = false;
  std::string deltaRange = "0.1:0.9:0.1";
  std::string rhoRange = "0.05:0.6:0.05";
  int skipAfterZero = 2;
  std::string dictionaryFile;
  std::string replot;

  CLI::App app{"Measures how often each search configuration recovers K-sparse vectors exactly, for every K of a "
               "range, with plain OMP as the baseline. Writes DIR/results.csv, DIR/exact.svg and DIR/nmse.svg. "
               "With --phase, measures it over a grid of delta = M/N and rho = K/M at a fixed N instead, and writes "
               "DIR/results.csv, DIR/phase-LABEL.svg per configuration and DIR/phase.svg.",
               kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + ZENTRIK_VERSION);
  addSizeOptions(app, options.problem);
  app.add_option("--K", range, "sparsities to sweep, FIRST:LAST[:STEP]")->capture_default_str();
  addProblemOptions(app, options.problem, kinds);
  app.add_option("--search", searchTexts,
                 "a configuration, key=value,... with keys mode (ADAP|MUL|ADAPMUL), alpha, beta, I, B, P, InitPL, "
                 "Eps, label; repeat for more (default: mode=MUL)");
  app.add_option("--jobs", options.jobs, "worker threads")->capture_default_str();
  app.add_option("--out", out, "folder for results.csv and the plots (required)");
  app.add_option("--dictionary", dictionaryFile,
                 "K sweep on this dictionary (raw little-endian float32, N atoms of M values one after another; "
                 "give --M and --N) with generated coefficients");
  app.add_flag("--phase", phase, "sweep the grid of --delta and --rho at --N instead of K");
  app.add_option("--delta", deltaRange, "with --phase: delta = M/N values, FIRST:LAST:STEP in (0, 1]")
      ->capture_default_str();
  app.add_option("--rho", rhoRange, "with --phase: rho = K/M values, FIRST:LAST:STEP in (0, 1]")
      ->capture_default_str();
  app.add_option("--skip-after-zero", skipAfterZero,
                 "with --phase: a configuration searches no larger rho at a delta after this many consecutive rho "
                 "with no exact recovery (0: never skip)")
      ->capture_default_str();
  app.add_option("--replot", replot, "redraw the plots of DIR from DIR/results.csv, e.g. after an interruption")
      ->excludes("--out");
  app.footer(
      "Unset search keys: I=3, B=2, P=200, alpha=0.8, beta=1.25, InitPL=1, Eps=1e-6; every point searches with its\n"
      "own K. The problem of each K is the one 'zentrik-gen --seed S' writes, S = problem_seed in results.csv.\n"
      "Phase grid: M = round(delta * N) and K = max(1, round(rho * M)), each rounded half away from zero from the\n"
      "exact product of the decimals given (0.35 * 10 = 3.5 gives 4); a point repeating an earlier (M, K) is left\n"
      "out. Each point's problem is 'zentrik-gen --N N --M M --K K --seed S' (and the sweep's other problem options)\n"
      "with S = problem_seed of its rows.\n"
      "Rows are written to results.csv as the points finish, in a fixed order; after Ctrl-C it holds every finished\n"
      "point (exit status 130).");

  const int status = parseCommandLine(app, kProgram, argc, argv);
  if (status >= 0) return status;
  try {
    if (!replot.empty()) {
      replotFolder(replot);
      return 0;
    }
    if (out.empty()) {
      std::cerr << kProgram << ": --out is required" << std::endl
                << "Try '" << kProgram << " --help' for more information." << std::endl;
      return kUsageStatus;
    }
    applyProblemKinds(app, kinds, options.problem);
    std::vector<SearchSettings> requested;
    if (searchTexts.empty()) searchTexts.push_back("mode=MUL");
    for (const std::string& text : searchTexts) requested.push_back(parseSearchSettings(text));
    const std::string command = commandText(argc, argv);
    std::signal(SIGINT, onSigint);

    if (phase) {
      for (const char* kOnly : {"--K", "--M", "--dictionary"})
        if (app.count(kOnly) > 0) throw ToolError(std::string(kOnly) + " belongs to the K sweep, not to --phase");
      PhaseOptions phaseOptions;
      phaseOptions.problem = options.problem;
      phaseOptions.grid =
          buildPhaseGrid(options.problem.N, parseGridRange("--delta", deltaRange), parseGridRange("--rho", rhoRange));
      phaseOptions.searches = sweepConfigurations(requested);
      phaseOptions.skipAfterZero = skipAfterZero;
      phaseOptions.jobs = options.jobs;
      checkPhaseOptions(phaseOptions);
      writeSweepSettings(out, phaseSettingsFile(phaseOptions, command));
      ResultsFile file(out, phaseCsvHeader());
      const SweepRun run = runPhaseSweep(
          phaseOptions, [&](int task, const PointResult& r) { file.append(phaseCsvRow(phaseOptions, task, r)); },
          progressLine(), &interrupted, [&]() { stopInterrupted(out, file); });
      replotFolder(out);
      printPhaseSummary(phaseOptions, run.results);
      return 0;
    }

    for (const char* phaseOnly : {"--delta", "--rho", "--skip-after-zero"})
      if (app.count(phaseOnly) > 0) throw ToolError(std::string(phaseOnly) + " needs --phase");
    if (!dictionaryFile.empty()) {
      if (app.count("--M") == 0 || app.count("--N") == 0)
        throw ToolError("--dictionary " + dictionaryFile + " needs --M and --N (the file has no shape)");
      for (const char* generatedOnly : {"--dict", "--unit-norm", "--multi"})
        if (app.count(generatedOnly) > 0)
          throw ToolError(std::string(generatedOnly) + " describes a generated dictionary; it cannot go with --dictionary");
      options.dictionary = std::make_shared<const std::vector<float>>(
          readDictionaryFile(dictionaryFile, options.problem.M, options.problem.N));
      options.dictionaryFile = dictionaryFile;
    }
    options.ks = parseKRange(range);
    options.searches = sweepConfigurations(requested);
    checkSweepOptions(options);
    writeSweepSettings(out, sweepSettingsFile(options, command));
    ResultsFile file(out, sweepCsvHeader());
    const SweepRun run =
        runSweep(options, [&](int, const PointResult& r) { file.append(sweepCsvRow(options, r)); }, progressLine(),
                 &interrupted, [&]() { stopInterrupted(out, file); });
    replotFolder(out);
    printSummary(options, run.results);
    return 0;
  } catch (const ToolError& error) {
    return reportError(kProgram, error.what());
  } catch (const std::bad_alloc&) {
    return reportError(kProgram, "out of memory");
  } catch (const std::exception& error) {
    return reportError(kProgram, std::string("unexpected error: ") + error.what());
  }
}
