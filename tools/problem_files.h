#pragma once
// Writing a generated problem in the forms zentrik reads, with a Config.txt
// that runs it.
//
// File names inside Config.txt: zentrik opens every name relative to its
// working directory, not to the configuration file. So by default the
// generator writes absolute names, and both "zentrik -c DIR/Config.txt" from
// anywhere and "zentrik" inside DIR work. With `relocatable` it writes bare
// names instead: the folder can then be moved or committed, and the run must
// start inside it.
#include <string>

#include "tools/problem_generator.h"
#include "tools/search_settings.h"

namespace zentrik::tools {

enum class FileFormat { Binary, Text };

struct ProblemFileNames {
  std::string dictionary;      // dict.bin / dict.txt
  std::string measurements;    // meas.bin / meas.txt
  std::string targets;         // target.bin / target.txt
  std::string reconstruction;  // rec.bin / rec.txt (written by zentrik)
  std::string result;          // result.txt (written by zentrik)
};
ProblemFileNames problemFileNames(FileFormat format);

// The complete configuration for `problem` generated from `options`: the
// nineteen keys, search parameters from `search`, file names as given.
std::string configText(const ProblemOptions& options, const SearchSettings& search, const ProblemFileNames& names);

// Float files: binary = little-endian IEEE singles, no header; text = one row
// (atom or vector) per line, each value in its shortest form that reads back
// to the same float, separated by one blank, lines ended by "\n".
std::string floatFileBytes(const float* values, std::size_t rows, std::size_t rowLength, FileFormat format);

struct WriteOptions {
  FileFormat format = FileFormat::Binary;
  bool relocatable = false;
  SearchSettings search;  // what Config.txt runs; defaults I=3, B=2, P=200, MUL 0.8
};

// Creates `folder` when needed and writes the data files and Config.txt into
// it. Throws ToolError when the folder or a file cannot be written.
void writeProblemFiles(const Problem& problem, const ProblemOptions& options, const std::string& folder,
                       const WriteOptions& write);

}  // namespace zentrik::tools
