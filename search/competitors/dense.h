#pragma once
// What the greedy competitors share: the dictionary in double precision, the
// deterministic choice of the largest entries, and a least-squares solve on a
// chosen set of atoms that allocates nothing once made.
#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/QR>

#include <cstdint>
#include <vector>

namespace zentrik::competitors::detail {

// The M x N dictionary in double, one atom per column; an atom holding a
// non-finite entry is all zeros.
void loadDictionary(const float* atoms, std::int32_t M, std::int32_t N, Eigen::MatrixXd& D);

// Reads y (M floats) into yd. False when y holds NaN or infinity or its norm
// overflows double (it cannot for floats, but the check costs nothing).
bool loadMeasurement(const float* y, Eigen::VectorXd& yd, double* norm);

// The k entries of `values` (n of them) of largest magnitude among those
// with excluded[i] == 0 (all when excluded is null), ties to the lower
// index, NaN counted as smallest; written to out[0..k) in increasing index
// order. scratch holds n ints and keys n doubles. Deterministic: the order of the result
// depends on the values alone.
void largestEntries(const double* values, std::int32_t n, std::int32_t k, const unsigned char* excluded,
                    std::int32_t* scratch, double* keys, std::int32_t* out);

// largestEntries without exclusions, for a caller that knows k distinct
// indices `hint` whose entries are likely among the largest (IHT: the support
// before the step). The k-th largest magnitude is at least the smallest of
// the hint's, so only the entries at or above that floor compete: one pass
// without branches keeps them, and when they are exactly k (the usual case)
// they are the answer, already in index order. The result is largestEntries'
// for every hint, only faster for a good one.
void largestEntriesWithHint(const double* values, std::int32_t n, std::int32_t k, const std::int32_t* hint,
                            std::int32_t* scratch, double* keys, std::int32_t* out);

// The dictionary's Gram matrix D'D, a column at a time as the algorithms
// ask for it, kept for the vectors that follow (with one dictionary for all
// of them it is soon complete; with a new one per vector only the touched
// columns are paid for). A column is the same bits whenever it is made, so
// what was cached before never changes a result.
class GramCache {
 public:
  void reset(const Eigen::MatrixXd& D);
  const double* column(std::int32_t a) {
    if (known_[static_cast<std::size_t>(a)] == 0) {
      G_.col(a).noalias() = D_->transpose() * D_->col(a);
      known_[static_cast<std::size_t>(a)] = 1;
    }
    return G_.col(a).data();
  }

 private:
  const Eigen::MatrixXd* D_ = nullptr;
  Eigen::MatrixXd G_;
  std::vector<unsigned char> known_;
};

// out = base + sum_j z_j columns[j] (Add) or base - sum_j z_j columns[j]
// (Subtract) over vectors of n doubles, for count columns: every product
// rounded, added to or subtracted from out[i] in increasing j, the same bits
// as Eigen's out = base; out += z_j * col_j; ... but in one pass, a strip of
// out held in registers across the columns. base may be out; base null is
// all zeros (the sums start at +0.0).
void addColumns(const double* base, const double* const* columns, const double* z, std::int32_t count, std::int32_t n,
                double* out);
void subtractColumns(const double* base, const double* const* columns, const double* z, std::int32_t count,
                     std::int32_t n, double* out);

// correlation = D'y - sum_j z_j G(:, T_j) = D'(y - D_T z).
void correlate(GramCache& gram, const Eigen::VectorXd& Dty, const std::int32_t* T, const double* z, std::int32_t count,
               Eigen::VectorXd& correlation);

// min ||D_T z - y|| over z for a set T of exactly `cols` atoms, by QR with
// column pivoting (Householder, Eigen's ColPivHouseholderQR) of D_T in
// double, when D_T is ill-conditioned. Pivoting makes it rank-revealing:
// atoms that depend on the others (a duplicate, or more atoms than
// measurements) get coefficient 0, the basic solution, instead of huge values
// of opposite sign. A well-conditioned D_T (every pivot of the normal
// equations above 1e-8 of the largest, so cond(D_T) below 1e4 and the
// normal equations lose at most 8 of double's 16 digits, far below float's
// 7) takes the fast path: LDLT (pivoted Cholesky) of D_T'D_T, read from the
// Gram cache, with D_T'y read from D'y.
class LeastSquares {
 public:
  LeastSquares() = default;
  LeastSquares(std::int32_t M, std::int32_t cols);
  std::int32_t cols() const { return cols_; }
  // z[0..cols) for the atoms T[0..cols); Dty = D'y.
  void solve(const Eigen::MatrixXd& D, GramCache& gram, const Eigen::VectorXd& Dty, const std::int32_t* T,
             const Eigen::VectorXd& y, double* z);

 private:
  std::int32_t cols_ = 0;
  Eigen::MatrixXd A_, normal_;
  Eigen::VectorXd c_, b_, solution_;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr_;
  Eigen::LDLT<Eigen::MatrixXd> ldlt_;
};

// r = y - D_T z for |T| = count, and returns ||r||.
double residual(const Eigen::MatrixXd& D, const std::int32_t* T, const double* z, std::int32_t count,
                const Eigen::VectorXd& y, Eigen::VectorXd& r);

// Writes x: z at T, zeros elsewhere; returns the non-zeros written.
std::int32_t writeSparse(std::int32_t N, const std::int32_t* T, const double* z, std::int32_t count, float* x);

}  // namespace zentrik::competitors::detail
