/*
 * Keeps atom sets as paths from a root along which priority falls, so with distinct priorities a
 * set has one path whatever order its atoms came in. Both queries climb from the start node past
 * lower priorities, collecting those atoms in passed_, then descend through the new atom and the
 * passed ones in reverse. The priorities must be set before either query.
 */
#include "search/support_tree.h"

#include "numerics/sized_allocation.h"

namespace zentrik {

SupportTree::SupportTree() {
  SupportTreeNode root;
  root.isRoot = true;
  append(nodes_, root);
}

void SupportTree::reset() {
  nodes_.resize(1);
  // The old link would index a dropped node.
  nodes_[0].firstChild = kNoTreeNode;
}

TreeNodeId SupportTree::findChild(TreeNodeId parent, std::int32_t atom) const {
  for (TreeNodeId c = nodes_[parent].firstChild; c != kNoTreeNode; c = nodes_[c].nextSibling) {
    if (nodes_[c].atom == atom) return c;
    if (nodes_[c].atom > atom) break;
  }
  return kNoTreeNode;
}

TreeNodeId SupportTree::climb(TreeNodeId start, std::int32_t atom) {
  const std::int32_t p = priorities_[atom];
  passed_.clear();
  TreeNodeId cur = start;
  while (!nodes_[cur].isRoot && priorities_[nodes_[cur].atom] < p) {
    append(passed_, nodes_[cur].atom);
    cur = nodes_[cur].parent;
  }
  // An atom already in the support stops the climb at its own node, as its priority is not below
  // p.
  if (nodes_[cur].atom == atom) return kNoTreeNode;
  return cur;
}

TreeNodeId SupportTree::childOrCreate(TreeNodeId parent, std::int32_t atom) {
  TreeNodeId prev = kNoTreeNode;
  TreeNodeId c = nodes_[parent].firstChild;
  while (c != kNoTreeNode && nodes_[c].atom < atom) {
    prev = c;
    c = nodes_[c].nextSibling;
  }
  if (c != kNoTreeNode && nodes_[c].atom == atom) return c;
  const TreeNodeId id = static_cast<TreeNodeId>(nodes_.size());
  SupportTreeNode fresh;
  fresh.parent = parent;
  fresh.atom = atom;
  fresh.nextSibling = c;
  append(nodes_, fresh);
  if (prev == kNoTreeNode)
    nodes_[parent].firstChild = id;
  else
    nodes_[prev].nextSibling = id;
  return id;
}

TreeNodeId SupportTree::addAtom(TreeNodeId start, std::int32_t atom) {
  TreeNodeId cur = climb(start, atom);
  if (cur == kNoTreeNode) return kNoTreeNode;
  cur = childOrCreate(cur, atom);
  // With priorities a=5, b=3, c=1, adding b to a-c passes c, stops at a and builds a-b-c.
  for (std::size_t k = passed_.size(); k-- > 0;) cur = childOrCreate(cur, passed_[k]);
  // Nodes made only as steps on a path stay unreached until a support ends there.
  if (nodes_[cur].reached) return kNoTreeNode;
  nodes_[cur].reached = true;
  return cur;
}

bool SupportTree::isEquivalent(TreeNodeId start, std::int32_t atom) {
  TreeNodeId cur = climb(start, atom);
  if (cur == kNoTreeNode) return true;
  cur = findChild(cur, atom);
  for (std::size_t k = passed_.size(); cur != kNoTreeNode && k-- > 0;) cur = findChild(cur, passed_[k]);
  if (cur == kNoTreeNode) return false;
  return nodes_[cur].reached;
}

}  // namespace zentrik
