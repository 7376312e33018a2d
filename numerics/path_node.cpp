/*
 * Manages the rows, residual and support of search paths and extends a path by one atom. A node is
 * reset to the measurement or branched from another, then extendPath goes through the active
 * kernel row, which takes a fresh store row, orthogonalises the atom into it and updates the
 * residual; computeCoefficients finally turns the triangular factor into coefficients. One hold on
 * the last row keeps the whole chain alive, so code that moves the hold must take the new one
 * before dropping the old.
 */
#include "numerics/path_node.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "numerics/invariant.h"
#include "numerics/kernel_level.h"
#include "numerics/sized_allocation.h"
#include "numerics/vector_kernels.h"
#include "zentrik/allocation_failure.h"

namespace zentrik {

// With 8-byte pointers, K = 10 and M = 100 add 400 + 160 + 40 = 600 bytes to the rows.
std::int64_t pathNodeBytes(std::int64_t K, std::int64_t M) {
  const std::int64_t rows = RowStore::distinctRowsBytes(K, M);
  if (rows < 0 || M > (std::int64_t{1} << 40)) return -1;
  // The residual, the two row tables (handles and basis rows) and the support.
  const std::int64_t own = M * 4 + K * static_cast<std::int64_t>(sizeof(PathRow*) + sizeof(float*)) + K * 4;
  // Comparing against the maximum minus own keeps the test itself from overflowing.
  if (rows > std::numeric_limits<std::int64_t>::max() - own) return -1;
  return rows + own;
}

PathNode::PathNode(RowStore& store, const SearchProblem& problem)
    : residual(static_cast<std::size_t>(problem.M > 0 ? problem.M : 0)), store_(&store) {
  // Negative dimensions count as zero, and the store must have been built for the same K and M.
  ZENTRIK_ASSERT(store.K() == (problem.K > 0 ? problem.K : 0) && store.M() == (problem.M > 0 ? problem.M : 0));
  const std::size_t K = static_cast<std::size_t>(store.K());
  try {
    rows_.reset(new PathRow*[K]());
    basis_.reset(new float*[K]());
    support.reserve(K);
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(static_cast<std::int64_t>(K * (sizeof(PathRow*) + sizeof(float*) + 4)));
  }
}

PathRow* PathNode::appendRow() {
  // The position comes from the support, so this must run before the new atom is pushed;
  // afterwards length() would exceed held_ and the assertion would fail.
  const int k = length();
  ZENTRIK_ASSERT(k <= held_ && k < store_->K());  // rows 0..k-1 held, and room for row k
  releaseRowsFrom(k);
  // The node's hold on its last row passes to the new row.
  PathRow* row = store_->acquire(k, k > 0 ? rows_[k - 1] : nullptr);
  rows_[k] = row;
  basis_[k] = row->basis;
  held_ = k + 1;
  return row;
}

void PathNode::releaseRowsFrom(int from) {
  if (from >= held_) return;
  // Retaining the new last row first keeps the release below from running down the chain through
  // it. With held_ = 5 and from = 3, row 2 is retained, the hold on row 4 is dropped and held_
  // becomes 3.
  if (from > 0) RowStore::retain(rows_[from - 1]);
  store_->release(rows_[held_ - 1], held_ - 1);
  held_ = from;
}

void PathNode::shareRows(const PathNode& source, int count) {
  ZENTRIK_ASSERT(source.store_ == store_ && count <= source.held_);
  // Held before the node lets go of its own: they may be the same rows.
  if (count > 0) RowStore::retain(source.rows_[count - 1]);
  releaseRowsFrom(0);
  if (count > 0) {
    std::memcpy(rows_.get(), source.rows_.get(), sizeof(PathRow*) * static_cast<std::size_t>(count));
    std::memcpy(basis_.get(), source.basis_.get(), sizeof(float*) * static_cast<std::size_t>(count));
  }
  held_ = count;
}

std::unique_ptr<PathNode> newPathNode(RowStore& store, const SearchProblem& problem) {
  return sizedAllocation(static_cast<std::int64_t>(sizeof(PathNode)),
                         [&] { return std::make_unique<PathNode>(store, problem); });
}

void resetPathNode(PathNode& node, const SearchProblem& problem) {
  node.releaseRowsFrom(0);
  node.support.clear();
  std::memcpy(node.residual.get(), problem.measurement, sizeof(float) * static_cast<std::size_t>(problem.M));
}

void branchPathNode(PathNode& destination, const SearchProblem& problem, const PathNode& source) {
  // The source must hold a row for every atom: after a refused extension its length is one more
  // than its rows, and shareRows asserts.
  const int L = source.length();
  destination.shareRows(source, L);
  destination.support.assign(source.support.begin(), source.support.end());
  std::memcpy(destination.residual.get(), source.residual.get(), sizeof(float) * static_cast<std::size_t>(problem.M));
}

// Example with basis[0] = (1, 0), column (3, 4) and residual (0, 2): the coordinate is 3, q
// becomes (0, 4), nu = 4, q is scaled to (0, 1), mu = 2 and the residual ends at (0, 0). Both
// refusals come before the projection and residual are written, so a false return leaves those two
// as they were, while q and the factor row are already overwritten.
bool appendAtomReference(const float* const* basis, float* q, const float* column, int k, const SearchProblem& problem,
                         float* rFactorRowK, float* projectionK, float* residual) {
  const int M = problem.M;
  std::memcpy(q, column, sizeof(float) * static_cast<std::size_t>(M));
  // Classical Gram-Schmidt: every coordinate against the untouched copy of the
  // atom first, then all subtractions.
  for (int i = 0; i < k; ++i) rFactorRowK[i] = dotProduct(M, basis[i], q);
  for (int i = 0; i < k; ++i) subtractScaled(M, q, basis[i], rFactorRowK[i]);
  const float nu = vectorNorm(M, q);
  if (!orthogonalPartUsable(nu, rFactorRowK, k, M)) return false;
  for (int j = 0; j < M; ++j) q[j] = q[j] / nu;
  rFactorRowK[k] = nu;
  const float mu = dotProduct(M, q, residual);
  if (!coefficientRepresentable(mu, nu)) return false;
  *projectionK = mu;
  subtractScaled(M, residual, q, mu);
  return true;
}

float extendPath(const SearchProblem& problem, PathNode& node, std::int32_t atom) {
  // A negative atom converts to a huge unsigned value, -1 to 4294967295, so one comparison covers
  // both bounds.
  ZENTRIK_ASSERT(static_cast<std::uint32_t>(atom) < static_cast<std::uint32_t>(problem.N));  // 0 <= atom < N
  return activeKernels().extendPath(problem, node, atom);
}

void extendPathPair(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                    float norms[2]) {
  activeKernels().extendPathPair(problem, a, atomA, b, atomB, norms);
}

float extendPathReference(const SearchProblem& problem, PathNode& node, std::int32_t atom) {
  const int k = node.length();
  ZENTRIK_ASSERT(k < problem.K);  // basis row k exists, and the support has room without allocating
  PathRow* row = node.appendRow();
  node.support.push_back(atom);
  if (!appendAtomReference(node.basisRows(), row->basis, (*problem.columns)[atom], k, problem, row->rFactor,
                           &row->projection, node.residual.get())) {
    // The node now holds k rows but has k + 1 atoms; extending it again without cutting the
    // support back fails appendRow's assertion.
    node.releaseRowsFrom(k);
    return kPathBreakdown;
  }
  const float norm = vectorNorm(problem.M, node.residual.get());
  // Written negated so that NaN is refused along with infinity. Unlike the breakdown above, the
  // residual has already been updated here.
  if (!(norm <= std::numeric_limits<float>::max())) {
    node.releaseRowsFrom(k);
    return kPathBreakdown;
  }
  return norm;
}

void computeCoefficients(SearchProblem& problem, const PathNode& node) {
  float* reconstruction = problem.reconstruction.get();
  // Clears what an earlier path left behind; an empty path therefore yields all zeros.
  for (int i = 0; i < problem.N; ++i) reconstruction[i] = 0.0f;
  const int L = node.length();
  if (L == 0) return;
  ZENTRIK_ASSERT(L <= node.rowsHeld() && static_cast<std::size_t>(L) <= problem.coefficientScratch.size());
  float* projections = problem.coefficientScratch.get();
  for (int i = 0; i < L; ++i) projections[i] = node.projection(i);
  // Row i holds atom i's coordinates, so the last atom alone reaches the last projection and is
  // solved first; its share is then taken out of the earlier ones. With factor rows (1) and (3, 4)
  // and projections (5, 2): x = 2 / 4 = 0.5, projection 0 becomes 5 - 1.5 = 3.5, and the first
  // coefficient is 3.5 / 1.
  for (int i = L - 1; i >= 1; --i) {
    const float* row = node.rFactorRow(i);
    const float x = projections[i] / row[i];
    reconstruction[node.support[i]] = x;
    subtractScaled(i, projections, row, x);
  }
  reconstruction[node.support[0]] = projections[0] / node.rFactorRow(0)[0];
}

}  // namespace zentrik
