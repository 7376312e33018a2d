#include "search/best_first_search.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "numerics/invariant.h"

namespace zentrik {

template <class Numerics>
BasicBestFirstSearch<Numerics>::BasicBestFirstSearch(const SearchSettings& settings, std::int32_t N)
    : supportSet_(N),
      searchStack_(CostOrder(), typename SearchStack::allocator_type(&stackArena_)),
      branchesPerExtension_(settings.B),
      maxPaths_(settings.P),
      initialBranches_(settings.I),
      K_(settings.K),
      maxIterations_(settings.maxIterations),
      alpha_(settings.alpha),
      beta_(settings.beta),
      atomPriority_(sizedVector<std::int32_t>(static_cast<std::size_t>(N > 0 ? N : 0))),
      candidates_(sizedVector<std::int32_t>(static_cast<std::size_t>(settings.B > 0 ? settings.B : 0))),
      candidateEquivalent_(sizedVector<char>(candidates_.size())),
      candidateBuilt_(sizedVector<char>(candidates_.size())),
      branches_(sizedVector<Branch>(candidates_.size())),
      mode_(settings.mode) {
  supportTree_.setPriorities(atomPriority_.data());
  // Room for the paths a search usually holds at once; a very large P grows the
  // lists as paths are made instead of reserving for all of them up front.
  const std::int32_t P = settings.P, I = settings.I;
  const std::int64_t reserve = std::min<std::int64_t>(static_cast<std::int64_t>(P > 0 ? P : 0) + (I > 0 ? I : 0), 4096);
  sizedReserve(nodePool_, static_cast<std::size_t>(reserve));
  sizedReserve(allNodes_, static_cast<std::size_t>(reserve));
}

template <class Numerics>
void BasicBestFirstSearch<Numerics>::setProblem(SearchProblem* problem) {
  problem_ = problem;
  scratch_.resize(problem->N, problem->M);
  if (!numerics_.fits(*problem)) {
    // Path states of other sizes cannot be reused: drop them with their rows.
    searchStack_.clear();
    nodePool_.clear();
    allNodes_.clear();
    // The paths that hold rows at once: the stack (never more than max(P, I)
    // paths) less the path under expansion, that path, and the copies of it
    // its other B - 1 branches are built on (the last extends it in place).
    // A single path (P = I = B = 1) holds one row per position.
    const std::int64_t stack = std::max<std::int64_t>(maxPaths_, initialBranches_);
    numerics_.prepare(*problem, std::max<std::int64_t>(stack, 1) + std::max(branchesPerExtension_, 1) - 1);
  }
}

template <class Numerics>
typename Numerics::Node* BasicBestFirstSearch<Numerics>::acquireNode() {
  if (!nodePool_.empty()) {
    Node* node = nodePool_.back();
    nodePool_.pop_back();
    return node;
  }
  // Room first, in both lists: the pool then takes back any node without
  // growing, and a node is never made without a place to keep it.
  if (allNodes_.size() == allNodes_.capacity()) {
    const std::size_t room = allNodes_.size() + std::max<std::size_t>(allNodes_.size(), 1);
    sizedAllocation(static_cast<std::int64_t>(room * sizeof(Node*)), [&] { nodePool_.reserve(room); });
    sizedAllocation(growthBytes(allNodes_), [&] { allNodes_.reserve(room); });
  }
  allNodes_.push_back(numerics_.newNode(*problem_));
  return allNodes_.back().get();
}

template <class Numerics>
void BasicBestFirstSearch<Numerics>::recycleSearchStack() {
  for (auto& entry : searchStack_) giveBack(entry.second.pathNode);
  searchStack_.clear();
}

template <class Numerics>
std::optional<double> BasicBestFirstSearch<Numerics>::ComputeCost(std::int32_t atom, StackEntry& entry) {
  // The settings' validation admits the three modes only.
  ZENTRIK_ASSERT(knownMode());
  return priceExtension(numerics_.extend(*problem_, *entry.pathNode, atom), entry);
}

template <class Numerics>
std::optional<double> BasicBestFirstSearch<Numerics>::priceExtension(float extended, StackEntry& entry) const {
  const double prev = entry.residualNorm;
  if (extended == kPathBreakdown) return std::nullopt;
  const float r = extended;
  entry.residualNorm = r;
  const std::int32_t d = K_ - entry.length;
  switch (mode_) {
    case CostMode::Adaptive: return r - ((prev - r) * static_cast<double>(beta_)) * d;
    case CostMode::Multiplicative: return std::pow(static_cast<double>(alpha_), static_cast<double>(d)) * r;
    case CostMode::AdaptiveMultiplicative: {
      const float q = static_cast<float>(r / prev);
      const float t = static_cast<float>(static_cast<double>(q) * alpha_);
      const float u = static_cast<float>(std::pow(static_cast<double>(t), static_cast<double>(d)));
      return static_cast<double>(u) * r;
    }
  }
  return -1.0;
}

template <class Numerics>
bool BasicBestFirstSearch<Numerics>::initialize() {
  ZENTRIK_ASSERT(problem_ != nullptr);  // setProblem first
  supportSet_.reset();
  supportTree_.reset();
  mismatches_ = 0;
  checks_ = 0;
  recycleSearchStack();
  exhausted_ = false;
  // The full ranking only orders the support tree, which only the cross-check
  // keeps; the search itself needs the scores and the best atom.
  const std::int32_t bestAtom = crossCheck_ ? computeAtomPriority(*problem_, atomPriority_.data(), scratch_)
                                            : scoreMeasurement(*problem_, scratch_);
  statistics_ = SearchStatistics();
  numerics_.beginVector(*problem_);

  const int I = initialBranches_;
  const int initialLength = problem_->initialPathLength;
  // The settings' validation admits InitPL 1 and 2, and the list has room
  // for the I supports: the routines cannot fail.
  ZENTRIK_ASSERT(initialLength == 1 || initialLength == 2);
  pNodeList_.reserve(I, initialLength);
  const bool filled = initialLength == 1
                          ? initialPathsLength1FromScores(&pNodeList_, problem_->N, I, scratch_)  // scores above
                          : initialPathsLength2(*problem_, &pNodeList_, I, bestAtom, scratch_);
  ZENTRIK_ASSERT(filled);

  for (int k = 0; k < pNodeList_.count; ++k) {
    const std::int32_t* support = pNodeList_.support(k);
    work_.pathNode = acquireNode();
    numerics_.reset(*work_.pathNode, *problem_);
    work_.residualNorm = problem_->measurementNorm;
    work_.treeNode = supportTree_.root();
    work_.supportHash = 0;
    std::optional<double> cost;
    bool usable = true;
    for (int j = 0; j < pNodeList_.length && usable; ++j) {
      const std::int32_t atom = support[j];
      // An initial support may share its first atoms with one before it: those
      // are reached already, and the path goes on through them.
      const std::vector<std::int32_t>& path = work_.pathNode->support;
      const bool repeated = std::find(path.begin(), path.end(), atom) != path.end();
      if (!repeated) supportSet_.addAtom(path.data(), j, work_.supportHash, atom);
      work_.supportHash ^= SupportSet::atomKey(atom);
      if (crossCheck_) {
        TreeNodeId node = supportTree_.addAtom(work_.treeNode, atom);
        if (node == kNoTreeNode) node = supportTree_.findChild(work_.treeNode, atom);
        work_.treeNode = node;
        ++checks_;
        if ((node == kNoTreeNode) != repeated) ++mismatches_;
      }
      work_.length = j + 1;
      cost = repeated ? std::nullopt : ComputeCost(atom, work_);
      usable = cost.has_value();
    }
    if (!usable) {  // an atom in the span of the ones before it: no such path
      giveBack(work_.pathNode);
      continue;
    }
    searchStack_.emplace(*cost, work_);
    ++statistics_.added;
  }
  pNodeList_.clear();
  return true;
}

template <class Numerics>
bool BasicBestFirstSearch<Numerics>::run() {
  if (!beginRun()) return false;
  while (nextPath()) {
    numerics_.score(*problem_, *current_.pathNode, scratch_.scores.data(), &scratch_.summary);
    expandScored();
  }
  return true;
}

template <class Numerics>
bool BasicBestFirstSearch<Numerics>::beginRun() {
  searchEnd_ = SearchEnd::NoInitialPath;
  finalResidualNorm_ = 0.0f;
  finished_ = false;
  if (searchStack_.empty()) {
    // No initial path (every one broke down, or initialize() was not
    // called): the search ends at once with searchEnd() NoInitialPath, and
    // never hands back the previous vector's result as this one's.
    for (int i = 0; i < problem_->N; ++i) problem_->reconstruction[i] = 0.0f;
    finished_ = true;
    return false;
  }
  return true;
}

template <class Numerics>
bool BasicBestFirstSearch<Numerics>::nextPath() {
  if (finished_) return false;
  const StackEntry& best = searchStack_.begin()->second;
  const double ratio = static_cast<double>(best.residualNorm) / static_cast<double>(problem_->measurementNorm);
  if (best.length >= problem_->K || ratio <= static_cast<double>(problem_->epsilon)) {
    searchEnd_ = best.length >= problem_->K ? SearchEnd::ReachedK : SearchEnd::ResidualBelowEps;
    finalResidualNorm_ = best.residualNorm;
    numerics_.coefficients(*problem_, *best.pathNode);
    finished_ = true;
    return false;
  }
  if (maxIterations_ > 0 && statistics_.iterations >= maxIterations_) {
    searchEnd_ = SearchEnd::IterationLimit;
    finalResidualNorm_ = best.residualNorm;
    numerics_.coefficients(*problem_, *best.pathNode);
    finished_ = true;
    return false;
  }
  auto first = searchStack_.begin();
  current_ = first->second;
  searchStack_.erase(first);
  return true;
}

template <class Numerics>
void BasicBestFirstSearch<Numerics>::expandScored() {
  expandCurrent();
  ++statistics_.iterations;
  if (exhausted_) {  // every branch was equivalent: the last expanded path is the answer
    searchEnd_ = SearchEnd::Exhausted;
    finalResidualNorm_ = current_.residualNorm;
    finished_ = true;
  }
}

template <class Numerics>
void BasicBestFirstSearch<Numerics>::expandCurrent() {
  scratch_.top.reset(branchesPerExtension_);
  scratch_.top.offerAll(scratch_.scores.data(), problem_->N, scratch_.summary);
  // Used once: scores written next without a summary must not meet this one.
  scratch_.summary.ready = false;
  const int count = scratch_.top.size();
  for (int k = 0; k < count; ++k) candidates_[static_cast<std::size_t>(k)] = scratch_.top.atom(k);
  // The candidates are distinct atoms, so placing one branch never changes
  // whether another is equivalent: every answer can be had first, and the
  // branches built two at a time before they are placed in order.
  // The last branch built takes over the parent's path state and extends it
  // in place: nothing after it copies from the parent.
  lastBranch_ = -1;
  parentTaken_ = false;
  for (int i = 0; i < count; ++i) {
    const bool equivalent = isEquivalent(candidates_[static_cast<std::size_t>(i)]);
    candidateEquivalent_[static_cast<std::size_t>(i)] = equivalent;
    candidateBuilt_[static_cast<std::size_t>(i)] = 0;
    if (!equivalent) lastBranch_ = i;
  }
  for (int i = 0; i < count; ++i) {
    const std::size_t slot = static_cast<std::size_t>(i);
    candidateAtom_ = candidates_[slot];
    if (candidateEquivalent_[slot]) {
      ++statistics_.equivalent;
      continue;
    }
    if (!candidateBuilt_[slot]) {
      int j = i + 1;
      while (j < count && candidateEquivalent_[static_cast<std::size_t>(j)]) ++j;
      buildBranches(i, j < count ? j : -1);
    }
    work_ = branches_[slot].entry;
    const std::optional<double>& cost = branches_[slot].cost;
    if (i == 0) {
      if (addBranch(cost))
        ++statistics_.replaced;
      else
        ++statistics_.equivalent;
    } else if (searchStack_.size() < static_cast<std::size_t>(maxPaths_)) {
      if (addBranch(cost))
        ++statistics_.added;
      else
        ++statistics_.equivalent;
    } else {
      replaceWorstOrIgnore(cost);
    }
  }
  if (searchStack_.empty()) {  // no branch placed, so the parent's state is its own
    numerics_.coefficients(*problem_, *current_.pathNode);
    exhausted_ = true;
  }
  if (!parentTaken_) giveBack(current_.pathNode);
}

template <class Numerics>
void BasicBestFirstSearch<Numerics>::buildBranches(int i, int j) {
  const int slots[2] = {i, j};
  const int built = j >= 0 ? 2 : 1;
  Node& parent = *current_.pathNode;
  const int parentLength = parent.length();
  for (int b = 0; b < built; ++b) {
    Branch& branch = branches_[static_cast<std::size_t>(slots[b])];
    branch.entry = current_;
    ++branch.entry.length;
    if (slots[b] != lastBranch_) {
      branch.entry.pathNode = acquireNode();
      numerics_.branch(*branch.entry.pathNode, *problem_, parent);
    }
    candidateBuilt_[static_cast<std::size_t>(slots[b])] = 1;
  }
  Branch& a = branches_[static_cast<std::size_t>(i)];
  if (built == 2 && knownMode()) {
    Branch& b = branches_[static_cast<std::size_t>(j)];
    float norms[2];
    numerics_.extendPair(*problem_, *a.entry.pathNode, candidates_[static_cast<std::size_t>(i)], *b.entry.pathNode,
                         candidates_[static_cast<std::size_t>(j)], norms);
    a.cost = priceExtension(norms[0], a.entry);
    b.cost = priceExtension(norms[1], b.entry);
  } else {
    for (int s = 0; s < built; ++s) {
      Branch& branch = branches_[static_cast<std::size_t>(slots[s])];
      branch.cost = ComputeCost(candidates_[static_cast<std::size_t>(slots[s])], branch.entry);
    }
  }
  for (int s = 0; s < built; ++s) {
    Branch& branch = branches_[static_cast<std::size_t>(slots[s])];
    if (branch.entry.pathNode != &parent) {
      if (!branch.cost) giveBack(branch.entry.pathNode);
    } else if (branch.cost) {
      parentTaken_ = true;
    } else {
      // The extension broke down: the parent is still the parent once its
      // support is cut back. Its rows up to its length were only read (the
      // fresh row went back to the store); its residual was written, but
      // nothing reads it again (the branches were made before, and an
      // exhausted search reconstructs from the rows).
      parent.support.resize(static_cast<std::size_t>(parentLength));
    }
  }
}

template <class Numerics>
bool BasicBestFirstSearch<Numerics>::isEquivalent(std::int32_t atom) {
  const Node& path = *current_.pathNode;
  const bool equivalent = supportSet_.isEquivalent(path.support.data(), path.length(), current_.supportHash, atom);
  if (crossCheck_) {
    ++checks_;
    if (supportTree_.isEquivalent(current_.treeNode, atom) != equivalent) ++mismatches_;
  }
  return equivalent;
}

template <class Numerics>
void BasicBestFirstSearch<Numerics>::recordBranch() {
  // The parent's own atoms are the first current_.length of its support (the
  // branch extended in place may have appended its atom already).
  const Node& parent = *current_.pathNode;
  const bool added = supportSet_.addAtom(parent.support.data(), current_.length, current_.supportHash, candidateAtom_);
  work_.supportHash = current_.supportHash ^ SupportSet::atomKey(candidateAtom_);
  if (crossCheck_) {
    work_.treeNode = supportTree_.addAtom(current_.treeNode, candidateAtom_);
    ++checks_;
    if ((work_.treeNode != kNoTreeNode) != added) ++mismatches_;
  }
}

template <class Numerics>
bool BasicBestFirstSearch<Numerics>::addBranch(const std::optional<double>& cost) {
  if (!cost) return false;
  recordBranch();
  searchStack_.emplace(*cost, work_);
  return true;
}

template <class Numerics>
void BasicBestFirstSearch<Numerics>::replaceWorstOrIgnore(const std::optional<double>& cost) {
  if (!cost) {
    ++statistics_.equivalent;
    return;
  }
  auto worst = std::prev(searchStack_.end());
  if (*cost <= worst->first) {
    giveBack(worst->second.pathNode);
    searchStack_.erase(worst);
    recordBranch();
    searchStack_.emplace(*cost, work_);
    ++statistics_.added;
  } else {
    giveBack(work_.pathNode);
    ++statistics_.ignored;
  }
}

template class BasicBestFirstSearch<ExactNumerics>;
template class BasicBestFirstSearch<GramNumerics>;

}  // namespace zentrik
