#include "numerics/search_problem.h"

#include "numerics/atom_scores.h"
#include "numerics/vector_kernels.h"

namespace zentrik {

SearchProblem::SearchProblem(int k, int n, int m, float eps, int initialLength)
    : K(k),
      N(n),
      M(m),
      columnNorms(static_cast<std::size_t>(n > 0 ? n : 0)),
      reconstruction(static_cast<std::size_t>(n > 0 ? n : 0)),
      epsilon(eps),
      initialPathLength(initialLength) {}

void setDictionary(SearchProblem& problem, const FloatMatrix& columns) {
  problem.columns = &columns;
  for (int i = 0; i < problem.N; ++i)
    problem.columnNorms[i] = vectorNorm(problem.M, columns[i]);
  rebuildInterleavedColumns(problem);
}

}  // namespace zentrik
