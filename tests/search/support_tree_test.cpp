// The support tree: every support stored once, atoms in decreasing priority,
// whatever the order in which a path chose them.
#include "search/support_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

using zentrik::kNoTreeNode;
using zentrik::SupportTree;
using zentrik::TreeNodeId;

// Atoms from the root down to `id` (the root's -1 excluded).
std::vector<std::int32_t> wayDown(const SupportTree& tree, TreeNodeId id) {
  std::vector<std::int32_t> atoms;
  for (TreeNodeId n = id; !tree.node(n).isRoot; n = tree.node(n).parent) atoms.push_back(tree.node(n).atom);
  std::reverse(atoms.begin(), atoms.end());
  return atoms;
}

class SupportTreeTest : public ::testing::Test {
 protected:
  // Priorities of atoms 0..5; atom 5 ranks highest. Names follow the
  // worked examples: x > a > y.
  static constexpr std::int32_t x = 5, a = 2, y = 0;
  std::vector<std::int32_t> priority{1, 4, 3, 2, 5, 6};  // atom 5: 6, atom 2: 3, atom 0: 1
  SupportTree tree;

  void SetUp() override { tree.setPriorities(priority.data()); }

  // Adds the atoms one after another from the root; the node of the last one.
  TreeNodeId addPath(const std::vector<std::int32_t>& atoms) {
    TreeNodeId n = tree.root();
    for (std::int32_t atom : atoms) {
      n = tree.addAtom(n, atom);
      if (n == kNoTreeNode) return n;
    }
    return n;
  }
};

TEST_F(SupportTreeTest, AddingTheSameAtomToTheRootTwiceGivesNothingTheSecondTime) {
  const TreeNodeId first = tree.addAtom(tree.root(), a);
  ASSERT_NE(first, kNoTreeNode);
  EXPECT_EQ(tree.node(first).atom, a);
  EXPECT_EQ(tree.node(first).parent, tree.root());
  EXPECT_TRUE(tree.node(first).reached);
  EXPECT_FALSE(tree.node(first).isRoot);
  EXPECT_EQ(tree.findChild(tree.root(), a), first);

  const std::size_t nodes = tree.nodeCount();
  EXPECT_EQ(tree.addAtom(tree.root(), a), kNoTreeNode);
  EXPECT_TRUE(tree.isEquivalent(tree.root(), a));
  EXPECT_EQ(tree.nodeCount(), nodes);
}

TEST_F(SupportTreeTest, BothOrdersOfTwoAtomsEndAtTheSameCanonicalNode) {
  struct Case {
    const char* name;
    std::int32_t first, second;
  };
  for (const Case& c : {Case{"higher priority first", x, y}, Case{"lower priority first", y, x}}) {
    SCOPED_TRACE(c.name);
    tree.reset();
    const TreeNodeId one = tree.addAtom(tree.root(), c.first);
    ASSERT_NE(one, kNoTreeNode);
    const TreeNodeId both = tree.addAtom(one, c.second);
    ASSERT_NE(both, kNoTreeNode);
    EXPECT_EQ(wayDown(tree, both), (std::vector<std::int32_t>{x, y}));
    EXPECT_TRUE(tree.node(both).reached);

    // The other order reaches the same node, which is already taken.
    const TreeNodeId other = tree.addAtom(tree.root(), c.second);
    ASSERT_NE(other, kNoTreeNode);
    EXPECT_TRUE(tree.isEquivalent(other, c.first));
    const std::size_t nodes = tree.nodeCount();
    EXPECT_EQ(tree.addAtom(other, c.first), kNoTreeNode);
    EXPECT_EQ(tree.nodeCount(), nodes);
  }
}

TEST_F(SupportTreeTest, AtomOfMiddlePriorityIsInsertedAboveTheLowerOnesAndLeavesTheNewPrefixUnreached) {
  const TreeNodeId xy = addPath({x, y});
  ASSERT_NE(xy, kNoTreeNode);
  const TreeNodeId xNode = tree.findChild(tree.root(), x);

  const TreeNodeId xay = tree.addAtom(xy, a);
  ASSERT_NE(xay, kNoTreeNode);
  EXPECT_EQ(wayDown(tree, xay), (std::vector<std::int32_t>{x, a, y}));
  EXPECT_TRUE(tree.node(xay).reached);

  // root -> x -> a was created on the way but no path has exactly {x, a}.
  const TreeNodeId xa = tree.findChild(xNode, a);
  ASSERT_NE(xa, kNoTreeNode);
  EXPECT_EQ(tree.node(xay).parent, xa);
  EXPECT_FALSE(tree.node(xa).reached);
  EXPECT_FALSE(tree.isEquivalent(xNode, a));

  // The old support {x, y} is untouched.
  EXPECT_EQ(tree.findChild(xNode, y), xy);
  EXPECT_TRUE(tree.node(xy).reached);

  // A path that later reaches {x, a} takes that node.
  const std::size_t nodes = tree.nodeCount();
  EXPECT_EQ(tree.addAtom(xNode, a), xa);
  EXPECT_TRUE(tree.node(xa).reached);
  EXPECT_EQ(tree.nodeCount(), nodes);
}

