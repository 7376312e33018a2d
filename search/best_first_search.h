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

#include "numerics/atom_scores.h"
#include "numerics/gram_numerics.h"
#include "numerics/initial_candidates.h"
#include "numerics/path_node.h"
#include "numerics/search_problem.h"
#include "numerics/sized_allocation.h"
#include "search/node_arena.h"
#include "search/support_set.h"
#include "search/support_tree.h"
#include "zentrik/recovery.h"

namespace zentrik {

// The exact engine's numerics (Engine::Exact): the Gram-Schmidt step of the
// rounding contract (numerics/path_node.h), the paths' rows in a RowStore.
// GramNumerics (numerics/gram_numerics.h) has the same members.
struct ExactNumerics {
  using Node = PathNode;
  bool fits(const SearchProblem& p) const {
    return store.K() == (p.K > 0 ? p.K : 0) && store.M() == (p.M > 0 ? p.M : 0);
  }
  void prepare(const SearchProblem& p, std::int64_t pathsAtOnce) {
    store = RowStore(p.K > 0 ? p.K : 0, p.M > 0 ? p.M : 0, pathsAtOnce);
  }
  std::unique_ptr<PathNode> newNode(const SearchProblem& p) { return newPathNode(store, p); }
  void beginVector(const SearchProblem&) {}
  void reset(PathNode& node, const SearchProblem& p) { resetPathNode(node, p); }
  void branch(PathNode& destination, const SearchProblem& p, const PathNode& source) {
    branchPathNode(destination, p, source);
  }
  float extend(const SearchProblem& p, PathNode& node, std::int32_t atom) { return extendPath(p, node, atom); }
  void extendPair(const SearchProblem& p, PathNode& a, std::int32_t atomA, PathNode& b, std::int32_t atomB,
                  float norms[2]) {
    extendPathPair(p, a, atomA, b, atomB, norms);
  }
  void coefficients(SearchProblem& p, const PathNode& node) { computeCoefficients(p, node); }
  void score(const SearchProblem& p, const PathNode& node, float* scores, ScoreSummary* summary) const {
    computeAtomScores(p, node.residual.get(), scores, summary);
  }
  static const float* residual(const PathNode& node) { return node.residual.get(); }
  std::int64_t rowsLive() const { return store.rowsLive(); }
  std::int64_t rowsInStore() const { return store.rowsInStore(); }

  RowStore store;  // the rows of every path; outlives them
};

template <class Node>
struct BasicStackEntry {
  std::uint64_t supportHash = 0;      // SupportSet::hashOf the path's support
  TreeNodeId treeNode = kNoTreeNode;  // kept only while the equivalence cross-check is on
  Node* pathNode = nullptr;
  std::int32_t length = 0;
  float residualNorm = 0.0f;
};
using StackEntry = BasicStackEntry<PathNode>;

// Why run() ended.
enum class SearchEnd : std::int32_t {
  ResidualBelowEps,  // the best path's relative residual reached Eps
  ReachedK,          // the best path holds K atoms
  Exhausted,         // every branch of the last expansion was equivalent
  NoInitialPath,     // the stack held no initial path
  IterationLimit,    // SearchSettings::maxIterations reached; the answer is the best open path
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
template <class Node>
using BasicSearchStack = std::multimap<double, BasicStackEntry<Node>, CostOrder,
                                       ArenaAllocator<std::pair<const double, BasicStackEntry<Node>>>>;
using SearchStack = BasicSearchStack<PathNode>;

// The best-first search over supports (Algorithm::BestFirst): the engine of
// one vector at a time, with I, B, P, K, alpha, beta and the cost mode of
// `settings`; Eps and InitPL are the problem's (SearchProblem). The stack,
// branching, equivalence and costs are the same for every engine; Numerics
// (ExactNumerics or GramNumerics) is the path state and its arithmetic.
template <class Numerics>
class BasicBestFirstSearch {
 public:
  using Node = typename Numerics::Node;
  using StackEntry = BasicStackEntry<Node>;
  using SearchStack = BasicSearchStack<Node>;
  // For dictionaries of N atoms. The settings are taken as they are (the
  // library validates them before it makes an engine).
  BasicBestFirstSearch(const SearchSettings& settings, std::int32_t N);
  BasicBestFirstSearch(const BasicBestFirstSearch&) = delete;
  BasicBestFirstSearch& operator=(const BasicBestFirstSearch&) = delete;

  // Must be set before initialize(); the engine sizes its scratch from it.
  void setProblem(SearchProblem* problem);
  SearchProblem* problem() const { return problem_; }

  bool initialize();
  bool run();

  // run() one iteration at a time, for a caller that scores the residuals of
  // several searches together: beginRun() (false exactly when run() returns
  // false), then while nextResidual() gives the residual of the path to
  // expand, write its scores (what computeAtomScores writes) into
  // scoreBuffer() and call expandScored(). nextResidual() gives nullptr once
  // the search has ended, the reconstruction written, as run() leaves it.
  // The score kernels may also fill scoreSummary() for those scores; the
  // selection then skips its first pass. expandScored() uses it once.
  bool beginRun();
  const float* nextResidual() { return nextPath() ? Numerics::residual(*current_.pathNode) : nullptr; }
  // nextResidual() for any engine: pops the path to expand (false once the
  // search has ended); score it with numerics().score.
  bool nextPath();
  Numerics& numerics() { return numerics_; }
  float* scoreBuffer() { return scratch_.scores.data(); }
  ScoreSummary* scoreSummary() { return &scratch_.summary; }
  void expandScored();

