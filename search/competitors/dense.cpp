#include "search/competitors/dense.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace zentrik::competitors::detail {

void loadDictionary(const float* atoms, std::int32_t M, std::int32_t N, Eigen::MatrixXd& D) {
  D.resize(M, N);
  for (std::int32_t a = 0; a < N; ++a) {
    const float* atom = atoms + static_cast<std::ptrdiff_t>(a) * M;
    bool finite = true;
    for (std::int32_t m = 0; m < M; ++m) finite = finite && std::isfinite(atom[m]);
    for (std::int32_t m = 0; m < M; ++m) D(m, a) = finite ? static_cast<double>(atom[m]) : 0.0;
  }
}

bool loadMeasurement(const float* y, Eigen::VectorXd& yd, double* norm) {
  double sum = 0.0;
  for (Eigen::Index m = 0; m < yd.size(); ++m) {
    if (!std::isfinite(y[m])) return false;
    yd[m] = static_cast<double>(y[m]);
    sum += yd[m] * yd[m];
  }
  *norm = std::sqrt(sum);
  return std::isfinite(*norm);
}

void largestEntries(const double* values, std::int32_t n, std::int32_t k, const unsigned char* excluded,
                    std::int32_t* scratch, double* keys, std::int32_t* out) {
  std::int32_t candidates = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double v = std::fabs(values[i]);
    keys[i] = std::isnan(v) ? -1.0 : v;
    if (excluded == nullptr || excluded[i] == 0) scratch[candidates++] = i;
  }
  k = std::min(k, candidates);
  // A strict total order (magnitude down, index up): the set chosen is the
  // same whatever nth_element's internal order.
  auto before = [keys](std::int32_t a, std::int32_t b) { return keys[a] > keys[b] || (keys[a] == keys[b] && a < b); };
  if (k < candidates) std::nth_element(scratch, scratch + k, scratch + candidates, before);
  std::copy(scratch, scratch + k, out);
  std::sort(out, out + k);
}

void largestEntriesWithHint(const double* values, std::int32_t n, std::int32_t k, const std::int32_t* hint,
                            std::int32_t* scratch, double* keys, std::int32_t* out) {
  double floor = std::numeric_limits<double>::infinity();
  for (std::int32_t j = 0; j < k; ++j) floor = std::min(floor, std::fabs(values[hint[j]]));
  if (!(floor >= 0.0)) {  // NaN in the hint: every entry competes
    largestEntries(values, n, k, nullptr, scratch, keys, out);
    return;
  }
  // NaN is below every floor, as it ranks below every number in
  // largestEntries. 64 entries at a time into a mask, then its set bits.
  std::int32_t kept = 0;
  for (std::int32_t start = 0; start < n; start += 64) {
    const std::int32_t length = std::min<std::int32_t>(64, n - start);
    std::uint64_t mask = 0;
    for (std::int32_t b = 0; b < length; ++b)
      mask |= static_cast<std::uint64_t>(std::fabs(values[start + b]) >= floor) << b;
    for (; mask != 0; mask &= mask - 1) scratch[kept++] = start + __builtin_ctzll(mask);
  }
  if (kept == k) {
    std::copy(scratch, scratch + k, out);
    return;
  }
  // More than k at or above the floor: find the k-th largest magnitude t
  // among them (plain doubles, side by side), then take in index order those
  // above t and, of those equal to t, the first ones.
  for (std::int32_t j = 0; j < kept; ++j) keys[j] = std::fabs(values[scratch[j]]);
  std::nth_element(keys, keys + (k - 1), keys + kept, std::greater<double>());
  const double t = keys[k - 1];
  // Everything above t is before position k - 1: the rest of the k are ties.
  std::int32_t ties = k;
  for (std::int32_t j = 0; j < k - 1; ++j) ties -= keys[j] > t ? 1 : 0;
  std::int32_t written = 0;
  for (std::int32_t j = 0; j < kept && written < k; ++j) {
    const double key = std::fabs(values[scratch[j]]);
    if (key > t) {
      out[written++] = scratch[j];
    } else if (key == t && ties > 0) {
      out[written++] = scratch[j];
      --ties;
    }
  }
}

