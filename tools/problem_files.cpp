/*
 * Turns a generated problem into files in one folder: three float tables (dictionary,
 * measurements, targets) and a Config.txt that points at them. The caller enters through
 * writeProblemFiles, which settles the folder, the names and the clash check before it writes any
 * data. One set of names serves for writing; a second, possibly absolute, set goes only into the
 * configuration text. Both number formats go through floatFileBytes, which builds a whole file in
 * memory before it is written.
 */
#include "tools/problem_files.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "io/same_file.h"
#include "tools/output_file.h"
#include "tools/tool_error.h"

namespace zentrik::tools {
namespace fs = std::filesystem;
namespace {

std::string shortest(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Takes the bits by shifting, lowest byte first, so the result does not depend on the host's byte
// order: 1.0f, bits 0x3f800000, becomes 00 00 80 3f.
void appendLittleEndian(std::string& bytes, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xffu));
}

// The tool trims blanks, tabs and line ends around every configuration value
// and reads one line per key; a name it would change cannot be written.
void checkConfigValue(const std::string& name) {
  // Line breaks are refused anywhere, blanks and tabs only at the two ends: "my data/dict.bin"
  // passes, " data/dict.bin" does not. The empty() test must come first, since front() and back()
  // need at least one character.
  const std::string trimmed = " \t\r\n";
  if (name.find_first_of("\r\n") != std::string::npos ||
      (!name.empty() &&
       (trimmed.find(name.front()) != std::string::npos || trimmed.find(name.back()) != std::string::npos)))
    throw ToolError("the path '" + name +
                    "' cannot stand in Config.txt (line break or white space at an end); use --relocatable");
}

}  // namespace

ProblemFileNames problemFileNames(FileFormat format) {
  const std::string ext = format == FileFormat::Binary ? ".bin" : ".txt";
  return {"dict" + ext, "meas" + ext, "target" + ext, "rec" + ext, "result.txt"};
}

// The sizes M, N, K and the vector count come from the problem options, the search parameters from
// the settings. The leading ';' line records the generator options that recreate the data.
std::string configText(const ProblemOptions& o, const SearchSettings& s, const ProblemFileNames& names) {
  std::string t;
  t += "; zentrik configuration for the problem of: zentrik-gen " + problemOptionsText(o) + "\n";
  t += "[Zentrik_Parameters]\n";
  t += "alpha = " + shortest(s.alpha) + "\n";
  t += "beta = " + shortest(s.beta) + "\n";
  t += "I = " + std::to_string(s.I) + "\n";
  t += "B = " + std::to_string(s.B) + "\n";
  t += "P = " + std::to_string(s.P) + "\n";
  t += "K = " + std::to_string(o.K) + "\n";
  t += "Eps = " + shortest(s.epsilon) + "\n";
  t += "InitPL = " + std::to_string(s.initialPathLength) + "\n";
  t += std::string("myAuxiliaryFunctionMode = ") + costModeName(s.mode) + "\n";
  t += "\n[Data_Parameters]\n";
  t += "M = " + std::to_string(o.M) + "\n";
  t += "N = " + std::to_string(o.N) + "\n";
  t += "NoVectors = " + std::to_string(o.count) + "\n";
  t += "DictFileName = " + names.dictionary + "\n";
  t += "MeasurementsFileName = " + names.measurements + "\n";
  t += "TargetFileName = " + names.targets + "\n";
  t += std::string("DictMode = ") + (o.multiDictionary ? "multi" : "single") + "\n";
  t += "ReadTargetVectors = 1\n";
  t += "\n[OutputFiles]\n";
  t += "RecVectorsFileName = " + names.reconstruction + "\n";
  t += "ResultFile = " + names.result + "\n";
  return t;
}

// Reads rows * rowLength floats stored row after row. The binary form keeps no trace of the row
// length, so a reader has to get it from M and N in Config.txt.
std::string floatFileBytes(const float* values, std::size_t rows, std::size_t rowLength, FileFormat format) {
  std::string bytes;
  if (format == FileFormat::Binary) {
    bytes.reserve(rows * rowLength * 4);
    for (std::size_t i = 0; i < rows * rowLength; ++i) appendLittleEndian(bytes, values[i]);
    return bytes;
  }
  // Only an estimate of 14 characters per value; the string still grows if the values need more.
  bytes.reserve(rows * rowLength * 14);
  char buffer[32];
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < rowLength; ++c) {
      if (c > 0) bytes.push_back(' ');
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, values[r * rowLength + c]);
      bytes.append(buffer, result.ptr);
    }
    bytes.push_back('\n');
  }
  return bytes;
}

void writeProblemFiles(const Problem& problem, const ProblemOptions& options, const std::string& folder,
                       const WriteOptions& write) {
  std::error_code error;
  // An existing folder is no error here, so repeated runs into the same folder work and replace
  // its files.
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    throw ToolError("cannot create the folder " + folder + (error ? ": " + error.message() : std::string()));
  }
  const ProblemFileNames plain = problemFileNames(write.format);
  ProblemFileNames inConfig = plain;
  if (!write.relocatable) {
    // Resolved after the folder exists, so links and ".." in its path are settled. A name that
    // Config.txt cannot hold then throws before any data file is written.
    const fs::path base = fs::weakly_canonical(fs::absolute(folder));
    for (std::string* name : {&inConfig.dictionary, &inConfig.measurements, &inConfig.targets, &inConfig.reconstruction,
                              &inConfig.result}) {
      *name = (base / *name).string();
      checkConfigValue(*name);
    }
  }
  const fs::path dir(folder);
  {
    // Hard or symbolic links in the folder could make two of the files one.
    std::vector<NamedFile> outputs;
    // Covers just the four files written here; the reconstruction and result names are only
    // mentioned in Config.txt.
    for (const std::string& name : {plain.dictionary, plain.measurements, plain.targets, std::string("Config.txt")})
      outputs.push_back({(dir / name).string(), (dir / name).string()});
    const FileClash clash = findOutputClash(outputs, {});
    if (clash) throw ToolError(clash.output->path + " names the same file as " + clash.other->path);
  }
  // Each atom is one row of M floats, so a multi-dictionary problem with 500 vectors and N = 256
  // writes 128000 rows.
  const std::size_t dictionaries = problem.multiDictionary ? static_cast<std::size_t>(problem.count) : 1;
  writeWholeFile((dir / plain.dictionary).string(),
                 floatFileBytes(problem.dictionaries.data(), dictionaries * problem.N, problem.M, write.format));
  writeWholeFile((dir / plain.measurements).string(),
                 floatFileBytes(problem.measurements.data(), problem.count, problem.M, write.format));
  writeWholeFile((dir / plain.targets).string(),
                 floatFileBytes(problem.targets.data(), problem.count, problem.N, write.format));
  // Written last: when a data file fails, the exception leaves before Config.txt is touched.
  writeWholeFile((dir / "Config.txt").string(), configText(options, write.search, inConfig));
}

}  // namespace zentrik::tools
