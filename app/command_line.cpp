#include "app/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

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
      << "      --max-memory bytes : the search's worst case may take this much (default: physical memory)" << std::endl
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

// Ends the reading of the options at the word being read: --help or
// --version answered it, or it was wrong and its message is written.
struct CommandLineStop {
  CommandLineEnd end;
};

// The options, as spelled on the command line; `missingValue` is what
// "argument OPTION should be followed by ...!" names, null for a flag.
struct OptionWord {
  const char* name;
  const char* missingValue;
};

const OptionWord kOptions[] = {
    {"--help", nullptr},
    {"--version", nullptr},
    {"--set", "KEY=VALUE"},
    {"-nW", nullptr},
    {"--resume", nullptr},
    {"-c", "the config file name"},
    {"-j", "the number of threads"},
    {"--max-memory", "a number of bytes"},
    {"--stats", "the stats file name"},
};

// The options are read by CLI11, with the console's own grammar: each option
// is a word of its own, exactly as spelled, and the word after one that
// takes a value is that value, whatever it looks like ("-c -nW" names the
// configuration "-nW"). CLI11 would also read GNU forms the console has
// never had ("-cFILE", "--stats=FILE", "--" ending the options, "[a,b]"
// lists) and cannot name "-nW" (a short name has one letter). So CLI11 sees
// a word that is exactly an option as that option ("-nW" as "--nW"), and
// any other word behind a leading \x01, which makes it a plain word to
// CLI11: a value where an option takes one, an extra elsewhere. fromCli
// gives back the word as it was given.
constexpr char kPlainWord = '\x01';

std::string cliName(const std::string& option) { return option == "-nW" ? std::string("--nW") : option; }

std::string toCli(const std::string& word) {
  for (const OptionWord& option : kOptions)
    if (word == option.name) return cliName(word);
  return kPlainWord + word;
}

std::string fromCli(const std::string& word) {
  if (!word.empty() && word[0] == kPlainWord) return word.substr(1);
  for (const OptionWord& option : kOptions)
    if (word == cliName(option.name)) return option.name;
  return word;  // not made by toCli
}

const char* missingValueOf(const std::string& option) {
  for (const OptionWord& candidate : kOptions)
    if (option == candidate.name) return candidate.missingValue;
  return nullptr;
}

}  // namespace

CommandLineEnd parseCommandLine(int argc, char** argv, const char* program, CommandLine& line, std::ostream& out) {
  std::vector<std::string> words;
  for (int i = argc - 1; i >= 1; --i) words.push_back(toCli(argv[i]));  // CLI11 takes them last first
  CLI::App app;
  app.set_help_flag();
  app.allow_extras();  // words that are no option, kept in order for the message below
  // The callbacks run as CLI11 meets each option, so when one runs, an extra
  // already put aside came before that option and is the first error.
  auto rejectEarlierExtras = [&app, &out]() {
    if (app.remaining_size() == 0) return;
    out << "Invalid Argument " << fromCli(app.remaining().front()) << std::endl << std::endl;
    printUsage(out);
    throw CommandLineStop{CommandLineEnd::Failed};
  };
  auto fail = [&out](const std::string& message) {
    out << message << std::endl;
    throw CommandLineStop{CommandLineEnd::Failed};
  };
  auto flag = [&app, &rejectEarlierExtras](const char* name, std::function<void()> act) {
    app.add_flag_callback(cliName(name),
                          [rejectEarlierExtras, act]() {
                            rejectEarlierExtras();
                            act();
                          })
        ->trigger_on_parse();
  };
  auto valued = [&app, &rejectEarlierExtras](const char* name, std::function<void(const std::string&)> take) {
    app.add_option_function<std::string>(cliName(name),
                                         [rejectEarlierExtras, take](const std::string& word) {
                                           rejectEarlierExtras();
                                           take(fromCli(word));
                                         })
        ->expected(1)
        ->allow_extra_args(false)
        ->trigger_on_parse();
  };

  flag("--help", [&out]() {
    printUsage(out);
    throw CommandLineStop{CommandLineEnd::Done};
  });
  flag("--version", [&out, program]() {
    out << program << " " << ZENTRIK_VERSION << std::endl;
    throw CommandLineStop{CommandLineEnd::Done};
  });
  valued("--set", [&line, &out](const std::string& text) {
    if (!parseOverride(text, line.overrides, out)) throw CommandLineStop{CommandLineEnd::Failed};
  });
  flag("-nW", [&line]() { line.waitForKey = false; });
  flag("--resume", [&line]() { line.resume = true; });
  valued("-c", [&line, &fail](const std::string& name) {
    line.configFileName = name;
    if (!name.empty() && name[0] == '-') fail("Invalid config file name: " + name);
  });
  valued("-j", [&line, &fail](const std::string& text) {
    if (!parseThreadCount(text, line.threads)) fail("Invalid number of threads: " + shownToken(text));
  });
  valued("--max-memory", [&line, &fail](const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::atoll(text.c_str()) == 0)
      fail("Invalid memory limit: " + shownToken(text) + " (expected bytes, 1 to 999999999999999999)");
    line.memoryLimit = std::atoll(text.c_str());
  });
  valued("--stats", [&line, &fail](const std::string& name) {
    line.statsFileName = name;
    if (name.empty() || name[0] == '-') fail("Invalid stats file name: " + name);
  });

  try {
    try {
      app.parse(words);
    } catch (const CLI::ArgumentMismatch&) {
      // Values are taken whatever they look like, so only an option that is
      // the last word can lack one; an extra before it is the first error.
      rejectEarlierExtras();
      const char* missing = missingValueOf(argv[argc - 1]);
      if (missing == nullptr) throw;
      fail(std::string("argument ") + argv[argc - 1] + " should be followed by " + missing + "!");
    }
    rejectEarlierExtras();  // the extras after the last option
  } catch (const CommandLineStop& stop) { return stop.end; }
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
