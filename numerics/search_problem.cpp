/*
 * Fills the problem record a search reads, with a dictionary and a measurement. One dictionary
 * route computes norms and panels into buffers the problem owns, the other points at tables
 * prepared beforehand; readers use the same raw pointers either way. Atoms and measurement are
 * borrowed, so both must outlive their use.
 */
#include "numerics/search_problem.h"

#include <utility>

#include "numerics/atom_scores.h"
#include "numerics/vector_kernels.h"

namespace zentrik {
namespace {

void computeNorms(const FloatMatrix& columns, int N, int M, AlignedFloats& norms) {
  // Reallocates only when N changes, so reinstalling a dictionary of the same size overwrites the
  // norms in place.
  if (norms.size() != static_cast<std::size_t>(N)) norms = AlignedFloats(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) norms[static_cast<std::size_t>(i)] = vectorNorm(M, columns[i]);
}

}  // namespace

DictionaryTables::DictionaryTables(FloatMatrix atoms) : columns(std::move(atoms)) {
  // Sizes come from the member, because `atoms` has already been moved from.
  computeNorms(columns, columns.rows(), columns.cols(), norms);
  buildScorePanels(columns, columns.rows(), columns.cols(), scorePanels);
}

SearchProblem::SearchProblem(int k, int n, int m, float eps, int initialLength)
    : K(k),
      N(n),
      M(m),
      reconstruction(static_cast<std::size_t>(n > 0 ? n : 0)),
      coefficientScratch(static_cast<std::size_t>(k > 0 ? k : 0)),
      epsilon(eps),
      initialPathLength(initialLength) {}

void setDictionary(SearchProblem& problem, const FloatMatrix& columns) {
  problem.columns = &columns;
  computeNorms(columns, problem.N, problem.M, problem.ownNorms);
  // Taken after computeNorms, which may have replaced the buffer.
  problem.columnNorms = problem.ownNorms.get();
  buildScorePanels(columns, problem.N, problem.M, problem.ownPanels);
  problem.interleavedColumns = problem.ownPanels.get();
  problem.interleavedCount = problem.ownPanels.size();
}

void setDictionary(SearchProblem& problem, const DictionaryTables& tables) {
  problem.columns = &tables.columns;
  // The problem's own tables, if filled earlier, stay allocated but are no longer pointed to.
  problem.columnNorms = tables.norms.get();
  problem.interleavedColumns = tables.scorePanels.get();
  problem.interleavedCount = tables.scorePanels.size();
}

void setMeasurement(SearchProblem& problem, const float* y) {
  problem.measurement = y;
  problem.measurementNorm = vectorNorm(problem.M, y);
}

}  // namespace zentrik
