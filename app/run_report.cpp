// Each reconstruction scored against its target, the totals, and the report.
#include "app/run_report.h"

#include <iostream>

#include "zentrik/evaluation.h"

namespace zentrik {

// A trailing empty line is not added, and check() runs after the write, so that a failure of this
// very line is seen.
void RunReport::failure(const std::string& line) {
  std::cerr << std::endl << line << std::endl;
  resultFile_.writeLine(line);
}

// Writes the file part through the raw stream instead of writeLine(), because the closing words
// follow on a line of their own that is left without a line end. With a null stream the message
// reaches standard error alone.
void RunReport::runFailure(const std::string& line) {
  std::cerr << std::endl << line << std::endl;
  if (std::ostream* out = resultFile_.stream()) *out << line << "\r" << std::endl << "Search terminated...";
  resultFile_.check();
}

void RunReport::begin(std::int32_t N, std::int32_t vectorCount, bool exact) {
  N_ = N;
  exactEvaluation_ = exact;
  // Sized here because evaluate() hands this buffer to the scoring function as scratch space for N
  // values; begin() must therefore run before the first evaluation.
  errorBuffer_.assign(static_cast<std::size_t>(N), 0.0f);
  // Indexed by vector number, so recordEvaluation() and nmse() need an index from 0 to vectorCount
  // - 1. A vector that is not evaluated keeps 0 here.
  nmse_.assign(static_cast<std::size_t>(vectorCount), 0.0f);
  totalTime_ = 0.0;
  exactCount_ = 0;
  evaluatedCount_ = 0;
  evaluatedNmse_.clear();
  evaluatedNmse_.reserve(static_cast<std::size_t>(vectorCount));
  unsearchableCount_ = 0;
  for (auto& total : statisticsTotals_) total = 0;
  committedCount_ = 0;
  committedIterations_ = 0;
  relativeResidualSum_ = 0.0;
}

void RunReport::commit(const VectorOutcome& outcome, bool searched) {
  // An unsearched vector counts here but adds no iterations or residual. printRunSummary() takes
  // unsearchableCount_ off again for its averages, so a commit with searched false needs one
  // noteUnsearchable() to go with it.
  ++committedCount_;
  if (!searched) return;
  committedIterations_ += outcome.iterations;
  // A zero measurement has no relative residual and would divide by zero. It adds nothing to the
  // sum yet still counts in the average: residuals 0.5 of norm 2 and 0 of norm 0 average to 0.125.
  if (outcome.measurementNorm > 0.0f)
    relativeResidualSum_ += static_cast<double>(outcome.residualNorm) / outcome.measurementNorm;
}

void RunReport::evaluate(std::int32_t i, const float* target, const float* reconstruction,
                         const VectorOutcome& outcome) {
  const float error = normalizedSquaredError(N_, target, reconstruction, errorBuffer_.data());
  // The exact comparison is skipped when the rate is not wanted, since the flag is tested first.
  recordEvaluation(i, error, exactEvaluation_ && isExactReconstruction(N_, target, reconstruction), outcome);
}

void RunReport::recordEvaluation(std::int32_t i, float nmse, bool exact, const VectorOutcome& outcome) {
  nmse_[static_cast<std::size_t>(i)] = nmse;
  // Packed in call order, unlike nmse_: after vectors 0 and 2 are recorded it holds two values, so
  // the average does not take in the 0 left for vector 1. Recording a vector twice would count it
  // twice.
  evaluatedNmse_.push_back(nmse);
  // The flag is tested again because a caller may pass a score straight to this method, without
  // going through evaluate().
  if (exactEvaluation_ && exact) ++exactCount_;
  // printResults() reads these slots by number and prints them in another order (0, 2, 4, 1, 3),
  // so a change of slot has to be made in both places.
  statisticsTotals_[0] += outcome.iterations;
  statisticsTotals_[1] += outcome.equivalent;
  statisticsTotals_[2] += outcome.added;
  statisticsTotals_[3] += outcome.ignored;
  statisticsTotals_[4] += outcome.replaced;
  ++evaluatedCount_;
}

void RunReport::printResults(std::int32_t vectorCount) {
  // Averages run over the vectors that were evaluated: all of them after a
  // complete run, fewer after an early stop or when some could not be
  // searched, none for an empty run.
  const int n = vectorCount;
  const int e = evaluatedCount_;
  const char* indent = "   ";
  const std::string indent2 = std::string(indent) + indent;
  const std::string indent3 = indent2 + indent;
  // Dividing as floats keeps the fraction: a total of 7 over 2 vectors gives 3.5. With e at 0 the
  // result would be meaningless, so the calls sit under an e > 0 test.
  auto average = [e](std::int64_t total) { return static_cast<float>(total) / static_cast<float>(e); };

  // One body serves both outputs, so their figures cannot drift apart. The result file gets CR LF
  // line ends, the console plain ones and two extra empty lines as spacing.
  auto report = [&](std::ostream& out, bool resultFileForm) {
    const char* end = resultFileForm ? "\r" : "";
    if (resultFileForm)
      out << "\r" << std::endl;
    else
      out << std::endl;
    out << "RECONSTRUCTION RESULTS:" << end << std::endl;
    out << indent << "No. Total Vectors: " << n << end << std::endl;
    if (e < n) out << indent << "No. Evaluated Vectors: " << e << end << std::endl;
    if (unsearchableCount_ > 0)
      out << indent << "No. Vectors That Could Not Be Searched: " << unsearchableCount_ << end << std::endl;
    // evaluatedNmse_ holds exactly e values, as recordEvaluation() grows both together.
    if (e > 0)
      out << indent
          << "Average Normalized Mean Squared Error: " << vectorSum(e, evaluatedNmse_.data()) / static_cast<float>(e)
          << end << std::endl;
    if (!resultFileForm) out << std::endl;
    if (exactEvaluation_) {
      out << indent << "No. Exactly Reconstructed Vectors: " << exactCount_ << end << std::endl;
      // A percentage of the evaluated vectors, not of the total: 3 exact out of 8 evaluated prints
      // %37.5, however many vectors the run was meant to have.
      if (e > 0)
        out << indent << "Exact Reconstruction Rate: %" << static_cast<float>(exactCount_ * 100) / static_cast<float>(e)
            << end << std::endl;
    }
    out << indent << "A* Search Analysis Results: " << end << std::endl;
    out << indent2 << "Total Time: " << totalTime_ << " sec." << end << std::endl;
    if (e > 0) {
      out << indent2 << "Statistics per vector:" << end << std::endl;
      // The time gathered by addSearchTime() is spread over the evaluated vectors, so time added
      // for a vector that was never evaluated raises this average.
      out << indent3 << "Average Time: " << totalTime_ / e << " sec." << end << std::endl;
      out << indent3 << "No. Iterations: " << average(statisticsTotals_[0]) << end << std::endl;
      out << indent3 << "No. Added Branches: " << average(statisticsTotals_[2]) << end << std::endl;
      out << indent3 << "No. Replaced Branches: " << average(statisticsTotals_[4]) << end << std::endl;
      out << indent3 << "No. Equivalent Branches: " << average(statisticsTotals_[1]) << end << std::endl;
      out << indent3 << "No. Ignored Branches: " << average(statisticsTotals_[3]) << end << std::endl;
    }
    if (!resultFileForm) out << std::endl;
  };
  report(std::cout, false);
  if (std::ostream* out = resultFile_.stream()) report(*out, true);
  resultFile_.check();
}

void RunReport::printRunSummary(double wallSeconds) {
  const int n = committedCount_;
  const int searched = committedCount_ - unsearchableCount_;  // the averages leave the others out
  auto summary = [&](std::ostream& out, const char* end) {
    out << "RUN SUMMARY:" << end << std::endl;
    out << "   No. Vectors: " << n << end << std::endl;
    if (unsearchableCount_ > 0)
      out << "   No. Vectors That Could Not Be Searched: " << unsearchableCount_ << end << std::endl;
    if (searched > 0) {
      // The cast avoids integer division: 10 iterations over 4 searched vectors print 2.5, not 2.
      out << "   Average Iterations: " << static_cast<double>(committedIterations_) / searched << end << std::endl;
      out << "   Average Relative Residual: " << relativeResidualSum_ / searched << end << std::endl;
    }
    out << "   Total Search Time: " << totalTime_ << " sec." << end << std::endl;
    out << "   Wall Time: " << wallSeconds << " sec." << end << std::endl;
  };
  summary(std::cout, "");
  std::cout << std::endl;
  // The empty line after the summary goes to the console and not to the file.
  if (std::ostream* out = resultFile_.stream()) summary(*out, "\r");
  resultFile_.check();
}

}  // namespace zentrik
