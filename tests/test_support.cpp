/*
 * Gives the tests their fixtures, runs programs on them and makes the output comparable. A typical
 * test draws a Problem with makeProblem, stores it in a TempDir beside the text from configText,
 * and starts the binary through runZentrik. That ends in RunningProgram, whose constructor forks
 * with output captured in temporary files, and whose wait() reaps the child and reads those files
 * into a RunResult. The mask functions then replace figures that vary between runs by "#", while
 * npyBytes and the ...At functions offer the same data as NumPy files.
 */
#include "test_support.h"

#include "tools/random.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zt {

// mkdtemp overwrites the X's of its argument in place, so the pattern goes into a writable buffer
// with its own terminating zero, and the finished name is read back from there.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zentrik-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

// A failed removal is only printed: an exception leaving a destructor would end the whole test
// run.
TempDir::~TempDir() {
  const std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void TempDir::write(const std::string& name, const std::string& bytes) const { writeFile(file(name), bytes); }
std::string TempDir::read(const std::string& name) const { return readFile(file(name)); }
bool TempDir::exists(const std::string& name) const {
  struct stat info;
  return stat(file(name).c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file; TempDir::exists
// tells the two apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lowest byte first whatever the host's own order: 1.0f has the bits 0x3f800000 and becomes 00 00
// 80 3f.
std::string floatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (std::size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return bytes;
}

void writeFloats(const std::string& path, const std::vector<float>& values) { writeFile(path, floatBytes(values)); }

// The inverse of floatBytes. Bytes after the last whole group of four are ignored, so 10 bytes
// give 2 values. The cast to unsigned char stops a byte of 0x80 or more from being sign-extended
// over the higher bits.
std::vector<float> readFloats(const std::string& path) {
  const std::string bytes = readFile(path);
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
    std::memcpy(&values[i], &bits, 4);
  }
  return values;
}

// Output goes to files rather than pipes, so a child that prints a lot never blocks on a parent
// that isn't reading, and outputSoFar() can look while the child still runs. Everything between
// fork and execv happens in the child alone and leaves the test process untouched.
RunningProgram::RunningProgram(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& workdir, const ChildSetup& setup) {
  char outName[] = "/tmp/zentrik-out-XXXXXX";
  char errName[] = "/tmp/zentrik-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  outName_ = outName;
  errName_ = errName;
  int pipeFds[2] = {-1, -1};
  if (setup.stdoutToClosedPipe && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // Comes first, so a relative stdoutFile or binary path is resolved against workdir. Status 126
    // marks a failure here, 127 a failed execv; _exit skips the exit handlers and stdio buffers
    // copied from the test process.
    if (chdir(workdir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (setup.stdoutToClosedPipe) {
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
    } else if (!setup.stdoutFile.empty()) {
      // With a file of the caller's, as with the closed pipe, nothing reaches the capture file and
      // RunResult::out stays empty.
      const int file = open(setup.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(file, 1);
      close(file);
    } else {
      dup2(outFd, 1);
    }
    dup2(errFd, 2);
    close(in);
    close(outFd);
    close(errFd);
    // Closing comes after the redirections, which would otherwise open the descriptor again. The
    // program then starts without that descriptor at all, which is not the same as output to
    // /dev/null: writes to it fail.
    if (setup.closeStdout) close(1);
    if (setup.closeStderr) close(2);
    // The limit survives execv and so holds for the program itself; 0 means no limit. Soft and
    // hard limit are equal, so an unprivileged program cannot raise it again.
    if (setup.addressSpaceBytes != 0) {
      const rlimit limit{setup.addressSpaceBytes, setup.addressSpaceBytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    // An ignored signal stays ignored across execv. The default is restored so that a write to the
    // broken pipe ends the program however the test runner treats SIGPIPE, unless the program
    // changes that itself.
    signal(SIGPIPE, SIG_DFL);
    // Added to the inherited environment; the final 1 lets a value given here replace an inherited
    // one.
    for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The child has its own copies of these descriptors; the parent later reads the files by name.
  close(outFd);
  close(errFd);
  if (setup.stdoutToClosedPipe) {
    close(pipeFds[0]);  // nobody will ever read: the child's writes meet a broken pipe
    close(pipeFds[1]);
  }
}

// A child nobody waited for is killed and then reaped, so that no process or zombie outlives the
// test. The test for pid_ > 0 matters: after a failed fork pid_ is -1, and kill(-1, ...) would
// signal every process the user may signal.
RunningProgram::~RunningProgram() {
  if (!waited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  unlink(outName_.c_str());
  unlink(errName_.c_str());
}

std::string RunningProgram::outputSoFar() const { return readFile(outName_); }

// To be called once, since it reaps the child. The files are read only after the child has ended,
// so they hold all it wrote. An exit code is returned as it is; death by a signal becomes 128 plus
// its number, as in a shell, so SIGKILL (9) gives 137.
RunResult RunningProgram::wait() {
  RunResult result;
  int status = 0;
  waitpid(pid_, &status, 0);
  waited_ = true;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outName_);
  result.err = readFile(errName_);
  return result;
}

RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workdir,
                     const ChildSetup& setup) {
  RunningProgram child(binary, args, workdir, setup);
  return child.wait();
}

RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workdir,
                     const std::map<std::string, std::string>& environment) {
  ChildSetup setup;
  setup.environment = environment;
  return runProgram(binary, args, workdir, setup);
}

RunResult runZentrik(const std::vector<std::string>& args, const std::string& workdir,
                     const std::map<std::string, std::string>& environment) {
  return runProgram(ZENTRIK_BINARY, args, workdir, environment);
}

// Each override replaces the default of the key with that name, and the value "<absent>" leaves
// the key's line out. Names that are not in the table have no effect, so a new setting needs a row
// here first.
std::string configText(const std::map<std::string, std::string>& overrides) {
  struct Key {
    const char* section;
    const char* name;
    const char* value;
  };
  static const Key keys[] = {
      {"Zentrik_Parameters", "alpha", "0.8"},
      {"Zentrik_Parameters", "beta", "1.25"},
      {"Zentrik_Parameters", "I", "3"},
      {"Zentrik_Parameters", "B", "2"},
      {"Zentrik_Parameters", "P", "200"},
      {"Zentrik_Parameters", "K", "2"},
      {"Zentrik_Parameters", "Eps", "1e-6"},
      {"Zentrik_Parameters", "InitPL", "1"},
      {"Zentrik_Parameters", "myAuxiliaryFunctionMode", "MUL"},
      {"Data_Parameters", "M", "6"},
      {"Data_Parameters", "N", "8"},
      {"Data_Parameters", "NoVectors", "3"},
      {"Data_Parameters", "DictFileName", "dict.bin"},
      {"Data_Parameters", "MeasurementsFileName", "meas.bin"},
      {"Data_Parameters", "TargetFileName", "target.bin"},
      {"Data_Parameters", "DictMode", "single"},
      {"Data_Parameters", "ReadTargetVectors", "1"},
      {"OutputFiles", "RecVectorsFileName", "rec.bin"},
      {"OutputFiles", "ResultFile", "result.txt"},
  };
  std::string text;
  std::string section;
  for (const Key& key : keys) {
    // A header is written whenever the section changes, so the rows of one section must stay
    // together in the table. It comes before the check for "<absent>" and appears even if all keys
    // of the section are left out.
    if (section != key.section) {
      section = key.section;
      text += "[" + section + "]\n";
    }
    std::string value = key.value;
    const auto found = overrides.find(key.name);
    if (found != overrides.end()) value = found->second;
    if (value == "<absent>") continue;
    text += std::string(key.name) + " = " + value + "\n";
  }
  return text;
}

// The order of the draws is part of the fixture: first the whole dictionary, then for each vector
// an atom and its value in turn. Changing that order changes every problem made from a given seed.
// sparsity must not exceed N.
Problem makeProblem(int N, int M, int count, int sparsity, std::uint64_t seed) {
  Problem p;
  p.N = N;
  p.M = M;
  p.count = count;
  // The tools' portable generator, so the fixture is the same bits on every
  // platform and standard library.
  zentrik::tools::Xoshiro256StarStar random(seed);
  zentrik::tools::NormalSampler normal(random);
  p.dictionary.resize(static_cast<std::size_t>(N) * M);
  // Atoms lie one after another, M values each. Dividing by sqrt(M) keeps the expected squared
  // norm of an atom the same for every M.
  for (auto& v : p.dictionary) v = static_cast<float>(normal.next() / std::sqrt(static_cast<double>(M)));
  p.targets.assign(static_cast<std::size_t>(count) * N, 0.0f);
  p.measurements.assign(static_cast<std::size_t>(count) * M, 0.0f);
  for (int c = 0; c < count; ++c) {
    std::vector<int> atoms(N);
    for (int i = 0; i < N; ++i) atoms[i] = i;
    // A partial shuffle: each pick is swapped into place k, and later picks start beyond it, so
    // the chosen atoms are distinct.
    for (int k = 0; k < sparsity; ++k) {
      const int pick = k + static_cast<int>(random.below(static_cast<std::uint64_t>(N - k)));
      std::swap(atoms[k], atoms[pick]);
      double value = normal.next();
      // The shift goes away from zero on both sides, 0.2 to 0.7 and -0.1 to -0.6, so no magnitude
      // is below 0.5.
      value += value >= 0 ? 0.5 : -0.5;  // keep coefficients away from zero
      p.targets[static_cast<std::size_t>(c) * N + atoms[k]] = static_cast<float>(value);
    }
    // The sum is taken in double but over the targets as stored in float, so the measurements
    // belong to the very values written to the target file; only the result is rounded.
    for (int j = 0; j < M; ++j) {
      double y = 0.0;
      for (int a = 0; a < N; ++a)
        y += static_cast<double>(p.dictionary[static_cast<std::size_t>(a) * M + j]) *
             p.targets[static_cast<std::size_t>(c) * N + a];
      p.measurements[static_cast<std::size_t>(c) * M + j] = static_cast<float>(y);
    }
  }
  return p;
}

// Nine significant digits are enough to read back exactly the same float.
std::string formatTextValues(const std::vector<float>& values, int perLine) {
  std::ostringstream out;
  out.precision(9);
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << values[i];
    out << ((i + 1) % static_cast<std::size_t>(perLine) == 0 ? "\n" : " ");
  }
  return out.str();
}

namespace {

// Where the non-space run starting at `from` ends, when `after` follows it.
std::optional<std::size_t> figureEnd(const std::string& text, std::size_t from, const std::string& after) {
  std::size_t end = from;
  while (end < text.size() && text[end] != ' ') ++end;
  // At the end of the text `end` equals its size, which compare accepts; it then simply finds no
  // match.
  if (text.compare(end, after.size(), after) != 0) return std::nullopt;
  return end;
}

}  // namespace

// "Average Time: 0.52 sec." becomes "Average Time: # sec."; a label whose figure is not followed
// by " sec." stays as it is.
std::string maskTimes(const std::string& text) {
  // The report's two time lines, and those of the summary of a run without targets.
  static const char* const kLabels[] = {"Total Time: ", "Average Time: ", "Total Search Time: ", "Wall Time: "};
  static const std::string kAfter = " sec.";
  std::string masked;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    for (const char* label : kLabels) {
      const std::size_t length = std::strlen(label);
      if (text.compare(at, length, label) != 0) continue;
      const auto end = figureEnd(text, at + length, kAfter);
      if (!end) continue;
      // `copied` marks how much of the input is already in the result. The text up to and
      // including the label is taken over, then both positions jump past the figure.
      masked.append(text, copied, at + length - copied);
      masked += "#";
      copied = at = *end;
      replaced = true;
      break;
    }
    if (!replaced) ++at;
  }
  masked.append(text, copied, std::string::npos);
  return masked;
}

// Fields count from 0: field 1 of "a,b,c" gives "a,#,c". Lines that `take` refuses, or that have
// too few fields, pass unchanged, and a final newline appears only if the input had one.
std::string maskField(const std::string& csv, std::size_t field, bool (*take)(const std::string& line)) {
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
      // For the last field find gives npos; the length is then far too large and replace cuts it
      // to the rest of the line.
      if (from != std::string::npos) line.replace(from, line.find(',', from) - from, "#");
    }
    out += line;
    if (end < csv.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// Splits at every comma and knows no quoting. Empty fields are kept: "a,,b" gives three fields,
// and an empty line gives one empty field.
std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// Masks the seventh field, and only on lines that start with a digit, so a header line of words
// keeps its names.
std::string maskSeconds(const std::string& csv) {
  return maskField(csv, 6, [](const std::string& line) { return !line.empty() && line[0] >= '0' && line[0] <= '9'; });
}

// An occurrence of `before` with an empty figure, or one not followed by `after`, is passed over
// and the search goes on one character later.
std::optional<std::string> figureBetween(const std::string& text, const std::string& before, const std::string& after) {
  for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
    const std::size_t start = at + before.size();
    const auto end = figureEnd(text, start, after);
    if (end && *end > start) return text.substr(start, *end - start);
  }
  return std::nullopt;
}

// Only the last three letters count, without a dot and in lower case: "mytxt" is a text name,
// "a.TXT" is not.
bool isTextName(const std::string& name) { return name.size() >= 3 && name.compare(name.size() - 3, 3, "txt") == 0; }

void writeValues(const TempDir& dir, const std::string& name, const std::vector<float>& values, int perLine) {
  if (isTextName(name))
    dir.write(name, formatTextValues(values, perLine));
  else
    writeFloats(dir.file(name), values);
}

// Expects bare newlines: a "\r\n" already in the text would become "\r\r\n".
std::string withCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The values repeat the defaults of configText, with 1e-6 printed as 1e-06; a default changed
// there must be changed here too.
const char kDefaultConsoleEcho[] =
    "   Max. Non-zero components (K): 2\n"
    "   Error Tolerance for termination (Eps): 1e-06\n"
    "   Signal length (N):8\n"
    "   No observations (M):6\n"
    "   No Initial Branches (I):3\n"
    "   No Branches per Extension (B): 2\n"
    "   No Maximum Paths in Stack (P): 200\n"
    "   Auxiliary Function Type: Multiplicative\n"
    "   Alpha: 0.8\n"
    "\n";

// The heading already carries its "\r\n" and so is joined on after the conversion.
std::string defaultResultFileEcho() { return "ALGORITHM PARAMETERS: \r\n" + withCarriageReturns(kDefaultConsoleEcho); }

// The binary names are the defaults of configText. The text form needs overrides for the three
// file name keys.
void writeProblem(const TempDir& dir, const Problem& problem, bool text) {
  if (text) {
    dir.write("dict.txt", formatTextValues(problem.dictionary, problem.M));
    dir.write("meas.txt", formatTextValues(problem.measurements, problem.M));
    dir.write("target.txt", formatTextValues(problem.targets, problem.N));
  } else {
    writeFloats(dir.file("dict.bin"), problem.dictionary);
    writeFloats(dir.file("meas.bin"), problem.measurements);
    writeFloats(dir.file("target.bin"), problem.targets);
  }
}

// Builds a version 1.0 .npy file in memory: magic, header length, a Python dict as text, then the
// values. `at` receives the index along each axis, so the same function serves both storage
// orders.
std::string npyBytes(const std::string& descr, bool fortran, const std::vector<std::int64_t>& shape,
                     const std::function<double(const std::vector<std::int64_t>&)>& at) {
  std::string shapeText = "(";
  std::int64_t count = 1;
  for (std::size_t a = 0; a < shape.size(); ++a) {
    shapeText += (a > 0 ? ", " : "") + std::to_string(shape[a]);
    count *= shape[a];
  }
  // Python writes a tuple of one element with a comma: (5,).
  shapeText += shape.size() == 1 ? ",)" : ")";
  // Spaces pad the header until the 10 bytes before the dict, the dict and its newline fill a
  // multiple of 64. A dict of 60 characters grows to 117, as 10 + 117 + 1 = 128.
  std::string dict =
      "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': " + shapeText + ", }";
  while ((10 + dict.size() + 1) % 64 != 0) dict += ' ';
  dict += '\n';
  // The length is given because the string contains a zero byte, at which it would otherwise end.
  std::string bytes("\x93NUMPY\x01\x00", 8);
  bytes += static_cast<char>(dict.size() & 0xff);
  bytes += static_cast<char>(dict.size() >> 8);
  bytes += dict;
  // descr needs at least three characters: "<f8" gives 8-byte values, ">f4" gives 4-byte values
  // with their bytes reversed.
  const bool big = descr[0] == '>';
  const int size = descr[2] == '8' ? 8 : 4;
  std::vector<std::int64_t> index(shape.size(), 0);
  // Turns the running number into an index, the fastest axis first: the last one in C order, the
  // first one in Fortran order. For shape (2, 3), number 4 is (1, 1) in C order and (0, 2) in
  // Fortran order. An axis of length 0 makes count 0, so the remainder by zero is never reached.
  for (std::int64_t flat = 0; flat < count; ++flat) {
    std::int64_t rest = flat;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      const std::size_t a = fortran ? k : shape.size() - 1 - k;
      index[a] = rest % shape[a];
      rest /= shape[a];
    }
    const double value = at(index);
    unsigned char b[8];
    if (size == 8) {
      std::memcpy(b, &value, 8);
    } else {
      const float f = static_cast<float>(value);
      std::memcpy(b, &f, 4);
    }
    // The copied bytes are in the host's order, so this swap yields big-endian data on a
    // little-endian host.
    if (big)
      for (int i = 0; i < size / 2; ++i) std::swap(b[i], b[size - 1 - i]);
    bytes.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(size));
  }
  return bytes;
}

// The index is (row, atom) while storage runs atom by atom: with M = 6, index (2, 1) reads element
// 8. The two functions below do the same with vectors as columns.
double dictionaryAt(const Problem& p, const std::vector<std::int64_t>& mn) {
  return p.dictionary[static_cast<std::size_t>(mn[1] * p.M + mn[0])];
}
double measurementAt(const Problem& p, const std::vector<std::int64_t>& mv) {
  return p.measurements[static_cast<std::size_t>(mv[1] * p.M + mv[0])];
}
double targetAt(const Problem& p, const std::vector<std::int64_t>& nv) {
  return p.targets[static_cast<std::size_t>(nv[1] * p.N + nv[0])];
}

// With perVector each vector is a problem of its own, with its own dictionary and seed: seed 7 and
// three vectors use 8, 9 and 10. Otherwise one problem drawn from the seed itself shares its
// dictionary. The target file is written in either case; `targets` only sets whether the
// configuration asks for it.
void writeSearchFixture(const TempDir& dir, const SearchFixtureFiles& files, int count, bool perVector, bool targets,
                        std::uint64_t seed) {
  constexpr int N = 24, M = 12;
  std::vector<float> dictionaries, measurements, targetValues;
  if (perVector) {
    for (int c = 0; c < count; ++c) {
      const Problem p = makeProblem(N, M, 1, 3, seed + 1 + static_cast<std::uint64_t>(c));
      dictionaries.insert(dictionaries.end(), p.dictionary.begin(), p.dictionary.end());
      measurements.insert(measurements.end(), p.measurements.begin(), p.measurements.end());
      targetValues.insert(targetValues.end(), p.targets.begin(), p.targets.end());
    }
  } else {
    const Problem p = makeProblem(N, M, count, 3, seed);
    dictionaries = p.dictionary;
    measurements = p.measurements;
    targetValues = p.targets;
  }
  writeValues(dir, files.dictionary, dictionaries, M);
  writeValues(dir, files.measurements, measurements, M);
  writeValues(dir, files.targets, targetValues, N);
  // K is 3 to match the three non-zeros makeProblem was asked for above; the two must change
  // together.
  dir.write("Config.txt", configText({{"N", std::to_string(N)},
                                      {"M", std::to_string(M)},
                                      {"K", "3"},
                                      {"I", "3"},
                                      {"B", "3"},
                                      {"P", "5"},
                                      {"NoVectors", std::to_string(count)},
                                      {"DictMode", perVector ? "multi" : "single"},
                                      {"ReadTargetVectors", targets ? "1" : "0"},
                                      {"DictFileName", files.dictionary},
                                      {"MeasurementsFileName", files.measurements},
                                      {"TargetFileName", files.targets},
                                      {"RecVectorsFileName", files.reconstruction}}));
}

}  // namespace zt
