#pragma once
// Steps of the search in a self-contained form, for the tests (and the
// benchmarks) of the core's internals: the search itself takes them from
// scores it has already computed, or drives its lanes through
// InterleavedSearch::searchVectors with state of its own.
#include <cstdint>
#include <functional>

#include "numerics/atom_scores.h"
#include "numerics/initial_candidates.h"
#include "numerics/search_problem.h"
#include "search/batch_search.h"

namespace zentrik {

// The B best atoms against the residual, best first, into out[0..]; returns how
// many were written (at most B).
inline int selectBestAtoms(const SearchProblem& problem, const float* residual, int B, float* scratch, TopScores& top,
                           std::int32_t* out) {
  const int count = topAtomsByScore(problem, residual, B, scratch, top);
  for (int k = 0; k < count; ++k) out[k] = top.atom(k);
  return count;
}

// Up to I one-atom supports: the best-scoring atoms against the measurement,
// scored here (the search takes the scores its ranking left, through
// initialPathsLength1FromScores).
inline bool initialPathsLength1(InitialSupportList* pNodeList, const SearchProblem& problem, int I,
                                CandidateScratch& scratch) {
  // Without room for I supports the second step refuses, and says so, before
  // any scoring would be of use.
  if (pNodeList->capacity >= I) computeAtomScores(problem, problem.measurement, scratch.scores.data());
  return initialPathsLength1FromScores(pNodeList, problem.N, I, scratch);
}

// What a finished vector hands back: its index, whether initialize() and
// run() succeeded, and the engine and problem holding its statistics, end
// and reconstruction (valid only during the call).
using FinishedVector =
    std::function<void(std::int32_t vector, bool ok, const BestFirstSearch& engine, const SearchProblem& problem)>;

// Searches vectors 0 .. count-1 on the lanes of `batch`, vector i measured by
// measurement(i) (M floats, alive until its search finishes); done() is
// called as each one finishes, in the order they finish.
inline void searchAll(InterleavedSearch& batch, std::int32_t count,
                      const std::function<const float*(std::int32_t)>& measurement, const FinishedVector& done) {
  batch.searchVectors(
      count,
      [&](int lane, std::int32_t i) {
        setMeasurement(batch.problem(lane), measurement(i));
        return batch.engine(lane).initialize();
      },
      [&](int lane, std::int32_t i, bool searched) { done(i, searched, batch.engine(lane), batch.problem(lane)); });
}

}  // namespace zentrik
