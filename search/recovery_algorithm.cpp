#include "search/recovery_algorithm.h"

#include <string>

#include "numerics/search_problem.h"
#include "search/best_first_search.h"
#include "search/recovery_internal.h"
#include "zentrik/errors.h"

namespace zentrik {
namespace {

// The best-first search over supports: the problem record over the
// dictionary and the engine, kept between vectors.
class BestFirstRecovery final : public RecoveryAlgorithm {
 public:
  BestFirstRecovery(const SearchSettings& s, const Dictionary& d)
      : problem_(s.K, d.N(), d.M(), s.epsilon, s.initialPathLength), engine_(s, d.N()) {
    zentrik::setDictionary(problem_, DictionaryAccess::tables(d)->search);
    engine_.setProblem(&problem_);
  }

  void setDictionary(const Dictionary& dictionary) override {
    zentrik::setDictionary(problem_, DictionaryAccess::tables(dictionary)->search);
  }

  void setEpsilon(float epsilon) override { problem_.epsilon = epsilon; }

  VectorOutcome solve(const float* y, float* x) override {
    VectorOutcome outcome;
    if (beginVectorSearch(problem_, engine_, y, outcome, x)) {
      const double t0 = threadCpuSeconds();
      engine_.run();
      outcome.seconds = threadCpuSeconds() - t0;
      endVectorSearch(problem_, engine_, outcome, x);
    }
    return outcome;
  }

 private:
  SearchProblem problem_;
  BestFirstSearch engine_;
};

}  // namespace

void RecoveryAlgorithm::setEpsilon(float) {
  throw InvalidArgument("this algorithm takes no per-vector Eps");
}

const char* algorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::BestFirst: return "best-first";
  }
  return "?";
}

std::unique_ptr<RecoveryAlgorithm> makeRecoveryAlgorithm(const SearchSettings& settings, const Dictionary& dictionary) {
  switch (settings.algorithm) {
    case Algorithm::BestFirst: return std::make_unique<BestFirstRecovery>(settings, dictionary);
  }
  throw InvalidArgument("unknown algorithm " + std::to_string(static_cast<int>(settings.algorithm)));
}

bool searchesSideBySide(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::BestFirst: return true;
  }
  return false;
}

}  // namespace zentrik
