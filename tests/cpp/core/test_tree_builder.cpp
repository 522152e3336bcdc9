#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <vector>

#include "core/tree_builder.hpp"

namespace {

// Node k of an implicit binary tree has children 2k+1 (left) and 2k+2 (right).
struct Node {
  int id = 0;
  size_t depth = 0;
  double impurity = 1.0;
  double gain = 0.0;
  bool operator<(const Node& other) const { return frontiers::gainLess(gain, other.gain); }
};

// A scripted tree: which nodes can be split, with which gain, and which are pure.
struct ScriptedTree {
  std::map<int, double> gains;       // nodes with a split, and its gain
  std::map<int, double> impurities;  // impurity of a node; 1 when absent
  std::vector<int> splitOrder;       // nodes split, in order
  std::vector<int> searched;         // nodes trySplit was called for

  explicit ScriptedTree(std::map<int, double> gains, std::map<int, double> impurities = {})
      : gains(std::move(gains)), impurities(std::move(impurities)) {}

  std::vector<int> grow(TreeBuilder<Node> builder) {
    Node root;
    root.impurity = impurityOf(0);
    builder.buildTree(
        root,
        [this](Node& node, size_t) {
          searched.push_back(node.id);
          const auto it = gains.find(node.id);
          if (it == gains.end()) return false;
          node.gain = it->second;
          return true;
        },
        [this](Node& node) {
          Node left{2 * node.id + 1, node.depth + 1, impurityOf(2 * node.id + 1), 0.0};
          Node right{2 * node.id + 2, node.depth + 1, impurityOf(2 * node.id + 2), 0.0};
          return std::vector<Node>{right, left};
        },
        [this](Node& node, std::vector<Node>&) { splitOrder.push_back(node.id); });
    return splitOrder;
  }

  double impurityOf(int id) const {
    const auto it = impurities.find(id);
    return it == impurities.end() ? 1.0 : it->second;
  }
};

TreeBuilder<Node> limits(double minGain = 0.0, size_t maxDepth = 0, size_t maxLeaves = 0) {
  return TreeBuilder<Node>{1, minGain, maxDepth, maxLeaves, DBL_EPSILON};
}

// Gains of a full tree of depth 3: every node 0 .. 6 can be split.
const std::map<int, double> kFullTree = {{0, 0.9}, {1, 0.2}, {2, 0.6}, {3, 0.1},
                                         {4, 0.1}, {5, 0.5}, {6, 0.3}};

TEST(TreeBuilder, DepthFirstGrowsLeftSubtreeFirst) {
  ScriptedTree tree{kFullTree};
  EXPECT_EQ(tree.grow(limits()), (std::vector<int>{0, 1, 3, 4, 2, 5, 6}));
}

TEST(TreeBuilder, BestFirstSplitsGreatestGainAmongWaitingNodes) {
  ScriptedTree tree{kFullTree};
  // 4 leaves: the root, then node 2 (0.6 beats 0.2), then node 5 (0.5 beats 0.2 and 0.3).
  EXPECT_EQ(tree.grow(limits(0.0, 0, 4)), (std::vector<int>{0, 2, 5}));
}

TEST(TreeBuilder, LeafLimits) {
  struct Case {
    size_t maxLeaves;
    std::vector<int> splits;
  };
  for (const auto& c : std::vector<Case>{{1, {}}, {2, {0}}, {3, {0, 2}}}) {
    ScriptedTree tree{kFullTree};
    EXPECT_EQ(tree.grow(limits(0.0, 0, c.maxLeaves)), c.splits) << "maxLeafNodes " << c.maxLeaves;
  }
}

TEST(TreeBuilder, DepthLimitStopsBeforeSearch) {
  ScriptedTree tree{kFullTree};
  EXPECT_EQ(tree.grow(limits(0.0, 1)), (std::vector<int>{0}));
  EXPECT_EQ(tree.searched, (std::vector<int>{0}));  // children at depth 1 are never searched

  ScriptedTree deeper{kFullTree};
  EXPECT_EQ(deeper.grow(limits(0.0, 2)), (std::vector<int>{0, 1, 2}));
}

TEST(TreeBuilder, PureNodesAreNeitherSearchedNorSplit) {
  ScriptedTree pureRoot{kFullTree, {{0, DBL_EPSILON}}};
  EXPECT_TRUE(pureRoot.grow(limits()).empty());
  EXPECT_TRUE(pureRoot.searched.empty());

  ScriptedTree pureChild{kFullTree, {{1, 0.0}}};
  EXPECT_EQ(pureChild.grow(limits()), (std::vector<int>{0, 2, 5, 6}));
  EXPECT_EQ(pureChild.searched, (std::vector<int>{0, 2, 6, 5, 12, 11, 14, 13}));
}

TEST(TreeBuilder, RootWithoutSplitStaysALeaf) {
  ScriptedTree tree{std::map<int, double>{}};
  EXPECT_TRUE(tree.grow(limits()).empty());
  EXPECT_EQ(tree.searched, (std::vector<int>{0}));
}

TEST(TreeBuilder, GainLimitAppliesWithEpsilonWhenNodeLeavesFrontier) {
  struct Case {
    double rootGain;
    double minGain;
    bool split;
  };
  const std::vector<Case> cases = {
      {0.4, 0.5, false},                   // pushed, popped and dropped
      {0.5, 0.5, true},                    // equal gain is enough
      {0.5 - DBL_EPSILON / 2, 0.5, true},  // short by less than epsilon
      {0.5 - 1e-9, 0.5, false},
  };
  for (const auto& c : cases) {
    ScriptedTree tree{{{0, c.rootGain}}};
    EXPECT_EQ(!tree.grow(limits(c.minGain)).empty(), c.split) << "gain " << c.rootGain;
  }
}

TEST(TreeBuilder, CallbackExceptionsPassThrough) {
  const TreeBuilder<Node> builder = limits();
  Node root;
  EXPECT_THROW(builder.buildTree(
                   root, [](Node&, size_t) -> bool { throw std::runtime_error("search failed"); },
                   [](Node&) { return std::vector<Node>{}; }, [](Node&, std::vector<Node>&) {}),
               std::runtime_error);
}

}  // namespace
