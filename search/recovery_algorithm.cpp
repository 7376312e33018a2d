/*
 * Turns the algorithm named in the settings into an object that solves one measurement at a time,
 * and brings two kinds of solver to one VectorOutcome. makeRecoveryAlgorithm picks a best-first
 * wrapper, compiled for each engine, or a wrapper round a competitor. Both load the dictionary
 * while being constructed, so solve can follow at once. The best-first path runs
 * beginVectorSearch, the engine and endVectorSearch in that order; the competitor path makes a
 * single call and translates its outcome. The functions on algorithm names and keys serve the
 * parsing and checking of settings.
 */
#include "search/recovery_algorithm.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numerics/search_problem.h"
#include "search/best_first_search.h"
#include "search/competitors/competitors.h"
#include "search/recovery_internal.h"
#include "zentrik/errors.h"

namespace zentrik {
namespace {

// The Gram engine reads the dictionary's Gram matrix; the exact one needs
// nothing more than the problem's tables.
template <class Tables>
void installDictionary(BestFirstSearch&, const Tables&) {}
// Overload resolution on the engine's type picks this one for Gram searches, so an exact search
// never causes the Gram matrix to be built.
template <class Tables>
void installDictionary(GramBestFirstSearch& engine, const Tables& tables) {
  // The first call for a dictionary builds the matrix and can throw AllocationFailure. The engine
  // gets a pointer only, so the tables must outlive its use.
  engine.numerics().setGram(&tables.gram());
}

// The best-first search over supports on one engine's numerics: the problem
// record over the dictionary and the engine, kept between vectors.
template <class Search>
class BestFirstRecovery final : public RecoveryAlgorithm {
 public:
  // The engine is given the address of the member problem_ and works on it from then on, so this
  // object has to stay where it was made.
  BestFirstRecovery(const SearchSettings& s, const Dictionary& d)
      : problem_(s.K, d.N(), d.M(), s.epsilon, s.initialPathLength), engine_(s, d.N()) {
    setDictionary(d);
    engine_.setProblem(&problem_);
  }

  void setDictionary(const Dictionary& dictionary) override {
    const auto& tables = *DictionaryAccess::tables(dictionary);
    // The qualification is needed: inside the class the member setDictionary hides the free
    // function of the same name.
    zentrik::setDictionary(problem_, tables.search);
    installDictionary(engine_, tables);
  }

  // The engine reads the same problem record, so the new value needs no further set-up.
  void setEpsilon(float epsilon) override { problem_.epsilon = epsilon; }

  VectorOutcome solve(const float* y, float* x) override {
    VectorOutcome outcome;
    // On false the outcome and x are already final, and neither the engine nor endVectorSearch may
    // run.
    if (beginVectorSearch(problem_, engine_, y, outcome, x)) {
      // Timed from here, seconds covers the run alone and leaves out setting the measurement and
      // initializing the engine.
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

// The one place the library's algorithms meet the competitors' own names.
competitors::Algorithm competitorOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::SubspacePursuit: return competitors::Algorithm::SubspacePursuit;
    case Algorithm::CoSaMP: return competitors::Algorithm::CoSaMP;
    case Algorithm::NormalizedIHT: return competitors::Algorithm::NormalizedIHT;
    case Algorithm::BasisPursuit: return competitors::Algorithm::BasisPursuit;
    // Leaves the switch for the throw below, which also catches numbers outside the enum.
    case Algorithm::BestFirst: break;
  }
  throw InvalidArgument("no competitor for algorithm " + std::to_string(static_cast<int>(algorithm)));
}

StopReason stopOf(competitors::Stop stop) {
  switch (stop) {
    case competitors::Stop::ResidualBelowEps: return StopReason::ResidualBelowEps;
    case competitors::Stop::Stalled: return StopReason::Stalled;
    case competitors::Stop::IterationCap: return StopReason::IterationLimit;
    case competitors::Stop::Optimal: return StopReason::Optimal;
    case competitors::Stop::SolverFailed: return StopReason::SolverFailed;
    case competitors::Stop::NotSearched: break;
  }
  // A measurement that was not searched gets the same stop reason that beginVectorSearch gives an
  // unsearchable one, so callers need not tell the algorithms apart.
  return StopReason::NoInitialPath;
}

// SP, CoSaMP, IHT and BP over the library's Dictionary. The competitors
// read atom a at atoms + a * M; the Dictionary's rows are padded to its
// stride, so each new dictionary is copied once into that layout (the buffer
// is kept, and a dictionary already loaded is not loaded again).
class CompetitorRecovery final : public RecoveryAlgorithm {
 public:
  // Both factors are widened before they are multiplied: 50000 by 50000 is 2.5 billion entries,
  // beyond a 32-bit int.
  CompetitorRecovery(const SearchSettings& s, const Dictionary& d)
      : competitor_(competitors::makeCompetitor(competitorOf(s.algorithm),
                                                competitors::Settings{s.K, s.epsilon, s.maxIterations}, d.M(), d.N())),
        packed_(static_cast<std::size_t>(d.M()) * static_cast<std::size_t>(d.N())) {
    setDictionary(d);
  }

