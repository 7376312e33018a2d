#include "numerics/gram_numerics.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "numerics/invariant.h"
#include "numerics/kernel_level.h"
#include "numerics/path_node.h"
#include "zentrik/allocation_failure.h"

namespace zentrik {
namespace {

constexpr std::int64_t kFirstBlockRows = 16;
constexpr std::int64_t kMaxBlockRows = 4096;

std::size_t doubleStride(std::int64_t n) { return static_cast<std::size_t>((n + 7) / 8 * 8); }

// The loops below are compiled twice, for AVX2 and for the baseline, and the
// processor's picks one when the library loads. Both run the same operations
// in the same order (no fused multiply-add: -ffp-contract=off), so they give
// the same bits; AVX2 only handles four doubles per instruction instead of two.
// Sanitizer builds take the baseline alone: the clones' resolvers run while
// the program is loaded, before ThreadSanitizer's runtime is ready.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ZENTRIK_GRAM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZENTRIK_GRAM_CLONES
#endif

// The helpers below pass vectors by value; they are always inlined, so the
// baseline clone's different vector ABI never shows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Four-lane vectors (GCC's vector extensions): each lane is its own chain,
// the same operation as the scalar code on it, so a loop written with them
// gives the scalar loop's bits on either clone.
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));
typedef std::int64_t Long4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) Double4 loadDouble4(const double* p) {
  Double4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// out[l] = sum over j in increasing order of (double)panel[j * width + l] *
// v[j], for the `width` atoms of one score panel (numerics/atom_scores.h):
// one chain per atom, the lanes side by side so the loop vectorises without
// reordering any sum. (Written with the four-lane vectors, GCC 12 converts
// the floats in halves and the loop takes more instructions than this.)
template <int Width>
inline __attribute__((always_inline)) void panelProductsOf(const float* panel, int M, const double* v, double* out) {
  double acc[Width] = {};
  for (int j = 0; j < M; ++j) {
    const float* entries = panel + static_cast<std::size_t>(j) * Width;
    const double vj = v[j];
    for (int l = 0; l < Width; ++l) acc[l] = acc[l] + static_cast<double>(entries[l]) * vj;
  }
  for (int l = 0; l < Width; ++l) out[l] = acc[l];
}
ZENTRIK_GRAM_CLONES void panelProducts16(const float* panel, int M, const double* v, double* out) {
  panelProductsOf<16>(panel, M, v, out);
}
// Two full panels in one pass over v: twice the independent chains, so the
// additions' latency no longer sets the pace. Each chain is the one
// panelProducts16 runs. GCC does not vectorise the scalar form of this loop
// well (it spills half the chains), so the AVX2 form is written out; it runs
// when the search's kernel level is AVX2 (numerics/kernel_level.h), so that
// ZENTRIK_KERNELS=reference also takes the Gram engine off it.
void panelPairProducts16Baseline(const float* panelA, const float* panelB, int M, const double* v, double* out) {
  panelProducts16(panelA, M, v, out);
  panelProducts16(panelB, M, v, out + 16);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void panelPairProducts16Avx2(const float* panelA, const float* panelB, int M,
                                                             const double* v, double* out) {
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  for (int j = 0; j < M; ++j) {
    const float* ea = panelA + static_cast<std::size_t>(j) * 16;
    const float* eb = panelB + static_cast<std::size_t>(j) * 16;
    const __m256d vj = _mm256_broadcast_sd(v + j);
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(ea)), vj));
    a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(ea + 4)), vj));
    a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(ea + 8)), vj));
    a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(ea + 12)), vj));
    b0 = _mm256_add_pd(b0, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(eb)), vj));
    b1 = _mm256_add_pd(b1, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(eb + 4)), vj));
    b2 = _mm256_add_pd(b2, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(eb + 8)), vj));
    b3 = _mm256_add_pd(b3, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(eb + 12)), vj));
  }
  _mm256_storeu_pd(out, a0);
  _mm256_storeu_pd(out + 4, a1);
  _mm256_storeu_pd(out + 8, a2);
  _mm256_storeu_pd(out + 12, a3);
  _mm256_storeu_pd(out + 16, b0);
  _mm256_storeu_pd(out + 20, b1);
  _mm256_storeu_pd(out + 24, b2);
  _mm256_storeu_pd(out + 28, b3);
}
#endif
void panelPairProducts16(const float* panelA, const float* panelB, int M, const double* v, double* out) {
#if defined(__x86_64__)
  if (activeKernels().level == KernelLevel::Avx2) return panelPairProducts16Avx2(panelA, panelB, M, v, out);
#endif
  panelPairProducts16Baseline(panelA, panelB, M, v, out);
}
ZENTRIK_GRAM_CLONES void panelProducts8(const float* panel, int M, const double* v, double* out) {
  panelProductsOf<8>(panel, M, v, out);
}

