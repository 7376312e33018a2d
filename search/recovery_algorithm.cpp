#include "search/recovery_algorithm.h"

#include <string>

#include "numerics/search_problem.h"
#include "search/best_first_search.h"
#include "search/recovery_internal.h"
#include "zentrik/errors.h"

namespace zentrik {
namespace {

// The Gram engine reads the dictionary's Gram matrix; the exact one needs
// nothing more than the problem's tables.
template <class Tables>
void installDictionary(BestFirstSearch&, const Tables&) {}
template <class Tables>
void installDictionary(GramBestFirstSearch& engine, const Tables& tables) {
  engine.numerics().setGram(&tables.gram());
}

// The best-first search over supports on one engine's numerics: the problem
// record over the dictionary and the engine, kept between vectors.
template <class Search>
class BestFirstRecovery final : public RecoveryAlgorithm {
 public:
  BestFirstRecovery(const SearchSettings& s, const Dictionary& d)
      : problem_(s.K, d.N(), d.M(), s.epsilon, s.initialPathLength), engine_(s, d.N()) {
    setDictionary(d);
    engine_.setProblem(&problem_);
  }

  void setDictionary(const Dictionary& dictionary) override {
    const auto& tables = *DictionaryAccess::tables(dictionary);
    zentrik::setDictionary(problem_, tables.search);
    installDictionary(engine_, tables);
  }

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
  Search engine_;
};

}  // namespace

const char* algorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::BestFirst: return "best-first";
  }
  return "?";
}

std::unique_ptr<RecoveryAlgorithm> makeRecoveryAlgorithm(const SearchSettings& settings, const Dictionary& dictionary) {
  switch (settings.algorithm) {
    case Algorithm::BestFirst:
      if (settings.engine == Engine::Gram) return std::make_unique<BestFirstRecovery<GramBestFirstSearch>>(settings, dictionary);
      return std::make_unique<BestFirstRecovery<BestFirstSearch>>(settings, dictionary);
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