  void setDictionary(const Dictionary& dictionary) override {
    // The address serves as the dictionary's identity and is compared, never read through.
    const void* tables = DictionaryAccess::tables(dictionary);
    if (tables == loaded_) return;
    const FloatMatrix& atoms = dictionary.atoms();
    const std::size_t M = static_cast<std::size_t>(dictionary.M());
    // Copies the M entries of each row and leaves the padding behind: with M = 3, atom 2 lands in
    // packed_[6] to packed_[8].
    for (int a = 0; a < atoms.rows(); ++a)
      std::copy(atoms[a], atoms[a] + M, packed_.data() + static_cast<std::size_t>(a) * M);
    // If the competitor throws while loading, the null pointer makes the next call copy and load
    // again instead of returning early.
    loaded_ = nullptr;  // until the competitor holds it
    competitor_->setDictionary(packed_.data());
    loaded_ = tables;
  }

  void setEpsilon(float epsilon) override { competitor_->setEpsilon(epsilon); }

  VectorOutcome solve(const float* y, float* x) override {
    VectorOutcome outcome;
    const double t0 = threadCpuSeconds();
    // The whole solve is timed, the competitor's own set-up for the vector included, whereas the
    // best-first wrapper times the run alone.
    const competitors::Outcome o = competitor_->solve(y, x);
    outcome.seconds = threadCpuSeconds() - t0;
    outcome.iterations = o.iterations;
    outcome.residualNorm = o.residualNorm;
    outcome.measurementNorm = o.measurementNorm;
    outcome.nonzeros = o.nonzeros;
    outcome.stop = stopOf(o.stop);
    outcome.solverStatus = o.solverStatus;
    if (o.stop == competitors::Stop::NotSearched) {
      outcome.unsearchable = Unsearchable::NonFiniteMeasurement;
      outcome.measurementNorm = 0.0f;
      return outcome;
    }
    const std::int32_t N = competitor_->N();
    // The same promise endVectorSearch keeps: no NaN or infinity leaves as a result. The stop
    // reason and residual norm remain the competitor's.
    if (!std::all_of(x, x + N, [](float v) { return std::isfinite(v); })) {
      outcome.unsearchable = Unsearchable::NonFiniteCoefficients;
      std::fill(x, x + N, 0.0f);
      outcome.nonzeros = 0;
    }
    return outcome;
  }

 private:
  std::unique_ptr<competitors::Competitor> competitor_;
  std::vector<float> packed_;
  const void* loaded_ = nullptr;
};

}  // namespace

// Both wrappers above override this; it answers for an algorithm that has no residual test.
void RecoveryAlgorithm::setEpsilon(float) { throw InvalidArgument("this algorithm takes no per-vector Eps"); }

const char* algorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::BestFirst: return "best-first";
    case Algorithm::SubspacePursuit: return "SP";
    case Algorithm::CoSaMP: return "CoSaMP";
    case Algorithm::NormalizedIHT: return "IHT";
    case Algorithm::BasisPursuit: return "BP";
  }
  // validateSettings takes "?" as the sign of an unknown algorithm.
  return "?";
}

// Compares with algorithmName, so the spelling lives in one place. A new algorithm must join this
// list to be parsed; on false *algorithm is untouched.
bool parseAlgorithm(const std::string& word, Algorithm* algorithm) {
  for (Algorithm a : {Algorithm::BestFirst, Algorithm::SubspacePursuit, Algorithm::CoSaMP, Algorithm::NormalizedIHT,
                      Algorithm::BasisPursuit})
    if (word == algorithmName(a)) {
      *algorithm = a;
      return true;
    }
  return false;
}

bool algorithmReadsKey(Algorithm algorithm, const std::string& key) {
  if (key == "K" || key == "Eps") return true;
  // Answers true for whatever key is passed, so the key's spelling has to be checked elsewhere.
  if (algorithm == Algorithm::BestFirst) return true;
  // K and Eps were settled above; of the other keys, the competitors read the iteration cap, and
  // basis pursuit not even that.
  return key == "maxIterations" && algorithm != Algorithm::BasisPursuit;
}

std::unique_ptr<RecoveryAlgorithm> makeRecoveryAlgorithm(const SearchSettings& settings, const Dictionary& dictionary) {
  switch (settings.algorithm) {
    case Algorithm::BestFirst:
      // The engine setting matters for best-first alone; the cases below never look at it.
      if (settings.engine == Engine::Gram)
        return std::make_unique<BestFirstRecovery<GramBestFirstSearch>>(settings, dictionary);
      return std::make_unique<BestFirstRecovery<BestFirstSearch>>(settings, dictionary);
    case Algorithm::SubspacePursuit:
    case Algorithm::CoSaMP:
    case Algorithm::NormalizedIHT:
    case Algorithm::BasisPursuit: return std::make_unique<CompetitorRecovery>(settings, dictionary);
  }
  // The cases above cover the enumerators, so this is met only by a number cast to Algorithm.
  throw InvalidArgument("unknown algorithm " + std::to_string(static_cast<int>(settings.algorithm)));
}

bool searchesSideBySide(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::BestFirst: return true;
    case Algorithm::SubspacePursuit:
    case Algorithm::CoSaMP:
    case Algorithm::NormalizedIHT:
    case Algorithm::BasisPursuit: return false;
  }
  // An unknown value gets the cautious answer, one search at a time.
  return false;
}

}  // namespace zentrik