void panelProducts(const float* panel, int width, int M, const double* v, double* out) {
  if (width == 16) return panelProducts16(panel, M, v, out);
  if (width == 8) return panelProducts8(panel, M, v, out);
  for (int l = 0; l < width; ++l) {
    double acc = 0.0;
    for (int j = 0; j < M; ++j) acc = acc + static_cast<double>(panel[static_cast<std::size_t>(j) * width + l]) * v[j];
    out[l] = acc;
  }
}

// w = g - sum_i coefficient[i] * rows[i], each entry its own chain in
// increasing i; four rows per pass over w.
ZENTRIK_GRAM_CLONES void combineRows(double* w, const double* g, const double* const* rows, const double* coefficient,
                                     int k, int N) {
  int i = 0;
  if (k == 0) {
    for (int j = 0; j < N; ++j) w[j] = g[j];
    return;
  }
  {
    const double* w0 = rows[0];
    const double l0 = coefficient[0];
    for (int j = 0; j < N; ++j) w[j] = g[j] - l0 * w0[j];
    i = 1;
  }
  for (; i + 4 <= k; i += 4) {
    const double* w0 = rows[i];
    const double* w1 = rows[i + 1];
    const double* w2 = rows[i + 2];
    const double* w3 = rows[i + 3];
    const double l0 = coefficient[i], l1 = coefficient[i + 1], l2 = coefficient[i + 2], l3 = coefficient[i + 3];
    for (int j = 0; j < N; ++j) w[j] = (((w[j] - l0 * w0[j]) - l1 * w1[j]) - l2 * w2[j]) - l3 * w3[j];
  }
  for (; i < k; ++i) {
    const double* wi = rows[i];
    const double l = coefficient[i];
    for (int j = 0; j < N; ++j) w[j] = w[j] - l * wi[j];
  }
}

// w <- w / pivot (as w * (1 / pivot)), c <- c - z w.
ZENTRIK_GRAM_CLONES void finishRow(double* w, double* c, double inversePivot, double z, int N) {
  for (int j = 0; j < N; ++j) {
    w[j] = w[j] * inversePivot;
    c[j] = c[j] - z * w[j];
  }
}

