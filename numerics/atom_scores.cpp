#include "numerics/atom_scores.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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

int kernelChoice = -1;  // -1 undecided, 0 reference, 1 vector

}  // namespace

bool avx2Available() {
#if ZENTRIK_HAVE_X86
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

bool vectorKernelsEnabled() {
  if (kernelChoice < 0) {
    const char* setting = std::getenv("ZENTRIK_KERNELS");
    const bool forcedReference = setting != nullptr && std::strcmp(setting, "reference") == 0;
    kernelChoice = (!forcedReference && avx2Available()) ? 1 : 0;
  }
  return kernelChoice == 1;
}

void setVectorKernelsEnabled(bool enabled) { kernelChoice = (enabled && avx2Available()) ? 1 : 0; }

void rebuildInterleavedColumns(SearchProblem& problem) {
  const int N = problem.N, M = problem.M;
  if (N <= 0 || M <= 0 || problem.columns == nullptr) return;
  const std::size_t blocks = (static_cast<std::size_t>(N) + 7) / 8;
  const std::size_t needed = blocks * 8 * static_cast<std::size_t>(M);
  if (problem.interleavedColumns.size() != needed) problem.interleavedColumns = AlignedFloats(needed);
  float* out = problem.interleavedColumns.get();
  const FloatMatrix& columns = *problem.columns;
  for (std::size_t b = 0; b < blocks; ++b) {
    for (int l = 0; l < 8; ++l) {
      const std::size_t atom = b * 8 + l;
      const float* column = atom < static_cast<std::size_t>(N) ? columns[static_cast<int>(atom)] : nullptr;
      float* dst = out + b * 8 * M + l;
      for (int j = 0; j < M; ++j) dst[static_cast<std::size_t>(j) * 8] = column ? column[j] : 0.0f;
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
// Accumulates G blocks of eight atoms at once. An add has four cycles of
// latency and two issue ports, so eight independent accumulators keep the adder
// busy; each lane still sums its own atom's terms in index order, one rounded
// multiply and one rounded add per term, exactly like dotProduct.
template <int G>
__attribute__((target("avx2"))) inline void scoreBlocks(const float* blocks, const float* v, int M,
                                                        const float* norms, float* scores) {
  __m256 acc[G];
  for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_ps();
  const std::size_t blockStride = static_cast<std::size_t>(M) * 8;
  for (int j = 0; j < M; ++j) {
    const __m256 vj = _mm256_broadcast_ss(v + j);
    for (int g = 0; g < G; ++g) {
      const __m256 column = _mm256_load_ps(blocks + g * blockStride + static_cast<std::size_t>(j) * 8);
      acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(column, vj));
    }
  }
  const __m256 zero = _mm256_setzero_ps();
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (int g = 0; g < G; ++g) {
    const __m256 norm = _mm256_loadu_ps(norms + g * 8);
    __m256 score = _mm256_and_ps(_mm256_div_ps(acc[g], norm), signMask);
    // Zero-norm columns and undefined quotients score 0.
    const __m256 valid = _mm256_and_ps(_mm256_cmp_ps(norm, zero, _CMP_GT_OQ),
                                       _mm256_cmp_ps(score, score, _CMP_ORD_Q));
    score = _mm256_and_ps(score, valid);
    _mm256_storeu_ps(scores + g * 8, score);
  }
}
}  // namespace

__attribute__((target("avx2"))) void computeAtomScoresAvx2(const SearchProblem& problem, const float* v,
                                                           float* scores) {
  const int N = problem.N, M = problem.M;
  const int fullBlocks = N / 8;
  const float* blocks = problem.interleavedColumns.get();
  const float* norms = problem.columnNorms.get();
  const std::size_t blockStride = static_cast<std::size_t>(M) * 8;
  int b = 0;
  for (; b + 8 <= fullBlocks; b += 8)
    scoreBlocks<8>(blocks + b * blockStride, v, M, norms + b * 8, scores + b * 8);
  for (; b + 4 <= fullBlocks; b += 4)
    scoreBlocks<4>(blocks + b * blockStride, v, M, norms + b * 8, scores + b * 8);
  for (; b < fullBlocks; ++b) scoreBlocks<1>(blocks + b * blockStride, v, M, norms + b * 8, scores + b * 8);
  if (fullBlocks * 8 < N) {
    // The last, partial block: score into a padded scratch so no lane past N
    // is read from the norms or written to the output.
    alignas(32) float tailNorms[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    alignas(32) float tailScores[8];
    const int rest = N - fullBlocks * 8;
    for (int l = 0; l < rest; ++l) tailNorms[l] = norms[fullBlocks * 8 + l];
    scoreBlocks<1>(blocks + fullBlocks * blockStride, v, M, tailNorms, tailScores);
    for (int l = 0; l < rest; ++l) scores[fullBlocks * 8 + l] = tailScores[l];
  }
}
#else
void computeAtomScoresAvx2(const SearchProblem& problem, const float* v, float* scores) {
  computeAtomScoresReference(problem, v, scores);
}
#endif

void computeAtomScores(const SearchProblem& problem, const float* v, float* scores) {
  if (vectorKernelsEnabled() && problem.interleavedColumns.size() != 0)
    computeAtomScoresAvx2(problem, v, scores);
  else
    computeAtomScoresReference(problem, v, scores);
}

void TopScores::reset(int capacity) {
  capacity_ = capacity > 0 ? capacity : 0;
  size_ = 0;
  if (static_cast<int>(scores_.size()) < capacity_ + 1) {
    scores_.resize(capacity_ + 1);
    atoms_.resize(capacity_ + 1);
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

int topAtomsByScore(const SearchProblem& problem, const float* v, int b, float* scratch, TopScores& top) {
  computeAtomScores(problem, v, scratch);
  top.reset(b);
  for (int i = 0; i < problem.N; ++i) top.offer(scratch[i], i);
  return top.size();
}

int selectBestAtoms(const SearchProblem& problem, const float* residual, int B, float* scratch,
                    TopScores& top, std::int32_t* out) {
  const int count = topAtomsByScore(problem, residual, B, scratch, top);
  for (int k = 0; k < count; ++k) out[k] = top.atom(k);
  return count;
}

}  // namespace zentrik
