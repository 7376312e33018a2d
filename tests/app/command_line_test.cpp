// The zentrik command line end to end: argument errors, which configuration
// file is read, an unreadable configuration, the exit status and the
// key-press wait at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

const std::string kUsage =
    "Valid Arguments\n"
    "      -c filename : use config file 'filename'\n"
    "      -nW : do not wait for key press after termination of the search\n"
    "      -j N : search with N worker threads (0: one per core)\n"
    "      --stats file : write one CSV row of search results per vector into 'file'\n"
    "\n";

const std::string kPrompt = "Press Enter to continue...";

// A folder holding a small problem and a complete configuration under
// `configName`, whose result file is `resultName`.
void writeRunnable(const zt::TempDir& dir, const std::string& configName = "Config.txt",
                   const std::string& resultName = "result.txt") {
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  dir.write(configName, zt::configText({{"ResultFile", resultName}}));
}

std::string describe(const Args& args) {
  std::string text = "zentrik";
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

// Runs zentrik with standard input on a fresh pseudo-terminal whose input
// queue already holds one Enter key press; standard output and standard error
// go to files as with zt::runZentrik.
zt::RunResult runOnTerminal(const Args& args, const std::string& workdir) {
  zt::RunResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  const std::string slaveName = ptsname(master);
  const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0 || write(master, "\n", 1) != 1) {
    ADD_FAILURE() << "cannot use " << slaveName;
    close(master);
    return result;
  }
  char outName[] = "/tmp/zentrik-tty-out-XXXXXX";
  char errName[] = "/tmp/zentrik-tty-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  const std::string binary = ZENTRIK_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workdir.c_str()) != 0) _exit(126);
    dup2(slave, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    close(master);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  bool finished = false;
  for (int waited = 0; waited < 3000 && !finished; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      finished = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!finished) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "zentrik did not end on a terminal: " << describe(args);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(slave);
  close(master);
  close(outFd);
  close(errFd);
  result.out = zt::readFile(outName);
  result.err = zt::readFile(errName);
  unlink(outName);
  unlink(errName);
  return result;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------
// Argument errors: the message on standard output, status 1, and nothing else
// happens (the configuration is not read, so no result file appears).

struct ArgumentError {
  const char* name;
  Args args;
  std::string out;
};

std::ostream& operator<<(std::ostream& out, const ArgumentError& c) { return out << c.name; }

const ArgumentError kArgumentErrors[] = {
    {"UnknownOption", {"-x"}, "Invalid Argument -x\n\n" + kUsage},
    {"NoWaitInLowerCase", {"-nw"}, "Invalid Argument -nw\n\n" + kUsage},
    {"ConfigOptionInUpperCase", {"-C", "Config.txt"}, "Invalid Argument -C\n\n" + kUsage},
    {"BareWord", {"Config.txt"}, "Invalid Argument Config.txt\n\n" + kUsage},
    {"EmptyArgument", {""}, "Invalid Argument \n\n" + kUsage},
    {"DoubleDashHelp", {"--help"}, "Invalid Argument --help\n\n" + kUsage},
    {"UnknownAfterValidOptions", {"-nW", "-c", "Config.txt", "-q"}, "Invalid Argument -q\n\n" + kUsage},
    {"FirstErrorOnlyIsReported", {"-q", "-c"}, "Invalid Argument -q\n\n" + kUsage},
    {"ConfigNameMissing", {"-c"}, "argument -c should be followed by the config file name!\n"},
    {"ConfigNameMissingAfterOptions", {"-nW", "-c"}, "argument -c should be followed by the config file name!\n"},
    {"ConfigNameIsNoWaitOption", {"-c", "-nW"}, "Invalid config file name: -nW\n"},
    {"ConfigNameIsLoneDash", {"-c", "-"}, "Invalid config file name: -\n"},
    {"ConfigNameStartsWithDash", {"-c", "-run.ini"}, "Invalid config file name: -run.ini\n"},
    {"SecondConfigNameStartsWithDash", {"-c", "Config.txt", "-c", "-j"}, "Invalid config file name: -j\n"},
    {"ThreadCountMissing", {"-j"}, "argument -j should be followed by the number of threads!\n"},
    {"ThreadCountMissingAfterOptions", {"-nW", "-j"}, "argument -j should be followed by the number of threads!\n"},
    {"ThreadCountNotANumber", {"-j", "many"}, "Invalid number of threads: many\n"},
    {"ThreadCountNegative", {"-j", "-1"}, "Invalid number of threads: -1\n"},
    {"ThreadCountFraction", {"-j", "1.5"}, "Invalid number of threads: 1.5\n"},
    {"ThreadCountTrailingText", {"-j", "2x"}, "Invalid number of threads: 2x\n"},
    {"ThreadCountEmpty", {"-j", ""}, "Invalid number of threads: \n"},
    {"ThreadCountIsAnOption", {"-j", "-nW"}, "Invalid number of threads: -nW\n"},
};

class ArgumentErrors : public ::testing::TestWithParam<ArgumentError> {};

TEST_P(ArgumentErrors, PrintMessageAndStopWithStatusOne) {
  const ArgumentError& c = GetParam();
  zt::TempDir dir;
  writeRunnable(dir);
  const zt::RunResult run = zt::runZentrik(c.args, dir.path());
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(dir.exists("result.txt")) << "the configuration was read";
  EXPECT_FALSE(dir.exists("rec.bin")) << "the configuration was read";
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ArgumentErrors, ::testing::ValuesIn(kArgumentErrors),
                         [](const ::testing::TestParamInfo<ArgumentError>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Which configuration file a run reads.

struct ConfigChoice {
  const char* name;
  Args args;
  std::string readName;  // the file zentrik must report reading
};

std::ostream& operator<<(std::ostream& out, const ConfigChoice& c) { return out << c.name; }

const ConfigChoice kConfigChoices[] = {
    {"NoArgumentsReadsConfigTxt", {}, "Config.txt"},
    {"NoWaitOnlyReadsConfigTxt", {"-nW"}, "Config.txt"},
    {"NoWaitBeforeConfig", {"-nW", "-c", "run.ini"}, "run.ini"},
    {"NoWaitAfterConfig", {"-c", "run.ini", "-nW"}, "run.ini"},
    {"RepeatedConfigTakesTheLast", {"-c", "other.ini", "-c", "run.ini"}, "run.ini"},
    {"RepeatedConfigLastIsDefaultName", {"-c", "run.ini", "-c", "Config.txt"}, "Config.txt"},
    {"RepeatedNoWait", {"-nW", "-nW", "-c", "run.ini", "-nW"}, "run.ini"},
    {"ThreadCountConsumesItsValue", {"-j", "2", "-c", "run.ini"}, "run.ini"},
    {"ThreadCountZero", {"-c", "run.ini", "-j", "0"}, "run.ini"},
    {"ConfigInSubfolder", {"-c", "sub/run.ini"}, "sub/run.ini"},
};

class ConfigChoices : public ::testing::TestWithParam<ConfigChoice> {};

// Every candidate configuration is complete but names its own result file, so
// the result file that appears tells which one was read.
TEST_P(ConfigChoices, ReadTheNamedFileAndCompleteWithStatusZero) {
  const ConfigChoice& c = GetParam();
  zt::TempDir dir;
  writeRunnable(dir, "Config.txt", "result-Config.txt");
  dir.write("run.ini", zt::configText({{"ResultFile", "result-run.ini"}}));
  dir.write("other.ini", zt::configText({{"ResultFile", "result-other.ini"}}));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("sub/run.ini", zt::configText({{"ResultFile", "result-sub.ini"}}));
  const std::string expectedResult =
      c.readName == "sub/run.ini" ? std::string("result-sub.ini") : "result-" + c.readName;

  const zt::RunResult run = zt::runZentrik(c.args, dir.path());
  EXPECT_EQ(run.out.rfind("Reading parameters from " + c.readName + "...\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Reconstruction finished, reconstructed vectors written in rec.bin\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  for (const char* result : {"result-Config.txt", "result-run.ini", "result-other.ini", "result-sub.ini"})
    EXPECT_EQ(dir.exists(result), expectedResult == result) << result;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ConfigChoices, ::testing::ValuesIn(kConfigChoices),
                         [](const ::testing::TestParamInfo<ConfigChoice>& info) {
                           return std::string(info.param.name);
                         });

TEST(CommandLine, ThreadCountDoesNotChangeTheReconstructions) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(12, 8, 25, 2, 5));
  dir.write("Config.txt", zt::configText({{"N", "12"}, {"M", "8"}, {"NoVectors", "25"}}));
  ASSERT_EQ(zt::runZentrik({"-nW"}, dir.path()).status, 0);
  const std::string serial = dir.read("rec.bin");
  ASSERT_EQ(serial.size(), 25u * 12u * 4u);
  for (const char* threads : {"1", "3", "0"}) {
    ASSERT_EQ(std::remove(dir.file("rec.bin").c_str()), 0);
    const zt::RunResult run = zt::runZentrik({"-j", threads, "-nW"}, dir.path());
    EXPECT_EQ(run.status, 0) << "-j " << threads << "\n" << run.out << run.err;
    EXPECT_EQ(dir.read("rec.bin"), serial) << "-j " << threads;
  }
}

// ---------------------------------------------------------------------------
// A configuration without any key line counts as unreadable.

struct UnreadableConfig {
  const char* name;
  Args args;
  std::string out;
};

std::ostream& operator<<(std::ostream& out, const UnreadableConfig& c) { return out << c.name; }

const UnreadableConfig kUnreadableConfigs[] = {
    {"MissingDefaultFile", {"-nW"}, "0\nInitialization Failed - Config file Config.txt cannot be read!\n"},
    {"MissingNamedFile", {"-c", "missing.ini"}, "0\nInitialization Failed - Config file missing.ini cannot be read!\n"},
    {"OnlyComments", {"-c", "comments.ini"}, "0\nInitialization Failed - Config file comments.ini cannot be read!\n"},
    {"EmptyFile", {"-c", "empty.ini"}, "0\nInitialization Failed - Config file empty.ini cannot be read!\n"},
    {"Folder", {"-c", "folder"}, "0\nInitialization Failed - Config file folder cannot be read!\n"},
    {"EmptyName", {"-c", ""}, "0\nInitialization Failed - Config file  cannot be read!\n"},
};

class UnreadableConfigs : public ::testing::TestWithParam<UnreadableConfig> {};

TEST_P(UnreadableConfigs, PrintEntryCountAndFailWithStatusOne) {
  const UnreadableConfig& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  dir.write("comments.ini", "# [Zentrik_Parameters]\r\n; K = 2\r\n\r\n#N=8\n");
  dir.write("empty.ini", "");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const zt::RunResult run = zt::runZentrik(c.args, dir.path());
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UnreadableConfigs, ::testing::ValuesIn(kUnreadableConfigs),
                         [](const ::testing::TestParamInfo<UnreadableConfig>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The key-press wait: a prompt at the very end of standard output, only when
// standard input is a terminal, only after a set-up was attempted, and never
// with -nW.

enum class Outcome { Completed, SetupFails, ConfigUnreadable, ArgumentError };

struct WaitCase {
  const char* name;
  Outcome outcome;
  bool terminal;
  bool noWait;
  bool expectPrompt;
};

std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }

const WaitCase kWaitCases[] = {
    {"CompletedRunOnTerminal", Outcome::Completed, true, false, true},
    {"CompletedRunOnTerminalWithNoWait", Outcome::Completed, true, true, false},
    {"CompletedRunWithoutTerminal", Outcome::Completed, false, false, false},
    {"SetupFailureOnTerminal", Outcome::SetupFails, true, false, true},
    {"SetupFailureOnTerminalWithNoWait", Outcome::SetupFails, true, true, false},
    {"SetupFailureWithoutTerminal", Outcome::SetupFails, false, false, false},
    {"UnreadableConfigOnTerminal", Outcome::ConfigUnreadable, true, false, false},
    {"ArgumentErrorOnTerminal", Outcome::ArgumentError, true, false, false},
};

class KeyPressWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(KeyPressWait, PromptsOnlyWhenSomeoneCanAnswer) {
  const WaitCase& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  Args args;
  std::string lastOutput;  // what the run prints last before any prompt
  int status = 1;
  switch (c.outcome) {
    case Outcome::Completed:
      dir.write("Config.txt", zt::configText());
      lastOutput = "   No. Ignored Branches: ";
      status = 0;
      break;
    case Outcome::SetupFails:
      dir.write("Config.txt", zt::configText({{"DictMode", "Single"}}));
      lastOutput = "Invalid DictMode in config file.should be single or multi.\nTerminating...";
      break;
    case Outcome::ConfigUnreadable:
      lastOutput = "Initialization Failed - Config file Config.txt cannot be read!\n";
      break;
    case Outcome::ArgumentError:
      dir.write("Config.txt", zt::configText());
      args.push_back("-nw");
      lastOutput = kUsage;
      break;
  }
  if (c.noWait) args.push_back("-nW");

  const zt::RunResult run = c.terminal ? runOnTerminal(args, dir.path()) : zt::runZentrik(args, dir.path());
  EXPECT_EQ(run.status, status) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(endsWith(run.out, kPrompt), c.expectPrompt) << run.out;
  EXPECT_EQ(run.out.find(kPrompt), c.expectPrompt ? run.out.size() - kPrompt.size() : std::string::npos) << run.out;
  const std::string body = c.expectPrompt ? run.out.substr(0, run.out.size() - kPrompt.size()) : run.out;
  if (c.outcome == Outcome::Completed) {
    // The report ends with the statistics block and an empty line.
    EXPECT_NE(body.rfind(lastOutput), std::string::npos) << body;
    EXPECT_TRUE(endsWith(body, "\n\n")) << body;
  } else {
    EXPECT_TRUE(endsWith(body, lastOutput)) << body;
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, KeyPressWait, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Exit status of the main paths without a report.

TEST(CommandLine, CompletedRunWithoutTargetsHasNoReportAndStatusZero) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  dir.write("Config.txt", zt::configText({{"ReadTargetVectors", "0"}}));
  const zt::RunResult run = zt::runZentrik({}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("RECONSTRUCTION RESULTS:"), std::string::npos) << run.out;
  EXPECT_TRUE(endsWith(run.out, "\n\nReconstruction finished, reconstructed vectors written in rec.bin\n\n")) << run.out;
}

}  // namespace
