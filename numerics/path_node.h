#pragma once
// Numeric state of one search path: an orthonormal basis of the span of its
// atoms (classical Gram-Schmidt, one atom at a time), the triangular factor
// expressing each atom in that basis, the measurement's coordinates along the
// basis, and the residual.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "numerics/float_matrix.h"
#include "numerics/row_store.h"
#include "numerics/search_problem.h"

namespace zentrik {

// A path: the table of its rows in the store (row i is q_i, rFactor row i and
// projection i, shared with every path branched from the one that wrote it),
// its own residual and its support. The node holds its last row, and through
// it the chain of all its rows, and lets go of it when it is reset, branched
// over or destroyed; the store must outlive it.
class PathNode {
 public:
  // Room for problem.K atoms of problem.M floats; throws AllocationFailure.
  PathNode(RowStore& store, const SearchProblem& problem);
  ~PathNode() { releaseRowsFrom(0); }
  PathNode(const PathNode&) = delete;
  PathNode& operator=(const PathNode&) = delete;

  int length() const { return static_cast<int>(support.size()); }
  RowStore& store() const { return *store_; }

  // Rows 0..length()-1 (after a refused extension, 0..length()-2).
  const PathRow* row(int i) const { return rows_[i]; }
  const float* basisRow(int i) const { return basis_[i]; }
  const float* rFactorRow(int i) const { return rows_[i]->rFactor; }
  float projection(int i) const { return rows_[i]->projection; }
  // The basis rows as the kernels read them: entry i is basisRow(i).
  const float* const* basisRows() const { return basis_.get(); }
  int rowsHeld() const { return held_; }

  // Takes a fresh row for position k = length() (letting go of any row the
  // node still holds there or above): what an extension writes.
  PathRow* appendRow();
  // Lets go of the rows at positions `from` and above.
  void releaseRowsFrom(int from);
  // Holds the first `count` rows of `source` (letting go of its own).
  void shareRows(const PathNode& source, int count);

  AlignedFloats residual;             // M
  std::vector<std::int32_t> support;  // atoms in order of selection, room for K

 private:
  RowStore* store_;
  std::unique_ptr<PathRow*[]> rows_;  // K; the first held_ are held
  std::unique_ptr<float*[]> basis_;   // K; basis_[i] = rows_[i]->basis
  int held_ = 0;
};

// Returned by extendPath when the new atom lies in the span of the path (or the
// numbers stop being finite): the branch cannot be extended and must be dropped.
constexpr float kPathBreakdown = -1.0f;

// Whether the part of a new atom orthogonal to the path (norm nu, with the k
// coordinates along the basis) is more than rounding noise. Below about
// M * FLT_EPSILON of the atom's length the atom lies in the span of the path
// as far as single precision can tell (a repeated atom, a combination of path
// atoms), and dividing by nu would only amplify noise.
inline bool orthogonalPartUsable(float nu, const float* coordinates, int k, int M) {
  if (!(nu > 0.0f && nu <= std::numeric_limits<float>::max())) return false;
  double along = 0.0;
  for (int i = 0; i < k; ++i) along += static_cast<double>(coordinates[i]) * coordinates[i];
  const double nu2 = static_cast<double>(nu) * nu;
  const double noise = static_cast<double>(M) * std::numeric_limits<float>::epsilon();
  return nu2 > noise * noise * (along + nu2);
}

// The new atom's coefficient on its path starts as mu / nu, the projection of
// the residual over the atom's orthogonal part. An atom far smaller than the
// measurement (norms spanning 1e-25 to 1e19 in one dictionary) can need a
// coefficient beyond single precision: such a path cannot be represented, and
// taking it would turn the back-substitution into infinities and NaN.
inline bool coefficientRepresentable(float mu, float nu) {
  return std::fabs(mu / nu) <= std::numeric_limits<float>::max();
}

// Bytes one path node may need for the problem's K and M (-1 on overflow):
// the worst case, where none of its K rows is shared with another path, so
// it holds K distinct rows of the store, and its own residual, row tables and
// support.
std::int64_t pathNodeBytes(std::int64_t K, std::int64_t M);

// A node for paths of the problem's K and M whose rows come from `store`.
std::unique_ptr<PathNode> newPathNode(RowStore& store, const SearchProblem& problem);
// Empties the support (letting go of the rows) and starts the residual from
// the measurement.
void resetPathNode(PathNode& node, const SearchProblem& problem);
// Makes `destination` the path `source` is, as far as anything can read it
// later: it holds the same rows 0..L-1 (shared, not copied) and a copy of the
// residual and the support. Both must use the same store.
void branchPathNode(PathNode& destination, const SearchProblem& problem, const PathNode& source);

// Appends the atom and returns the new residual norm, or kPathBreakdown. The
// extension takes a fresh row k = length from the store and writes only that
// row and the node's residual: rows 0..k-1, possibly shared, are only read.
// On breakdown the atom stays on the support (the path is to be dropped, or
// its support cut back) and the fresh row is let go again.
float extendPath(const SearchProblem& problem, PathNode& node, std::int32_t atom);

// The two implementations behind extendPath, which calls the active kernel
// level's (numerics/kernel_level.h). appendAtom* is the Gram-Schmidt step for
// the path of length k: with basis[0..k-1] the path's basis rows (read only),
// it writes
// the new basis row q (padded and 64-byte aligned like the store's rows),
// rFactor row k, projection k and the residual; false on breakdown (norm of
// the orthogonal part zero or not finite). The reference takes one dotProduct
// and one subtractScaled at a time, exactly as the rounding contract reads;
// the AVX2 one gives the same bits (only call it when avx2Available(),
// numerics/kernel_level.h).
bool appendAtomReference(const float* const* basis, float* q, const float* column, int k, const SearchProblem& problem,
                         float* rFactorRowK, float* projectionK, float* residual);
bool appendAtomAvx2(const float* const* basis, float* q, const float* column, int k, const SearchProblem& problem,
                    float* rFactorRowK, float* projectionK, float* residual);
float extendPathReference(const SearchProblem& problem, PathNode& node, std::int32_t atom);
float extendPathAvx2(const SearchProblem& problem, PathNode& node, std::int32_t atom);
// Two branches of one parent extended together: a and b are the same path
// (same length, same rows, as branchPathNode leaves them), atomA goes onto a
// and atomB onto b. The result is exactly that of extendPath(a, atomA) and
// extendPath(b, atomB), norms[0] and norms[1] being what those would return;
// the chains that cannot be split (nu, mu, the residual norm) of the two
// extensions overlap instead of running one after the other.
void extendPathPair(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                    float norms[2]);
void extendPathPairAvx2(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                        float norms[2]);

// Back-substitution R c = projections; writes c into problem.reconstruction at
// the support's indices, zero elsewhere. Works on a copy of the projections
// in problem.coefficientScratch: the node's rows may be shared and are never
// changed.
void computeCoefficients(SearchProblem& problem, const PathNode& node);

}  // namespace zentrik
