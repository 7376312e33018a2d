// What the console says when an output cannot be opened (the fixed line, then
// the system's reason on a line of its own), when a data file is named by a
// folder or by nothing at all, and when an empty K would otherwise drag InitPL
// into the refusal. Each case runs the real binary and checks both streams and
// the result file byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs the program in throwaway folders with one setting spoiled and compares what it leaves
// behind with texts put together from the constants here. Tables of Case rows go through runCase,
// which builds the folder, runs and compares; outputCase builds the rows for outputs that fail to
// open. The console text a row expects shows how far the run got: kLoaded once the inputs are
// read, a bare prompt when a data file fails, the first line alone before a rejected K. Two tests
// do without runCase because their runs carry on past the problem.
const std::string kReadingParameters = "Reading parameters from Config.txt...\n";
// Has to stay below kReadingParameters, since objects in one file are initialised in order of
// definition. The echo is the default one whichever output name a case sets.
const std::string kLoaded = kReadingParameters +
                            "Reading a single dictionary : dict.bin is successfully read\n"
                            "Reading measurement vectors : meas.bin is successfully read\n"
                            "Reading sparse target vectors : target.bin is successfully read\n"
                            "\n"
                            "Initializing Zentrik...\n" +
                            zt::kDefaultConsoleEcho;
// Expected on standard error, after the message that explains the failure. A rejected K ends the
// run without it.
const std::string kSetUpFailed = "Initialization Failed!...\nTerminating...\n\n";
// Starts with the colon so that it can follow the file name directly. As a plain array it needs a
// std::string on its left before + works, hence the std::string(...) around the text before it.
const char kDirectoryText[] = ": the name is a directory, not a binary (.bin), text (.txt) or NumPy (.npy) data file";

// There is no field for the exit status, because runCase expects 1 from each row.
struct Case {
  const char* name;
  std::vector<std::string> args;  // after -nW
  std::string out, err;
  std::string result;  // the whole result file; "<none>" when there is none
};

// Each case gets a fresh folder, so files left by one run cannot sway the next. A failed ASSERT
// returns from this function only, and the caller's loop goes on with the next row.
void runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt", zt::configText());
  // Both folders must exist before the run, or the names would simply be free to create. The
  // second one carries a data file extension, for the case where the reconstructions are named by
  // a folder.
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("folder.bin").c_str(), 0755), 0);
  std::vector<std::string> args = {"-nW"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const zt::RunResult run = zt::runZentrik(args, dir.path());

  EXPECT_EQ(run.status, 1);
  // Times are masked on both sides; standard error and the result file are compared as they stand.
  EXPECT_EQ(zt::maskTimes(run.out), zt::maskTimes(c.out));
  EXPECT_EQ(run.err, c.err);
  if (c.result == "<none>")
    EXPECT_FALSE(dir.exists("result.txt"));
  else
    EXPECT_EQ(dir.read("result.txt"), c.result);
}

// A reconstructions or --stats file that cannot be opened: the fixed line,
// the reason, then the set-up's end.
Case outputCase(const char* name, std::vector<std::string> args, const std::string& file, const std::string& reason) {
  // The reason is expected twice: on standard error with \n line ends, and in the result file with
  // \r\n after the settings already echoed there. For "folder" and "Is a directory" the result
  // file ends "Failed to open folder\r\nReason: Is a directory\r\n".
  return {name, std::move(args), kLoaded,
          "Failed to open " + file + ", terminating...\nReason: " + reason + "\n" + kSetUpFailed,
          zt::defaultResultFileEcho() + "Failed to open " + file + "\r\nReason: " + reason + "\r\n"};
}

