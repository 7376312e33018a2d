#pragma once
// The --stats file: one CSV row per committed vector, after a "# config"
// line that names the configuration and the header. Like the reconstructed
// vectors, it holds its lock for the run and is cut back to its whole rows
// after a failed write.
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "io/output_lock.h"
#include "zentrik/recovery.h"

namespace zentrik {

class StatsFile {
 public:
  using FailureReport = std::function<void(const std::string& line)>;

  // Empty: no stats file (every call below then does nothing).
  void setFileName(const std::string& fileName) { fileName_ = fileName; }
  const std::string& fileName() const { return fileName_; }
  bool wanted() const { return !fileName_.empty(); }
  bool isOpen() const { return file_.is_open(); }
  // As VectorSink::lockIfPresent and lock.
  std::string lockIfPresent();
  std::string lock();
  // Opens the file, truncated (then `firstLines` is written) or appended to.
  bool open(bool append, const std::string& firstLines);
  // Why open() failed, as the system says it ("Is a directory").
  const std::string& openError() const { return openError_; }
  // Writes one row (without its line end); after the first failure nothing
  // more is written, and the failure is reported once.
  void writeRow(std::int32_t vector, const std::string& row, const FailureReport& report);
  // Closes the file; false when a write failed, now or before.
  bool close(const FailureReport& report);

 private:
  void cutBack();
  std::string fileName_;
  std::string openError_;
  OutputLocks lock_;
  std::ofstream file_;
  bool failed_ = false;
  // Bytes that hold whole rows; -1 where the file cannot be cut (a device).
  std::int64_t wholeBytes_ = -1;
};

// The CSV header of a run that evaluates against targets or not.
std::string statsHeader(bool evaluate);
// The header an evaluating run wrote before the support and relative_error
// columns: "...,nmse,exact", 13 columns. A resumed file of that layout is
// continued in it.
std::string statsHeaderWithoutScaleFreeColumns();
// The row of one vector, without the evaluation's columns.
std::string statsRow(std::int32_t vector, const VectorOutcome& outcome);

// Magnitudes beyond which float32 rounding alone (2^-24 of the value) exceeds
// the exact test's 2e-6: 2e-6 / 2^-24 = 33.55.
constexpr float kExactTestRoundingScale = 2e-6f * 16777216.0f;
// The note for targets at a scale where the exact test's fixed thresholds
// mean nothing: more than half of their non-zero entries below 2e-6 in
// magnitude (under the thresholds), or above kExactTestRoundingScale
// (rounding leaks past them). Empty when neither holds. `file` names the
// targets; `targets` holds `count` rows of N floats.
std::string targetScaleNote(const std::string& file, const FloatMatrix& targets, std::int32_t count, std::int32_t N);

}  // namespace zentrik
