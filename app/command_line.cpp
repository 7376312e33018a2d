#include "app/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/zentrik_builder.h"
#include "config/config_reader.h"
#include "io/shown_text.h"

namespace zentrik {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

void printUsage() {
  std::cout << "Valid Arguments" << std::endl
            << "      -c filename : use config file 'filename'" << std::endl
            << "      -nW : do not wait for key press after termination of the search" << std::endl
            << "      -j N : search with N worker threads (0: one per core)" << std::endl
            << "      --stats file : write one CSV row of search results per vector into 'file'" << std::endl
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

struct Override {
  const ConfigKey* key;
  std::string value;
};

// "KEY=VALUE" with KEY one of the nineteen; false after printing why not.
bool parseOverride(const std::string& text, std::vector<Override>& overrides) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    std::cout << "Invalid --set argument: " << text << " (expected KEY=VALUE)" << std::endl;
    return false;
  }
  const std::string name = text.substr(0, equals);
  const ConfigKey* key = findConfigKey(name);
  if (key == nullptr) {
    std::cout << "Unknown key in --set: " << name << std::endl;
    return false;
  }
  overrides.push_back({key, ConfigReader::Trim(text.substr(equals + 1))});
  return true;
}

}  // namespace

int zentrikMain(int argc, char** argv) {
  ZentrikBuilder builder;
  std::string configFileName = "Config.txt";
  bool waitForKey = true;
  int threads = 1;

  std::vector<Override> overrides;

  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      printUsage();
      return kSuccess;
    } else if (argument == "--version") {
      std::cout << "zentrik " << ZENTRIK_VERSION << std::endl;
      return kSuccess;
    } else if (argument == "--set") {
      if (i + 1 >= argc) {
        std::cout << "argument --set should be followed by KEY=VALUE!" << std::endl;
        return kFailure;
      }
      if (!parseOverride(argv[i + 1], overrides)) return kFailure;
      ++i;
    } else if (argument == "-nW") {
      waitForKey = false;
    } else if (argument == "-c") {
      if (i + 1 >= argc) {
        std::cout << "argument -c should be followed by the config file name!" << std::endl;
        return kFailure;
      }
      configFileName = argv[i + 1];
      if (!configFileName.empty() && configFileName[0] == '-') {
        std::cout << "Invalid config file name: " << configFileName << std::endl;
        return kFailure;
      }
      ++i;
    } else if (argument == "-j") {
      if (i + 1 >= argc) {
        std::cout << "argument -j should be followed by the number of threads!" << std::endl;
        return kFailure;
      }
      if (!parseThreadCount(argv[i + 1], threads)) {
        std::cout << "Invalid number of threads: " << shownToken(argv[i + 1]) << std::endl;
        return kFailure;
      }
      ++i;
    } else if (argument == "--max-memory") {
      if (i + 1 >= argc) {
        std::cout << "argument --max-memory should be followed by a number of bytes!" << std::endl;
        return kFailure;
      }
      const std::string text = argv[i + 1];
      if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos ||
          std::atoll(text.c_str()) == 0) {
        std::cout << "Invalid memory limit: " << shownToken(text) << " (expected bytes, 1 to 999999999999999999)"
                  << std::endl;
        return kFailure;
      }
      builder.setMemoryLimit(std::atoll(text.c_str()));
      ++i;
    } else if (argument == "--stats") {
      if (i + 1 >= argc) {
        std::cout << "argument --stats should be followed by the stats file name!" << std::endl;
        return kFailure;
      }
      const std::string statsFileName = argv[i + 1];
      if (statsFileName.empty() || statsFileName[0] == '-') {
        std::cout << "Invalid stats file name: " << statsFileName << std::endl;
        return kFailure;
      }
      builder.setStatsFileName(statsFileName);
      ++i;
    } else {
      std::cout << "Invalid Argument " << argument << std::endl << std::endl;
      printUsage();
      return kFailure;
    }
  }

  const std::string configProblem = ConfigReader::CheckFile(configFileName);
  if (!configProblem.empty()) {
    std::cout << "Config file " << shownToken(configFileName) << " " << configProblem << std::endl;
    return kFailure;
  }
  ConfigReader config;
  config.Load(configFileName);
  if (config.Size() == 0) {
    std::cout << config.Size() << std::endl
              << "Initialization Failed - Config file " << configFileName << " cannot be read!" << std::endl;
    return kFailure;
  }
  for (const Override& o : overrides) config.Set(o.key->section, o.key->key, o.value);
  builder.setWorkerCount(threads);  // the set-up judges the memory of that many searches
  if (!builder.InitFromConfig(config, configFileName)) {
    if (waitForKey) waitForKeyPress();
    return kFailure;
  }
  const bool complete = builder.RunReconstruction();
  if (builder.evaluationEnabled()) builder.PrintResults();
  const bool written = builder.CloseOutputs();
  // Whoever stopped the run does not want to be asked for a key press, and
  // learns from the status which signal the run obeyed.
  if (builder.interruptedBy() != 0) return 128 + builder.interruptedBy();
  if (waitForKey) waitForKeyPress();
  return complete && written && builder.allVectorsSearched() ? kSuccess : kFailure;
}

}  // namespace zentrik
