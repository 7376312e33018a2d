/*
 * Turns argv into a GenRequest or a SweepRequest, and holds the error reporting the tools share.
 * The parse functions bind CLI11 options directly to request fields, while words that stand for
 * enum values land in local variables and are converted once parsing has succeeded. For a phase
 * sweep, phaseOptionsOf later turns the texts still in the request into ranges, rules and a
 * success test. It reports bad ones by throwing ToolError, which runTool turns into a message and
 * an exit status when the call is made inside its work.
 */
#include "tools/command_line.h"

#include "zentrik/recovery.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <thread>

#include <CLI/CLI.hpp>

#include "io/shown_text.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

// Returns -1 when the program should go on, else the exit status.
int parse(CLI::App& app, const char* program, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for --help and --version, with exit code 0; those are answers and not
    // errors, so both streams given to exit() are standard output.
    if (error.get_exit_code() == 0) return app.exit(error, std::cout, std::cout);
    std::cerr << program << ": " << error.what() << std::endl
              << "Try '" << program << " --help' for more information." << std::endl;
    // CLI11 has a separate exit code for each kind of error; callers get one status for all of
    // them.
    return kUsageStatus;
  }
  return -1;
}

// Seeds are whole numbers from 0 to 2^64 - 1, written in decimal; a minus
// sign or a larger number would otherwise wrap around to some other seed.
CLI::Validator seedValidator() {
  // CLI11 runs this on the raw text before converting it to a number. An empty result means
  // accepted, any other text is the error message.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::string shown = "'" + zentrik::shownToken(text) + "'";
        // Tested before the digits so that "-5" is called negative instead of not a whole number.
        if (!text.empty() && text[0] == '-') return shown + " is negative (expected 0 to 18446744073709551615)";
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
          return shown + " is not a whole number (expected 0 to 18446744073709551615)";
        // Leading zeros are dropped so that the length below reflects the size of the number:
        // "007" becomes "7". For "000" the search finds nothing and returns npos, and the minimum
        // with size() - 1 keeps the last zero, giving "0". The text is known not to be empty here.
        const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
        // Two digit strings of equal length sort as text just as they do as numbers, so no
        // conversion that could overflow is needed. 18446744073709551616 has 20 digits and
        // compares greater, so it is refused.
        if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
          return shown + " is out of range (expected 0 to 18446744073709551615)";
        return std::string();
      },
      "SEED", "seed");
}

// The problem options both programs take besides the sizes: count, seed and
// the kinds of dictionary, coefficients and noise. The kind strings are
// checked by CLI11 and turned into ProblemOptions by applyProblemKinds after
// parsing.
struct ProblemKindTexts {
  // The default words must stay among those the IsMember checks in addProblemOptions accept, and
  // in step with applyProblemKinds.
  std::string dictionary = "gaussian";
  std::string coefficients = "gaussian";
  // Read only when --snr was given, because 0 dB is a valid request and cannot double as "no
  // noise".
  double snr = 0.0;
};

// --N and --M; each program adds its own --K after them.
void addSizeOptions(CLI::App& app, ProblemOptions& options) {
  app.add_option("--N", options.N, "signal length = number of dictionary atoms")->capture_default_str();
  app.add_option("--M", options.M, "measurements per vector")->capture_default_str();
}

// CLI11 keeps references to options and kinds and writes to them during parsing, so both must live
// until parse() has returned. The defaults shown by --help are read here, so they must be set
// before this call.
void addProblemOptions(CLI::App& app, ProblemOptions& options, ProblemKindTexts& kinds) {
  app.add_option("--count", options.count, "vectors per problem")->capture_default_str();
  app.add_option("--seed", options.seed, "seed of all random draws, 0 to 18446744073709551615")
      ->check(seedValidator())
      ->capture_default_str();
  app.add_option("--dict", kinds.dictionary, "dictionary entries: N(0,1/M) or +-1/sqrt(M)")
      ->check(CLI::IsMember({"gaussian", "bernoulli"}))
      ->capture_default_str();
  app.add_flag("--unit-norm", options.unitNorm, "scale every atom to unit norm");
  app.add_option("--coeffs", kinds.coefficients, "non-zero coefficients: N(0,1), uniform in [-1,1] or +-1")
      ->check(CLI::IsMember({"gaussian", "uniform", "binary"}))
      ->capture_default_str();
  // No default is captured: leaving the option out means no noise, and showing 0 in the help would
  // suggest otherwise.
  app.add_option("--snr", kinds.snr, "add white Gaussian measurement noise at this SNR in dB");
  app.add_flag("--multi", options.multiDictionary, "a dictionary of its own for every vector");
}

