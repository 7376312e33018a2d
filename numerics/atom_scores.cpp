#include "numerics/atom_scores.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "numerics/invariant.h"
#include "numerics/kernel_level.h"
#include "numerics/sized_allocation.h"
#include "numerics/vector_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZENTRIK_HAVE_X86 1
#else
#define ZENTRIK_HAVE_X86 0
#endif

namespace zentrik {
namespace {

inline float finishScore(float dot, float norm) {
  if (!(norm > 0.0f)) return 0.0f;
  const float score = std::fabs(dot / norm);
  return std::isnan(score) ? 0.0f : score;
}

}  // namespace

void buildScorePanels(const FloatMatrix& columns, int N, int M, AlignedFloats& panels) {
  if (N <= 0 || M <= 0) {
    panels = AlignedFloats();
    return;
  }
  const std::size_t padded = (static_cast<std::size_t>(N) + 7) / 8 * 8;
  const std::size_t needed = padded * static_cast<std::size_t>(M);
  if (panels.size() != needed) panels = AlignedFloats(needed);
  float* out = panels.get();
  for (std::size_t first = 0; first < padded; first += kScorePanelAtoms) {
    const std::size_t width = padded - first < kScorePanelAtoms ? padded - first : kScorePanelAtoms;
    float* panel = out + first * static_cast<std::size_t>(M);
    for (std::size_t l = 0; l < width; ++l) {
      const std::size_t atom = first + l;
      const float* column = atom < static_cast<std::size_t>(N) ? columns[static_cast<int>(atom)] : nullptr;
      for (int j = 0; j < M; ++j) panel[static_cast<std::size_t>(j) * width + l] = column ? column[j] : 0.0f;
    }
  }
}

void computeAtomScoresReference(const SearchProblem& problem, const float* v, float* scores) {
  const FloatMatrix& columns = *problem.columns;
  for (int i = 0; i < problem.N; ++i)
    scores[i] = finishScore(dotProduct(problem.M, columns[i], v), problem.columnNorms[i]);
}

#if ZENTRIK_HAVE_X86
namespace {
// Where block b (atoms 8b .. 8b+7) lies in the panels: its row 0 and the
// distance from one row to the next (its panel's width).
struct PanelBlock {
  const float* row0;
  std::size_t stride;
};
inline PanelBlock panelBlock(const float* panels, std::size_t padded, int M, std::size_t b) {
  const std::size_t atom = 8 * b;
  const std::size_t first = atom / kScorePanelAtoms * kScorePanelAtoms;
  const std::size_t width = padded - first < kScorePanelAtoms ? padded - first : kScorePanelAtoms;
  return {panels + first * static_cast<std::size_t>(M) + (atom - first), width};
}

// Scores of eight atoms from their sums (the padding lanes of a block past
// atom N-1 have norm 0 in `norms`): zero-norm columns and undefined quotients
// score 0. `highest` takes their lane-wise maxima; no score is below 0, so the
// padding lanes' 0 leaves the maxima as they are.
__attribute__((target("avx2"))) inline __m256 finishScores(__m256 sum, __m256 norm, __m256& highest) {
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 score = _mm256_and_ps(_mm256_div_ps(sum, norm), signMask);
  const __m256 valid =
      _mm256_and_ps(_mm256_cmp_ps(norm, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_cmp_ps(score, score, _CMP_ORD_Q));
  score = _mm256_and_ps(score, valid);
  highest = _mm256_max_ps(highest, score);
  return score;
}

// G blocks of eight atoms against v, block g's row j at block[g] + j *
// stride[g]. Zen 3 and its peers have two add ports of three to four cycles of
// latency: eight accumulators in flight keep both busy. Each lane still sums
// its own atom's terms in index order, one rounded multiply and one rounded
// add per term, exactly like dotProduct.
template <int G, std::size_t kStride>
__attribute__((target("avx2"))) inline void scoreBlocks(const float* const* block, const std::size_t* stride,
                                                        const float* v, int M, const float* norms, float* scores,
                                                        __m256& highest) {
  __m256 acc[G];
  const float* row[G];
  for (int g = 0; g < G; ++g) {
    acc[g] = _mm256_setzero_ps();
    row[g] = block[g];
  }
  for (int j = 0; j < M; ++j) {
    const __m256 vj = _mm256_broadcast_ss(v + j);
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(_mm256_load_ps(row[g]), vj));
      row[g] += kStride != 0 ? kStride : stride[g];
    }
  }
  for (int g = 0; g < G; ++g)
    _mm256_storeu_ps(scores + g * 8, finishScores(acc[g], _mm256_loadu_ps(norms + g * 8), highest));
}

// 64 atoms from `first` on, all in whole panels: the panels are read side by
// side, each row by row in memory order. One running row offset serves all
// of them, so the loop keeps no pointer per block.
__attribute__((target("avx2"))) inline void scoreWholeGroup(const float* panels, std::size_t first, int M,
                                                            const float* v, const float* norms, float* scores,
                                                            __m256& highest) {
  constexpr int kWidth = static_cast<int>(kScorePanelAtoms);
  constexpr int P = 64 / kWidth;  // panels side by side
  constexpr int Q = kWidth / 8;   // blocks in a panel
  const std::size_t span = kScorePanelAtoms * static_cast<std::size_t>(M);
  const float* panel[P];
  for (int p = 0; p < P; ++p)
    panel[p] = panels + first * static_cast<std::size_t>(M) + static_cast<std::size_t>(p) * span;
  __m256 acc[8];
  for (int g = 0; g < 8; ++g) acc[g] = _mm256_setzero_ps();
  for (int j = 0; j < M; ++j) {
    const __m256 vj = _mm256_broadcast_ss(v + j);
    const std::size_t row = static_cast<std::size_t>(j) * kScorePanelAtoms;
    for (int p = 0; p < P; ++p)
      for (int q = 0; q < Q; ++q)
        acc[p * Q + q] = _mm256_add_ps(acc[p * Q + q], _mm256_mul_ps(_mm256_load_ps(panel[p] + row + 8 * q), vj));
  }
  for (int g = 0; g < 8; ++g)
    _mm256_storeu_ps(scores + g * 8, finishScores(acc[g], _mm256_loadu_ps(norms + g * 8), highest));
}

// The last atoms, fewer than 64, in G blocks: score into padded scratch so no
// lane past N is read from the norms or written to the output.
template <int G>
__attribute__((target("avx2"))) inline void scoreLastBlocks(const float* panels, std::size_t padded, std::size_t first,
                                                            int M, const float* v, const float* norms, float* scores,
                                                            int count, __m256& highest) {
  const float* block[G];
  std::size_t stride[G];
  for (int g = 0; g < G; ++g) {
    const PanelBlock at = panelBlock(panels, padded, M, first / 8 + static_cast<std::size_t>(g));
    block[g] = at.row0;
    stride[g] = at.stride;
  }
  alignas(32) float paddedNorms[8 * G] = {};
  alignas(32) float paddedScores[8 * G];
  for (int l = 0; l < count; ++l) paddedNorms[l] = norms[l];
  scoreBlocks<G, 0>(block, stride, v, M, paddedNorms, paddedScores, highest);
  for (int l = 0; l < count; ++l) scores[l] = paddedScores[l];
}
}  // namespace

