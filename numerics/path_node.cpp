#include "numerics/path_node.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "numerics/atom_scores.h"
#include "numerics/invariant.h"
#include "numerics/vector_kernels.h"

namespace zentrik {

std::int64_t pathNodeBytes(std::int64_t K, std::int64_t M) {
  const std::int64_t basis = floatTableBytes(K, M);
  if (basis < 0 || K > (std::int64_t{1} << 30)) return -1;
  return basis + (K * (K + 1) / 2 + K + M) * 4 + K * 4;
}

std::unique_ptr<PathNode> newPathNode(const SearchProblem& problem) {
  auto node = std::make_unique<PathNode>();
  const std::size_t K = static_cast<std::size_t>(problem.K > 0 ? problem.K : 0);
  node->basis = FloatMatrix(problem.K, problem.M);
  node->rFactorStorage = AlignedFloats(K * (K + 1) / 2);
  node->projections = AlignedFloats(K);
  node->residual = AlignedFloats(static_cast<std::size_t>(problem.M > 0 ? problem.M : 0));
  node->support.reserve(K);
  return node;
}

void resetPathNode(PathNode& node, const SearchProblem& problem) {
  node.support.clear();
  std::memcpy(node.residual.get(), problem.measurement, sizeof(float) * static_cast<std::size_t>(problem.M));
}

void copyPathNode(PathNode& destination, const SearchProblem& problem, const PathNode& source) {
  const int L = source.length();
  const std::size_t rowBytes = sizeof(float) * static_cast<std::size_t>(problem.M);
  destination.support.assign(source.support.begin(), source.support.end());
  std::memcpy(destination.residual.get(), source.residual.get(), rowBytes);
  if (L == 0) return;
  std::memcpy(destination.projections.get(), source.projections.get(), sizeof(float) * L);
  std::memcpy(destination.rFactorStorage.get(), source.rFactorStorage.get(),
              sizeof(float) * static_cast<std::size_t>(L) * (L + 1) / 2);
  if (vectorKernelsEnabled()) {
    copyBasisRowsAvx2(destination.basis.data(), source.basis.data(), L, source.basis.stride(), problem.M);
    return;
  }
  // Basis rows are contiguous with a padded stride; copy them as one block.
  std::memcpy(destination.basis.data(), source.basis.data(),
              sizeof(float) * source.basis.stride() * static_cast<std::size_t>(L - 1) + rowBytes);
}

bool appendAtom(FloatMatrix& basis, const float* column, int k, const SearchProblem& problem, float* rFactorRowK,
                float* projections, float* residual) {
  if (vectorKernelsEnabled())
    return appendAtomAvx2(basis, column, k, problem, rFactorRowK, projections, residual);
  return appendAtomReference(basis, column, k, problem, rFactorRowK, projections, residual);
}

bool appendAtomReference(FloatMatrix& basis, const float* column, int k, const SearchProblem& problem,
                         float* rFactorRowK, float* projections, float* residual) {
  const int M = problem.M;
  float* q = basis[k];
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
  projections[k] = mu;
  subtractScaled(M, residual, q, mu);
  return true;
}

float extendPath(const SearchProblem& problem, PathNode& node, std::int32_t atom) {
  ZENTRIK_ASSERT(static_cast<std::uint32_t>(atom) < static_cast<std::uint32_t>(problem.N));  // 0 <= atom < N
  return vectorKernelsEnabled() ? extendPathAvx2(problem, node, atom) : extendPathReference(problem, node, atom);
}

void extendPathPair(const SearchProblem& problem, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                    float norms[2]) {
  if (vectorKernelsEnabled()) {
    extendPathPairAvx2(problem, a, atomA, b, atomB, norms);
    return;
  }
  norms[0] = extendPathReference(problem, a, atomA);
  norms[1] = extendPathReference(problem, b, atomB);
}

float extendPathReference(const SearchProblem& problem, PathNode& node, std::int32_t atom) {
  const int k = node.length();
  ZENTRIK_ASSERT(k < problem.K);  // basis row k exists, and the support has room without allocating
  node.support.push_back(atom);
  if (!appendAtomReference(node.basis, (*problem.columns)[atom], k, problem, node.rFactorRow(k), node.projections.get(),
                  node.residual.get()))
    return kPathBreakdown;
  const float norm = vectorNorm(problem.M, node.residual.get());
  if (!(norm <= std::numeric_limits<float>::max())) return kPathBreakdown;
  return norm;
}

void computeCoefficients(SearchProblem& problem, PathNode& node) {
  float* reconstruction = problem.reconstruction.get();
  for (int i = 0; i < problem.N; ++i) reconstruction[i] = 0.0f;
  const int L = node.length();
  if (L == 0) return;
  float* projections = node.projections.get();
  for (int i = L - 1; i >= 1; --i) {
    const float* row = node.rFactorRow(i);
    const float x = projections[i] / row[i];
    reconstruction[node.support[i]] = x;
    subtractScaled(i, projections, row, x);
  }
  reconstruction[node.support[0]] = projections[0] / node.rFactorRow(0)[0];
}

}  // namespace zentrik
