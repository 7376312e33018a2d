#include "search/competitors/dense.h"

#include <algorithm>
#include <cmath>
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
  // NaN is the smallest magnitude, as in largestEntries.
  auto magnitude = [](double v) {
    const double a = std::fabs(v);
    return a != a ? -1.0 : a;
  };
  double floor = std::numeric_limits<double>::infinity();
  for (std::int32_t j = 0; j < k; ++j) floor = std::min(floor, magnitude(values[hint[j]]));
  std::int32_t kept = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double key = magnitude(values[i]);
    keys[i] = key;
    scratch[kept] = i;
    kept += key >= floor ? 1 : 0;
  }
  if (kept > k) {
    auto before = [keys](std::int32_t a, std::int32_t b) { return keys[a] > keys[b] || (keys[a] == keys[b] && a < b); };
    std::nth_element(scratch, scratch + k, scratch + kept, before);
    std::sort(scratch, scratch + k);
  }
  std::copy(scratch, scratch + k, out);
}

void GramCache::reset(const Eigen::MatrixXd& D) {
  D_ = &D;
  G_.resize(D.cols(), D.cols());
  known_.assign(static_cast<std::size_t>(D.cols()), 0);
}

void correlate(GramCache& gram, const Eigen::VectorXd& Dty, const std::int32_t* T, const double* z,
               std::int32_t count, Eigen::VectorXd& correlation) {
  correlation = Dty;
  for (std::int32_t j = 0; j < count; ++j)
    correlation -= z[j] * Eigen::Map<const Eigen::VectorXd>(gram.column(T[j]), Dty.size());
}

LeastSquares::LeastSquares(std::int32_t M, std::int32_t cols)
    : cols_(cols), A_(M, cols), normal_(cols, cols), c_(M), b_(cols), solution_(cols), qr_(M, cols),
      ldlt_(cols) {}

void LeastSquares::solve(const Eigen::MatrixXd& D, GramCache& gram, const Eigen::VectorXd& Dty,
                         const std::int32_t* T, const Eigen::VectorXd& y, double* z) {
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