__attribute__((target("avx2"))) void computeAtomScoresAvx2(const SearchProblem& problem, const float* v, float* scores,
                                                           ScoreSummary* summary) {
  const int N = problem.N, M = problem.M;
  const float* panels = problem.interleavedColumns;
  // The layout buildScorePanels makes: whole groups of eight atoms, aligned for _mm256_load_ps.
  const std::size_t padded = (static_cast<std::size_t>(N) + 7) / 8 * 8;
  ZENTRIK_ASSERT(problem.interleavedCount == padded * static_cast<std::size_t>(M));
  ZENTRIK_ASSERT(reinterpret_cast<std::uintptr_t>(panels) % 32 == 0);
  const float* norms = problem.columnNorms;
  __m256 highest = _mm256_setzero_ps();
  int first = 0;
  for (; first + 64 <= N; first += 64)
    scoreWholeGroup(panels, static_cast<std::size_t>(first), M, v, norms + first, scores + first, highest);
  const int rest = N - first;
  if (rest > 0) {
    const std::size_t at = static_cast<std::size_t>(first);
    float* out = scores + first;
    const float* restNorms = norms + first;
    switch ((rest + 7) / 8) {
      case 8: scoreLastBlocks<8>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
      case 7: scoreLastBlocks<7>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
      case 6: scoreLastBlocks<6>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
      case 5: scoreLastBlocks<5>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
      case 4: scoreLastBlocks<4>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
      case 3: scoreLastBlocks<3>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
      case 2: scoreLastBlocks<2>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
      default: scoreLastBlocks<1>(panels, padded, at, M, v, restNorms, out, rest, highest); break;
    }
  }
  if (summary != nullptr) {
    _mm256_store_ps(summary->laneMax, highest);
    summary->ready = true;
  }
}

