#include "numerics/initial_candidates.h"

#include <algorithm>
#include <cstring>

#include "numerics/invariant.h"
#include "numerics/sized_allocation.h"
#include "numerics/vector_kernels.h"

namespace zentrik {

void CandidateScratch::resize(int N, int M) {
  const std::size_t n = static_cast<std::size_t>(N > 0 ? N : 0);
  sizedAllocation(static_cast<std::int64_t>(n * sizeof(float)), [&] { scores.assign(n, 0.0f); });
  sizedAllocation(static_cast<std::int64_t>(n * sizeof(keys[0])), [&] { keys.assign(n, 0); });
  sizedAllocation(static_cast<std::int64_t>(n * sizeof(order[0])), [&] { order.assign(n, 0); });
  residual = AlignedFloats(static_cast<std::size_t>(M > 0 ? M : 0));
}

void InitialSupportList::reserve(int supports, int supportLength) {
  capacity = supports;
  length = supportLength;
  count = 0;
  const std::size_t needed = static_cast<std::size_t>(supports) * static_cast<std::size_t>(supportLength);
  if (atoms.size() < needed)
    sizedAllocation(static_cast<std::int64_t>(needed * sizeof(atoms[0])), [&] { atoms.resize(needed); });
}

std::int32_t computeAtomPriority(const SearchProblem& problem, std::int32_t* atomPriority, CandidateScratch& scratch) {
  const int N = problem.N;
  float* scores = scratch.scores.data();
  std::int32_t* order = scratch.order.data();
  std::uint64_t* keys = scratch.keys.data();
  computeAtomScores(problem, problem.measurement, scores);
  // Descending score, ties by ascending index. Scores are never negative, so
  // their bit patterns order like their values; the complemented bits above
  // the index make one integer key per atom whose ascending order is exactly
  // that order, and sorting plain integers avoids a comparison through two
  // indirections.
  for (int i = 0; i < N; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, scores + i, sizeof bits);
    keys[i] = (static_cast<std::uint64_t>(~bits) << 32) | static_cast<std::uint32_t>(i);
  }
  std::sort(keys, keys + N);
  for (int p = 0; p < N; ++p) {
    order[p] = static_cast<std::int32_t>(keys[p] & 0xffffffffu);
    atomPriority[order[p]] = N - p;
  }
  return N > 0 ? order[0] : 0;
}

std::int32_t scoreMeasurement(const SearchProblem& problem, CandidateScratch& scratch) {
  computeAtomScores(problem, problem.measurement, scratch.scores.data());
  scratch.top.reset(1);
  scratch.top.offerAll(scratch.scores.data(), problem.N);
  return scratch.top.size() > 0 ? scratch.top.atom(0) : 0;
}

bool initialPathsLength1FromScores(InitialSupportList* pNodeList, int N, int I, CandidateScratch& scratch) {
  ZENTRIK_ASSERT(pNodeList->capacity >= I);  // the caller reserves the room
  scratch.top.reset(I);
  scratch.top.offerAll(scratch.scores.data(), N);
  pNodeList->length = 1;
  pNodeList->count = 0;
  for (int k = 0; k < scratch.top.size(); ++k) pNodeList->atoms[pNodeList->count++] = scratch.top.atom(k);
  return true;
}

bool initialPathsLength2(const SearchProblem& problem, InitialSupportList* pNodeList, int I, std::int32_t firstAtom,
                         CandidateScratch& scratch) {
  ZENTRIK_ASSERT(pNodeList->capacity >= I);  // the caller reserves the room
  const int M = problem.M;
  const float* column = (*problem.columns)[firstAtom];
  const float norm = problem.columnNorms[firstAtom];
  float gamma = 0.0f;
  if (norm > 0.0f) {
    gamma = dotProduct(M, column, problem.measurement) / norm;
    gamma = gamma / norm;
  }
  float* r = scratch.residual.get();
  scaledDifference(M, problem.measurement, column, gamma, r);
  // The first atom takes no part in the choice of second atoms: it scores
  // below every real score (scores are never negative), so it cannot hold the
  // place of an atom whose score it happens to share, and it is skipped if it
  // is reached at all.
  float* scores = scratch.scores.data();
  computeAtomScores(problem, r, scores);
  scores[firstAtom] = -1.0f;
  scratch.top.reset(I);
  scratch.top.offerAll(scores, problem.N);
  pNodeList->length = 2;
  pNodeList->count = 0;
  for (int k = 0; k < scratch.top.size(); ++k) {
    const std::int32_t second = scratch.top.atom(k);
    if (second == firstAtom) continue;
    std::int32_t* entry = pNodeList->atoms.data() + static_cast<std::size_t>(pNodeList->count) * 2;
    entry[0] = firstAtom;
    entry[1] = second;
    ++pNodeList->count;
  }
  return true;
}

}  // namespace zentrik