void GramCache::reset(const Eigen::MatrixXd& D) {
  D_ = &D;
  G_.resize(D.cols(), D.cols());
  known_.assign(static_cast<std::size_t>(D.cols()), 0);
}

namespace {

// The combination loops below are compiled twice, for AVX2 and for the
// baseline, and the processor picks one when the library loads. Both run the
// same operations in the same order (no fused multiply-add:
// -ffp-contract=off), element by element, so they give the same bits.
// Sanitizer builds take the baseline alone: the clones' resolvers run while
// the program is loaded, before ThreadSanitizer's runtime is ready.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ZENTRIK_COMPETITOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZENTRIK_COMPETITOR_CLONES
#endif

constexpr std::int32_t kColumnBlock = 8;  // columns per pass over out

// Four doubles of out, loaded and stored at any alignment; a strip is four
// of them, held in registers across the columns (AVX2: one register each).
typedef double Quad __attribute__((vector_size(32), aligned(8)));
constexpr std::int32_t kStrip = 16;

template <bool Subtract>
inline __attribute__((always_inline)) double combined(double acc, double z, double column) {
  return Subtract ? acc - z * column : acc + z * column;
}

// One pass: count <= kColumnBlock columns.
template <bool Subtract>
inline __attribute__((always_inline)) void combineBlock(const double* base, const double* const* columns,
                                                        const double* z, std::int32_t count, std::int32_t n,
                                                        double* out) {
  std::int32_t i = 0;
  for (; i + kStrip <= n; i += kStrip) {
    Quad a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
    if (base != nullptr) {
      a0 = *reinterpret_cast<const Quad*>(base + i);
      a1 = *reinterpret_cast<const Quad*>(base + i + 4);
      a2 = *reinterpret_cast<const Quad*>(base + i + 8);
      a3 = *reinterpret_cast<const Quad*>(base + i + 12);
    }
    for (std::int32_t j = 0; j < count; ++j) {
      const Quad c = {z[j], z[j], z[j], z[j]};
      const Quad* column = reinterpret_cast<const Quad*>(columns[j] + i);
      if constexpr (Subtract) {
        a0 -= c * column[0];
        a1 -= c * column[1];
        a2 -= c * column[2];
        a3 -= c * column[3];
      } else {
        a0 += c * column[0];
        a1 += c * column[1];
        a2 += c * column[2];
        a3 += c * column[3];
      }
    }
    *reinterpret_cast<Quad*>(out + i) = a0;
    *reinterpret_cast<Quad*>(out + i + 4) = a1;
    *reinterpret_cast<Quad*>(out + i + 8) = a2;
    *reinterpret_cast<Quad*>(out + i + 12) = a3;
  }
  for (; i < n; ++i) {
    double acc = base != nullptr ? base[i] : 0.0;
    for (std::int32_t j = 0; j < count; ++j) acc = combined<Subtract>(acc, z[j], columns[j][i]);
    out[i] = acc;
  }
}

template <bool Subtract>
inline __attribute__((always_inline)) void combine(const double* base, const double* const* columns, const double* z,
                                                   std::int32_t count, std::int32_t n, double* out) {
  if (count == 0) {
    for (std::int32_t i = 0; i < n; ++i) out[i] = base != nullptr ? base[i] : 0.0;
    return;
  }
  for (std::int32_t j = 0; j < count; j += kColumnBlock) {
    combineBlock<Subtract>(j == 0 ? base : out, columns + j, z + j, std::min(kColumnBlock, count - j), n, out);
  }
}

}  // namespace

ZENTRIK_COMPETITOR_CLONES void addColumns(const double* base, const double* const* columns, const double* z,
                                          std::int32_t count, std::int32_t n, double* out) {
  combine<false>(base, columns, z, count, n, out);
}

