#pragma once
// What the zentrik-mpi tests share: fixtures, running zentrik and zentrik-mpi
// (always under a timeout) and the outputs to compare.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace zmt {

using zt::maskTimes;

// Field `field` (from 0) of every line blanked to "#", on the lines that
// `take` accepts.
inline std::string maskField(const std::string& csv, std::size_t field, bool (*take)(const std::string& line)) {
  std::string out;
  std::size_t start = 0;
  while (start < csv.size()) {
    std::size_t end = csv.find('\n', start);
    if (end == std::string::npos) end = csv.size();
    std::string line = csv.substr(start, end - start);
    if (take(line)) {
      std::size_t from = 0;
      for (std::size_t f = 0; f < field && from != std::string::npos; ++f) {
        from = line.find(',', from);
        if (from != std::string::npos) ++from;
      }
      if (from != std::string::npos) line.replace(from, line.find(',', from) - from, "#");
    }
    out += line;
    if (end < csv.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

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

// The stats file with its seconds column (the seventh) blanked.
inline std::string maskSeconds(const std::string& csv) {
  return maskField(csv, 6, [](const std::string& line) { return !line.empty() && line[0] >= '0' && line[0] <= '9'; });
}

inline Outcome collect(const zt::RunResult& run, const zt::TempDir& dir, const std::string& reconstruction) {
  return {run.status, maskTimes(run.out), run.err, maskTimes(dir.read("result.txt")),
          dir.exists(reconstruction) ? dir.read(reconstruction) : std::string("<none>"),
          dir.exists("stats.csv") ? maskSeconds(dir.read("stats.csv")) : std::string("<none>")};
}

// Under the address sanitizer: Open MPI's plug-ins leave leaks that are
// reported after they are unloaded, with stacks no suppression can name, so
// leak checking is off in the MPI processes (the code they share with zentrik
// is leak-checked in zentrik's own tests).
inline std::map<std::string, std::string> sanitizerEnvironment() { return {{"ASAN_OPTIONS", "detect_leaks=0"}}; }

// zentrik-mpi on `ranks` ranks, ended by `timeout` (status 124) should it
// ever hang.
inline zt::RunResult runMpi(int ranks, const std::vector<std::string>& args, const std::string& workdir,
                     const std::map<std::string, std::string>& environment = {}) {
  std::map<std::string, std::string> env = sanitizerEnvironment();
  env.insert(environment.begin(), environment.end());
  std::vector<std::string> command = {"-k", "5", "60", ZENTRIK_MPIEXEC, "--allow-run-as-root", "--oversubscribe",
                                      "-np", std::to_string(ranks), ZENTRIK_MPI_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return zt::runProgram(ZENTRIK_TIMEOUT, command, workdir, env);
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

}  // namespace zmt