// scores[i] = fl(|c_i| / norm_i) (as a product with the inverse norm; 0 for
// a norm of 0 or a NaN), and the lane-wise maxima of the scores of atoms l,
// l + 8, l + 16, ...
inline __attribute__((always_inline)) Float4 scoreFour(const double* c, const double* inverseNorms) {
  const Long4 magnitude = reinterpret_cast<Long4>(loadDouble4(c)) & std::numeric_limits<std::int64_t>::max();
  const Float4 score =
      __builtin_convertvector(reinterpret_cast<Double4>(magnitude) * loadDouble4(inverseNorms), Float4);
  // A NaN is not equal to itself: its lanes become +0.
  return reinterpret_cast<Float4>(reinterpret_cast<Int4>(score) & (score == score));
}
ZENTRIK_GRAM_CLONES void scoreCorrelations(const double* c, const double* inverseNorms, int N, float* scores,
                                           float* laneMax) {
  Float4 low = {}, high = {};  // lanes 0-3 and 4-7
  int i = 0;
  for (; i + 8 <= N; i += 8) {
    const Float4 a = scoreFour(c + i, inverseNorms + i);
    const Float4 b = scoreFour(c + i + 4, inverseNorms + i + 4);
    std::memcpy(scores + i, &a, sizeof a);
    std::memcpy(scores + i + 4, &b, sizeof b);
    low = a > low ? a : low;
    high = b > high ? b : high;
  }
  float highest[8];
  std::memcpy(highest, &low, sizeof low);
  std::memcpy(highest + 4, &high, sizeof high);
  for (int l = 0; i + l < N; ++l) {
    const float score = static_cast<float>(std::fabs(c[i + l]) * inverseNorms[i + l]);
    const float kept = score == score ? score : 0.0f;
    scores[i + l] = kept;
    highest[l] = kept > highest[l] ? kept : highest[l];
  }
  for (int l = 0; l < 8; ++l) laneMax[l] = highest[l];
}

#pragma GCC diagnostic pop

// D'v for the atoms from `from` on (and a few before it, to the start of
// their panel), in double precision, from the score panels when the
// dictionary has them (the same sums, in the same order, as from the atoms).
void correlateAll(const FloatMatrix& columns, const float* panels, int N, int M, const double* v, double* out,
                  int from = 0) {
  if (panels == nullptr) {
    for (int i = from; i < N; ++i) {
      double acc = 0.0;
      for (int j = 0; j < M; ++j) acc = acc + static_cast<double>(columns[i][j]) * v[j];
      out[i] = acc;
    }
    return;
  }
  const std::size_t padded = (static_cast<std::size_t>(N) + 7) / 8 * 8;
  static_assert(kScorePanelAtoms == 16, "panelPairProducts16 takes panels of 16 atoms");
  double lanes[2 * kScorePanelAtoms];
  const std::size_t start = static_cast<std::size_t>(from) / kScorePanelAtoms * kScorePanelAtoms;
  std::size_t first = start;
  for (; first + 2 * kScorePanelAtoms <= padded && first + 2 * kScorePanelAtoms <= static_cast<std::size_t>(N);
       first += 2 * kScorePanelAtoms) {
    const float* panel = panels + first * static_cast<std::size_t>(M);
    panelPairProducts16(panel, panel + kScorePanelAtoms * static_cast<std::size_t>(M), M, v, lanes);
    for (std::size_t l = 0; l < 2 * kScorePanelAtoms; ++l) out[first + l] = lanes[l];
  }
  for (; first < padded; first += kScorePanelAtoms) {
    const std::size_t width = padded - first < kScorePanelAtoms ? padded - first : kScorePanelAtoms;
    panelProducts(panels + first * static_cast<std::size_t>(M), static_cast<int>(width), M, v, lanes);
    for (std::size_t l = 0; l < width && first + l < static_cast<std::size_t>(N); ++l) out[first + l] = lanes[l];
  }
}

}  // namespace

std::int64_t gramMatrixBytes(std::int64_t N) {
  if (N < 0 || N > (std::int64_t{1} << 30)) return -1;
  const std::int64_t stride = static_cast<std::int64_t>(doubleStride(N));
  if (stride != 0 && N > std::numeric_limits<std::int64_t>::max() / 8 / stride) return -1;
  return N * stride * 8;
}

