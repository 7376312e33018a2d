// The zentrik command line end to end: argument errors, which configuration
// file is read, an unreadable configuration, the exit status and the
// key-press wait at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/console_config.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

// Compared byte for byte, closing blank line included, by the rows for unknown arguments and for
// --help. A change to the option list in the program has to be repeated here.
const std::string kUsage =
    "Valid Arguments\n"
    "      -c filename : use config file 'filename'\n"
    "      -nW : do not wait for key press after termination of the search\n"
    "      -j N : search with N worker threads (0: one per core)\n"
    "      --stats file : write one CSV row of search results per vector into 'file'\n"
    "      --resume : continue the interrupted run whose files are there (needs --stats)\n"
    "      --max-memory bytes : the search's worst case may take this much (default: physical memory)\n"
    "      --set KEY=VALUE : use VALUE for configuration key KEY (K or Zentrik_Parameters/K); repeatable\n"
    "      --help : print this list and exit\n"
    "      --version : print the version and exit\n"
    "\n";

// Has no newline at its end: the wait tests expect these to be the last characters of the output.
const std::string kPrompt = "Press Enter to continue...";

// A folder holding a small problem and a complete configuration under
// `configName`, whose result file is `resultName`.
void writeRunnable(const zt::TempDir& dir, const std::string& configName = "Config.txt",
                   const std::string& resultName = "result.txt") {
  // The configuration keeps configText's own sizes, so the problem must have the sizes it assumes.
  // The thread count test uses a larger problem and therefore overrides N, M and NoVectors.
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  dir.write(configName, zt::configText({{"ResultFile", resultName}}));
}

