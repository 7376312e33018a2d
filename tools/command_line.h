#pragma once
// What zentrik-gen and zentrik-sweep share on the command line: GNU-style
// parsing, --help and --version on standard output, errors on standard error
// as "program: message". CLI11 is compiled once, in command_line.cpp; the
// programs' mains see only the requests it fills in.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tools/phase_sweep.h"
#include "tools/problem_files.h"
#include "tools/problem_generator.h"
#include "tools/sweep.h"

namespace zentrik::tools {

constexpr int kUsageStatus = 2;  // bad options
constexpr int kErrorStatus = 1;  // the work itself failed

constexpr const char* kGenProgram = "zentrik-gen";
constexpr const char* kSweepProgram = "zentrik-sweep";

// What zentrik-gen was asked to write.
struct GenRequest {
  ProblemOptions problem;
  std::string out = ".";
  WriteOptions write;
};

// What zentrik-sweep was asked to measure; the K range and the search texts
// are parsed by the program itself, where their errors are reported.
struct SweepRequest {
  SweepOptions options;  // problem options filled in; ks and searches left to the program
  std::string range = "10:50:2";
  std::vector<std::string> searchTexts;
  std::string out;
  std::string dictionaryFile;  // --dictionary: the K sweep on the user's dictionary
  // --phase: the grid of delta = M/N and rho = K/M instead of the K range.
  bool phase = false;
  std::string deltaRange = "0.1:0.9:0.1";
  std::string rhoRange = "0.05:0.6:0.05";
  int skipAfterZero = 2;
  std::string earlyStop = "0.25:0.75:0.15";  // --early-stop: LOW:HIGH[:PRECISION] or off
  int maxIterations = 0;                     // --max-iterations per vector; 0: none
  double maxMemory = 0;                      // --max-memory bytes for the points in flight; 0: none
  std::string success = "exact";             // --success: exact, support or relerr=T
  std::string replot;                        // --replot DIR: redraw the plots of DIR and nothing else
  // Which of --K, --M, --N, --dictionary, --delta, --rho, --skip-after-zero,
  // --early-stop, --max-iterations, --max-memory, --dict, --unit-norm and
  // --multi were given, for the checks of what goes
  // with what.
  std::set<std::string> given;
};

// Parse the command line into `request`. Return -1 when the program should go
// on, else its exit status: 0 after --help or --version, kUsageStatus after a
// bad option (with the message and a pointer to --help on standard error).
int parseGenCommandLine(int argc, char** argv, GenRequest& request);
// Defaults of SweepRequest::options: 100 vectors per problem and one job per
// core. --out is required unless --replot is given.
int parseSweepCommandLine(int argc, char** argv, SweepRequest& request);

// The options a phase sweep (zentrik-sweep and zentrik-sweep-mpi) needs from
// the request, `requested` the configurations given with --search; throws
// ToolError for options that belong to the K sweep.
// --success's text as a test; throws ToolError naming it.
SuccessTest successTestOf(const std::string& text);
PhaseOptions phaseOptionsOf(const SweepRequest& request, const std::vector<LabelledSettings>& requested);
// The options only a phase sweep takes.
constexpr const char* kPhaseOnlyOptions[] = {"--delta",          "--rho",       "--skip-after-zero", "--early-stop",
                                             "--max-iterations", "--max-memory"};

// The command line as a shell would take it back: `program`, then each
// argument, in single quotes when it holds a blank or a shell character.
std::string commandText(const char* program, int argc, char** argv);

// "program: message" on standard error.
int reportError(const char* program, const std::string& message);

// Runs a program's work and returns its status; a ToolError, running out of
// memory or any other exception becomes "program: message" on standard error
// and kErrorStatus.
int runTool(const char* program, const std::function<int()>& work);

}  // namespace zentrik::tools