GramMatrix::GramMatrix(const DictionaryTables& dictionary)
    : N(dictionary.columns.rows()), stride(doubleStride(dictionary.columns.rows())) {
  const int M = dictionary.columns.cols();
  entries = AlignedDoubles(stride * static_cast<std::size_t>(N));
  std::vector<double> atom(static_cast<std::size_t>(M));
  std::vector<double> row(stride);
  const float* panels = dictionary.scorePanels.size() > 0 ? dictionary.scorePanels.get() : nullptr;
  double* G = entries.get();
  inverseNorms = AlignedDoubles(stride);
  for (int i = 0; i < N; ++i) {
    const float norm = dictionary.norms[static_cast<std::size_t>(i)];
    inverseNorms.get()[i] = norm > 0.0f ? 1.0 / static_cast<double>(norm) : 0.0;
  }
  for (int i = 0; i < N; ++i) {
    const float* a = dictionary.columns[i];
    for (int j = 0; j < M; ++j) atom[static_cast<std::size_t>(j)] = a[j];
    // G is symmetric and each entry is the same sum whichever atom comes
    // first (the products commute exactly), so the rows below i take row i's
    // entries instead of computing them again.
    correlateAll(dictionary.columns, panels, N, M, atom.data(), row.data(), i);
    for (int j = i; j < N; ++j) {
      G[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)] = row[static_cast<std::size_t>(j)];
      G[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(j)];
    }
  }
}

GramRowStore::GramRowStore(int K, int N, std::int64_t pathsAtOnce)
    : K_(K > 0 ? K : 0), N_(N > 0 ? N : 0), stride_(doubleStride(N > 0 ? N : 0)) {
  const std::int64_t paths = pathsAtOnce > 0 ? pathsAtOnce : 1;
  const std::int64_t perPath = K_ > 0 ? K_ : 1;
  const std::int64_t unbounded = std::int64_t{1} << 62;
  rowBound_ = paths > unbounded / perPath ? unbounded : paths * perPath;
}

void GramRowStore::grow() {
  std::int64_t count = made_ < kFirstBlockRows ? kFirstBlockRows : made_;
  if (count > kMaxBlockRows) count = kMaxBlockRows;
  if (count > rowBound_ - made_) count = rowBound_ - made_;
  if (count < 1) count = 1;
  const std::size_t rows = static_cast<std::size_t>(count);
  if (stride_ != 0 && rows > std::numeric_limits<std::size_t>::max() / 16 / stride_) throw AllocationFailure(-1);
  Block block;
  block.doubles = AlignedDoubles(rows * stride_);
  try {
    block.rows.reset(new GramRow[rows]);
    blocks_.emplace_back();
  } catch (const std::bad_alloc&) { throw AllocationFailure(static_cast<std::int64_t>(rows * sizeof(GramRow))); }
  double* doubles = block.doubles.get();
  for (std::size_t r = rows; r-- > 0;) {
    GramRow& row = block.rows[r];
    row.w = doubles + r * stride_;
    row.nextFree = freeList_;
    freeList_ = &row;
  }
  blocks_.back() = std::move(block);
  made_ += count;
}

GramPathNode::GramPathNode(GramRowStore& store, int K, int N)
    : correlations(static_cast<std::size_t>(N > 0 ? N : 0)), store_(&store) {
  ZENTRIK_ASSERT(store.K() == (K > 0 ? K : 0) && store.N() == (N > 0 ? N : 0));
  const std::size_t k = static_cast<std::size_t>(store.K());
  try {
    rows_.reset(new GramRow*[k]());
    support.reserve(k);
  } catch (const std::bad_alloc&) { throw AllocationFailure(static_cast<std::int64_t>(k * (sizeof(GramRow*) + 4))); }
}

GramRow* GramPathNode::appendRow() {
  const int k = length();
  ZENTRIK_ASSERT(k <= held_ && k < store_->K());
  releaseRowsFrom(k);
  GramRow* row = store_->acquire(k > 0 ? rows_[k - 1] : nullptr);
  rows_[k] = row;
  held_ = k + 1;
  return row;
}

void GramPathNode::releaseRowsFrom(int from) {
  if (from >= held_) return;
  if (from > 0) GramRowStore::retain(rows_[from - 1]);
  store_->release(rows_[held_ - 1]);
  held_ = from;
}

void GramPathNode::shareRows(const GramPathNode& source, int count) {
  ZENTRIK_ASSERT(source.store_ == store_ && count <= source.held_);
  if (count > 0) GramRowStore::retain(source.rows_[count - 1]);
  releaseRowsFrom(0);
  if (count > 0) std::memcpy(rows_.get(), source.rows_.get(), sizeof(GramRow*) * static_cast<std::size_t>(count));
  held_ = count;
}

