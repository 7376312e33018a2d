#pragma once
// The zentrik program: command line, set-up, run, report. Returns the exit
// status: 0 after a complete run, 1 after any failure.
#include <functional>
#include <ostream>
#include <string>

namespace zentrik {

class ZentrikBuilder;
struct VectorSearcher;

struct CommandLine {
  std::string configFileName = "Config.txt";
  bool waitForKey = true;
  int threads = 1;  // worker threads of the run loop
};

// Reads the options; false after writing the message for the first bad one to
// `out`.
bool parseCommandLine(int argc, char** argv, CommandLine& line, std::ostream& out);

// What a program built around the same run changes in it.
struct RunHooks {
  // Called once the builder's set-up has ended, successful or not (not when
  // the configuration file could not be read at all); returns where the run
  // loop's vectors are searched (null: in this process).
  std::function<VectorSearcher*(ZentrikBuilder& builder, bool setUp)> afterSetUp;
};

// Set-up, run loop, report and wait, for options already read.
int runZentrik(const CommandLine& line, const RunHooks& hooks);

int zentrikMain(int argc, char** argv);

}  // namespace zentrik