namespace {
// R vectors against a strip of g blocks of eight atoms, block q's row j at
// block[q] + j * stride[q] (kStride for every block when not 0): R x g accumulators, each lane the chain of one
// atom and one vector, exactly the arithmetic of scoreBlocks. The strip's
// rows are loaded once for all R vectors. `count` atoms of the strip are real
// (the rest are the panels' zero padding past atom N-1 and are neither read
// from the norms nor written).
template <int R, int g, std::size_t kStride>
__attribute__((target("avx2"))) inline void scoreStrip(const float* const* block, const std::size_t* stride,
                                                       const float* const* v, int M, const float* norms,
                                                       float* const* scores, std::size_t offset, int count,
                                                       __m256* highest) {
  const float* vr[R];
  for (int r = 0; r < R; ++r) vr[r] = v[r];
  const float* row[g];
  std::size_t step[g];
  for (int q = 0; q < g; ++q) {
    row[q] = block[q];
    step[q] = kStride != 0 ? 0 : stride[q];
  }
  __m256 acc[R][g];
  for (int r = 0; r < R; ++r)
    for (int q = 0; q < g; ++q) acc[r][q] = _mm256_setzero_ps();
  for (int j = 0; j < M; ++j) {
    __m256 column[g];
    if constexpr (kStride != 0) {
      // Whole panels: one running row offset for every block.
      const std::size_t at = static_cast<std::size_t>(j) * kStride;
      for (int q = 0; q < g; ++q) column[q] = _mm256_load_ps(row[q] + at);
    } else {
      for (int q = 0; q < g; ++q) {
        column[q] = _mm256_load_ps(row[q]);
        row[q] += step[q];
      }
    }
    for (int r = 0; r < R; ++r) {
      const __m256 vj = _mm256_broadcast_ss(vr[r] + j);
      for (int q = 0; q < g; ++q) acc[r][q] = _mm256_add_ps(acc[r][q], _mm256_mul_ps(column[q], vj));
    }
  }
  // The sums leave the registers once; the finishing loops below index them
  // at run time and would otherwise keep the accumulators in memory.
  alignas(32) float sums[R][g][8];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int q = 0; q < g; ++q) _mm256_store_ps(sums[r][q], acc[r][q]);
  for (int q = 0; q < g; ++q) {
    const int lanes = count - 8 * q < 8 ? count - 8 * q : 8;
    if (lanes <= 0) break;
    alignas(32) float paddedNorms[8] = {};
    const float* blockNorms = norms + 8 * q;
    if (lanes < 8) {
      for (int l = 0; l < lanes; ++l) paddedNorms[l] = blockNorms[l];
      blockNorms = paddedNorms;
    }
    const __m256 norm = _mm256_loadu_ps(blockNorms);
    for (int r = 0; r < R; ++r) {
      const __m256 score = finishScores(_mm256_load_ps(sums[r][q]), norm, highest[r]);
      float* out = scores[r] + offset + 8 * q;
      if (lanes == 8) {
        _mm256_storeu_ps(out, score);
      } else {
        alignas(32) float padded[8];
        _mm256_store_ps(padded, score);
        for (int l = 0; l < lanes; ++l) out[l] = padded[l];
      }
    }
  }
}