// Must run after a successful parse, when the words have been checked. Gaussian is the fallback of
// both choices, so a new kind added to an IsMember list but not here would silently become
// Gaussian.
void applyProblemKinds(const CLI::App& app, const ProblemKindTexts& kinds, ProblemOptions& options) {
  options.dictionary = kinds.dictionary == "bernoulli" ? DictionaryKind::Bernoulli : DictionaryKind::Gaussian;
  options.coefficients = kinds.coefficients == "uniform"  ? CoefficientKind::Uniform
                         : kinds.coefficients == "binary" ? CoefficientKind::Binary
                                                          : CoefficientKind::Gaussian;
  // Asks whether the option was given, not whether the value is non-zero, so that --snr 0 adds
  // noise at 0 dB.
  if (app.count("--snr") > 0) options.snrDecibels = kinds.snr;
}

}  // namespace

int parseGenCommandLine(int argc, char** argv, GenRequest& request) {
  ProblemOptions& options = request.problem;
  // kinds and format are bound to options by reference, so they are declared ahead of the app and
  // stay alive through the parse.
  ProblemKindTexts kinds;
  std::string format = "bin";

  CLI::App app{
      "Writes a random sparse-recovery problem (dictionary, measurements, sparse targets) in the forms "
      "zentrik reads, with a Config.txt that runs it. The same options always give the same files.",
      kGenProgram};
  app.set_version_flag("--version", std::string(kGenProgram) + " " + ZENTRIK_VERSION);
  addSizeOptions(app, options);
  app.add_option("--K", options.K, "non-zeros per target vector, exactly")->capture_default_str();
  addProblemOptions(app, options, kinds);
  app.add_option("--format", format, "file form: binary floats or text")
      ->check(CLI::IsMember({"bin", "txt"}))
      ->capture_default_str();
  app.add_option("--out", request.out, "folder to write into (created when needed)")->capture_default_str();
  app.add_flag("--relocatable", request.write.relocatable,
               "bare file names in Config.txt: run zentrik from inside the folder, which may then be moved "
               "(default: absolute names, runnable from anywhere)");
  app.footer(
      "Files: dict.*, meas.*, target.* and Config.txt; zentrik writes rec.* and result.txt next to them.\n"
      "Run:   zentrik -c OUT/Config.txt   (or zentrik inside OUT)");

  const int status = parse(app, kGenProgram, argc, argv);
  // After --help, --version or an error the caller is to exit, so the words are left unconverted;
  // request may already be partly filled.
  if (status >= 0) return status;
  applyProblemKinds(app, kinds, options);
  request.write.format = format == "txt" ? FileFormat::Text : FileFormat::Binary;
  return -1;
}

