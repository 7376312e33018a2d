// zentrik-sweep: exact-recovery rate and NMSE against sparsity K for several
// search configurations and plain OMP, or (--phase) their exact-recovery rate
// over a grid of undersampling and sparsity ratios, as a CSV table and SVG
// plots.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/interrupt_signals.h"
#include "io/standard_streams.h"
#include "tools/command_line.h"
#include "tools/dictionary_file.h"
#include "tools/phase_sweep.h"
#include "tools/sweep.h"
#include "tools/sweep_output.h"
#include "tools/tool_error.h"

namespace {

constexpr const char* kProgram = zentrik::tools::kSweepProgram;
// Rounds to the nearest second by adding 0.5 before the cast truncates. Hours appear only from
// 3600 seconds on: 205.3 gives "3:25" and 3725.4 gives "1:02:05".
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
  // An empty function means no progress display, so a redirected stderr does not fill up with
  // carriage returns and partial lines.
  if (isatty(STDERR_FILENO) != 1) return {};
  // The clock starts when progressLine is called, and the lambda keeps its own copy of the start
  // time.
  const auto start = std::chrono::steady_clock::now();
  return [start](int done, int total) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "\r" << kProgram << ": " << done << " of " << total << " points done";
    // Assumes the remaining points take as long on average as those done: 12 of 324 after 60 s
    // gives 60 * 312 / 12 = 1560 s, shown as "26:00". The done > 0 test guards the division, and
    // the first second is skipped because its average says little.
    if (done < total && done > 0 && elapsed > 1.0)
      std::cerr << ", about " << duration(elapsed * (total - done) / done) << " left  ";
    else
      std::cerr << "                    ";
    std::cerr << std::flush;
    if (done == total) std::cerr << std::endl;
  };
}

// After a signal: "zentrik-sweep: interrupted by signal SIGINT after 12 of 40
// points; out holds the finished ones", and 128 + the signal.
int reportInterruption(int signal, int finished, int total, const std::string& out) {
  // On a terminal the progress line may still be open, so the message starts on a new line.
  std::cerr << (isatty(STDERR_FILENO) == 1 ? "\n" : "") << kProgram << ": interrupted by signal "
            << zentrik::signalName(signal) << " after " << finished << " of " << total << " points; " << out
            << " holds the finished ones" << std::endl;
  // The usual shell convention for a run ended by a signal; SIGINT, number 2, gives 130.
  return 128 + signal;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any file is opened: POSIX hands out the lowest free descriptor, so with stderr
  // closed an output file could become descriptor 2 and receive the messages.
  zentrik::reopenClosedStandardStreams();
  zentrik::ignoreBrokenPipe();
  using namespace zentrik::tools;
  SweepRequest request;
  const int status = parseSweepCommandLine(argc, argv, request);
  // A negative status means carry on; zero or more is already the exit code.
  if (status >= 0) return status;
  return runTool(kSweepProgram, [&]() {
    if (!request.replot.empty()) {
      const zentrik::OutputLocks folderLock = lockSweepFolder(request.replot);
      replotFolder(request.replot);
      return 0;
    }
    const std::string& out = request.out;
    SweepOptions& options = request.options;
    const auto given = [&request](const char* name) { return request.given.count(name) > 0; };
    std::vector<LabelledSettings> requested;
    if (request.searchTexts.empty()) request.searchTexts.push_back("mode=MUL");
    for (const std::string& text : request.searchTexts) requested.push_back(parseSearchSettings(text));
    const std::string command = commandText(kProgram, argc, argv);
    // Declared ahead of both branches so that it lives through the run, the plotting and the final
    // check for a caught signal.
    const zentrik::InterruptSignals signals;
    const auto interrupted = [] { return zentrik::InterruptSignals::caught() != 0; };

    if (request.phase) {
      PhaseOptions phaseOptions = phaseOptionsOf(request, requested);
      phaseOptions.interrupted = interrupted;
      checkPhaseOptions(phaseOptions);
      // Option and file checks precede the settings and results writes, so a rejected request
      // throws before either is touched.
      checkSweepOutputFiles(out, phaseOutputNames(phaseOptions));
      const zentrik::OutputLocks folderLock = lockSweepFolder(out);
      writeSweepSettings(out, phaseSettingsFile(phaseOptions, command));
      ResultsFile file(out, phaseCsvHeader(phaseOptions));
      const SweepRun run = runPhaseSweep(
          phaseOptions, [&](int task, const PointResult& r) { file.append(phaseCsvRow(phaseOptions, task, r)); },
          progressLine());
      // The points finished before a signal are drawn all the same.
      replotFolder(out);
      // Tested after the plots are drawn, so a signal that arrives during plotting also ends in
      // the interruption message and skips the summary.
      if (const int signal = zentrik::InterruptSignals::caught())
        return reportInterruption(signal, file.rows(), static_cast<int>(run.results.size()), out);
      std::cout << phaseSummary(phaseOptions, run.results) << std::flush;
      std::cerr << phaseStalledNotes(phaseOptions, run.results) << std::flush;
      return 0;
    }

    for (const char* phaseOnly : kPhaseOnlyOptions)
      if (given(phaseOnly)) throw ToolError(std::string(phaseOnly) + " needs --phase");
    if (!request.dictionaryFile.empty()) {
      const bool npy = isNpyName(request.dictionaryFile);
      if (!npy && (!given("--M") || !given("--N")))
        throw ToolError("--dictionary " + request.dictionaryFile + " needs --M and --N (the file has no shape)");
      for (const char* generatedOnly : {"--dict", "--unit-norm", "--multi"})
        if (given(generatedOnly))
          throw ToolError(std::string(generatedOnly) +
                          " describes a generated dictionary; it cannot go with --dictionary");
      // A size of 0 stands for one not given on the command line; the sizes that come back replace
      // those in options before checkSweepOptions compares K with them.
      DictionaryFile dictionary = readDictionaryFile(request.dictionaryFile, given("--M") ? options.problem.M : 0,
                                                     given("--N") ? options.problem.N : 0);
      options.problem.M = dictionary.M;
      options.problem.N = dictionary.N;
      options.dictionary = std::make_shared<const std::vector<float>>(std::move(dictionary.atoms));
      options.dictionaryFile = request.dictionaryFile;
    }
    options.ks = parseKRange(request.range);
    options.success = successTestOf(request.success);
    options.searches = sweepConfigurations(requested);
    // Has to follow sweepConfigurations so that the added OMP gets the noise-level Eps too; at 20
    // dB that is 1 / sqrt(101), about 0.0995.
    stopAtNoiseLevel(options.searches, options.problem);
    options.interrupted = interrupted;
    checkSweepOptions(options);
    checkSweepOutputFiles(out);
    // Held until the lambda returns, which covers the settings, the rows and the plots.
    const zentrik::OutputLocks folderLock = lockSweepFolder(out);
    writeSweepSettings(out, sweepSettingsFile(options, command));
    ResultsFile file(out, sweepCsvHeader());
    const SweepRun run = runSweep(
        options, [&](int, const PointResult& r) { file.append(sweepCsvRow(options, r)); }, progressLine());
    // The points finished before a signal are drawn all the same.
    replotFolder(out);
    if (const int signal = zentrik::InterruptSignals::caught())
      return reportInterruption(signal, file.rows(), static_cast<int>(run.results.size()), out);
    std::cout << sweepSummary(options, run.results) << std::flush;
    std::cerr << stalledSearchNotes(options, run.results) << std::flush;
    return 0;
  });
}