TEST(OpenFailureReasons, OutputsThatCannotBeOpenedSayWhy) {
  // Two ways to make an open fail: a path that goes through a regular file, such as
  // meas.bin/rec.bin, gives "Not a directory", and opening a folder for writing gives "Is a
  // directory".
  const Case cases[] = {
      outputCase("reconstructions under a regular file", {"--set", "RecVectorsFileName=meas.bin/rec.bin"},
                 "meas.bin/rec.bin", "Not a directory"),
      outputCase("reconstructions named by a folder", {"--set", "RecVectorsFileName=folder.bin"}, "folder.bin",
                 "Is a directory"),
      outputCase("text reconstructions under a regular file", {"--set", "RecVectorsFileName=dict.bin/rec.txt"},
                 "dict.bin/rec.txt", "Not a directory"),
      outputCase("stats named by a folder", {"--stats", "folder"}, "folder", "Is a directory"),
      outputCase("stats under a regular file", {"--stats", "meas.bin/stats.csv"}, "meas.bin/stats.csv",
                 "Not a directory"),
  };
  for (const Case& c : cases) runCase(c);
}

TEST(OpenFailureReasons, AnUnopenableResultFileSaysWhyOnTheConsole) {
  // The run goes on without a record: the reason follows the fixed line.
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt", zt::configText());
  // The undisturbed run supplies the expected text for the failing ones, and also leaves the
  // rec.bin that the loop first removes.
  const zt::RunResult reference = zt::runZentrik({"-nW"}, dir.path());
  ASSERT_EQ(reference.status, 0);
  // rfind with position 0 matches only at the start, so this proves the prefix that the next line
  // cuts off.
  ASSERT_EQ(reference.out.rfind(kReadingParameters, 0), 0u);
  const std::string rest = reference.out.substr(kReadingParameters.size());
  struct ResultCase {
    const char* name;
    std::string args;
    std::string lines;
  };
  // The file name and the fixed line run together with no break between them, and the comparison
  // holds the console to that.
  const ResultCase cases[] = {
      {"under a regular file", "ResultFile=meas.bin/result.txt",
       "meas.bin/result.txtCannot open result file...\nReason: Not a directory\n"},
      {"named by a folder", "ResultFile=folder", "folderCannot open result file...\nReason: Is a directory\n"},
  };
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run should leave a new rec.bin. On the second pass this removal therefore also checks
    // that the first case wrote its reconstructions although it had no result file.
    ASSERT_EQ(unlink(dir.file("rec.bin").c_str()), 0);
    const zt::RunResult run = zt::runZentrik({"-nW", "--set", c.args}, dir.path());
    // The run completes, yet its status still reports the lost record.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(zt::maskTimes(run.out), zt::maskTimes(kReadingParameters + c.lines + rest));
    EXPECT_EQ(run.err, "");
  }
}

TEST(OpenFailureReasons, ASystemFolderGivesTheSystemsOwnReason) {
  // Whatever this machine refuses a file in /sys for (EACCES, EROFS), the
  // console passes the same words on.
  const std::string path = "/sys/zentrik-open-failure-test.bin";
  errno = 0;
  // The same path is tried here first, to learn the reason the program should meet.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    GTEST_SKIP() << path << " can be created here";
  }
  // Taken straight after the failed open, before another call can change errno.
  const std::string reason = std::strerror(errno);
  runCase(outputCase("a file in /sys", {"--set", "RecVectorsFileName=" + path}, path, reason));
}

