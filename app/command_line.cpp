#include "app/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/console_run.h"
#include "config/config_reader.h"
#include "io/shown_text.h"

namespace zentrik {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

void printUsage(std::ostream& out) {
  out << "Valid Arguments" << std::endl
            << "      -c filename : use config file 'filename'" << std::endl
            << "      -nW : do not wait for key press after termination of the search" << std::endl
            << "      -j N : search with N worker threads (0: one per core)" << std::endl
            << "      --stats file : write one CSV row of search results per vector into 'file'" << std::endl
            << "      --resume : continue the interrupted run whose files are there (needs --stats)" << std::endl
            << "      --max-memory bytes : the search's worst case may take this much (default: physical memory)"
            << std::endl
            << "      --set KEY=VALUE : use VALUE for configuration key KEY (K or Zentrik_Parameters/K); repeatable"
            << std::endl
            << "      --help : print this list and exit" << std::endl
            << "      --version : print the version and exit" << std::endl
            << std::endl;
}

// Waits for Enter, but only when someone is at a terminal to press it and
// to see the prompt: with either stream redirected the prompt would only
// land in a log and make the run look hung.
void waitForKeyPress() {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return;
  std::cout << "Press Enter to continue..." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

bool parseThreadCount(const std::string& text, int& threads) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  threads = std::atoi(text.c_str());
  if (threads == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    threads = cores > 0 ? static_cast<int>(cores) : 1;
  }
  return true;
}

// "KEY=VALUE" with KEY one of the nineteen; false after printing why not.
bool parseOverride(const std::string& text, std::vector<ConfigOverride>& overrides, std::ostream& out) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    out << "Invalid --set argument: " << shownToken(text) << " (expected KEY=VALUE)" << std::endl;
    return false;
  }
  const std::string name = text.substr(0, equals);
  const ConfigKey* key = findConfigKey(name);
  if (key == nullptr) {
    out << "Unknown key in --set: " << shownToken(name) << std::endl;
    return false;
  }
  overrides.push_back({key, ConfigReader::Trim(text.substr(equals + 1))});
  return true;
}

}  // namespace

CommandLineEnd parseCommandLine(int argc, char** argv, const char* program, CommandLine& line, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      printUsage(out);
      return CommandLineEnd::Done;
    } else if (argument == "--version") {
      out << program << " " << ZENTRIK_VERSION << std::endl;
      return CommandLineEnd::Done;
    } else if (argument == "--set") {
      if (i + 1 >= argc) {
        out << "argument --set should be followed by KEY=VALUE!" << std::endl;
        return CommandLineEnd::Failed;
      }
      if (!parseOverride(argv[i + 1], line.overrides, out)) return CommandLineEnd::Failed;
      ++i;
    } else if (argument == "-nW") {
      line.waitForKey = false;
    } else if (argument == "--resume") {
      line.resume = true;
    } else if (argument == "-c") {
      if (i + 1 >= argc) {
        out << "argument -c should be followed by the config file name!" << std::endl;
        return CommandLineEnd::Failed;
      }
      line.configFileName = argv[i + 1];
      if (!line.configFileName.empty() && line.configFileName[0] == '-') {
        out << "Invalid config file name: " << line.configFileName << std::endl;
        return CommandLineEnd::Failed;
      }
      ++i;
    } else if (argument == "-j") {
      if (i + 1 >= argc) {
        out << "argument -j should be followed by the number of threads!" << std::endl;
        return CommandLineEnd::Failed;
      }
      if (!parseThreadCount(argv[i + 1], line.threads)) {
        out << "Invalid number of threads: " << shownToken(argv[i + 1]) << std::endl;
        return CommandLineEnd::Failed;
      }
      ++i;
    } else if (argument == "--max-memory") {
      if (i + 1 >= argc) {
        out << "argument --max-memory should be followed by a number of bytes!" << std::endl;
        return CommandLineEnd::Failed;
      }
      const std::string text = argv[i + 1];
      if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos ||
          std::atoll(text.c_str()) == 0) {
        out << "Invalid memory limit: " << shownToken(text) << " (expected bytes, 1 to 999999999999999999)"
            << std::endl;
        return CommandLineEnd::Failed;
      }
      line.memoryLimit = std::atoll(text.c_str());
      ++i;
    } else if (argument == "--stats") {
      if (i + 1 >= argc) {
        out << "argument --stats should be followed by the stats file name!" << std::endl;
        return CommandLineEnd::Failed;
      }
      line.statsFileName = argv[i + 1];
      if (line.statsFileName.empty() || line.statsFileName[0] == '-') {
        out << "Invalid stats file name: " << line.statsFileName << std::endl;
        return CommandLineEnd::Failed;
      }
      ++i;
    } else {
      out << "Invalid Argument " << argument << std::endl << std::endl;
      printUsage(out);
      return CommandLineEnd::Failed;
    }
  }
  if (line.resume && line.statsFileName.empty()) {
    out << "argument --resume needs --stats with the stats file of the run to continue!" << std::endl;
    return CommandLineEnd::Failed;
  }
  return CommandLineEnd::Run;
}

int runZentrik(const CommandLine& line, const RunHooks& hooks) {
  ConsoleRun run;
  run.setStatsFileName(line.statsFileName);
  run.setResume(line.resume);
  if (line.memoryLimit > 0) run.setMemoryLimit(line.memoryLimit);
  const std::string configProblem = ConfigReader::CheckFile(line.configFileName);
  if (!configProblem.empty()) {
    std::cout << "Config file " << shownToken(line.configFileName) << " " << configProblem << std::endl;
    return kFailure;
  }
  ConfigReader config;
  try {
    config.Load(line.configFileName);
  } catch (const ConfigFileUnreadable&) {
    // Said as for a file without a key line: the map is empty.
  }
  if (config.Size() == 0) {
    std::cout << config.Size() << std::endl
              << "Initialization Failed - Config file " << line.configFileName << " cannot be read!" << std::endl;
    return kFailure;
  }
  for (const ConfigOverride& o : line.overrides) config.Set(o.key->section, o.key->key, o.value);
  run.setWorkerCount(line.threads);  // the set-up judges the memory of that many searches
  const bool setUp = run.setUp(config, line.configFileName);
  if (hooks.afterSetUp) hooks.afterSetUp(run, setUp);
  if (!setUp) {
    if (line.waitForKey) waitForKeyPress();
    return kFailure;
  }
  const bool complete = run.run();
  run.printResults();
  const bool written = run.closeOutputs();
  // Whoever stopped the run does not want to be asked for a key press, and
  // learns from the status which signal the run obeyed.
  if (run.interruptedBy() != 0) return 128 + run.interruptedBy();
  if (line.waitForKey) waitForKeyPress();
  return complete && written && run.allVectorsSearched() ? kSuccess : kFailure;
}

int zentrikMain(int argc, char** argv) {
  CommandLine line;
  switch (parseCommandLine(argc, argv, "zentrik", line, std::cout)) {
    case CommandLineEnd::Done: return kSuccess;
    case CommandLineEnd::Failed: return kFailure;
    case CommandLineEnd::Run: break;
  }
  return runZentrik(line, RunHooks());
}

}  // namespace zentrik
