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
#include "search/best_first_search.h"
#include "zentrik/recovery.h"

namespace zentrik {

class InterleavedSearch {
 public:
  // `lanes` searches at once (1 .. kMaxScoreBatch) over `dictionary`, which
  // must outlive this object.
  InterleavedSearch(const SearchSettings& settings, const DictionaryTables& dictionary, int lanes);

  // Searches vectors 0 .. count-1 for a caller that keeps its own per-vector
  // state: begin(lane, i) readies lane `lane` for vector i (its measurement set,
  // any checks made, initialize() called) and says whether its search can
  // start; the search runs when it can and beginRun() agrees. end(lane, i,
  // searched) follows, as vector i finishes (at once when it never started),
  // with the lane's engine and problem still holding its results.
  using Begin = std::function<bool(int lane, std::int32_t vector)>;
  using End = std::function<void(int lane, std::int32_t vector, bool searched)>;
  void searchVectors(std::int32_t count, const Begin& begin, const End& end);
  // After searchVectors() threw: the vector whose search (or
  // hook) threw, or -1. The lanes are then half-way: make a new object.
  std::int32_t failedVector() const { return failed_; }

  BestFirstSearch& engine(int lane) { return lanes_[static_cast<std::size_t>(lane)]->engine; }
  SearchProblem& problem(int lane) { return lanes_[static_cast<std::size_t>(lane)]->problem; }

  int lanes() const { return static_cast<int>(lanes_.size()); }

 private:
  struct Lane {
    Lane(const SearchSettings& s, const DictionaryTables& dictionary);
    SearchProblem problem;
    BestFirstSearch engine;
    std::int32_t vector = -1;  // -1: idle
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<const float*> residuals_;   // per round: the lanes' residuals ...
  std::vector<float*> scores_;            // ... where their scores go
  std::vector<ScoreSummary*> summaries_;  // ... and their summaries
  std::vector<Lane*> round_;
  std::int32_t failed_ = -1;
};

}  // namespace zentrik
