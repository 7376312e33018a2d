#include "app/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/zentrik_builder.h"
#include "config/config_reader.h"

namespace zentrik {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

void printUsage(std::ostream& out) {
  out << "Valid Arguments" << std::endl
            << "      -c filename : use config file 'filename'" << std::endl
            << "      -nW : do not wait for key press after termination of the search" << std::endl
            << "      -j N : search with N worker threads (0: one per core)" << std::endl
            << std::endl;
}

// Waits for Enter, but only when someone is at a terminal to press it.
void waitForKeyPress() {
  if (isatty(STDIN_FILENO) != 1) return;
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

}  // namespace

bool parseCommandLine(int argc, char** argv, CommandLine& line, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-nW") {
      line.waitForKey = false;
    } else if (argument == "-c") {
      if (i + 1 >= argc) {
        out << "argument -c should be followed by the config file name!" << std::endl;
        return false;
      }
      line.configFileName = argv[i + 1];
      if (!line.configFileName.empty() && line.configFileName[0] == '-') {
        out << "Invalid config file name: " << line.configFileName << std::endl;
        return false;
      }
      ++i;
    } else if (argument == "-j") {
      if (i + 1 >= argc) {
        out << "argument -j should be followed by the number of threads!" << std::endl;
        return false;
      }
      if (!parseThreadCount(argv[i + 1], line.threads)) {
        out << "Invalid number of threads: " << argv[i + 1] << std::endl;
        return false;
      }
      ++i;
    } else {
      out << "Invalid Argument " << argument << std::endl << std::endl;
      printUsage(out);
      return false;
    }
  }
  return true;
}

int runZentrik(const CommandLine& line, const RunHooks& hooks) {
  ZentrikBuilder builder;
  ConfigReader config;
  config.Load(line.configFileName);
  if (config.Size() == 0) {
    std::cout << config.Size() << std::endl
              << "Initialization Failed - Config file " << line.configFileName << " cannot be read!" << std::endl;
    return kFailure;
  }
  const bool setUp = builder.InitFromConfig(config, line.configFileName);
  VectorSearcher* searcher = hooks.afterSetUp ? hooks.afterSetUp(builder, setUp) : nullptr;
  if (!setUp) {
    if (line.waitForKey) waitForKeyPress();
    return kFailure;
  }
  builder.setWorkerCount(line.threads);
  builder.setVectorSearcher(searcher);
  const bool complete = builder.RunReconstruction();
  if (builder.evaluationEnabled()) builder.PrintResults();
  const bool written = builder.CloseOutputs();
  if (line.waitForKey) waitForKeyPress();
  return complete && written ? kSuccess : kFailure;
}

int zentrikMain(int argc, char** argv) {
  CommandLine line;
  if (!parseCommandLine(argc, argv, line, std::cout)) return kFailure;
  return runZentrik(line, RunHooks());
}

}  // namespace zentrik