// All blocks in order, in strips of g (single blocks for what is left). The
// strips follow the panels: a strip is one panel or a part of one, or whole
// panels side by side, so each strip reads its rows in memory order. More
// vectors than one strip's accumulators hold are scored in two groups, RA
// then RB, strip by strip: the second group finds the strip in the cache.
static_assert(kScorePanelAtoms == 16, "scoreBatch and scoreWholeGroup assume panels of two blocks");
template <int RA, int RB, int g>
__attribute__((target("avx2"))) void scoreBatch(const SearchProblem& problem, const float* const* v,
                                                float* const* scores, ScoreSummary* const* summaries) {
  constexpr int R = RA + RB;
  const int N = problem.N, M = problem.M;
  const float* panels = problem.interleavedColumns;
  const float* norms = problem.columnNorms;
  const std::size_t padded = (static_cast<std::size_t>(N) + 7) / 8 * 8;
  const std::size_t blocks = padded / 8;
  __m256 highest[R];
  for (int r = 0; r < R; ++r) highest[r] = _mm256_setzero_ps();
  const float* block[g];
  std::size_t stride[g];
  std::size_t b = 0;
  for (; b + g <= blocks; b += g) {
    for (int q = 0; q < g; ++q) {
      const PanelBlock at = panelBlock(panels, padded, M, b + static_cast<std::size_t>(q));
      block[q] = at.row0;
      stride[q] = at.stride;
    }
    const int atom = static_cast<int>(8 * b);
    // Panels are two blocks wide, so a strip of an even number of blocks is
    // whole panels of full width: the one narrower panel (a single last
    // block, when the count of blocks is odd) never falls in such a strip.
    constexpr std::size_t kStride = g % 2 == 0 ? kScorePanelAtoms : 0;
    scoreStrip<RA, g, kStride>(block, stride, v, M, norms + atom, scores, 8 * b, N - atom, highest);
    if constexpr (RB > 0)
      scoreStrip<RB, g, kStride>(block, stride, v + RA, M, norms + atom, scores + RA, 8 * b, N - atom, highest + RA);
  }
  for (; b < blocks; ++b) {
    const PanelBlock at = panelBlock(panels, padded, M, b);
    const int atom = static_cast<int>(8 * b);
    scoreStrip<RA, 1, 0>(&at.row0, &at.stride, v, M, norms + atom, scores, 8 * b, N - atom, highest);
    if constexpr (RB > 0)
      scoreStrip<RB, 1, 0>(&at.row0, &at.stride, v + RA, M, norms + atom, scores + RA, 8 * b, N - atom, highest + RA);
  }
  if (summaries != nullptr)
    for (int r = 0; r < R; ++r)
      if (ScoreSummary* summary = summaries[r]) {
        _mm256_store_ps(summary->laneMax, highest[r]);
        summary->ready = true;
      }
}
}  // namespace

// Strips sized so that R x g accumulators (at most eight) stay in registers
// with the strip's g loads and one broadcast; five to eight vectors go in two
// groups of at most four.
__attribute__((target("avx2"))) void computeAtomScoresBatchAvx2(const SearchProblem& problem, int R,
                                                                const float* const* v, float* const* scores,
                                                                ScoreSummary* const* summaries) {
  assert(R >= 1 && R <= kMaxScoreBatch);
  switch (R) {
    case 1: computeAtomScoresAvx2(problem, v[0], scores[0], summaries ? summaries[0] : nullptr); break;
    case 2: scoreBatch<2, 0, 4>(problem, v, scores, summaries); break;
    case 3: scoreBatch<3, 0, 2>(problem, v, scores, summaries); break;
    case 4: scoreBatch<4, 0, 2>(problem, v, scores, summaries); break;
    case 5: scoreBatch<3, 2, 2>(problem, v, scores, summaries); break;
    case 6: scoreBatch<3, 3, 2>(problem, v, scores, summaries); break;
    case 7: scoreBatch<4, 3, 2>(problem, v, scores, summaries); break;
    default: scoreBatch<4, 4, 2>(problem, v, scores, summaries); break;
  }
}
#else
void computeAtomScoresAvx2(const SearchProblem& problem, const float* v, float* scores, ScoreSummary* summary) {
  computeAtomScoresReference(problem, v, scores);
  if (summary != nullptr) summary->ready = false;
}
void computeAtomScoresBatchAvx2(const SearchProblem& problem, int R, const float* const* v, float* const* scores,
                                ScoreSummary* const* summaries) {
  for (int r = 0; r < R; ++r) {
    computeAtomScoresReference(problem, v[r], scores[r]);
    if (summaries != nullptr && summaries[r] != nullptr) summaries[r]->ready = false;
  }
}
#endif

