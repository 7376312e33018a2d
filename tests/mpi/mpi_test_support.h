#pragma once
// What the zentrik-mpi tests share: fixtures, running zentrik and zentrik-mpi
// (always under a timeout) and the outputs to compare.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zmt {

using zt::maskTimes;

using zt::maskField;
using zt::maskSeconds;

// The test support's own: data files named *txt are text.
using zt::isTextName;

constexpr int kN = 24;
constexpr int kM = 12;

using Files = zt::SearchFixtureFiles;

inline void writeFixture(const zt::TempDir& dir, const Files& files, int count, bool perVector, bool targets) {
  zt::writeSearchFixture(dir, files, count, perVector, targets, 77);
}

struct Outcome {
  int status;
  std::string out, err, result, reconstruction, stats;
};

inline Outcome collect(const zt::RunResult& run, const zt::TempDir& dir, const std::string& reconstruction) {
  return {run.status,
          maskTimes(run.out),
          run.err,
          maskTimes(dir.read("result.txt")),
          dir.exists(reconstruction) ? dir.read(reconstruction) : std::string("<none>"),
          dir.exists("stats.csv") ? maskSeconds(dir.read("stats.csv")) : std::string("<none>")};
}

// Under the address sanitizer: Open MPI's plug-ins leave leaks that are
// reported after they are unloaded, with stacks no suppression can name, so
// leak checking is off in the MPI processes (the code they share with zentrik
// is leak-checked in zentrik's own tests).
inline std::map<std::string, std::string> sanitizerEnvironment() { return {{"ASAN_OPTIONS", "detect_leaks=0"}}; }

// An MPI program on `ranks` ranks, ended by `timeout` (status 124) should it
// ever hang; runMpi: zentrik-mpi.
inline zt::RunResult runMpiProgram(const std::string& program, int ranks, const std::vector<std::string>& args,
                                   const std::string& workdir,
                                   const std::map<std::string, std::string>& environment = {}) {
  std::map<std::string, std::string> env = sanitizerEnvironment();
  env.insert(environment.begin(), environment.end());
  std::vector<std::string> command = {
      "-k",   "5", "60", ZENTRIK_MPIEXEC, "--allow-run-as-root", "--oversubscribe", "-np", std::to_string(ranks),
      program};
  command.insert(command.end(), args.begin(), args.end());
  return zt::runProgram(ZENTRIK_TIMEOUT, command, workdir, env);
}

inline zt::RunResult runMpi(int ranks, const std::vector<std::string>& args, const std::string& workdir,
                            const std::map<std::string, std::string>& environment = {}) {
  return runMpiProgram(ZENTRIK_MPI_BINARY, ranks, args, workdir, environment);
}

// An MPMD launch (mpirun -np A PROGRAM ARGS : -np B PROGRAM ARGS ...): each
// part its count of ranks and their arguments, under `timeout` like runMpi.
struct LaunchPart {
  int ranks;
  std::vector<std::string> args;
};
inline zt::RunResult runMpmd(const std::string& program, const std::vector<LaunchPart>& parts,
                             const std::string& workdir) {
  std::vector<std::string> command = {"-k", "5", "60", ZENTRIK_MPIEXEC, "--allow-run-as-root", "--oversubscribe"};
  for (const LaunchPart& part : parts) {
    if (&part != &parts.front()) command.push_back(":");
    command.insert(command.end(), {"-np", std::to_string(part.ranks), program});
    command.insert(command.end(), part.args.begin(), part.args.end());
  }
  return zt::runProgram(ZENTRIK_TIMEOUT, command, workdir, sanitizerEnvironment());
}

inline void expectSameOutcome(const Outcome& mpi, const Outcome& serial) {
  EXPECT_EQ(mpi.status, serial.status);
  EXPECT_EQ(mpi.out, serial.out);
  EXPECT_EQ(mpi.err, serial.err);
  EXPECT_EQ(mpi.result, serial.result);
  EXPECT_EQ(mpi.reconstruction, serial.reconstruction);
  EXPECT_EQ(mpi.stats, serial.stats);
}

// mpirun's own notes on standard error (framed by lines of dashes) taken out,
// leaving what the program wrote.
inline std::string withoutLauncherNotes(const std::string& err) {
  std::string out;
  bool inNote = false;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size() - 1;
    const std::string line = err.substr(start, end - start);
    const bool rule = line.size() >= 20 && line.find_first_not_of('-') == std::string::npos;
    if (rule)
      inNote = !inNote;
    else if (!inNote)
      out += err.substr(start, end + 1 - start);
    start = end + 1;
  }
  return out;
}

// A file of /proc/PID, "" when it cannot be read (the process may end
// while it is read).
inline std::string procFile(int pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0) text.clear();
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The parent of process `pid` (from /proc), or -1 when it is gone.
inline int parentOf(int pid) {
  const std::string text = procFile(pid, "stat");
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  char state = 0;
  int parent = -1;
  rest >> state >> parent;
  return parent;
}

// The processes below `root` (its children, theirs, ...), from /proc.
inline std::vector<int> descendants(int root) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    for (int p = parentOf(static_cast<int>(pid)), hops = 0; p > 1 && hops < 64; p = parentOf(p), ++hops) {
      if (p == root) {
        found.push_back(static_cast<int>(pid));
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

// What /proc says of process `pid`: its command name, one of its environment
// variables ("" when absent or the process is gone).
inline std::string commandOf(int pid) {
  const std::string text = procFile(pid, "comm");
  return text.substr(0, text.find('\n'));
}
inline std::string environmentOf(int pid, const std::string& name) {
  const std::string text = procFile(pid, "environ");
  const std::string key = name + "=";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size(), key) == 0) return text.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return "";
}

// The process of rank `rank` of the Open MPI job launched below `root`, or -1.
inline int rankProcess(int root, int rank) {
  for (int pid : descendants(root))
    if (commandOf(pid) != "mpirun" && environmentOf(pid, "OMPI_COMM_WORLD_RANK") == std::to_string(rank)) return pid;
  return -1;
}

// Whether process `pid` is still running (a zombie waiting to be reaped is not).
inline bool running(int pid) {
  const std::string text = procFile(pid, "stat");
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace zmt
