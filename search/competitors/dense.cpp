#include "search/competitors/dense.h"

#include <algorithm>
#include <cmath>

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
                    std::int32_t* scratch, std::int32_t* out) {
  std::int32_t candidates = 0;
  for (std::int32_t i = 0; i < n; ++i)
    if (excluded == nullptr || excluded[i] == 0) scratch[candidates++] = i;
  k = std::min(k, candidates);
  auto magnitude = [values](std::int32_t i) {
    const double v = std::fabs(values[i]);
    return std::isnan(v) ? -1.0 : v;
  };
  // A strict total order (magnitude down, index up): the set chosen is the
  // same whatever nth_element's internal order.
  auto before = [&magnitude](std::int32_t a, std::int32_t b) {
    const double ma = magnitude(a), mb = magnitude(b);
    return ma > mb || (ma == mb && a < b);
  };
  if (k < candidates) std::nth_element(scratch, scratch + k, scratch + candidates, before);
  std::copy(scratch, scratch + k, out);
  std::sort(out, out + k);
}

LeastSquares::LeastSquares(std::int32_t M, std::int32_t cols)
    : cols_(cols), A_(M, cols), c_(M), qr_(M, cols) {}

std::int32_t LeastSquares::solve(const Eigen::MatrixXd& D, const std::int32_t* T, const Eigen::VectorXd& y,
                                 double* z) {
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
  return static_cast<std::int32_t>(rank);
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