std::int64_t gramPathNodeBytes(std::int64_t K, std::int64_t N) {
  if (K < 0 || N < 0 || K > (std::int64_t{1} << 30) || N > (std::int64_t{1} << 36)) return -1;
  const std::int64_t stride = static_cast<std::int64_t>(doubleStride(N));
  const std::int64_t perRow = stride * 8 + static_cast<std::int64_t>(sizeof(GramRow));
  const std::int64_t own = stride * 8 + K * static_cast<std::int64_t>(sizeof(GramRow*) + 4);
  if (K != 0 && perRow > (std::numeric_limits<std::int64_t>::max() - own) / K) return -1;
  return K * perRow + own;
}

bool GramNumerics::fits(const SearchProblem& problem) const {
  return store_.K() == (problem.K > 0 ? problem.K : 0) && store_.N() == (problem.N > 0 ? problem.N : 0) &&
         measurementCorrelations_.size() == static_cast<std::size_t>(problem.N > 0 ? problem.N : 0);
}

void GramNumerics::prepare(const SearchProblem& problem, std::int64_t pathsAtOnce) {
  const int K = problem.K > 0 ? problem.K : 0, N = problem.N > 0 ? problem.N : 0;
  store_ = GramRowStore(K, N, pathsAtOnce);
  measurementCorrelations_ = AlignedDoubles(static_cast<std::size_t>(N));
  scratch_.assign(static_cast<std::size_t>(K), 0.0);
  rowPointers_.assign(static_cast<std::size_t>(K), nullptr);
  rowCoefficients_.assign(static_cast<std::size_t>(K), 0.0);
}

std::unique_ptr<GramPathNode> GramNumerics::newNode(const SearchProblem& problem) {
  return std::make_unique<GramPathNode>(store_, problem.K, problem.N);
}

void GramNumerics::beginVector(const SearchProblem& problem) {
  ZENTRIK_ASSERT(gram_ != nullptr && gram_->N == problem.N);  // setGram for the problem's dictionary
  const int M = problem.M;
  std::vector<double>& y = scratch_;
  // The scratch has K doubles; the measurement needs M (K <= M).
  if (y.size() < static_cast<std::size_t>(M)) y.resize(static_cast<std::size_t>(M));
  double yy = 0.0;
  for (int j = 0; j < M; ++j) {
    y[static_cast<std::size_t>(j)] = problem.measurement[j];
    yy = yy + y[static_cast<std::size_t>(j)] * y[static_cast<std::size_t>(j)];
  }
  yy_ = yy;
  correlateAll(*problem.columns, problem.interleavedColumns, problem.N, M, y.data(), measurementCorrelations_.get());
}

void GramNumerics::reset(GramPathNode& node, const SearchProblem& problem) {
  node.releaseRowsFrom(0);
  node.support.clear();
  std::memcpy(node.correlations.get(), measurementCorrelations_.get(),
              sizeof(double) * static_cast<std::size_t>(problem.N));
  node.residualSquared = yy_;
  node.lastRowPending = false;
}

void GramNumerics::branch(GramPathNode& destination, const SearchProblem& problem, const GramPathNode& source) {
  ZENTRIK_ASSERT(!source.lastRowPending);  // the search branches from a path it scored
  destination.shareRows(source, source.length());
  destination.support.assign(source.support.begin(), source.support.end());
  std::memcpy(destination.correlations.get(), source.correlations.get(),
              sizeof(double) * static_cast<std::size_t>(problem.N));
  destination.residualSquared = source.residualSquared;
  destination.lastRowPending = false;
}

