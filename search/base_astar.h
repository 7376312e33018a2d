#pragma once
// The best-first (A*) search over supports for one measurement vector at a
// time: open paths ordered by cost, a pool of reusable path states, the support
// tree that recognises equivalent paths, and the counters of the search.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "numerics/initial_candidates.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "search/node_arena.h"
#include "search/support_tree.h"

namespace zentrik {

enum AuxiliaryFunctionMode : std::int32_t {
  AdaptiveAdditive = 0,
  Multiplicative = 1,
  AdaptiveMultiplicative = 2,
};

struct StackEntry {
  TreeNodeId treeNode = kNoTreeNode;
  PathNode* pathNode = nullptr;
  std::int32_t length = 0;
  float residualNorm = 0.0f;
};

// Why run() ended.
enum class SearchEnd : std::int32_t {
  ResidualBelowEps,  // the best path's relative residual reached Eps
  ReachedK,          // the best path holds K atoms
  Exhausted,         // every branch of the last expansion was equivalent
  NoInitialPath,     // the stack held no initial path
};

struct SearchStatistics {
  std::int32_t iterations = 0;
  std::int32_t equivalent = 0;
  std::int32_t added = 0;
  std::int32_t ignored = 0;
  std::int32_t replaced = 0;
};

// Ascending cost; a cost that is not a number sorts after every other, so the
// order stays a strict weak order whatever the costs are.
struct CostOrder {
  bool operator()(double a, double b) const { return a < b || (std::isnan(b) && !std::isnan(a)); }
};

// Equal costs keep insertion order: a new entry goes after its equals, so the
// first inserted is the best and the last inserted the worst.
using SearchStack =
    std::multimap<double, StackEntry, CostOrder, ArenaAllocator<std::pair<const double, StackEntry>>>;

class BaseAStar {
 public:
  BaseAStar(std::int32_t B, std::int32_t P, std::int32_t I, std::int32_t K, std::int32_t N, float alpha, float beta,
            AuxiliaryFunctionMode mode);
  BaseAStar(const BaseAStar&) = delete;
  BaseAStar& operator=(const BaseAStar&) = delete;

  // Must be set before initialize(); the engine sizes its scratch from it.
  void setProblem(SearchProblem* problem);
  SearchProblem* problem() const { return problem_; }

  bool initialize();
  bool run();

  // Where the engine's own messages go (standard error unless redirected).
  void setMessageStream(std::ostream* stream) { messages_ = stream; }

  const SearchStatistics& statistics() const { return statistics_; }
  // After run(): why it ended, and the residual norm of the path the
  // reconstruction came from (0 when there was none).
  SearchEnd searchEnd() const { return searchEnd_; }
  float finalResidualNorm() const { return finalResidualNorm_; }
  const SearchStack& searchStack() const { return searchStack_; }
  const SupportTree& supportTree() const { return supportTree_; }
  const std::int32_t* atomPriority() const { return atomPriority_.data(); }
  std::size_t nodesCreated() const { return allNodes_.size(); }
  std::size_t nodesInPool() const { return nodePool_.size(); }

  // Appends `atom` to the entry's path and prices it; std::nullopt when the
  // atom lies in the span of the path and the branch cannot exist.
  std::optional<double> ComputeCost(std::int32_t atom, StackEntry& entry);

 private:
  void expandBest();
  // The work entry extended by the candidate atom on a copy of the current
  // path; std::nullopt (and the copy given back) when the atom cannot extend it.
  std::optional<double> buildBranch();
  bool addBranch();
  void replaceWorstOrIgnore();
  void recycleSearchStack();
  PathNode* acquireNode();
  void giveBack(PathNode* node) { nodePool_.push_back(node); }

  NodeArena stackArena_;  // declared before the stack it feeds
  SupportTree supportTree_;
  SearchStack searchStack_;
  std::int32_t branchesPerExtension_;
  std::int32_t maxPaths_;
  std::int32_t initialBranches_;
  std::int32_t K_;
  float alpha_;
  float beta_;
  std::vector<std::int32_t> atomPriority_;
  SearchProblem* problem_ = nullptr;
  std::vector<std::unique_ptr<PathNode>> allNodes_;  // owns every path state
  std::vector<PathNode*> nodePool_;                  // the free ones, last in first out
  SearchStatistics statistics_;
  std::vector<std::int32_t> candidates_;
  StackEntry current_;
  StackEntry work_;
  std::int32_t candidateAtom_ = 0;
  AuxiliaryFunctionMode auxiliaryFunctionMode_;
  CandidateScratch scratch_;
  InitialSupportList pNodeList_;
  bool exhausted_ = false;
  SearchEnd searchEnd_ = SearchEnd::NoInitialPath;
  float finalResidualNorm_ = 0.0f;
  std::ostream* messages_;
};

}  // namespace zentrik