int parseSweepCommandLine(int argc, char** argv, SweepRequest& request) {
  SweepOptions& options = request.options;
  // Set before the options are added, since capture_default_str copies the current value into the
  // help text.
  options.problem.count = 100;
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the number of cores is unknown; one job is used then.
  options.jobs = cores > 0 ? static_cast<int>(cores) : 1;
  ProblemKindTexts kinds;

  CLI::App app{
      "Measures how often each search configuration recovers K-sparse vectors exactly, for every K of a "
      "range, with plain OMP as the baseline. Writes DIR/results.csv, DIR/exact.svg and DIR/nmse.svg. "
      "With --phase, measures it over a grid of delta = M/N and rho = K/M at a fixed N instead, and writes "
      "DIR/results.csv, DIR/phase-LABEL.svg per configuration and DIR/phase.svg.",
      kSweepProgram};
  app.set_version_flag("--version", std::string(kSweepProgram) + " " + ZENTRIK_VERSION);
  addSizeOptions(app, options.problem);
  app.add_option("--K", request.range, "sparsities to sweep, FIRST:LAST[:STEP]")->capture_default_str();
  addProblemOptions(app, options.problem, kinds);
  app.add_option("--search", request.searchTexts,
                 "a configuration, key=value,... with keys mode (ADAP|MUL|ADAPMUL), alpha, beta, I, B, P, InitPL, "
                 "Eps, label; repeat for more (default: mode=MUL)");
  app.add_option("--jobs", options.jobs, "worker threads")->capture_default_str();
  // Not marked as required in CLI11, because --replot names the folder by itself; the check after
  // parsing covers the case where both are absent.
  app.add_option("--out", request.out, "folder for results.csv and the plots (required)");
  app.add_option("--dictionary", request.dictionaryFile,
                 "K sweep on this dictionary with generated coefficients: a .npy array of shape (M, N), atoms as "
                 "columns, or raw little-endian float32 values, N atoms of M one after another (give --M and --N)");
  app.add_flag("--phase", request.phase, "sweep the grid of --delta and --rho at --N instead of K");
  app.add_option("--delta", request.deltaRange, "with --phase: delta = M/N values, FIRST:LAST:STEP in (0, 1]")
      ->capture_default_str();
  app.add_option("--rho", request.rhoRange, "with --phase: rho = K/M values, FIRST:LAST:STEP in (0, 1]")
      ->capture_default_str();
  app.add_option("--skip-after-zero", request.skipAfterZero,
                 "with --phase: a configuration searches no larger rho at a delta after this many consecutive rho "
                 "with no exact recovery (0: never skip)")
      ->capture_default_str();
  app.add_option("--early-stop", request.earlyStop,
                 "with --phase: a point stops searching once the Wilson 95% interval of its vectors so far lies "
                 "below LOW or above HIGH, or excludes 0.5 with a half-width under PRECISION (LOW:HIGH[:PRECISION], "
                 "PRECISION 0 for none; or off to search --count vectors everywhere)")
      ->capture_default_str();
  app.add_option("--max-iterations", request.maxIterations,
                 "with --phase: iterations one vector may take; one that reaches them counts as not recovered "
                 "(0: no limit)")
      ->capture_default_str();
  app.add_option("--max-memory", request.maxMemory,
                 "with --phase: bytes the worst cases of the points in flight may take together, divided evenly "
                 "among the --jobs points (0: no limit)")
      ->capture_default_str();
  app.add_option("--success", request.success,
                 "what counts as recovered: exact (fixed thresholds 2e-6/1e-6, as the console's report), support "
                 "(the K largest magnitudes on the target's support, with its signs; scale-free) or relerr=T "
                 "(||x - t|| / ||t|| <= T; scale-free); the `exact` column and the rate plots count those")
      ->capture_default_str();
  app.add_option("--replot", request.replot, "redraw the plots of DIR from DIR/results.csv, e.g. after an interruption")
      ->excludes("--out");
  app.footer(
      "Unset search keys: I=3, B=2, P=200, alpha=0.8, beta=1.25, InitPL=1, Eps=1e-6 (with --snr DB: the noise level\n"
      "1/sqrt(1 + 10^(DB/10))); every point searches with its own K. The problem of each K is the one 'zentrik-gen "
      "--seed S' writes, S = problem_seed in results.csv.\n"
      "Phase grid: M = round(delta * N) and K = max(1, round(rho * M)), each rounded half away from zero from the\n"
      "exact product of the decimals given (0.35 * 10 = 3.5 gives 4); a point repeating an earlier (M, K) is left\n"
      "out. Each point's problem is 'zentrik-gen --N N --M M --K K --seed S' (and the sweep's other problem options)\n"
      "with S = problem_seed of its rows.\n"
      "Rows are written to results.csv as the points finish, in a fixed order; after Ctrl-C (SIGINT, SIGTERM,\n"
      "SIGHUP) it holds every finished point and the exit status is 128 + the signal.");

  const int status = parse(app, kSweepProgram, argc, argv);
  if (status >= 0) return status;
  // Run after parse() so that --help and --version work without --out. An empty text counts as not
  // given for both options.
  if (request.replot.empty() && request.out.empty()) {
    std::cerr << kSweepProgram << ": --out is required" << std::endl
              << "Try '" << kSweepProgram << " --help' for more information." << std::endl;
    return kUsageStatus;
  }
  // The fields have defaults, so their values cannot tell whether the user typed an option; the
  // names are recorded for later checks. CLI11's count() throws for a name that was never added,
  // so each name here and in kPhaseOnlyOptions must match an option above.
  for (const char* name : {"--K", "--M", "--N", "--dictionary", "--dict", "--unit-norm", "--multi"})
    if (app.count(name) > 0) request.given.insert(name);
  for (const char* name : kPhaseOnlyOptions)
    if (app.count(name) > 0) request.given.insert(name);
  applyProblemKinds(app, kinds, options.problem);
  return -1;
}

