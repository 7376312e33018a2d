// Each reconstruction scored against its target, and the results report.

#include <cmath>
#include <iostream>

#include "app/zentrik_builder.h"
#include "zentrik/evaluation.h"

namespace zentrik {

// Scores vector i against its target and adds it to the running totals that PrintResults averages.
// nmse is indexed by i, while evaluatedNmse is packed in call order: scoring vectors 0 and 5 fills
// nmse[0] and nmse[5] but evaluatedNmse[0] and [1]. One entry is pushed for each step of
// evaluatedCount, so the two must change together. A second call for the same i would count it
// twice.
void ZentrikBuilder::EvaluateVector(int i, const float* reconstruction, const VectorOutcome& statistics) {
  const float* target = targetVectors[i];
  nmse[static_cast<std::size_t>(i)] = normalizedSquaredError(N, target, reconstruction, errorBuffer.data());
  evaluatedNmse.push_back(nmse[static_cast<std::size_t>(i)]);
  if (exactEvaluation) {
    if (isExactReconstruction(N, target, reconstruction)) ++exactCount;
  }
  // PrintResults reads these slots by number and in another order (0, 2, 4, 1, 3), so a slot moved
  // here must move there too.
  statisticsTotals[0] += statistics.iterations;
  statisticsTotals[1] += statistics.equivalent;
  statisticsTotals[2] += statistics.added;
  statisticsTotals[3] += statistics.ignored;
  statisticsTotals[4] += statistics.replaced;
  ++evaluatedCount;
}

void ZentrikBuilder::PrintResults() {
  // Averages run over the vectors that were evaluated: all of them after a
  // complete run, fewer after an early stop or when some could not be
  // searched, none for an empty run.
  const int n = vectorCount;
  const int e = evaluatedCount;
  const char* indent = "   ";
  const std::string indent2 = std::string(indent) + indent;
  const std::string indent3 = indent2 + indent;
  // Divides as floats, so 7 iterations over 2 vectors give 3.5 rather than 3. With e at 0 there is
  // no meaningful quotient, so calls stay inside the e > 0 block.
  auto average = [e](std::int64_t total) { return static_cast<float>(total) / static_cast<float>(e); };

  auto report = [&](std::ostream& out, bool resultFileForm) {
    // std::endl adds the line feed, so result file lines end in CR LF and console lines in LF
    // alone.
    const char* end = resultFileForm ? "\r" : "";
    if (resultFileForm)
      out << "\r" << std::endl;
    else
      out << std::endl;
    out << "RECONSTRUCTION RESULTS:" << end << std::endl;
    out << indent << "No. Total Vectors: " << n << end << std::endl;
    if (e < n) out << indent << "No. Evaluated Vectors: " << e << end << std::endl;
    if (unsearchableCount > 0)
      out << indent << "No. Vectors That Could Not Be Searched: " << unsearchableCount << end << std::endl;
    // vectorSum needs at least one value, hence the guard; the packed evaluatedNmse leaves out
    // vectors that were never scored.
    if (e > 0)
      out << indent << "Average Normalized Mean Squared Error: "
          << vectorSum(e, evaluatedNmse.data()) / static_cast<float>(e) << end << std::endl;
    if (!resultFileForm) out << std::endl;
    if (exactEvaluation) {
      // The count is shown even when it is 0 of 0, but the rate needs a divisor: 3 exact out of 8
      // prints as %37.5.
      out << indent << "No. Exactly Reconstructed Vectors: " << exactCount << end << std::endl;
      if (e > 0)
        out << indent << "Exact Reconstruction Rate: %"
            << static_cast<float>(exactCount * 100) / static_cast<float>(e) << end << std::endl;
    }
    out << indent << "A* Search Analysis Results: " << end << std::endl;
    out << indent2 << "Total Time: " << totalTime << " sec." << end << std::endl;
    if (e > 0) {
      out << indent2 << "Statistics per vector:" << end << std::endl;
      out << indent3 << "Average Time: " << totalTime / e << " sec." << end << std::endl;
      out << indent3 << "No. Iterations: " << average(statisticsTotals[0]) << end << std::endl;
      out << indent3 << "No. Added Branches: " << average(statisticsTotals[2]) << end << std::endl;
      out << indent3 << "No. Replaced Branches: " << average(statisticsTotals[4]) << end << std::endl;
      out << indent3 << "No. Equivalent Branches: " << average(statisticsTotals[1]) << end << std::endl;
      out << indent3 << "No. Ignored Branches: " << average(statisticsTotals[3]) << end << std::endl;
    }
    if (!resultFileForm) out << std::endl;
  };
  report(std::cout, false);
  // A null stream skips only the file copy; the console has its report already.
  if (std::ostream* out = resultFile.stream()) report(*out, true);
  resultFile.check();
}

}  // namespace zentrik