// The quotes make empty arguments visible in a failure message: {"-c", ""} is shown as zentrik
// '-c' ''.
std::string describe(const Args& args) {
  std::string text = "zentrik";
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

// Runs zentrik with standard input and/or standard output on a fresh
// pseudo-terminal whose input queue already holds one Enter key press (echo
// and output processing off, so the terminal shows exactly what zentrik
// writes). A stream not on the terminal is /dev/null (input) or a file
// (output); standard error always goes to a file.
zt::RunResult runOnTerminal(const Args& args, const std::string& workdir, bool inputOnTerminal = true,
                            bool outputOnTerminal = false) {
  zt::RunResult result;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied at
  // once.
  const std::string slaveName = ptsname(master);
  // Opened before the fork so that the child inherits a terminal whose modes are already set. The
  // parent holds its own descriptor until after the last drain.
  const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  termios mode{};
  if (slave < 0 || tcgetattr(slave, &mode) != 0) {
    ADD_FAILURE() << "cannot use " << slaveName;
    close(master);
    return result;
  }
  // With echo on, the newline queued below would come back through the master and be taken for
  // program output.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Output processing would turn each "\n" into "\r\n", and the comparisons with plain "\n" texts
  // would fail.
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // The modes are set before the newline is written, because a terminal echoes input as it
  // arrives. Queuing the key press before the child starts means that a program waiting for Enter
  // finds it there and goes on at once.
  if (tcsetattr(slave, TCSANOW, &mode) != 0 || write(master, "\n", 1) != 1) {
    ADD_FAILURE() << "cannot set up " << slaveName;
    close(master);
    return result;
  }
  // Without O_NONBLOCK, drain would block in read as soon as the terminal had nothing to say, and
  // the time limit below would not be kept.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string terminalOutput;
  // Collects what the terminal holds now and stops when read reports nothing more or an error. It
  // is called while the child runs as well as afterwards: the terminal's buffer is limited, and a
  // child that filled it would block in write and not exit.
  auto drain = [&]() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      terminalOutput.append(buffer, static_cast<std::size_t>(got));
    }
  };
  // Writable arrays, because mkstemp replaces the X characters in place; the final names are
  // needed again for reading and unlinking.
  char outName[] = "/tmp/zentrik-tty-out-XXXXXX";
  char errName[] = "/tmp/zentrik-tty-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  const std::string binary = ZENTRIK_BINARY;
  const pid_t pid = fork();
  // The child leaves with _exit rather than exit, so that it neither flushes stdio buffers copied
  // from the test process nor runs its exit handlers. Statuses 126 and 127 stand apart from the 0
  // and 1 these tests expect of the program.
  if (pid == 0) {
    if (chdir(workdir.c_str()) != 0) _exit(126);
    // Descriptors 0, 1 and 2 survive execv, so the program sees these as its standard streams.
    dup2(inputOnTerminal ? slave : open("/dev/null", O_RDONLY), 0);
    dup2(outputOnTerminal ? slave : outFd, 1);
    dup2(errFd, 2);
    close(master);
    // execv wants an array of mutable char pointers ended by a null pointer. The strings are not
    // modified, and they stay alive because the child goes straight on to execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  bool finished = false;
  // At most 3000 rounds with a sleep of 10 ms, so a program that hangs is given up after about 30
  // seconds.
  for (int waited = 0; waited < 3000 && !finished; ++waited) {
    drain();
    // WNOHANG returns 0 while the child is still running, which lets the loop go back to draining
    // the terminal.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      finished = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!finished) {
    // The second waitpid blocks until the killed child is reaped. It also fills status, so the
    // result below is 128 + 9 = 137 unless the child managed to exit first.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "zentrik did not end on a terminal: " << describe(args);
  }
  // Picks up what the child wrote between the last round's drain and its exit; a prompt printed at
  // the very end may arrive just then.
  drain();
  // Follows the shell convention of 128 plus the signal number, so a crash cannot be mistaken for
  // the expected status 1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(slave);
  close(master);
  close(outFd);
  close(errFd);
  // With output on the terminal the file stays empty, so the text comes from the drained terminal
  // instead.
  result.out = outputOnTerminal ? terminalOutput : zt::readFile(outName);
  result.err = zt::readFile(errName);
  unlink(outName);
  unlink(errName);
  return result;
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The length test comes first because text.size() - tail.size() would wrap around for a text
  // shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------
// Argument errors: the message on standard output, status 1, and nothing else
// happens (the configuration is not read, so no result file appears).

struct ArgumentError {
  // Becomes part of the test's name, so it has to be unique in its table and made of letters,
  // digits and underscores only.
  const char* name;
  Args args;
  std::string out;
};

// googletest uses this operator to print a parameter; without it a failing row would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ArgumentError& c) { return out << c.name; }

// An unknown word is answered with the usage text, while a known option with a missing or bad
// value gets a single line. Arguments are judged from left to right and the first error wins:
// {"-q", "-c"} complains about -q, {"-j", "x", "-q"} about x. The need of --resume for --stats is
// the exception, checked only once all the other arguments have been accepted.
const ArgumentError kArgumentErrors[] = {
    {"UnknownOption", {"-x"}, "Invalid Argument -x\n\n" + kUsage},
    {"NoWaitInLowerCase", {"-nw"}, "Invalid Argument -nw\n\n" + kUsage},
    {"ConfigOptionInUpperCase", {"-C", "Config.txt"}, "Invalid Argument -C\n\n" + kUsage},
    {"BareWord", {"Config.txt"}, "Invalid Argument Config.txt\n\n" + kUsage},
    {"EmptyArgument", {""}, "Invalid Argument \n\n" + kUsage},
    {"DoubleDashMisspelledHelp", {"--hepl"}, "Invalid Argument --hepl\n\n" + kUsage},
    {"HelpInUpperCase", {"--HELP"}, "Invalid Argument --HELP\n\n" + kUsage},
    {"SetWithoutValue", {"--set"}, "argument --set should be followed by KEY=VALUE!\n"},
    {"SetWithoutEquals", {"--set", "K"}, "Invalid --set argument: K (expected KEY=VALUE)\n"},
    {"SetWithoutKey", {"--set", "=3"}, "Invalid --set argument: =3 (expected KEY=VALUE)\n"},
    {"SetUnknownKey", {"--set", "Kmax=3"}, "Unknown key in --set: Kmax\n"},
    {"SetKeyInWrongSection", {"--set", "Data_Parameters/K=3"}, "Unknown key in --set: Data_Parameters/K\n"},
    {"SetKeyInOtherCase", {"--set", "k=3"}, "Unknown key in --set: k\n"},
    {"SetUnknownAfterValidSet", {"--set", "K=3", "--set", "Q=1"}, "Unknown key in --set: Q\n"},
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
    // Every option is a word of its own: no value glued on, no "=", no
    // bundling, no end-of-options marker, no abbreviation.
    {"ConfigNameGluedOn", {"-cConfig.txt"}, "Invalid Argument -cConfig.txt\n\n" + kUsage},
    {"ThreadCountGluedOn", {"-j2"}, "Invalid Argument -j2\n\n" + kUsage},
    {"StatsWithEquals", {"--stats=s.csv"}, "Invalid Argument --stats=s.csv\n\n" + kUsage},
    {"MaxMemoryWithEquals", {"--max-memory=1000"}, "Invalid Argument --max-memory=1000\n\n" + kUsage},
    {"SetWithEquals", {"--set=K=3"}, "Invalid Argument --set=K=3\n\n" + kUsage},
    {"HelpWithEquals", {"--help=1"}, "Invalid Argument --help=1\n\n" + kUsage},
    {"NoWaitWithEquals", {"-nW=1"}, "Invalid Argument -nW=1\n\n" + kUsage},
    {"NoWaitWithTwoDashes", {"--nW"}, "Invalid Argument --nW\n\n" + kUsage},
    {"NoWaitSplit", {"-n", "W"}, "Invalid Argument -n\n\n" + kUsage},
    {"NoWaitWithTrailingText", {"-nWx"}, "Invalid Argument -nWx\n\n" + kUsage},
    {"ShortHelp", {"-h"}, "Invalid Argument -h\n\n" + kUsage},
    {"AbbreviatedHelp", {"--he"}, "Invalid Argument --he\n\n" + kUsage},
    {"SingleDashHelp", {"-help"}, "Invalid Argument -help\n\n" + kUsage},
    {"EndOfOptionsMarker", {"--", "-nW"}, "Invalid Argument --\n\n" + kUsage},
    {"LoneDash", {"-"}, "Invalid Argument -\n\n" + kUsage},
    {"NegativeNumber", {"-1"}, "Invalid Argument -1\n\n" + kUsage},
    {"WindowsStyle", {"/c", "Config.txt"}, "Invalid Argument /c\n\n" + kUsage},
    {"ListInBrackets", {"[a,b]"}, "Invalid Argument [a,b]\n\n" + kUsage},
    {"UnknownBeforeMissingValue", {"-nW", "-q", "-j"}, "Invalid Argument -q\n\n" + kUsage},
    {"UnknownBeforeBadValue", {"-q", "-j", "x"}, "Invalid Argument -q\n\n" + kUsage},
    {"BadValueBeforeUnknown", {"-j", "x", "-q"}, "Invalid number of threads: x\n"},
    {"HelpAfterUnknown", {"-q", "--help"}, "Invalid Argument -q\n\n" + kUsage},
    {"VersionAfterBadValue", {"-j", "x", "--version"}, "Invalid number of threads: x\n"},
    {"ConfigNameIsHelp", {"-c", "--help"}, "Invalid config file name: --help\n"},
    {"ConfigNameIsEndOfOptionsMarker", {"-c", "--"}, "Invalid config file name: --\n"},
    {"StatsNameMissing", {"--stats"}, "argument --stats should be followed by the stats file name!\n"},
    {"StatsNameEmpty", {"--stats", ""}, "Invalid stats file name: \n"},
    {"StatsNameIsResume", {"--stats", "--resume"}, "Invalid stats file name: --resume\n"},
    {"ResumeWithoutStats",
     {"--resume"},
     "argument --resume needs --stats with the stats file of the run to continue!\n"},
    {"ResumeCheckedAfterAllOptions",
     {"--resume", "-nW"},
     "argument --resume needs --stats with the stats file of the run to continue!\n"},
    {"BadOptionBeforeResumeCheck", {"--resume", "-j", "x"}, "Invalid number of threads: x\n"},
    {"MaxMemoryMissing", {"--max-memory"}, "argument --max-memory should be followed by a number of bytes!\n"},
    {"MaxMemoryZero", {"--max-memory", "0"}, "Invalid memory limit: 0 (expected bytes, 1 to 999999999999999999)\n"},
    {"MaxMemoryIsAnOption",
     {"--max-memory", "-nW"},
     "Invalid memory limit: -nW (expected bytes, 1 to 999999999999999999)\n"},
    {"MaxMemoryTooLong",
     {"--max-memory", "1000000000000000000"},
     "Invalid memory limit: 1000000000000000000 (expected bytes, 1 to 999999999999999999)\n"},
    {"SetValueIsAnOption", {"--set", "-nW"}, "Invalid --set argument: -nW (expected KEY=VALUE)\n"},
    {"SetValueIsEndOfOptionsMarker", {"--set", "--"}, "Invalid --set argument: -- (expected KEY=VALUE)\n"},
    // Control bytes reach the messages as they came.
    {"UnknownControlByte", {"\x01"}, "Invalid Argument \x01\n\n" + kUsage},
    {"UnknownControlByteBeforeOption", {"\x01-nW"}, "Invalid Argument \x01-nW\n\n" + kUsage},
    {"ThreadCountControlByte", {"-j", "\x01"}, "Invalid number of threads: \\x01\n"},
    {"ConfigNameStartsWithDashThenControlByte", {"-c", "-\x01"}, "Invalid config file name: -\x01\n"},
};

class ArgumentErrors : public ::testing::TestWithParam<ArgumentError> {};

TEST_P(ArgumentErrors, PrintMessageAndStopWithStatusOne) {
  const ArgumentError& c = GetParam();
  zt::TempDir dir;
  // The folder could be run as it stands, so a missing result file shows that the program stopped
  // at the arguments and not for want of input.
  writeRunnable(dir);
  const zt::RunResult run = zt::runZentrik(c.args, dir.path());
  // Whole outputs are compared, so a second error message or a line of progress would fail the row
  // too.
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(dir.exists("result.txt")) << "the configuration was read";
  // The vectors file is checked as well as the result file, since a run could write one without
  // the other.
  EXPECT_FALSE(dir.exists("rec.bin")) << "the configuration was read";
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ArgumentErrors, ::testing::ValuesIn(kArgumentErrors),
                         [](const ::testing::TestParamInfo<ArgumentError>& row) {
                           // Names each instance after its row, as in
                           // CommandLine/ArgumentErrors.PrintMessageAndStopWithStatusOne/UnknownOption,
                           // so a single row can be picked with a test filter.
                           return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------
// What a run is given: every field the options set, read in-process.

struct ReadOptions {
  const char* name;
  Args args;
  std::string config;
  // True unless -nW was given, so it has the opposite sense of the option.
  bool wait;
  int threads;  // -1: one per core
  std::string stats;
  bool resume;
  // 0 when --max-memory was not given; the option itself rejects 0, so the two cases cannot be
  // confused.
  long long memory;
  std::vector<std::string> overrides;  // SECTION/KEY=VALUE, in order
};

std::ostream& operator<<(std::ostream& out, const ReadOptions& c) { return out << c.name; }

// A repeated option with a single value keeps the last one, even an empty one: -c a.ini followed
// by -c "" leaves an empty name. Overrides are all kept in the order given. They lose the blanks
// around their value, and a bare key gains its section, so "K= 3 " becomes Zentrik_Parameters/K=3.
// The largest memory limit has 18 digits; one more byte is refused in the argument error table.
const ReadOptions kReadOptions[] = {
    // name, args, config, wait, threads, stats, resume, memory, overrides
    {"Defaults", {}, "Config.txt", true, 1, "", false, 0, {}},
    {"Everything",
     {"-j", "3", "--max-memory", "4096", "--stats", "s.csv", "--resume", "-nW", "-c", "run.ini"},
     "run.ini",
     false,
     3,
     "s.csv",
     true,
     4096,
     {}},
    {"ThreadCountLeadingZeros", {"-j", "000004"}, "Config.txt", true, 4, "", false, 0, {}},
    {"ThreadCountZeroIsOnePerCore", {"-j", "0"}, "Config.txt", true, -1, "", false, 0, {}},
    {"LastThreadCountWins", {"-j", "5", "-j", "2"}, "Config.txt", true, 2, "", false, 0, {}},
    {"LastConfigWinsEvenEmpty", {"-c", "a.ini", "-c", ""}, "", true, 1, "", false, 0, {}},
    {"LastStatsWins", {"--stats", "a.csv", "--stats", "b.csv"}, "Config.txt", true, 1, "b.csv", false, 0, {}},
    {"LargestMemoryLimit",
     {"--max-memory", "999999999999999999"},
     "Config.txt",
     true,
     1,
     "",
     false,
     999999999999999999LL,
     {}},
    {"OverridesInOrder",
     {"--set", "K= 3 ", "--set", "Zentrik_Parameters/Eps=1e-3", "--set", "K=4"},
     "Config.txt",
     true,
     1,
     "",
     false,
     0,
     {"Zentrik_Parameters/K=3", "Zentrik_Parameters/Eps=1e-3", "Zentrik_Parameters/K=4"}},
    {"OverrideValueLooksLikeAnOption",
     {"--set", "ResultFile=--help"},
     "Config.txt",
     true,
     1,
     "",
     false,
     0,
     {"OutputFiles/ResultFile=--help"}},
    {"ConfigNameInBrackets", {"-c", "[a,b]"}, "[a,b]", true, 1, "", false, 0, {}},
    {"ConfigNameWithEquals", {"-c", "x=--stats"}, "x=--stats", true, 1, "", false, 0, {}},
    {"ConfigNameStartsWithControlByte", {"-c", "\x01-c"}, "\x01-c", true, 1, "", false, 0, {}},
    {"StatsNameIsAWordOfAnOption", {"--stats", "nW"}, "Config.txt", true, 1, "nW", false, 0, {}},
};

class ReadOptionsTest : public ::testing::TestWithParam<ReadOptions> {};

TEST_P(ReadOptionsTest, SetTheRunsFields) {
  const ReadOptions& c = GetParam();
  // Parsing starts after the program's name, so the arguments need a word in front of them.
  std::vector<std::string> words = {"zentrik"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // The pointers lead into words, which must not change from here on. Taking &word[0] is valid for
  // an empty argument too: it points at the terminating null character.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  zentrik::CommandLine line;
  std::ostringstream said;
  // An assertion rather than an expectation: after a failed parse the fields below would mean
  // nothing. The parser's own message is shown with the failure.
  ASSERT_EQ(zentrik::parseCommandLine(static_cast<int>(words.size()), argv.data(), "zentrik", line, said),
            zentrik::CommandLineEnd::Run)
      << said.str();
  // Accepted options are accepted silently.
  EXPECT_EQ(said.str(), "");
  EXPECT_EQ(line.configFileName, c.config);
  EXPECT_EQ(line.waitForKey, c.wait);
  // hardware_concurrency may return 0 when the number of cores is not known, and one thread is
  // then expected. A row with -1 thus expects 8 on a machine reporting 8 cores, and 1 where the
  // count is unknown.
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(line.threads, c.threads >= 0 ? c.threads : cores > 0 ? static_cast<int>(cores) : 1);
  EXPECT_EQ(line.statsFileName, c.stats);
  EXPECT_EQ(line.resume, c.resume);
  EXPECT_EQ(line.memoryLimit, c.memory);
  std::vector<std::string> overrides;
  // Each override is flattened to one string, so that a single comparison covers section, key,
  // value, number and order, and a failure prints readable text.
  for (const zentrik::ConfigOverride& o : line.overrides)
    overrides.push_back(std::string(o.key->section) + "/" + o.key->key + "=" + o.value);
  EXPECT_EQ(overrides, c.overrides);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ReadOptionsTest, ::testing::ValuesIn(kReadOptions),
                         [](const ::testing::TestParamInfo<ReadOptions>& row) { return std::string(row.param.name); });

// The messages go to the stream given, with the program's name in --version.
TEST(CommandLine, MessagesGoToTheStreamGiven) {
  // Covers both ways of ending without a run: Done for --version and --help, Failed for an unknown
  // word and for a missing value.
  const struct {
    std::vector<std::string> words;
    zentrik::CommandLineEnd end;
    std::string said;
  } cases[] = {
      {{"zentrik-mpi", "--version"},
       zentrik::CommandLineEnd::Done,
       std::string("zentrik-mpi ") + ZENTRIK_VERSION + "\n"},
      {{"zentrik-mpi", "--help"}, zentrik::CommandLineEnd::Done, kUsage},
      {{"zentrik-mpi", "-q"}, zentrik::CommandLineEnd::Failed, "Invalid Argument -q\n\n" + kUsage},
      {{"zentrik-mpi", "-nW", "-c"},
       zentrik::CommandLineEnd::Failed,
       "argument -c should be followed by the config file name!\n"},
  };
  // Taken by copy because the table is const, while argv needs pointers to mutable characters.
  for (auto c : cases) {
    std::vector<char*> argv;
    for (std::string& word : c.words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    zentrik::CommandLine line;
    std::ostringstream said;
    // Parsing happens in this process, so its real standard output can be captured. The capture
    // has to be ended in each round before the next one begins.
    testing::internal::CaptureStdout();
    const zentrik::CommandLineEnd end =
        zentrik::parseCommandLine(static_cast<int>(c.words.size()), argv.data(), "zentrik-mpi", line, said);
    // Text written to std::cout instead of the stream given would turn up here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(end, c.end) << c.words.back();
    EXPECT_EQ(said.str(), c.said);
  }
}

// ---------------------------------------------------------------------------
// Which configuration file a run reads.

struct ConfigChoice {
  const char* name;
  Args args;
  std::string readName;  // the file zentrik must report reading
};

std::ostream& operator<<(std::ostream& out, const ConfigChoice& c) { return out << c.name; }

// Several rows put -nW or -j before or after -c, which shows that neither swallows the option next
// to it. With {"-j", "2", "-c", "run.ini"}, the 2 must be consumed as the thread count for -c to
// be seen as an option.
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
  // Asserted because the next write needs the folder.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("sub/run.ini", zt::configText({{"ResultFile", "result-sub.ini"}}));
  // The result file's name is "result-" plus the configuration's name, as in result-run.ini. The
  // one in the subfolder is the exception, because its slash would make the result's name a path.
  const std::string expectedResult =
      c.readName == "sub/run.ini" ? std::string("result-sub.ini") : "result-" + c.readName;

  const zt::RunResult run = zt::runZentrik(c.args, dir.path());
  // rfind with start position 0 can match only at the beginning, so this says that the output
  // starts with the line. It also shows that no other text comes before it.
  EXPECT_EQ(run.out.rfind("Reading parameters from " + c.readName + "...\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Reconstruction finished, reconstructed vectors written in rec.bin\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // All four names are checked, so the expected file must be there and the other three must not.
  // The right-hand comparison is between a std::string and a C string and compares their
  // characters.
  for (const char* result : {"result-Config.txt", "result-run.ini", "result-other.ini", "result-sub.ini"})
    EXPECT_EQ(dir.exists(result), expectedResult == result) << result;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ConfigChoices, ::testing::ValuesIn(kConfigChoices),
                         [](const ::testing::TestParamInfo<ConfigChoice>& row) { return std::string(row.param.name); });

TEST(CommandLine, ThreadCountDoesNotChangeTheReconstructions) {
  zt::TempDir dir;
  // The first three numbers are repeated as N, M and NoVectors in the configuration below and have
  // to agree with it.
  zt::writeProblem(dir, zt::makeProblem(12, 8, 25, 2, 5));
  dir.write("Config.txt", zt::configText({{"N", "12"}, {"M", "8"}, {"NoVectors", "25"}}));
  // The run without -j is the reference; the default is one thread, as the Defaults row above
  // checks.
  ASSERT_EQ(zt::runZentrik({"-nW"}, dir.path()).status, 0);
  const std::string serial = dir.read("rec.bin");
  // 25 vectors of 12 values at 4 bytes each make 1200 bytes. Without this check, an empty or
  // cut-off reference could be matched by equally short files later.
  ASSERT_EQ(serial.size(), 25u * 12u * 4u);
  for (const char* threads : {"1", "3", "0"}) {
    // The old file is removed before each run, so a run that wrote nothing cannot pass on the
    // bytes left by the one before.
    ASSERT_EQ(std::remove(dir.file("rec.bin").c_str()), 0);
    const zt::RunResult run = zt::runZentrik({"-j", threads, "-nW"}, dir.path());
    EXPECT_EQ(run.status, 0) << "-j " << threads << "\n" << run.out << run.err;
    // The bytes must be equal, not merely the values close: splitting the vectors among threads
    // may not alter a rounding or the order in which they are written.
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

// All rows get past the argument check and fail only at reading, hence the leading 0 and no usage
// text. An empty name counts as a name here and leaves two blanks in a row in its message.
const UnreadableConfig kUnreadableConfigs[] = {
    {"MissingDefaultFile", {"-nW"}, "0\nInitialization Failed - Config file Config.txt cannot be read!\n"},
    {"MissingNamedFile", {"-c", "missing.ini"}, "0\nInitialization Failed - Config file missing.ini cannot be read!\n"},
    {"OnlyComments", {"-c", "comments.ini"}, "0\nInitialization Failed - Config file comments.ini cannot be read!\n"},
    {"EmptyFile", {"-c", "empty.ini"}, "0\nInitialization Failed - Config file empty.ini cannot be read!\n"},
    {"Folder", {"-c", "folder"}, "0\nInitialization Failed - Config file folder cannot be read!\n"},
    {"EmptyName", {"-c", ""}, "0\nInitialization Failed - Config file  cannot be read!\n"},
    {"NameInBrackets", {"-c", "[a,b]"}, "0\nInitialization Failed - Config file [a,b] cannot be read!\n"},
    {"NameWithEquals", {"-c", "a=b", "-nW"}, "0\nInitialization Failed - Config file a=b cannot be read!\n"},
    {"NameStartsWithControlByte",
     {"-c", "\x01-nW"},
     "0\nInitialization Failed - Config file \x01-nW cannot be read!\n"},
};

class UnreadableConfigs : public ::testing::TestWithParam<UnreadableConfig> {};

TEST_P(UnreadableConfigs, PrintEntryCountAndFailWithStatusOne) {
  const UnreadableConfig& c = GetParam();
  zt::TempDir dir;
  // Only the problem is written, without a Config.txt, so the row that relies on the default name
  // finds no file.
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  // Both comment signs and both kinds of line end occur, along with a section header and keys that
  // are commented out. None of them may count as an entry, so the count printed is still 0.
  dir.write("comments.ini", "# [Zentrik_Parameters]\r\n; K = 2\r\n\r\n#N=8\n");
  dir.write("empty.ini", "");
  // A folder can exist under the name given and even be opened on some systems, yet it yields no
  // entries.
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const zt::RunResult run = zt::runZentrik(c.args, dir.path());
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UnreadableConfigs, ::testing::ValuesIn(kUnreadableConfigs),
                         [](const ::testing::TestParamInfo<UnreadableConfig>& row) {
                           return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------
// The key-press wait: a prompt at the very end of standard output, only when
// standard input and standard output are both terminals, only after a set-up
// was attempted, and never with -nW.

enum class Outcome { Completed, SetupFails, ConfigUnreadable, ArgumentError };

// One row of the table: how the run ends, what its two streams are connected to, and whether the
// prompt must appear.
struct WaitCase {
  const char* name;
  Outcome outcome;
  bool inputTerminal;
  bool outputTerminal;
  bool noWait;
  bool expectPrompt;
};

std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }

// The prompt is expected in just two rows, a completed run and a failed set-up, both with two
// terminals and without -nW. Other rows change one of these conditions at a time or drop both
// terminals. The last two end before any set-up is attempted and so show no prompt even on a
// terminal.
const WaitCase kWaitCases[] = {
    {"CompletedRunOnTerminal", Outcome::Completed, true, true, false, true},
    {"CompletedRunOnTerminalWithNoWait", Outcome::Completed, true, true, true, false},
    {"CompletedRunOutputRedirected", Outcome::Completed, true, false, false, false},
    {"CompletedRunInputRedirected", Outcome::Completed, false, true, false, false},
    {"CompletedRunWithoutTerminal", Outcome::Completed, false, false, false, false},
    {"SetupFailureOnTerminal", Outcome::SetupFails, true, true, false, true},
    {"SetupFailureOnTerminalWithNoWait", Outcome::SetupFails, true, true, true, false},
    {"SetupFailureOutputRedirected", Outcome::SetupFails, true, false, false, false},
    {"SetupFailureWithoutTerminal", Outcome::SetupFails, false, false, false, false},
    {"UnreadableConfigOnTerminal", Outcome::ConfigUnreadable, true, true, false, false},
    {"ArgumentErrorOnTerminal", Outcome::ArgumentError, true, true, false, false},
};

class KeyPressWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(KeyPressWait, PromptsOnlyWhenSomeoneCanAnswer) {
  const WaitCase& c = GetParam();
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  Args args;
  std::string lastOutput;  // what the run prints last before any prompt
  // Only a completed run changes this; the other three outcomes all end with status 1.
  int status = 1;
  switch (c.outcome) {
    case Outcome::Completed:
      dir.write("Config.txt", zt::configText());
      // Only the label can be looked for, because the number printed after it depends on the run.
      // That is why completed runs are checked differently at the end of this test.
      lastOutput = "   No. Ignored Branches: ";
      status = 0;
      break;
    case Outcome::SetupFails:
      // The mode is matched with regard to case, so the capital letter is enough to make the
      // set-up fail after the file has been read.
      dir.write("Config.txt", zt::configText({{"DictMode", "Single"}}));
      // This text has no newline at its end, so on a terminal the prompt follows it on the same
      // line.
      lastOutput = "Invalid DictMode in config file.should be single or multi.\nTerminating...";
      break;
    // No configuration is written in this case, which is what makes it unreadable.
    case Outcome::ConfigUnreadable:
      lastOutput = "Initialization Failed - Config file Config.txt cannot be read!\n";
      break;
    case Outcome::ArgumentError:
      dir.write("Config.txt", zt::configText());
      // The wrong case makes this an unknown word. The usage text closes that error's output, so
      // it serves as the expected ending.
      args.push_back("-nw");
      lastOutput = kUsage;
      break;
  }
  if (c.noWait) args.push_back("-nW");

  // Rows with at least one terminal need the pseudo-terminal; those with none use the ordinary
  // runner.
  const zt::RunResult run = c.inputTerminal || c.outputTerminal
                                ? runOnTerminal(args, dir.path(), c.inputTerminal, c.outputTerminal)
                                : zt::runZentrik(args, dir.path());
  EXPECT_EQ(run.status, status) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // The text is in the failure message because a prompt that is missing or misplaced cannot be
  // understood from true and false alone.
  EXPECT_EQ(endsWith(run.out, kPrompt), c.expectPrompt) << run.out;
  // find gives the first occurrence, so demanding it at the very end also rules out a second
  // prompt earlier on. The prompt has 26 characters: in an output of 500 it must first occur at
  // 474. Where no prompt is expected, it may not occur anywhere.
  EXPECT_EQ(run.out.find(kPrompt), c.expectPrompt ? run.out.size() - kPrompt.size() : std::string::npos) << run.out;
  // Cuts off the prompt, so both kinds of row are held to the same ending. If the output is
  // shorter than the prompt, the length wraps to a huge number and substr returns the whole text
  // instead of throwing.
  const std::string body = c.expectPrompt ? run.out.substr(0, run.out.size() - kPrompt.size()) : run.out;
  if (c.outcome == Outcome::Completed) {
    // The report ends with the statistics block and an empty line.
    EXPECT_NE(body.rfind(lastOutput), std::string::npos) << body;
    // The two newlines are the last line's end and the empty line, which must be there before the
    // prompt as well.
    EXPECT_TRUE(endsWith(body, "\n\n")) << body;
  } else {
    EXPECT_TRUE(endsWith(body, lastOutput)) << body;
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, KeyPressWait, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Exit status of the main paths without a report.

TEST(CommandLine, CompletedRunWithoutTargetsHasNoReportAndStatusZero) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 11));
  // Without target vectors there is nothing to compare the reconstructions with, so the run must
  // succeed but leave out the results section.
  dir.write("Config.txt", zt::configText({{"ReadTargetVectors", "0"}}));
  const zt::RunResult run = zt::runZentrik({}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("RECONSTRUCTION RESULTS:"), std::string::npos) << run.out;
  // The closing message must be preceded by an empty line and followed by one, with nothing after
  // it; a report would stand in that place.
  EXPECT_TRUE(endsWith(run.out, "\n\nReconstruction finished, reconstructed vectors written in rec.bin\n\n"))
      << run.out;
}

// ---------------------------------------------------------------------------
// --help and --version: standard output, status 0, nothing else happens,
// wherever they stand among the arguments.

TEST(CommandLine, HelpAndVersionPrintAndStopWithStatusZero) {
  // Parsing ends at the first --help or --version. What follows is not looked at: {"--help", "-j"}
  // does not complain about the missing number, and of the two options together only the first
  // prints. What comes before must still be valid, though a --resume without --stats passes, as
  // that check waits for the end of the arguments.
  const struct {
    Args args;
    std::string out;
  } cases[] = {
      {{"--help"}, kUsage},
      {{"-nW", "-c", "Config.txt", "--help"}, kUsage},
      {{"--help", "-q"}, kUsage},
      {{"--resume", "--help"}, kUsage},
      {{"--set", "K=2", "-j", "2", "--stats", "s.csv", "--resume", "--max-memory", "5", "--help"}, kUsage},
      {{"--help", "-j"}, kUsage},
      {{"--help", "--version"}, kUsage},
      {{"--version"}, std::string("zentrik ") + ZENTRIK_VERSION + "\n"},
      {{"-j", "2", "--version", "--help"}, std::string("zentrik ") + ZENTRIK_VERSION + "\n"},
  };
  {
    // X.Y.Z: three runs of digits with a dot between them.
    int parts = 0, digits = 0;
    // The added dot ends the last run of digits like the others, so each part is counted at its
    // dot: "1.2.3" is read as "1.2.3." and gives 3.
    for (const char c : std::string(ZENTRIK_VERSION) + ".") {
      if (c >= '0' && c <= '9') {
        ++digits;
      } else {
        // Fails on any character other than a digit or a dot, and on a dot without digits before
        // it, as in "1..2".
        EXPECT_TRUE(c == '.' && digits > 0) << ZENTRIK_VERSION;
        ++parts;
        // Starts the next part afresh; otherwise an empty part would pass on the digits of the one
        // before.
        digits = 0;
      }
    }
    EXPECT_EQ(3, parts) << ZENTRIK_VERSION;
  }
  for (const auto& c : cases) {
    zt::TempDir dir;
    // A complete problem and configuration are in place, so only the option itself can keep the
    // result file from appearing.
    writeRunnable(dir);
    const zt::RunResult run = zt::runZentrik(c.args, dir.path());
    EXPECT_EQ(run.out, c.out) << describe(c.args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(dir.exists("result.txt")) << "the configuration was read";
  }
}

// ---------------------------------------------------------------------------
// --set KEY=VALUE: a run with overrides prints and writes exactly what the
// same run prints with the values in the file.

struct SetCase {
  const char* name;
  // Holds only the KEY=VALUE words; the test puts --set before each of them.
  Args sets;                                   // the --set arguments
  std::map<std::string, std::string> inFile;   // the same values written in the configuration
  std::map<std::string, std::string> without;  // keys the overridden configuration leaves out or changes
};

std::ostream& operator<<(std::ostream& out, const SetCase& c) { return out << c.name; }

// Values that are rejected belong here too, because both runs must then fail with the same text
// and status. "1e-3x" and " 3.9 " check that an override is converted as the file's text would be.
// In the two rows with an empty inFile, the override has to bring back the value configText uses
// by itself.
const SetCase kSetCases[] = {
    {"BareKey", {"K=3"}, {{"K", "3"}}, {}},
    {"SectionAndKey", {"Zentrik_Parameters/K=3"}, {{"K", "3"}}, {}},
    {"LastOneWins", {"K=1", "K=3"}, {{"K", "3"}}, {}},
    {"ConvertedLikeTheFile", {"K= 3.9 ", "Eps=1e-3x"}, {{"K", "3.9"}, {"Eps", "1e-3x"}}, {}},
    {"TextKeys", {"myAuxiliaryFunctionMode=ADAP", "beta=2"}, {{"myAuxiliaryFunctionMode", "ADAP"}, {"beta", "2"}}, {}},
    {"SuppliesAMissingKey", {"K=2"}, {}, {{"K", "<absent>"}}},
    {"OverridesAValueThatWouldFail", {"DictMode=single"}, {}, {{"DictMode", "Single"}}},
    {"OutputFilesRenamed",
     {"RecVectorsFileName=other.bin", "ResultFile=other.txt"},
     {{"RecVectorsFileName", "other.bin"}, {"ResultFile", "other.txt"}},
     {}},
    {"RejectedValueIsRejectedAlike", {"K=0"}, {{"K", "0"}}, {}},
    {"InvalidDictModeAlike", {"DictMode=multiple"}, {{"DictMode", "multiple"}}, {}},
};

class SetOverrides : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetOverrides, BehaveAsIfTheFileSaidSo) {
  const SetCase& c = GetParam();
  zt::TempDir reference, overridden;
  // Both folders get a problem made from the same numbers, so a difference in the output can only
  // come from the configuration or the overrides.
  for (const zt::TempDir* dir : {&reference, &overridden}) zt::writeProblem(*dir, zt::makeProblem(8, 6, 3, 2, 11));
  reference.write("Config.txt", zt::configText(c.inFile));
  overridden.write("Config.txt", zt::configText(c.without));
  // Kept to show at the end that the overrides act on the run alone and are not written back to
  // the file.
  const std::string configBefore = overridden.read("Config.txt");
  Args args = {"-nW"};
  for (const std::string& set : c.sets) {
    args.push_back("--set");
    args.push_back(set);
  }
  const zt::RunResult expected = zt::runZentrik({"-nW"}, reference.path());
  const zt::RunResult run = zt::runZentrik(args, overridden.path());
  // Measured times differ from one run to the next, so they are masked on both sides before
  // comparing.
  auto mask = [](const std::string& text) { return zt::maskTimes(text); };
  EXPECT_EQ(mask(run.out), mask(expected.out));
  EXPECT_EQ(run.err, expected.err);
  EXPECT_EQ(run.status, expected.status);
  // Contains the usual output names and those of the renaming row. A renamed output must appear
  // under its new name, and the old name must be absent in both folders alike.
  for (const char* file : {"result.txt", "rec.bin", "other.txt", "other.bin"}) {
    EXPECT_EQ(overridden.exists(file), reference.exists(file)) << file;
    // Contents are compared only where the reference run made the file; a run that is rejected may
    // leave none.
    if (reference.exists(file)) { EXPECT_EQ(mask(overridden.read(file)), mask(reference.read(file))) << file; }
  }
  EXPECT_EQ(overridden.read("Config.txt"), configBefore) << "the configuration file was changed";
}

INSTANTIATE_TEST_SUITE_P(CommandLine, SetOverrides, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST(CommandLine, SetDoesNotMakeAnUnreadableConfigReadable) {
  zt::TempDir dir;
  // The folder is empty and has no Config.txt. The override is valid by itself, but it does not
  // count as an entry of the file.
  const zt::RunResult run = zt::runZentrik({"-nW", "--set", "K=2"}, dir.path());
  // The count printed is still 0 and the message is the one for a missing file, just as without
  // --set.
  EXPECT_EQ(run.out, "0\nInitialization Failed - Config file Config.txt cannot be read!\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
