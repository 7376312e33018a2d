#pragma once
// What a sweep measures at one point: one configuration searching every
// vector of one problem.
#include <cstdint>
#include <string>

namespace zentrik::tools {

struct PointResult {
  std::string label;
  int N = 0;
  int M = 0;
  int K = 0;
  int vectors = 0;
  int exact = 0;             // exactly recovered (support and signs)
  float averageNmse = 0.0f;  // float sum over vectors / vectors, as zentrik reports it
  float medianNmse = 0.0f;   // the middle value, or the float mean of the two middle ones
  // The lower and upper quartiles of the per-vector NMSEs (linear between
  // the sorted values at (count - 1) / 4 and 3 (count - 1) / 4).
  float lowerQuartileNmse = 0.0f;
  float upperQuartileNmse = 0.0f;
  double averageSeconds = 0.0;  // processor time of the search per vector
  // Per-vector averages of iterations, equivalent, added, ignored, replaced.
  double averageCounters[5] = {0, 0, 0, 0, 0};
  std::uint64_t problemSeed = 0;
  bool skipped = false;  // not searched (a phase sweep beyond the transition)
  // A phase point: why its search ended (PointStop: every vector up to
  // --count, or the stopping rule), and the vectors that reached the
  // per-vector iteration budget (counted as not recovered).
  int stop = 0;
  int overBudget = 0;
  int stalled = 0;        // vectors that ended at K atoms far above Eps (searchStalled)
  bool finished = false;  // every vector searched (false: the sweep was interrupted)
};

}  // namespace zentrik::tools
