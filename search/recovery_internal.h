#pragma once
// What the library's own parts (and their tests) share beyond the public
// interface: the dictionary's search tables, the engine's two halves of a
// solve. Front ends never include this; they use zentrik/ only.
#include <memory>
#include <mutex>

#include "numerics/float_matrix.h"
#include "numerics/gram_numerics.h"
#include "numerics/search_problem.h"
#include "zentrik/recovery.h"

namespace zentrik {

struct Dictionary::Tables {
  DictionaryTables search;
  std::int64_t nonFiniteCount = 0;
  std::int32_t firstNonFiniteAtom = -1;
  std::int32_t firstNonFiniteEntry = -1;

  // The Gram matrix of the atoms, made the first time a Gram engine asks
  // for it (once, whichever thread asks first; the others wait) and shared
  // read-only from then on. Throws AllocationFailure, and then the next
  // caller tries again.
  const GramMatrix& gram() const {
    std::call_once(gramOnce, [this] { gramMatrix = std::make_unique<const GramMatrix>(search); });
    return *gramMatrix;
  }

 private:
  mutable std::once_flag gramOnce;
  mutable std::unique_ptr<const GramMatrix> gramMatrix;
};

// The library's way into a Dictionary's tables.
struct DictionaryAccess {
  static const Dictionary::Tables* tables(const Dictionary& dictionary) { return dictionary.tables_.get(); }
  static Dictionary make(std::shared_ptr<const Dictionary::Tables> tables) { return Dictionary(std::move(tables)); }
};

template <class Numerics>
class BasicBestFirstSearch;

// Dictionary::fromAtoms, under the name the library's parts use.
inline Dictionary makeDictionary(FloatMatrix atoms) { return Dictionary::fromAtoms(std::move(atoms)); }

// Processor time of the calling thread, in seconds.
double threadCpuSeconds();

// A solve in two halves, for callers that run the engine themselves. The
// first sets the measurement (M floats, aligned), checks it, initializes the
// engine and fills what `outcome` knows before the search; it gives true when
// the search can run, else `outcome` and x (N floats, zeros) are final. After
// the engine ran, the second fills the counters, the end and x. `seconds` is
// left to the caller.
// Defined for both engines (BestFirstSearch, GramBestFirstSearch).
template <class Numerics>
bool beginVectorSearch(SearchProblem& problem, BasicBestFirstSearch<Numerics>& engine, const float* measurement,
                       VectorOutcome& outcome, float* x);
template <class Numerics>
void endVectorSearch(const SearchProblem& problem, const BasicBestFirstSearch<Numerics>& engine, VectorOutcome& outcome,
                     float* x);

// Choices of the batch that change its speed and nothing else (see
// docs/performance.md), for the front ends inside this project and tests.
struct BatchTuning {
  // At most this many searches side by side on a thread (each with its own
  // open paths); 0: as many as pay.
  int searchesPerThread = 0;
};
// recoverBatch(request) with these choices.
BatchResult recoverBatch(const BatchRequest& request, const BatchTuning& tuning);

// Whether recoverBatch runs searches over one dictionary several side by
// side on a thread: by the settings and the dictionary's size (Auto), or, for
// tests, always or never. Results are the same bits either way; only speed
// and the split of `seconds` differ. Set it while no batch runs.
enum class SideBySide { Auto, Always, Never };
void setSideBySide(SideBySide choice);
// How many searches (each with its own open paths) a thread of recoverBatch
// holds at once for these settings, sizes, number of vectors and of worker
// threads (as recoverBatch starts them: at most one per vector).
int searchesPerThread(const SearchSettings& settings, std::int32_t N, std::int32_t M, bool perVectorDictionaries,
                      std::int32_t count, int workers);

}  // namespace zentrik
