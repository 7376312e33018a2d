#pragma once
// R vector searches side by side on one thread: each lane is an engine with
// its own problem record over one shared dictionary. Every round, each busy
// lane pops its own best path, and one pass over the score panels scores all
// their residuals (computeAtomScoresBatch); then each lane expands its path.
// A lane whose search ends takes the next vector, so the batch stays full.
//
// Each lane's search is exactly the search one engine makes alone: the same
// scores bit for bit, the same choices, counters and reconstruction. Only
// the order in which vectors finish differs from searching them one by one.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "numerics/atom_scores.h"
#include "numerics/search_problem.h"
#include "search/base_astar.h"

namespace zentrik {

struct InterleavedSearchSettings {
  std::int32_t B = 2, P = 200, I = 3, K = 1;
  float alpha = 0.8f, beta = 1.25f;
  AuxiliaryFunctionMode mode = Multiplicative;
  float epsilon = 1e-6f;
  std::int32_t initialPathLength = 1;
};

class InterleavedSearch {
 public:
  // `lanes` searches at once (1 .. kMaxScoreBatch) over `dictionary`, which
  // must outlive this object.
  InterleavedSearch(const InterleavedSearchSettings& settings, const DictionaryTables& dictionary, int lanes);

  // What a finished vector hands back: its index, whether initialize() and
  // run() succeeded, and the engine and problem holding its statistics, end
  // and reconstruction (valid only during the call).
  using Finished = std::function<void(std::int32_t vector, bool ok, const BaseAStar& engine,
                                      const SearchProblem& problem)>;
  // Searches vectors 0 .. count-1, vector i measured by measurement(i) (M
  // floats, alive until its search finishes); done() is called as each one
  // finishes, in the order they finish.
  void searchAll(std::int32_t count, const std::function<const float*(std::int32_t)>& measurement,
                 const Finished& done);

  // Where the engines' messages go (standard error unless redirected).
  void setMessageStream(std::ostream* stream);
  int lanes() const { return static_cast<int>(lanes_.size()); }

 private:
  struct Lane {
    Lane(const InterleavedSearchSettings& s, const DictionaryTables& dictionary);
    SearchProblem problem;
    BaseAStar engine;
    std::int32_t vector = -1;  // -1: idle
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<const float*> residuals_;  // per round: the lanes' residuals ...
  std::vector<float*> scores_;           // ... and where their scores go
  std::vector<Lane*> round_;
};

}  // namespace zentrik