ZENTRIK_COMPETITOR_CLONES void subtractColumns(const double* base, const double* const* columns, const double* z,
                                               std::int32_t count, std::int32_t n, double* out) {
  combine<true>(base, columns, z, count, n, out);
}

void correlate(GramCache& gram, const Eigen::VectorXd& Dty, const std::int32_t* T, const double* z, std::int32_t count,
               Eigen::VectorXd& correlation) {
  const auto n = static_cast<std::int32_t>(Dty.size());
  const double* columns[kColumnBlock];
  correlation.resize(n);  // sized already: no allocation
  if (count == 0) correlation = Dty;
  for (std::int32_t j = 0; j < count; j += kColumnBlock) {
    const std::int32_t block = std::min(kColumnBlock, count - j);
    for (std::int32_t b = 0; b < block; ++b) columns[b] = gram.column(T[j + b]);
    subtractColumns(j == 0 ? Dty.data() : correlation.data(), columns, z + j, block, n, correlation.data());
  }
}

LeastSquares::LeastSquares(std::int32_t M, std::int32_t cols)
    : cols_(cols), A_(M, cols), normal_(cols, cols), c_(M), b_(cols), solution_(cols), qr_(M, cols), ldlt_(cols) {}

void LeastSquares::solve(const Eigen::MatrixXd& D, GramCache& gram, const Eigen::VectorXd& Dty, const std::int32_t* T,
                         const Eigen::VectorXd& y, double* z) {
  for (std::int32_t j = 0; j < cols_; ++j) {
    const double* column = gram.column(T[j]);
    for (std::int32_t i = 0; i < cols_; ++i) normal_(i, j) = column[T[i]];
    b_[j] = Dty[T[j]];
  }
  ldlt_.compute(normal_);
  const auto pivots = ldlt_.vectorD();
  const double largest = pivots.cwiseAbs().maxCoeff();
  if (ldlt_.info() == Eigen::Success && largest > 0.0 && pivots.minCoeff() > 1e-8 * largest) {
    solution_ = ldlt_.solve(b_);
    for (std::int32_t j = 0; j < cols_; ++j) z[j] = solution_[j];
    return;
  }
  for (std::int32_t j = 0; j < cols_; ++j) A_.col(j) = D.col(T[j]);
  qr_.compute(A_);
  const Eigen::Index rank = qr_.rank();
  // Eigen's own solve, without the temporary it allocates: c = Q' y, then
  // back-substitution on the leading rank x rank block of R.
  c_ = y;
  auto householder = qr_.householderQ();
  householder.setLength(qr_.nonzeroPivots());
  c_.applyOnTheLeft(householder.adjoint());
  qr_.matrixQR().topLeftCorner(rank, rank).triangularView<Eigen::Upper>().solveInPlace(c_.head(rank));
  const auto& permutation = qr_.colsPermutation().indices();
  for (Eigen::Index i = 0; i < cols_; ++i) z[permutation[i]] = i < rank ? c_[i] : 0.0;
}

double residual(const Eigen::MatrixXd& D, const std::int32_t* T, const double* z, std::int32_t count,
                const Eigen::VectorXd& y, Eigen::VectorXd& r) {
  r = y;
  for (std::int32_t j = 0; j < count; ++j) r -= z[j] * D.col(T[j]);
  return r.norm();
}

std::int32_t writeSparse(std::int32_t N, const std::int32_t* T, const double* z, std::int32_t count, float* x) {
  std::fill(x, x + N, 0.0f);
  std::int32_t nonzeros = 0;
  for (std::int32_t j = 0; j < count; ++j) {
    x[T[j]] = static_cast<float>(z[j]);
    if (x[T[j]] != 0.0f) ++nonzeros;
  }
  return nonzeros;
}

}  // namespace zentrik::competitors::detail
