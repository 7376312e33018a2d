#pragma once
// What a console run reports: the totals of the committed vectors, the
// evaluation against the targets, the printed report and the result file
// that records all of it.
#include <cstdint>
#include <string>
#include <vector>

#include "app/result_file.h"
#include "io/output_lock.h"
#include "zentrik/recovery.h"

namespace zentrik {

class RunReport {
 public:
  // Locks the result file (creating it), before it is opened; the refusal
  // ("result.txt is in use by another run (process 12)") or empty.
  std::string lockResultFile(const std::string& fileName) { return resultLock_.lock(fileName, true); }
  ResultFile& resultFile() { return resultFile_; }
  // A line on standard error (after an empty line) and in the result file.
  void failure(const std::string& line);
  // As failure(), then "Search terminated..." in the result file.
  void runFailure(const std::string& line);

  // Starts the totals of a run of `vectorCount` vectors of N values; `exact`:
  // the exact-reconstruction rate is computed.
  void begin(std::int32_t N, std::int32_t vectorCount, bool exact);
  bool exactEvaluation() const { return exactEvaluation_; }
  void addSearchTime(double seconds) { totalTime_ += seconds; }
  // A committed vector: for a searched one its iterations and relative
  // residual.
  void commit(const VectorOutcome& outcome, bool searched);
  void noteUnsearchable() { ++unsearchableCount_; }
  std::int32_t unsearchableCount() const { return unsearchableCount_; }
  // Scores reconstruction `i` against its target.
  void evaluate(std::int32_t i, const float* target, const float* reconstruction, const VectorOutcome& outcome);
  // Takes the score of vector `i` as given (a resumed run's stats row).
  void recordEvaluation(std::int32_t i, float nmse, bool exact, const VectorOutcome& outcome);
  float nmse(std::int32_t i) const { return nmse_[static_cast<std::size_t>(i)]; }

  // The reconstruction results (a run with targets), on the console and in
  // the result file.
  void printResults(std::int32_t vectorCount);
  // The summary of a run without targets that writes a stats file.
  void printRunSummary(double wallSeconds);

 private:
  OutputLocks resultLock_;
  ResultFile resultFile_;
  std::int32_t N_ = 0;
  bool exactEvaluation_ = true;
  std::int32_t exactCount_ = 0;
  std::vector<float> errorBuffer_;
  double totalTime_ = 0.0;
  std::vector<float> nmse_;
  std::int32_t evaluatedCount_ = 0;
  std::vector<float> evaluatedNmse_;                    // NMSE of the evaluated vectors, in their order
  std::int32_t unsearchableCount_ = 0;                  // vectors written as zeros: nothing to search from
  std::int64_t statisticsTotals_[5] = {0, 0, 0, 0, 0};  // iterations, equivalent, added, ignored, replaced
  // Totals of every committed vector, for the summary of a run without targets.
  std::int32_t committedCount_ = 0;
  std::int64_t committedIterations_ = 0;
  double relativeResidualSum_ = 0.0;
};

}  // namespace zentrik