// The levels other than the reference read the score panels; a problem set up
// without them (tests that fill a SearchProblem by hand) is scored by the
// reference.
void computeAtomScoresBatch(const SearchProblem& problem, int R, const float* const* v, float* const* scores,
                            ScoreSummary* const* summaries) {
  const KernelTable& kernels = problem.interleavedColumns != nullptr ? activeKernels() : referenceKernels();
  kernels.scoresBatch(problem, R, v, scores, summaries);
}

void computeAtomScores(const SearchProblem& problem, const float* v, float* scores, ScoreSummary* summary) {
  const KernelTable& kernels = problem.interleavedColumns != nullptr ? activeKernels() : referenceKernels();
  kernels.scores(problem, v, scores, summary);
}

void TopScores::reset(int capacity) {
  capacity_ = capacity > 0 ? capacity : 0;
  size_ = 0;
  lastOffer_ = kNoOffer;
  if (static_cast<int>(scores_.size()) < capacity_ + 1) {
    const std::size_t room = static_cast<std::size_t>(capacity_) + 1;
    sizedAllocation(static_cast<std::int64_t>(room * sizeof(scores_[0])), [&] { scores_.resize(room); });
    sizedAllocation(static_cast<std::int64_t>(room * sizeof(atoms_[0])), [&] { atoms_.resize(room); });
  }
}

void TopScores::insert(float score, std::int32_t atom) {
  if (capacity_ == 0) return;
  // Position after every strictly larger score; an equal score is already
  // represented by a lower-indexed atom.
  int pos = 0;
  while (pos < size_ && scores_[pos] > score) ++pos;
  if (pos < size_ && scores_[pos] == score) return;
  int last = size_ < capacity_ ? size_ : capacity_ - 1;
  for (int k = last; k > pos; --k) {
    scores_[k] = scores_[k - 1];
    atoms_[k] = atoms_[k - 1];
  }
  scores_[pos] = score;
  atoms_[pos] = atom;
  if (size_ < capacity_) ++size_;
}

void TopScores::offerAllReference(const float* scores, int n) {
  for (int i = 0; i < n; ++i) offer(scores[i], i);
}

#if ZENTRIK_HAVE_X86
namespace {
// The b-th largest distinct value among the eight lanes (none of them NaN),
// or -infinity when they hold fewer than b distinct values. Branch-free: the
// lanes are scores, and comparisons on them would mispredict.
__attribute__((target("avx2"))) inline float bthLargestDistinct(__m256 values, int b) {
  const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  __m256 previous = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  __m256 current = none;
  for (int d = 0; d < b; ++d) {
    // The largest lane below the previous value (the first round: below +inf,
    // or +inf itself when a lane holds it).
    const __m256 below = d == 0 ? values : _mm256_blendv_ps(none, values, _mm256_cmp_ps(values, previous, _CMP_LT_OQ));
    __m256 m = _mm256_max_ps(below, _mm256_permute2f128_ps(below, below, 1));
    m = _mm256_max_ps(m, _mm256_permute_ps(m, 0x4e));
    current = _mm256_max_ps(m, _mm256_permute_ps(m, 0xb1));
    previous = current;
  }
  return _mm256_cvtss_f32(current);
}
}  // namespace

// Offering every score in order leaves the b largest distinct values, each
// with the first atom that has it. When the selection starts empty and no
// score is NaN, a threshold T that is known not to exceed the b-th largest
// distinct value can therefore skip every score below T without changing the
// result: all occurrences of the winning values are still offered, in order.
// T is the b-th largest distinct value of the eight lane-wise maxima (each of
// them is some atom's score). Otherwise the running threshold is used: once
// full it only rises, so a lane at or below the value held in a register
// would be refused by offer() anyway.
// Both passes are inlined into their callers: a call of its own costs the
// selection a tenth of its time.
__attribute__((target("avx2"), always_inline)) inline bool TopScores::offerAboveLaneMaximaAvx2(const float* scores,
                                                                                               int n,
                                                                                               const float* laneMax) {
  const float floor = bthLargestDistinct(_mm256_load_ps(laneMax), capacity_);
  if (!(floor > -std::numeric_limits<float>::infinity())) return false;
  const int blocks = n / 8;
  const __m256 t = _mm256_set1_ps(floor);
  for (int b = 0; b < blocks; ++b) {
    unsigned mask =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(scores + 8 * b), t, _CMP_GE_OQ)));
    while (mask != 0) {
      const int l = __builtin_ctz(mask);
      _mm256_zeroupper();  // insert() is baseline code: leave no upper state behind
      offer(scores[8 * b + l], 8 * b + l);
      mask &= mask - 1;
    }
  }
  for (int i = 8 * blocks; i < n; ++i)
    if (scores[i] >= floor) offer(scores[i], i);
  return true;
}

