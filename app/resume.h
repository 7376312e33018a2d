#pragma once
// --resume: carry on an interrupted run from the vectors that are complete in
// both its reconstructed-vectors file and its stats file.
#include <cstdint>
#include <string>
#include <vector>

#include "app/console_config.h"
#include "app/run_report.h"
#include "io/matrix_files.h"
#include "zentrik/float_matrix.h"

namespace zentrik {

// What a run that is about to continue knows of itself.
struct ResumeInputs {
  const ConsoleConfig& config;
  const std::string& statsFileName;
  FileForm reconstructionForm;
  const std::string& fingerprint;  // of this run's configuration
  const FloatMatrix& measurements;
  const FloatMatrix& targets;  // empty when the run does not evaluate
};

// What the interrupted run leaves the rest of it: the vectors it searched,
// and those of them that stalled (searchStalled under the run's Eps, read
// from their rows' stop_reason and relative_residual), for the
// stalled-search note of the whole run; and whether its stats file has the
// support and relative_error columns (false: a file of the 13-column layout
// that came before them, continued in its own layout).
struct ResumedSearches {
  std::int64_t searched = 0;
  std::int64_t stalled = 0;
  bool scaleFreeColumns = true;
};

// Finds where the interrupted run stopped, gives `report` its totals and
// `searches` its counts, and cuts its files back to whole vectors;
// `firstVector` is then the first vector still to search. When neither file
// exists yet, says so, clears `resuming` and starts from vector 0. False
// (after saying why on standard output and in the result file) when the run
// cannot be continued.
bool prepareResume(const ResumeInputs& run, RunReport& report, bool& resuming, std::int32_t& firstVector,
                   ResumedSearches& searches);

// What is wrong with the stats row of `vector` as split into fields, or empty;
// `scaleFreeColumns` false: an evaluating row of the layout without support
// and relative_error.
std::string checkStatsRow(const std::vector<std::string>& fields, std::int32_t vector, const ConsoleConfig& config,
                          bool exactEvaluation, bool scaleFreeColumns = true);

}  // namespace zentrik