  const SearchStatistics& statistics() const { return statistics_; }
  // After run(): why it ended, and the residual norm of the path the
  // reconstruction came from (0 when there was none).
  SearchEnd searchEnd() const { return searchEnd_; }
  float finalResidualNorm() const { return finalResidualNorm_; }
  const SearchStack& searchStack() const { return searchStack_; }
  // The supports reached so far in this search (what decides equivalence).
  SupportSet& supportSet() { return supportSet_; }
  // For tests: also keep the support tree and compare every equivalence
  // answer of the support set with the tree's; set before initialize().
  void setEquivalenceCrossCheck(bool on) { crossCheck_ = on; }
  const SupportTree& supportTree() const { return supportTree_; }  // empty unless cross-checking
  // Equivalence answers on which the set and the tree disagreed, and answers compared.
  std::int64_t equivalenceMismatches() const { return mismatches_; }
  std::int64_t equivalenceChecks() const { return checks_; }
  // The ranking of the atoms against the measurement; computed only while the
  // equivalence cross-check is on.
  const std::int32_t* atomPriority() const { return atomPriority_.data(); }
  std::size_t nodesCreated() const { return allNodes_.size(); }
  std::size_t nodesInPool() const { return nodePool_.size(); }
  // The rows of the open paths: a branch shares its parent's rows, so rows
  // live counts each distinct row once, and a row goes back to the store
  // when no path holds it any more. Rows in the store only grow, as far as
  // the most rows live at once.
  std::int64_t rowsLive() const { return numerics_.rowsLive(); }
  std::int64_t rowsInStore() const { return numerics_.rowsInStore(); }

  // Appends `atom` to the entry's path and prices it; std::nullopt when the
  // atom lies in the span of the path and the branch cannot exist.
  std::optional<double> ComputeCost(std::int32_t atom, StackEntry& entry);

 private:
  // A branch of the current path, built before it is placed: its entry and
  // its cost (std::nullopt, and no path state, when its atom cannot extend the
  // path).
  struct Branch {
    StackEntry entry;
    std::optional<double> cost;
  };
  // One of the three cost modes (the settings' mode is taken unchecked).
  bool knownMode() const {
    return mode_ == CostMode::Adaptive || mode_ == CostMode::Multiplicative ||
           mode_ == CostMode::AdaptiveMultiplicative;
  }
  // Expands current_ (popped by nextResidual) with its scores in scratch_.scores.
  void expandCurrent();
  // The cost of a path of entry.length atoms whose extension left the residual
  // norm `extended` (kPathBreakdown: no such path), the norm before it being
  // entry.residualNorm; sets entry.residualNorm.
  std::optional<double> priceExtension(float extended, StackEntry& entry) const;
  // branches_[i] (and branches_[j] when j >= 0) on copies of the current path;
  // two are extended together, their chains overlapping.
  void buildBranches(int i, int j);
  bool addBranch(const std::optional<double>& cost);
  // Records the branch in work_ (the current path plus candidateAtom_) as reached.
  void recordBranch();
  bool isEquivalent(std::int32_t atom);
  void replaceWorstOrIgnore(const std::optional<double>& cost);
  void recycleSearchStack();
  Node* acquireNode();
  // Lets go of the path's rows and keeps its state for the next path.
  void giveBack(Node* node) {
    node->releaseRowsFrom(0);
    nodePool_.push_back(node);  // never grows: it has room for every node made
  }

  NodeArena stackArena_;  // declared before the stack it feeds
  SupportSet supportSet_;
  SupportTree supportTree_;
  SearchStack searchStack_;
  std::int32_t branchesPerExtension_;
  std::int32_t maxPaths_;
  std::int32_t initialBranches_;
  std::int32_t K_;
  std::int32_t maxIterations_;  // 0: no limit
  float alpha_;
  float beta_;
  std::vector<std::int32_t> atomPriority_;
  SearchProblem* problem_ = nullptr;
  Numerics numerics_;                            // the rows of every path; outlives them
  std::vector<std::unique_ptr<Node>> allNodes_;  // owns every path state
  std::vector<Node*> nodePool_;                  // the free ones, last in first out
  SearchStatistics statistics_;
  std::vector<std::int32_t> candidates_;
  std::vector<char> candidateEquivalent_;  // per candidate of the current expansion
  std::vector<char> candidateBuilt_;
  std::vector<Branch> branches_;
  int lastBranch_ = -1;       // the candidate whose branch extends the parent's state in place
  bool parentTaken_ = false;  // that branch now owns the parent's state
  StackEntry current_;
  StackEntry work_;
  std::int32_t candidateAtom_ = 0;
  CostMode mode_;
  CandidateScratch scratch_;
  InitialSupportList pNodeList_;
  bool exhausted_ = false;
  bool finished_ = true;  // the current run() has ended
  SearchEnd searchEnd_ = SearchEnd::NoInitialPath;
  float finalResidualNorm_ = 0.0f;
  bool crossCheck_ = false;
  std::int64_t mismatches_ = 0;
  std::int64_t checks_ = 0;
};

using BestFirstSearch = BasicBestFirstSearch<ExactNumerics>;
using GramBestFirstSearch = BasicBestFirstSearch<GramNumerics>;
extern template class BasicBestFirstSearch<ExactNumerics>;
extern template class BasicBestFirstSearch<GramNumerics>;

}  // namespace zentrik
