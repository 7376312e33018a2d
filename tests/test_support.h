#pragma once
// Helpers shared by the tests: temporary folders, fixture files, running the
// real binaries and capturing what they print.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// ZENTRIK_SANITIZED: built with AddressSanitizer or ThreadSanitizer, whose
// runtimes reserve more address space than a capped child can have.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENTRIK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZENTRIK_SANITIZED 1
#endif
#endif

namespace zt {

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Little-endian float32: the bytes of a binary data file, and such files.
std::string floatBytes(const std::vector<float>& values);
void writeFloats(const std::string& path, const std::vector<float>& values);
std::vector<float> readFloats(const std::string& path);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs `binary` with `args` in `workdir`, standard input from /dev/null
// (or `input` when given), and captures both output streams.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workdir,
                     const std::map<std::string, std::string>& environment = {});
RunResult runZentrik(const std::vector<std::string>& args, const std::string& workdir,
                     const std::map<std::string, std::string>& environment = {});

// How a child program starts, for runs on a failing machine or a careless
// set-up: closed or broken standard streams, a capped address space.
struct ChildSetup {
  std::map<std::string, std::string> environment;
  bool closeStdout = false;                  // descriptor 1 closed at exec
  bool closeStderr = false;                  // descriptor 2 closed at exec
  bool stdoutToClosedPipe = false;           // standard output a pipe nobody reads
  std::string stdoutFile;                    // standard output written to this file instead (e.g. /dev/full)
  unsigned long long addressSpaceBytes = 0;  // RLIMIT_AS of the child; 0 leaves it
};

// A child started in the background, so a test can signal it mid-run. Killed
// and reaped on destruction when the test did not wait for it.
class RunningProgram {
 public:
  RunningProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workdir,
                 const ChildSetup& setup = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  int pid() const { return pid_; }
  // What the child has written to standard output so far.
  std::string outputSoFar() const;
  RunResult wait();

 private:
  int pid_ = -1;
  std::string outName_, errName_;
  bool waited_ = false;
};

RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workdir,
                     const ChildSetup& setup);

// A complete configuration: the nineteen keys with workable defaults
// (N = 8, M = 6, K = 2, 3 vectors, dict.bin, meas.bin, target.bin, rec.bin,
// result.txt, MUL). `overrides` replaces values by key name; a value of
// "<absent>" leaves the key out.
std::string configText(const std::map<std::string, std::string>& overrides = {});

// Small dense problem with a known sparse solution for end-to-end fixtures:
// dictionary N x M (rows = atoms), targets with `sparsity` non-zeros per
// vector, measurements = dictionary x target computed in double then rounded.
struct Problem {
  int N = 0, M = 0, count = 0;
  std::vector<float> dictionary;    // N*M, atom after atom
  std::vector<float> targets;       // count*N
  std::vector<float> measurements;  // count*M
};
Problem makeProblem(int N, int M, int count, int sparsity, std::uint64_t seed);
// Writes dict.bin, meas.bin and target.bin (or .txt forms when `text`).
void writeProblem(const TempDir& dir, const Problem& problem, bool text = false);
std::string formatTextValues(const std::vector<float>& values, int perLine);

// The files of a run of 3-sparse problems with N = 24, M = 12.
struct SearchFixtureFiles {
  std::string dictionary, measurements, targets, reconstruction;
};
// Writes `count` random 3-sparse problems into the named files (text for
// names ending in txt) and a Config.txt that runs them (K = 3, I = 3, B = 3,
// P = 5). In per-vector mode each vector has a dictionary of its own, one after
// another in the dictionary file; `targets` sets ReadTargetVectors.
void writeSearchFixture(const TempDir& dir, const SearchFixtureFiles& files, int count, bool perVector, bool targets,
                        std::uint64_t seed);
// Whether the data file `name` is read as text: its name ends in "txt".
bool isTextName(const std::string& name);
// Writes `values` into the folder as `name`: text (perLine values a line) when
// isTextName(name), else binary.
void writeValues(const TempDir& dir, const std::string& name, const std::vector<float>& values, int perLine);
// `text` with every line feed preceded by a carriage return, as the result
// file writes its lines.
std::string withCarriageReturns(const std::string& text);

// The parameter echo of configText()'s defaults (K = 2, Eps = 1e-6, N = 8,
// M = 6, I = 3, B = 2, P = 200, MUL with alpha 0.8) on the console, and in the
// result file with its heading.
extern const char kDefaultConsoleEcho[];
std::string defaultResultFileEcho();

// The report's two time lines, and the wall and search time of the summary of
// a run without targets, with their figures replaced by "#" ("Total Time: #
// sec.", ...), so that two runs' console output and result files compare byte
// for byte.
std::string maskTimes(const std::string& text);
// `csv` with field `field` (from 0) of every line that `take` accepts
// replaced by "#"; a line with fewer fields is left as it is.
std::string maskField(const std::string& csv, std::size_t field, bool (*take)(const std::string& line));
// The comma-separated fields of one line, empty ones included.
std::vector<std::string> csvFields(const std::string& line);
// A --stats file with the seconds column (the seventh) of every row blanked,
// so that two runs' stats compare byte for byte.
std::string maskSeconds(const std::string& csv);
// The run of non-space characters between the first `before` that is followed
// by one and `after`; nothing when there is none.
std::optional<std::string> figureBetween(const std::string& text, const std::string& before, const std::string& after);
// A NumPy .npy file (version 1.0) of dtype `descr` ("<f4", ">f8", ...) and
// `shape`; `at` gives the value at an index tuple, and the values are laid
// out in C or Fortran order as `fortran` says.
std::string npyBytes(const std::string& descr, bool fortran, const std::vector<std::int64_t>& shape,
                     const std::function<double(const std::vector<std::int64_t>&)>& at);
// The problem's arrays as a NumPy user holds them: dictionary (M, N),
// measurements (M, count), targets (N, count).
double dictionaryAt(const Problem& problem, const std::vector<std::int64_t>& mn);
double measurementAt(const Problem& problem, const std::vector<std::int64_t>& mv);
double targetAt(const Problem& problem, const std::vector<std::int64_t>& nv);

}  // namespace zt
