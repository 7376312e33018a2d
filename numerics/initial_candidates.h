#pragma once
// What a search starts from: a ranking of all atoms against the measurement
// (the support tree's canonical order) and the initial supports.
#include <cstdint>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/search_problem.h"

namespace zentrik {

// Scratch that the selections reuse from one search to the next.
struct CandidateScratch {
  void resize(int N, int M);
  std::vector<float> scores;        // N
  std::vector<std::int32_t> order;  // N
  std::vector<std::uint64_t> keys;  // N
  AlignedFloats residual;           // M
  TopScores top;
  ScoreSummary summary;  // of `scores`, when the vector kernel wrote them for the search
};

// The list of initial supports: `count` supports of `length` atoms each,
// stored one after another, best first.
struct InitialSupportList {
  void reserve(int supports, int supportLength);
  void clear() { count = 0; }
  const std::int32_t* support(int k) const { return atoms.data() + static_cast<std::size_t>(k) * length; }

  int capacity = 0;
  int length = 0;
  int count = 0;
  std::vector<std::int32_t> atoms;
};

// atomPriority[i] = N for the atom that best matches the measurement, down to
// 1; equal scores rank the lower index higher. Returns the best atom, and
// leaves the scores against the measurement in scratch.scores.
std::int32_t computeAtomPriority(const SearchProblem& problem, std::int32_t* atomPriority, CandidateScratch& scratch);

// The atom computeAtomPriority ranks first (the best score, ties to the lower
// index), without ranking the others; leaves the scores against the
// measurement in scratch.scores as computeAtomPriority does.
std::int32_t scoreMeasurement(const SearchProblem& problem, CandidateScratch& scratch);

// Each fills pNodeList, which must have been reserved for at least I
// supports (ZENTRIK_ASSERT), and returns true.
//
// Up to I one-atom supports: the best-scoring atoms against the measurement,
// from the scores against it already in scratch.scores (computeAtomPriority
// leaves them there), without scoring again.
bool initialPathsLength1FromScores(InitialSupportList* pNodeList, int N, int I, CandidateScratch& scratch);
// Up to I two-atom supports: the best atom against the measurement, then each
// of the I atoms that best match what it leaves of the measurement.
bool initialPathsLength2(const SearchProblem& problem, InitialSupportList* pNodeList, int I, std::int32_t firstAtom,
                         CandidateScratch& scratch);

}  // namespace zentrik