TEST_F(SupportTreeTest, AtomAlreadyInTheSupportChangesNothing) {
  const TreeNodeId xay = addPath({y, x, a});
  ASSERT_NE(xay, kNoTreeNode);
  ASSERT_EQ(wayDown(tree, xay), (std::vector<std::int32_t>{x, a, y}));
  std::vector<bool> reachedBefore;
  for (std::size_t n = 0; n < tree.nodeCount(); ++n) reachedBefore.push_back(tree.node(TreeNodeId(n)).reached);

  for (std::int32_t atom : {x, a, y}) {
    SCOPED_TRACE(atom);
    EXPECT_TRUE(tree.isEquivalent(xay, atom));
    EXPECT_EQ(tree.addAtom(xay, atom), kNoTreeNode);
  }
  ASSERT_EQ(tree.nodeCount(), reachedBefore.size());
  for (std::size_t n = 0; n < tree.nodeCount(); ++n) EXPECT_EQ(tree.node(TreeNodeId(n)).reached, reachedBefore[n]);
}

TEST_F(SupportTreeTest, UnknownExtensionIsNotEquivalentAndCreatesNothing) {
  const TreeNodeId xy = addPath({x, y});
  ASSERT_NE(xy, kNoTreeNode);
  const std::size_t nodes = tree.nodeCount();
  // {x, 1, y} and {x, a, y} would both need a node between x and y.
  EXPECT_FALSE(tree.isEquivalent(xy, 1));
  EXPECT_FALSE(tree.isEquivalent(xy, a));
  EXPECT_FALSE(tree.isEquivalent(tree.root(), 3));
  EXPECT_EQ(tree.nodeCount(), nodes);
  EXPECT_EQ(tree.findChild(tree.findChild(tree.root(), x), a), kNoTreeNode);
}

TEST_F(SupportTreeTest, ResetForgetsEverySupport) {
  ASSERT_NE(addPath({x, a, y}), kNoTreeNode);
  ASSERT_NE(addPath({1, 3}), kNoTreeNode);
  tree.reset();

  EXPECT_EQ(tree.nodeCount(), 1u);
  EXPECT_TRUE(tree.node(tree.root()).isRoot);
  for (std::int32_t atom = 0; atom < 6; ++atom) EXPECT_EQ(tree.findChild(tree.root(), atom), kNoTreeNode);
  EXPECT_FALSE(tree.isEquivalent(tree.root(), x));
  // The same supports can be recorded again.
  EXPECT_NE(addPath({x, a, y}), kNoTreeNode);
  EXPECT_NE(addPath({1, 3}), kNoTreeNode);
}

// Random paths against a plain set-of-supports model: isEquivalent predicts
// addAtom, addAtom returns the node of the right set, and every way down has
// strictly decreasing priorities.
TEST(SupportTreeModel, AgreesWithASetOfReachedSupports) {
  constexpr int N = 9;
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<std::int32_t> priority(N);
    std::iota(priority.begin(), priority.end(), 1);
    std::shuffle(priority.begin(), priority.end(), random);
    SupportTree tree;
    tree.setPriorities(priority.data());

    std::set<std::set<std::int32_t>> reached;
    std::vector<TreeNodeId> paths{tree.root()};  // the nodes handed out so far
    for (int step = 0; step < 400; ++step) {
      const TreeNodeId start = paths[random() % paths.size()];
      const std::int32_t atom = static_cast<std::int32_t>(random() % N);
      const std::vector<std::int32_t> way = wayDown(tree, start);
      std::set<std::int32_t> extended(way.begin(), way.end());
      const bool inSupport = !extended.insert(atom).second;
      const bool expectEquivalent = inSupport || reached.count(extended) > 0;

      const std::size_t nodes = tree.nodeCount();
      ASSERT_EQ(tree.isEquivalent(start, atom), expectEquivalent) << "step " << step;
      ASSERT_EQ(tree.nodeCount(), nodes);

      const TreeNodeId added = tree.addAtom(start, atom);
      ASSERT_EQ(added == kNoTreeNode, expectEquivalent) << "step " << step;
      if (added == kNoTreeNode) continue;
      const std::vector<std::int32_t> down = wayDown(tree, added);
      ASSERT_EQ(std::set<std::int32_t>(down.begin(), down.end()), extended);
      for (std::size_t k = 1; k < down.size(); ++k) ASSERT_GT(priority[down[k - 1]], priority[down[k]]);
      reached.insert(extended);
      paths.push_back(added);
    }
    EXPECT_GT(reached.size(), 50u);  // the walk did explore
  }
}

}  // namespace
