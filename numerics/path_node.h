#pragma once
// Numeric state of one search path: an orthonormal basis of the span of its
// atoms (classical Gram-Schmidt, one atom at a time), the triangular factor
// expressing each atom in that basis, the measurement's coordinates along the
// basis, and the residual.
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "numerics/float_matrix.h"
#include "numerics/search_problem.h"

namespace zentrik {

struct PathNode {
  FloatMatrix basis;              // K rows of M: q_0 .. q_{L-1}
  AlignedFloats rFactorStorage;   // packed triangle: row i (i+1 floats) at i*(i+1)/2
  AlignedFloats projections;      // K
  AlignedFloats residual;         // M
  std::vector<std::int32_t> support;  // atoms in order of selection, room for K

  float* rFactorRow(int i) { return rFactorStorage.get() + static_cast<std::size_t>(i) * (i + 1) / 2; }
  const float* rFactorRow(int i) const {
    return rFactorStorage.get() + static_cast<std::size_t>(i) * (i + 1) / 2;
  }
  int length() const { return static_cast<int>(support.size()); }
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

// Bytes one path node needs for the problem's K and M (-1 on overflow).
std::int64_t pathNodeBytes(std::int64_t K, std::int64_t M);

std::unique_ptr<PathNode> newPathNode(const SearchProblem& problem);
// Empties the support and starts the residual from the measurement.
void resetPathNode(PathNode& node, const SearchProblem& problem);
// Makes `destination` an exact copy of `source` as far as anything can read it
// later: rows and entries 0..L-1 and the residual (the rest is always written
// before it is read).
void copyPathNode(PathNode& destination, const SearchProblem& problem, const PathNode& source);

// The Gram-Schmidt step for the path of length k: basis row k, rFactor row k,
// projection k and the residual. Returns false on breakdown (norm of the
// orthogonal part zero or not finite).
bool appendAtom(FloatMatrix& basis, const float* column, int k, const SearchProblem& problem, float* rFactorRowK,
                float* projections, float* residual);
// Appends the atom and returns the new residual norm, or kPathBreakdown.
float extendPath(const SearchProblem& problem, PathNode& node, std::int32_t atom);

// The two implementations behind appendAtom and extendPath, which pick the
// vector one when vectorKernelsEnabled(). The reference takes one dotProduct
// and one subtractScaled at a time, exactly as the rounding contract reads;
// the AVX2 one gives the same bits (only call it when avx2Available()).
bool appendAtomReference(FloatMatrix& basis, const float* column, int k, const SearchProblem& problem,
                         float* rFactorRowK, float* projections, float* residual);
bool appendAtomAvx2(FloatMatrix& basis, const float* column, int k, const SearchProblem& problem, float* rFactorRowK,
                    float* projections, float* residual);
float extendPathReference(const SearchProblem& problem, PathNode& node, std::int32_t atom);
float extendPathAvx2(const SearchProblem& problem, PathNode& node, std::int32_t atom);
// Two branches of one parent extended together: a and b are copies of the
// same path (same length, same basis rows), atomA goes onto a and atomB onto
// b. The result is exactly that of extendPath(a, atomA) and
// extendPath(b, atomB), norms[0] and norms[1] being what those would return;
// the chains that cannot be split (nu, mu, the residual norm) of the two
// extensions overlap instead of running one after the other.
void extendPathPair(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                    float norms[2]);
void extendPathPairAvx2(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b,
                        std::int32_t atomB, float norms[2]);
// The basis part of copyPathNode on AVX2: `rows` rows of a FloatMatrix
// buffer (64-byte aligned, zero padding up to `stride`), rows >= 1.
void copyBasisRowsAvx2(float* destination, const float* source, int rows, std::size_t stride, int M);

// Back-substitution R c = projections; writes c into problem.reconstruction at
// the support's indices, zero elsewhere. Consumes the node's projections.
void computeCoefficients(SearchProblem& problem, PathNode& node);

}  // namespace zentrik
