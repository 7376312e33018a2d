#pragma once
// Candidate scoring: the score of atom i against a vector v is
// |fl(<column i, v> / columnNorm_i)|. A column of norm 0, or any score that is
// not a number, scores 0, so it never outranks a real correlation and never
// upsets the ordering.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "numerics/invariant.h"
#include "numerics/search_problem.h"

namespace zentrik {

// What the vector score kernel learns about the scores it writes, for the
// selection that follows: laneMax[l] is the largest score of the atoms
// l, l + 8, l + 16, ... (0 for a lane with no atom). Scores are never NaN and
// never below +0, so these are the lane-wise maxima the selection's first
// pass would compute (see TopScores::offerAllAvx2). `ready` says the kernel
// filled it for the scores now in the buffer; whoever changes a score after
// the kernel, or scores without a vector kernel, leaves it false.
struct ScoreSummary {
  alignas(32) float laneMax[8] = {};
  bool ready = false;
};

// Scores of all N atoms against v, written to scores[0..N-1], by the active
// kernel level (numerics/kernel_level.h). With a summary, a vector kernel
// fills it (ready), the reference marks it not ready.
void computeAtomScores(const SearchProblem& problem, const float* v, float* scores, ScoreSummary* summary = nullptr);
// One dot product at a time, exactly as the rounding contract reads: the
// yardstick every vector path is tested against.
void computeAtomScoresReference(const SearchProblem& problem, const float* v, float* scores);
// Eight atoms side by side, one AVX2 lane each; bit-identical to the reference.
// Fills the summary when given one. Only call when avx2Available()
// (numerics/kernel_level.h).
void computeAtomScoresAvx2(const SearchProblem& problem, const float* v, float* scores,
                           ScoreSummary* summary = nullptr);

// Scores of all N atoms against each of R vectors in one pass over the
// dictionary: scores[r][0..N-1] gets exactly what computeAtomScores(problem,
// v[r], scores[r]) writes, for r = 0 .. R-1 (1 <= R <= kMaxScoreBatch). Each
// vector's lanes keep their own chains in index order; only the loads of the
// dictionary are shared. `summaries`, when not null, holds R summaries
// (each may be null), filled as computeAtomScores fills its one.
constexpr int kMaxScoreBatch = 8;
void computeAtomScoresBatch(const SearchProblem& problem, int R, const float* const* v, float* const* scores,
                            ScoreSummary* const* summaries = nullptr);
void computeAtomScoresBatchAvx2(const SearchProblem& problem, int R, const float* const* v, float* const* scores,
                                ScoreSummary* const* summaries = nullptr);

// Builds the copy of the dictionary the vector score kernels read: panels of
// kScorePanelAtoms atoms (the last one as wide as the remaining atoms rounded
// up to eight, zero-padded), each stored row by row, so that row j of a panel
// is its atoms' entries j side by side: atom first+l of row j at
// panels[first*M + j*width + l]. A panel row is one cache line. The single
// kernel reads four panels side by side (64 atoms, eight accumulators); the
// batched kernel reads one or two panels per strip, each from start to end,
// so both stream through memory in order. Empty when N or M is 0.
constexpr std::size_t kScorePanelAtoms = 16;
void buildScorePanels(const FloatMatrix& columns, int N, int M, AlignedFloats& panels);

// The b largest distinct scores, each held by the lowest-indexed atom offering
// it, best first. Offers must come in increasing atom order. Fixed capacity:
// no allocation after reset().
class TopScores {
 public:
  void reset(int capacity);
  void offer(float score, std::int32_t atom) {
    // Ties go to the lower atom only when atoms come in increasing order. The
    // check records the atom too, so nothing of it is left when asserts are off.
    ZENTRIK_ASSERT(atom > std::exchange(lastOffer_, atom));
    if (size_ == capacity_ && (capacity_ == 0 || !(score > scores_[size_ - 1]))) return;
    insert(score, atom);
  }
  // offer(scores[i], i) for i = 0 .. n-1 in order. Once full, only a score
  // above the smallest kept one can enter, so the vector path compares eight
  // scores with that threshold at once and offers only the ones above it.
  void offerAll(const float* scores, int n);
  void offerAllReference(const float* scores, int n);
  void offerAllAvx2(const float* scores, int n);
  // The same for scores the vector kernel wrote together with `summary`: a
  // ready summary stands in for the first pass over the scores. Keeps exactly
  // what offerAll(scores, n) keeps.
  void offerAll(const float* scores, int n, const ScoreSummary& summary);
  void offerAllAvx2(const float* scores, int n, const ScoreSummary& summary);
  int size() const { return size_; }
  std::int32_t atom(int k) const { return atoms_[k]; }
  float score(int k) const { return scores_[k]; }

 private:
  void insert(float score, std::int32_t atom);
  // offerAllAvx2's passes: offering only the scores at or above the b-th
  // largest distinct of the eight lane maxima (false, nothing offered, when
  // they hold fewer than b distinct values), and the running threshold.
  bool offerAboveLaneMaximaAvx2(const float* scores, int n, const float* laneMax);
  void offerAboveRunningThresholdAvx2(const float* scores, int n);
  static constexpr std::int32_t kNoOffer = std::numeric_limits<std::int32_t>::min();
  int capacity_ = 0;
  int size_ = 0;
  std::int32_t lastOffer_ = kNoOffer;  // for the increasing-order check of offer()
  std::vector<float> scores_;
  std::vector<std::int32_t> atoms_;
};

// Scores every atom against v into `scratch` (N floats) and keeps the best b in
// `top`. Returns how many atoms it holds (fewer than b when fewer distinct
// scores exist).
int topAtomsByScore(const SearchProblem& problem, const float* v, int b, float* scratch, TopScores& top);

}  // namespace zentrik
