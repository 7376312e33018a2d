#pragma once
// Whether two file names reach the same file: by device and inode for files
// that exist (so "./x", symbolic links and hard links are caught), by folder
// and name for files still to be created. Character devices such as /dev/null
// are never the same file as anything: writing there destroys nothing.
#include <string>
#include <vector>

namespace zentrik {

struct NamedFile {
  std::string label;  // what the message calls it: a key, an option, "the configuration file"
  std::string path;
};

// Two names of one file: an output, and an input or an earlier output.
struct FileClash {
  const NamedFile* output = nullptr;
  const NamedFile* other = nullptr;
  bool otherIsInput = false;
  explicit operator bool() const { return output != nullptr; }
};

// Compares every output with every input and with the outputs before it, and
// returns the first clash (none: a false FileClash pointing into the
// arguments). Call it before any output is opened. An empty name is no file.
FileClash findOutputClash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

}  // namespace zentrik
