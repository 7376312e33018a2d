#pragma once
// Where the settings' algorithm is chosen: the one seam between the
// library's calls (Solver, and the batch through it) and the algorithms.
// Adding an algorithm is a value of Algorithm, one RecoveryAlgorithm, and a
// case in makeRecoveryAlgorithm and searchesSideBySide.
#include <memory>

#include "zentrik/recovery.h"

namespace zentrik {

// One vector at a time, for one dictionary size: made for valid settings,
// reused across vectors. Not thread-safe.
class RecoveryAlgorithm {
 public:
  virtual ~RecoveryAlgorithm() = default;
  // Another dictionary of the same M and N for the vectors that follow; it
  // must outlive its use here.
  virtual void setDictionary(const Dictionary& dictionary) = 0;
  // Recovers x (N floats) from y (M floats, aligned). Everything in the
  // outcome but `seconds` depends on y and the dictionary alone.
  virtual VectorOutcome solve(const float* y, float* x) = 0;
  // Eps for the vectors that follow (finite, checked by the caller). An
  // algorithm without a residual test keeps the default, which refuses.
  virtual void setEpsilon(float epsilon);
};

// The algorithm `settings` name, over `dictionary`. Throws InvalidArgument
// for an algorithm this build does not know, AllocationFailure when its state
// cannot be had.
std::unique_ptr<RecoveryAlgorithm> makeRecoveryAlgorithm(const SearchSettings& settings, const Dictionary& dictionary);

// Whether the batch may run several searches of the algorithm side by side
// on a thread, scored in one pass over the dictionary (InterleavedSearch).
bool searchesSideBySide(Algorithm algorithm);

}  // namespace zentrik