// parseSuccessTest fills test and returns false for a text it does not accept; the message quotes
// that text, so the user sees which value was refused.
SuccessTest successTestOf(const std::string& text) {
  SuccessTest test;
  if (!parseSuccessTest(text, &test))
    throw ToolError("--success '" + text + "' is not exact, support or relerr=T (T a finite number, 0 or above)");
  return test;
}

PhaseOptions phaseOptionsOf(const SweepRequest& request, const std::vector<LabelledSettings>& requested) {
  // Looks at given and not at the values: range holds "10:50:2" even when --K was never typed, and
  // testing it would refuse every phase sweep.
  for (const char* kOnly : {"--K", "--M", "--dictionary"})
    if (request.given.count(kOnly) > 0) throw ToolError(std::string(kOnly) + " belongs to the K sweep, not to --phase");
  PhaseOptions options;
  options.problem = request.options.problem;
  // Takes only N from the problem; the M and K of the points come from the two ranges. A bad range
  // is reported under the option name passed with it.
  options.grid = buildPhaseGrid(options.problem.N, parseGridRange("--delta", request.deltaRange),
                                parseGridRange("--rho", request.rhoRange));
  options.searches = sweepConfigurations(requested);
  // Works on the finished list of searches together with the noise setting in problem, so it has
  // to follow both assignments.
  stopAtNoiseLevel(options.searches, options.problem);
  options.skipAfterZero = request.skipAfterZero;
  options.jobs = request.options.jobs;
  options.stopping = parseStoppingRule(request.earlyStop);
  options.maxIterations = request.maxIterations;
  options.maxMemory = request.maxMemory;
  options.success = successTestOf(request.success);
  return options;
}

// Returns the error status so that a handler can report and return in one statement.
int reportError(const char* program, const std::string& message) {
  std::cerr << program << ": " << message << std::endl;
  return kErrorStatus;
}

// Handlers are tried from top to bottom, and std::bad_alloc derives from std::exception, so the
// general handler must stay last or its "unexpected error" text would replace the specific
// messages.
int runTool(const char* program, const std::function<int()>& work) {
  try {
    return work();
  } catch (const ToolError& error) {
    return reportError(program, error.what());
  } catch (const VectorSearchError& error) {
    // The hint is added only when the search ran out of memory, where smaller values of these
    // options reduce what it needs.
    return reportError(program, std::string(error.what()) + (error.outOfMemory() ? ": lower P, K or --jobs" : ""));
  } catch (const std::bad_alloc&) {
    return reportError(program, "out of memory");
  } catch (const std::exception& error) {
    return reportError(program, std::string("unexpected error: ") + error.what());
  }
}

std::string commandText(const char* program, int argc, char** argv) {
  std::string text = program;
  // Starts at 1 because argv[0] is replaced by program, which keeps the text the same however the
  // tool was started.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument counts as not plain: written bare it would vanish from the line, so it
    // becomes a pair of single quotes.
    const bool plain = arg.find_first_of(" \t\n'\"\\$`*?;&|<>()") == std::string::npos && !arg.empty();
    if (plain) {
      text += " " + arg;
    } else {
      std::string quoted = "'";
      // Nothing can be escaped inside single quotes, so a quote in the argument closes the string,
      // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
      for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      text += " " + quoted + "'";
    }
  }
  return text;
}

}  // namespace zentrik::tools