__attribute__((target("avx2"), always_inline)) inline void TopScores::offerAboveRunningThresholdAvx2(
    const float* scores, int n) {
  bool full = size_ == capacity_;
  __m256 threshold = _mm256_set1_ps(full ? scores_[size_ - 1] : 0.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    unsigned lanes = 0xff;
    if (full)
      lanes =
          static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(scores + i), threshold, _CMP_GT_OQ)));
    if (lanes == 0) continue;
    do {
      const int l = __builtin_ctz(lanes);
      _mm256_zeroupper();  // insert() is baseline code: leave no upper state behind
      offer(scores[i + l], i + l);
      lanes &= lanes - 1;
    } while (lanes != 0);
    full = size_ == capacity_;
    if (full) threshold = _mm256_set1_ps(scores_[size_ - 1]);
  }
  for (; i < n; ++i) offer(scores[i], i);
}

// The first pass: the lane-wise maxima of the whole blocks of eight (each a
// score of some atom), and whether any score is NaN.
__attribute__((target("avx2"))) void TopScores::offerAllAvx2(const float* scores, int n) {
  if (capacity_ == 0) return;
  const int blocks = n / 8;
  if (size_ == 0 && blocks >= 2 && capacity_ <= 8) {
    __m256 highest = _mm256_loadu_ps(scores);
    __m256 unordered = _mm256_cmp_ps(highest, highest, _CMP_UNORD_Q);
    for (int b = 1; b < blocks; ++b) {
      const __m256 x = _mm256_loadu_ps(scores + 8 * b);
      highest = _mm256_max_ps(highest, x);
      unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
    }
    bool anyNaN = _mm256_movemask_ps(unordered) != 0;
    for (int i = 8 * blocks; i < n; ++i) anyNaN = anyNaN || std::isnan(scores[i]);
    alignas(32) float laneMax[8];
    _mm256_store_ps(laneMax, highest);
    if (!anyNaN && offerAboveLaneMaximaAvx2(scores, n, laneMax)) return;
  }
  offerAboveRunningThresholdAvx2(scores, n);
}

// The kernel's maxima cover every atom, the last partial block too, and a
// lane without atoms holds 0. No score is NaN or below 0. When T > 0 the b
// values at or above it are maxima of lanes with atoms, so scores of atoms,
// and the argument above holds; when T = 0 every score is offered.
__attribute__((target("avx2"))) void TopScores::offerAllAvx2(const float* scores, int n, const ScoreSummary& summary) {
  if (!summary.ready) {
    offerAllAvx2(scores, n);
    return;
  }
  if (capacity_ == 0) return;
  if (size_ == 0 && capacity_ <= 8 && offerAboveLaneMaximaAvx2(scores, n, summary.laneMax)) return;
  offerAboveRunningThresholdAvx2(scores, n);
}
#else
void TopScores::offerAllAvx2(const float* scores, int n) { offerAllReference(scores, n); }
void TopScores::offerAllAvx2(const float* scores, int n, const ScoreSummary&) { offerAllReference(scores, n); }
#endif

void TopScores::offerAll(const float* scores, int n) { activeKernels().offerAll(*this, scores, n); }

void TopScores::offerAll(const float* scores, int n, const ScoreSummary& summary) {
  activeKernels().offerAllSummarized(*this, scores, n, summary);
}

int topAtomsByScore(const SearchProblem& problem, const float* v, int b, float* scratch, TopScores& top) {
  computeAtomScores(problem, v, scratch);
  top.reset(b);
  top.offerAll(scratch, problem.N);
  return top.size();
}

}  // namespace zentrik
