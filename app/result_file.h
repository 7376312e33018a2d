#pragma once
// An output file that may be missing: writes go nowhere when it could not be
// opened, and the first failed write is reported once on standard error, after
// which the file is left alone.
#include <fstream>
#include <ostream>
#include <string>

namespace zentrik {

class ResultFile {
 public:
  bool open(const std::string& name);
  // The stream to write to, or null when there is none (never opened, or a
  // write to it already failed).
  std::ostream* stream() { return healthy_ ? &file_ : nullptr; }
  bool isOpen() const { return file_.is_open(); }
  // Writes one CR LF line (when there is a file) and checks the stream.
  void writeLine(const std::string& line);
  // Call after a block of writes: detects and reports a failed stream.
  void check();
  // Flushes and closes; reports a failure like check().
  void close();
  const std::string& name() const { return name_; }
  // Why open() failed, as the system says it ("No such file or directory").
  const std::string& openError() const { return openError_; }
  // The file could not be opened, or a write to it failed: the run's record
  // is incomplete.
  bool failed() const { return failed_; }

 private:
  std::ofstream file_;
  std::string name_;
  std::string openError_;
  bool healthy_ = false;
  bool failed_ = false;
};

}  // namespace zentrik