void GramNumerics::complete(GramPathNode& node) {
  if (!node.lastRowPending) return;
  const int k = node.length() - 1;
  GramRow* last = node.lastRow();
  const std::int32_t atom = node.support[static_cast<std::size_t>(k)];
  double* coefficient = rowCoefficients_.data();
  for (int i = 0; i < k; ++i) {
    rowPointers_[static_cast<std::size_t>(i)] = node.row(i)->w;
    coefficient[i] = node.row(i)->w[atom];
  }
  combineRows(last->w, gram_->row(atom), rowPointers_.data(), coefficient, k, gram_->N);
  finishRow(last->w, node.correlations.get(), 1.0 / last->pivot, last->z, gram_->N);
  node.lastRowPending = false;
}

float GramNumerics::extend(const SearchProblem& problem, GramPathNode& node, std::int32_t atom) {
  ZENTRIK_ASSERT(static_cast<std::uint32_t>(atom) < static_cast<std::uint32_t>(problem.N));
  complete(node);
  const int k = node.length();
  ZENTRIK_ASSERT(k < problem.K);
  GramRow* fresh = node.appendRow();
  node.support.push_back(atom);
  const double* g = gram_->row(atom);  // column `atom` of G (G is symmetric)
  double along = 0.0;
  for (int i = 0; i < k; ++i) {
    const double l = node.row(i)->w[atom];
    along = along + l * l;
  }
  const double pivotSquared = g[atom] - along;
  // The exact engine's rule (orthogonalPartUsable): the part of the atom
  // orthogonal to the path must be above M * FLT_EPSILON of its length, or
  // the atom lies in the span of the path as far as single precision tells.
  const double noise = static_cast<double>(problem.M) * std::numeric_limits<float>::epsilon();
  const double c = node.correlations.get()[atom];
  if (!(pivotSquared > noise * noise * g[atom]) || !std::isfinite(pivotSquared) || !std::isfinite(c)) {
    node.releaseRowsFrom(k);
    return kPathBreakdown;
  }
  const double pivot = std::sqrt(pivotSquared);
  const double z = c / pivot;
  const double residualSquared = node.residualSquared - z * z;
  const double norm = residualSquared > 0.0 ? std::sqrt(residualSquared) : 0.0;
  if (!(std::fabs(z / pivot) <= std::numeric_limits<float>::max()) || !(norm <= std::numeric_limits<float>::max())) {
    node.releaseRowsFrom(k);
    return kPathBreakdown;
  }
  // The row's w_k and the new correlations wait until something reads them
  // (complete): most branches are priced and never expanded.
  fresh->pivot = pivot;
  fresh->z = z;
  node.residualSquared = residualSquared;
  node.lastRowPending = true;
  return static_cast<float>(norm);
}

void GramNumerics::coefficients(SearchProblem& problem, const GramPathNode& node) {
  float* reconstruction = problem.reconstruction.get();
  for (int i = 0; i < problem.N; ++i) reconstruction[i] = 0.0f;
  const int L = node.length();
  if (L == 0) return;
  ZENTRIK_ASSERT(L <= node.rowsHeld());
  if (scratch_.size() < static_cast<std::size_t>(L)) scratch_.resize(static_cast<std::size_t>(L));
  double* s = scratch_.data();
  for (int i = 0; i < L; ++i) s[i] = node.row(i)->z;
  for (int i = L - 1; i >= 0; --i) {
    const double x = s[i] / node.row(i)->pivot;
    const std::int32_t atom = node.support[static_cast<std::size_t>(i)];
    reconstruction[atom] = static_cast<float>(x);
    // Row i of L below the diagonal: L_ij = w_j[a_i].
    for (int j = 0; j < i; ++j) s[j] = s[j] - node.row(j)->w[atom] * x;
  }
}

void GramNumerics::score(const SearchProblem& problem, GramPathNode& node, float* scores, ScoreSummary* summary) {
  complete(node);
  float laneMax[8];
  scoreCorrelations(node.correlations.get(), gram_->inverseNorms.get(), problem.N, scores, laneMax);
  if (summary != nullptr) {
    for (int l = 0; l < 8; ++l) summary->laneMax[l] = laneMax[l];
    summary->ready = true;
  }
}

}  // namespace zentrik