TEST(DataFileNames, AFolderOrAnEmptyNameIsNamedAsSuch) {
  // Follows the name of the setting, as there is no file name to show.
  const std::string emptyText = " is empty: it should name a binary (.bin), text (.txt) or NumPy (.npy) file";
  const std::string dictionaryPrompt = kReadingParameters + "Reading a single dictionary : ";
  const std::string measurementsPrompt =
      kReadingParameters +
      "Reading a single dictionary : dict.bin is successfully read\nReading measurement vectors : ";
  // These runs stop at the prompt of the file that fails, so the result file holds the message and
  // "Search terminated..." without the settings echo. The name "folder" has no extension either,
  // yet it must be reported as a directory and not as an unknown type. The unknown extension row
  // keeps plain \n in the result file, unlike its neighbours.
  const Case cases[] = {
      {"dictionary named by a folder",
       {"--set", "DictFileName=folder"},
       dictionaryPrompt,
       std::string("Error reading folder") + kDirectoryText + "\n" + kSetUpFailed,
       std::string("Error reading folder") + kDirectoryText + "\r\nSearch terminated..."},
      {"empty dictionary name",
       {"--set", "DictFileName="},
       dictionaryPrompt,
       "DictFileName" + emptyText + "\n" + kSetUpFailed,
       "DictFileName" + emptyText + "\r\nSearch terminated..."},
      {"empty measurements name",
       {"--set", "MeasurementsFileName="},
       measurementsPrompt,
       "MeasurementsFileName" + emptyText + "\n" + kSetUpFailed,
       "MeasurementsFileName" + emptyText + "\r\nSearch terminated..."},
      // A real unknown extension keeps its fixed two lines.
      {"unknown extension",
       {"--set", "DictFileName=dict.dat"},
       dictionaryPrompt,
       "Error reading dict.dat in ZentrikBuilder::InitMatrixFromFile : Unknown file type\n"
       "File should be either binary (.bin) or text (.txt)\n" +
           kSetUpFailed,
       "Error reading dict.dat in ZentrikBuilder::InitMatrixFromFile : Unknown file type\n"
       "File should be either binary (.bin) or text (.txt)\n"
       "Search terminated..."},
  };
  for (const Case& c : cases) runCase(c);
}

// Unlike the dictionary and the measurements, targets can be done without: the same kind of
// message appears, but the status is 0.
TEST(DataFileNames, AnEmptyTargetNameIsNamedAndTheRunGoesOnWithoutTargets) {
  zt::TempDir dir;
  zt::writeProblem(dir, zt::makeProblem(8, 6, 3, 2, 7));
  dir.write("Config.txt", zt::configText());
  const zt::RunResult run = zt::runZentrik({"-nW", "--set", "TargetFileName="}, dir.path());
  EXPECT_EQ(run.status, 0);
  const std::string head = kReadingParameters +
                           "Reading a single dictionary : dict.bin is successfully read\n"
                           "Reading measurement vectors : meas.bin is successfully read\n"
                           "Reading sparse target vectors : Continuing without sparse target vectors...\n";
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  const std::string line = "TargetFileName is empty: it should name a binary (.bin), text (.txt) or NumPy (.npy) file";
  EXPECT_EQ(run.err, line + "\n");
  const std::string result = dir.read("result.txt");
  // The 2 extra characters cover the \r\n, so the line must come first in the file and end there.
  EXPECT_EQ(result.substr(0, line.size() + 2), line + "\r\n");
}

TEST(RejectedK, IsReportedOnceWithoutBlamingInitPL) {
  // The two spaces after the colon are deliberate: the empty value stands between them.
  const std::string kLine = "Invalid K in config file:  (accepted: 1 to 6, not above M or N)";
  // These refusals go to standard output and leave standard error empty. InitPL=2 is within its
  // own range of 1 or 2 and could only fail against K, so with no usable K it goes unmentioned;
  // InitPL=3 is out of range by itself and adds a second line.
  const Case cases[] = {
      {"--set K=", {"--set", "K="}, kReadingParameters + kLine + "\n", "", kLine + "\r\n"},
      {"--set K= with InitPL 2",
       {"--set", "K=", "--set", "InitPL=2"},
       kReadingParameters + kLine + "\n",
       "",
       kLine + "\r\n"},
      // InitPL's own rule still holds whatever K is.
      {"--set K= with InitPL 3",
       {"--set", "K=", "--set", "InitPL=3"},
       kReadingParameters + kLine + "\nInvalid InitPL in config file: 3 (accepted: 1 or 2, not above K)\n",
       "",
       kLine + "\r\nInvalid InitPL in config file: 3 (accepted: 1 or 2, not above K)\r\n"},
  };
  for (const Case& c : cases) runCase(c);
}

}  // namespace
