#pragma once
// The zentrik program: command line, set-up, run, report. Returns the exit
// status: 0 after a complete run, 1 after any failure.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zentrik {

class ConsoleRun;
struct ConfigKey;

// A "--set KEY=VALUE": the value that replaces the configuration file's.
struct ConfigOverride {
  const ConfigKey* key;
  std::string value;
};

struct CommandLine {
  std::string configFileName = "Config.txt";
  bool waitForKey = true;
  int threads = 1;            // worker threads of the run loop
  std::string statsFileName;  // empty: no stats file
  bool resume = false;        // continue an interrupted run (needs statsFileName)
  long long memoryLimit = 0;  // --max-memory; 0: the run's default
  std::vector<ConfigOverride> overrides;
};

enum class CommandLineEnd {
  Run,     // the options are read: go on with the run
  Done,    // --help or --version was answered
  Failed,  // an option was wrong; its message is written
};

// Reads the options, writing what --help, --version and bad options print to
// `out`; `program` is the name --version gives.
CommandLineEnd parseCommandLine(int argc, char** argv, const char* program, CommandLine& line, std::ostream& out);

// What a program built around the same run changes in it.
struct RunHooks {
  // Called once the run's set-up has ended, successful or not (not when the
  // configuration file could not be read at all); may give the run another
  // batch runner.
  std::function<void(ConsoleRun& run, bool setUp)> afterSetUp;
};

// Set-up, run loop, report and wait, for options already read.
int runZentrik(const CommandLine& line, const RunHooks& hooks);

int zentrikMain(int argc, char** argv);

}  // namespace zentrik
