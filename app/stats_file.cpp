/*
 * Writes per-vector statistics as CSV rows and keeps the file free of partial rows. open() notes
 * the file's length, writeRow() moves that mark forward after a successful flush, and a failed
 * write or close cuts the file back to the mark. The free functions build the header and row text,
 * and a note for targets whose scale defeats the exact test. The file must be opened before rows
 * are written, since writeRow() ignores rows while it is closed.
 */
#include "app/stats_file.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "io/open_failure.h"

namespace zentrik {

std::string StatsFile::lockIfPresent() { return wanted() ? lock_.lock(fileName_, false) : std::string(); }

std::string StatsFile::lock() { return wanted() ? lock_.lock(fileName_, true) : std::string(); }

bool StatsFile::open(bool append, const std::string& firstLines) {
  // Cleared so that a reason left by an earlier call is not reported for this open.
  errno = 0;
  file_.open(fileName_, std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!file_.is_open()) {
    openError_ = openFailureReason(errno);
    return false;
  }
  // Flushed before the size is read below, so the mark covers these lines and a failed first row
  // leaves them in place. When appending, firstLines is not used.
  if (!append) file_ << firstLines << std::flush;
  std::error_code error;
  wholeBytes_ = -1;
  if (std::filesystem::is_regular_file(fileName_, error)) {
    const std::uintmax_t size = std::filesystem::file_size(fileName_, error);
    if (!error) wholeBytes_ = static_cast<std::int64_t>(size);
  }
  return true;
}

void StatsFile::writeRow(std::int32_t vector, const std::string& row, const FailureReport& report) {
  if (!file_.is_open()) return;
  file_ << row << "\n";
  file_.flush();
  if (file_.good()) {
    if (wholeBytes_ >= 0) {
      // The position after the flush is the end of the last whole row. If it cannot be told, the
      // mark becomes -1 and the file is no longer cut.
      const std::streampos at = file_.tellp();
      wholeBytes_ = at == std::streampos(-1) ? -1 : static_cast<std::int64_t>(at);
    }
  } else if (!failed_) {
    failed_ = true;
    report("Error writing " + fileName_ + " at vector " + std::to_string(vector));
    // This also closes the file, which is what turns later writeRow() calls into no-ops.
    cutBack();  // the rows written stay whole; later ones are not written
  }
}

bool StatsFile::close(const FailureReport& report) {
  if (file_.is_open()) {
    file_.close();
    // Closing can fail too. After a failure in writeRow() the file is already closed, so nothing
    // is reported twice and close() just returns false.
    if (file_.fail() && !failed_) {
      failed_ = true;
      report("Error writing " + fileName_ + " on closing");
      cutBack();
    }
  }
  return !failed_;
}

void StatsFile::cutBack() {
  file_.clear();
  // Closed before the cut, because closing may still push out buffered bytes of the broken row,
  // which truncate() then removes.
  file_.close();
  if (wholeBytes_ >= 0 && ::truncate(fileName_.c_str(), static_cast<off_t>(wholeBytes_)) != 0)
    std::cerr << "Cannot cut " << fileName_ << " back to its whole rows: " << std::strerror(errno) << std::endl;
}

// Eleven columns, or fifteen with the evaluation. The first eleven must keep the order in which
// statsRow() prints them.
std::string statsHeader(bool evaluate) {
  return std::string(
             "vector,iterations,added,replaced,equivalent,ignored,seconds,residual_norm,relative_residual,"
             "nonzeros,stop_reason") +
         (evaluate ? ",nmse,exact,support,relative_error" : "");
}

std::string targetScaleNote(const std::string& file, const FloatMatrix& targets, std::int32_t count, std::int32_t N) {
  std::int64_t nonZero = 0, below = 0, above = 0;
  for (std::int32_t j = 0; j < count; ++j)
    for (std::int32_t k = 0; k < N; ++k) {
      const float magnitude = std::fabs(targets[j][k]);
      // Written as a negated test so that NaN is skipped along with zero.
      if (!(magnitude > 0.0f)) continue;
      ++nonZero;
      if (magnitude < 2e-6f) ++below;
      if (magnitude > kExactTestRoundingScale) ++above;
    }
  const std::string advice =
      ": the exact reconstruction rate says little at this scale; --stats adds the scale-free support and "
      "relative_error columns";
  // A strict majority: 6 of 10 gives the note, 5 of 10 does not. With no non-zero entries 0 > 0 is
  // false, so the result is empty.
  if (2 * below > nonZero)
    return file + ": " + std::to_string(below) + " of " + std::to_string(nonZero) +
           " non-zero target entries lie below 2e-6 in magnitude, under the exact test's thresholds (2e-6, 1e-6)" +
           advice;
  if (2 * above > nonZero)
    return file + ": " + std::to_string(above) + " of " + std::to_string(nonZero) +
           " non-zero target entries exceed 33.5 in magnitude, where float32 rounding alone can leave more than 2e-6 "
           "off the support and fail the exact test" +
           advice;
  return {};
}

std::string statsHeaderWithoutScaleFreeColumns() {
  return "vector,iterations,added,replaced,equivalent,ignored,seconds,residual_norm,relative_residual,nonzeros,"
         "stop_reason,nmse,exact";
}

std::string statsRow(std::int32_t vector, const VectorOutcome& o) {
  // A zero measurement gives 0 instead of a division by zero.
  const float relative = o.measurementNorm > 0.0f ? o.residualNorm / o.measurementNorm : 0.0f;
  char buffer[256];
  // Nine significant digits are enough to read a float32 back unchanged, which holds for both
  // residual columns.
  std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d,%d,%d,%.9g,%.9g,%.9g,%d,%s", vector, o.iterations, o.added,
                o.replaced, o.equivalent, o.ignored, o.seconds, static_cast<double>(o.residualNorm),
                static_cast<double>(relative), o.nonzeros, stopReasonName(o.stop));
  return buffer;
}

}  // namespace zentrik
