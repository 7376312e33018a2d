// zentrik-sweep: exact-recovery rate and NMSE against sparsity K for several
// search configurations and plain OMP, as a CSV table and two SVG plots.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>
#include <thread>

#include "app/interrupt_signals.h"
#include "tools/command_line.h"
#include "tools/sweep.h"
#include "tools/tool_error.h"
#include "io/standard_streams.h"

namespace {

constexpr const char* kProgram = "zentrik-sweep";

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

}  // namespace

int main(int argc, char** argv) {
  zentrik::reopenClosedStandardStreams();
  zentrik::ignoreBrokenPipe();
  using namespace zentrik::tools;
  using zentrik::InterruptSignals;
  using zentrik::signalName;
  SweepOptions options;
  options.problem.count = 100;
  ProblemKindTexts kinds;
  std::string range = "10:50:2";
  std::vector<std::string> searchTexts;
  const unsigned cores = std::thread::hardware_concurrency();
  options.jobs = cores > 0 ? static_cast<int>(cores) : 1;
  std::string out;

  CLI::App app{"Measures how often each search configuration recovers K-sparse vectors exactly, for every K of a "
               "range, with plain OMP as the baseline. Writes DIR/results.csv, DIR/exact.svg and DIR/nmse.svg.",
               kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + ZENTRIK_VERSION);
  addSizeOptions(app, options.problem);
  app.add_option("--K", range, "sparsities to sweep, FIRST:LAST[:STEP]")->capture_default_str();
  addProblemOptions(app, options.problem, kinds);
  app.add_option("--search", searchTexts,
                 "a configuration, key=value,... with keys mode (ADAP|MUL|ADAPMUL), alpha, beta, I, B, P, InitPL, "
                 "Eps, label; repeat for more (default: mode=MUL)");
  app.add_option("--jobs", options.jobs, "worker threads")->capture_default_str();
  app.add_option("--out", out, "folder for results.csv, exact.svg and nmse.svg")->required();
  app.footer(
      "Unset search keys: I=3, B=2, P=200, alpha=0.8, beta=1.25, InitPL=1, Eps=1e-6; every point searches with its\n"
      "own K. The problem of each K is the one 'zentrik-gen --seed S' writes, S = problem_seed in results.csv.");

  const int status = parseCommandLine(app, kProgram, argc, argv);
  if (status >= 0) return status;
  try {
    applyProblemKinds(app, kinds, options.problem);
    options.ks = parseKRange(range);
    std::vector<SearchSettings> requested;
    if (searchTexts.empty()) searchTexts.push_back("mode=MUL");
    for (const std::string& text : searchTexts) requested.push_back(parseSearchSettings(text));
    options.searches = sweepConfigurations(requested);
    checkSweepOptions(options);
    checkSweepOutputFiles(out);

    const bool showProgress = isatty(STDERR_FILENO) == 1;
    auto progress = [showProgress](int done, int total) {
      if (!showProgress) return;
      std::cerr << "\r" << kProgram << ": " << done << " of " << total << " points done" << std::flush;
      if (done == total) std::cerr << std::endl;
    };
    const InterruptSignals signals;
    options.interrupted = [] { return InterruptSignals::caught() != 0; };
    const std::vector<PointResult> results = runSweep(options, progress);
    // The points finished before a signal are written all the same.
    writeSweepOutputs(out, options, results);
    if (const int signal = InterruptSignals::caught()) {
      const std::size_t total = options.searches.size() * options.ks.size();
      std::cerr << (showProgress ? "\n" : "") << kProgram << ": interrupted by signal " << signalName(signal)
                << " after " << results.size() << " of " << total << " points; " << out
                << " holds the finished ones" << std::endl;
      return 128 + signal;
    }
    printSummary(options, results);
    return 0;
  } catch (const ToolError& error) {
    return reportError(kProgram, error.what());
  } catch (const std::bad_alloc&) {
    return reportError(kProgram, "out of memory");
  } catch (const std::exception& error) {
    return reportError(kProgram, std::string("unexpected error: ") + error.what());
  }
}
