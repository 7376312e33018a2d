#pragma once
// The supports reached in the current search, each stored once with its atoms
// in canonical order (decreasing atom priority), so that a path reaching the
// same atom set in another order is recognised as equivalent.
//
// Nodes live in one arena and refer to each other by index; a reset keeps the
// arena's storage, so a warm tree allocates nothing.
#include <cstdint>
#include <vector>

namespace zentrik {

using TreeNodeId = std::int32_t;
constexpr TreeNodeId kNoTreeNode = -1;

struct SupportTreeNode {
  bool reached = false;
  bool isRoot = false;
  TreeNodeId parent = kNoTreeNode;
  TreeNodeId firstChild = kNoTreeNode;  // children in ascending atom order
  TreeNodeId nextSibling = kNoTreeNode;
  std::int32_t atom = -1;
};

class SupportTree {
 public:
  SupportTree();

  // The engine's per-atom priorities (not owned), read by every walk.
  void setPriorities(const std::int32_t* priorities) { priorities_ = priorities; }
  TreeNodeId root() const { return 0; }
  const SupportTreeNode& node(TreeNodeId id) const { return nodes_[static_cast<std::size_t>(id)]; }
  std::size_t nodeCount() const { return nodes_.size(); }

  // The node of support(start) + {atom}, created if needed and marked reached;
  // kNoTreeNode when the atom is already in the support or that support had
  // already been reached.
  TreeNodeId addAtom(TreeNodeId start, std::int32_t atom);
  // True exactly when addAtom would return kNoTreeNode; changes nothing.
  bool isEquivalent(TreeNodeId start, std::int32_t atom);
  // The child stored under `atom`, or kNoTreeNode.
  TreeNodeId findChild(TreeNodeId parent, std::int32_t atom) const;
  // Drops every node but the root; the root keeps its own state.
  void reset();

 private:
  // Walks up from `start` to where `atom` belongs; returns that node, or
  // kNoTreeNode when the atom is already on the way. Fills passed_.
  TreeNodeId climb(TreeNodeId start, std::int32_t atom);
  TreeNodeId childOrCreate(TreeNodeId parent, std::int32_t atom);

  std::vector<SupportTreeNode> nodes_;
  std::vector<std::int32_t> passed_;
  const std::int32_t* priorities_ = nullptr;
};

}  // namespace zentrik
