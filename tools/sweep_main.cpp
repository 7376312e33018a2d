// zentrik-sweep: exact-recovery rate and NMSE against sparsity K for several
// search configurations and plain OMP, as a CSV table and two SVG plots.
#include <unistd.h>

#include <iostream>

#include "app/interrupt_signals.h"
#include "io/standard_streams.h"
#include "tools/command_line.h"
#include "tools/sweep.h"

namespace {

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
  SweepRequest request;
  const int status = parseSweepCommandLine(argc, argv, request);
  if (status >= 0) return status;
  return runTool(kSweepProgram, [&request] {
    SweepOptions& options = request.options;
    options.ks = parseKRange(request.range);
    std::vector<SearchSettings> requested;
    if (request.searchTexts.empty()) request.searchTexts.push_back("mode=MUL");
    for (const std::string& text : request.searchTexts) requested.push_back(parseSearchSettings(text));
    options.searches = sweepConfigurations(requested);
    checkSweepOptions(options);
    checkSweepOutputFiles(request.out);

    const bool showProgress = isatty(STDERR_FILENO) == 1;
    auto progress = [showProgress](int done, int total) {
      if (!showProgress) return;
      std::cerr << "\r" << kSweepProgram << ": " << done << " of " << total << " points done" << std::flush;
      if (done == total) std::cerr << std::endl;
    };
    const zentrik::InterruptSignals signals;
    options.interrupted = [] { return zentrik::InterruptSignals::caught() != 0; };
    const std::vector<PointResult> results = runSweep(options, progress);
    // The points finished before a signal are written all the same.
    writeSweepOutputs(request.out, options, results);
    if (const int signal = zentrik::InterruptSignals::caught()) {
      const std::size_t total = options.searches.size() * options.ks.size();
      std::cerr << (showProgress ? "\n" : "") << kSweepProgram << ": interrupted by signal "
                << zentrik::signalName(signal) << " after " << results.size() << " of " << total << " points; "
                << request.out << " holds the finished ones" << std::endl;
      return 128 + signal;
    }
    printSummary(options, results);
    return 0;
  });
}
