// The one growth loop of the system, shared by the univariate and the categorical trees.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "core/frontiers.hpp"

// Grows a tree from a root whose impurity is known. Everything specific to the tree kind comes in
// through three callbacks:
//   trySplit(node, minLeafSize)   searches the node's best split, writes it into node, true if
//   found; makeChildren(node)            the children of a node whose split was found;
//   recordChildren(node, children) tells the caller that node is replaced by children.
// C must provide depth, impurity, gain and operator< (by gain, for the best-first heap).
template <typename C>
class TreeBuilder {
 public:
  size_t minLeafSize;   // least number of samples per child, passed to every split search
  double minGainSplit;  // least gain of a split, tested when the node leaves the frontier
  size_t maxDepth;      // nodes of depth >= maxDepth are not split; 0 means no limit
  size_t maxLeafNodes;  // growth stops at this many leaves; 0 means no limit and depth-first growth
  double epsilon;       // tolerance for pure nodes and for the gain test

  void buildTree(C& root, std::function<bool(C&, size_t)> trySplit,
                 std::function<std::vector<C>(C&)> makeChildren,
                 std::function<void(C&, std::vector<C>&)> recordChildren) const {
    std::unique_ptr<frontiers::IFrontier<C>> frontier;
    if (maxLeafNodes != 0)
      frontier = std::make_unique<frontiers::Heap<C>>();
    else
      frontier = std::make_unique<frontiers::Stack<C>>();

    // Every node in the frontier has its best split recorded; leafCount counts the leaves of the
    // tree so far (nodes in the frontier included) once the root has been pushed.
    size_t leafCount = 0;
    if (root.impurity > epsilon && trySplit(root, minLeafSize)) {
      frontier->push(root);
      leafCount = 1;
    }

    // maxLeafNodes - 1 wraps to the largest size_t when there is no limit.
    while (frontier->size() != 0 && !(maxLeafNodes - 1 < leafCount)) {
      C node = frontier->peek();
      frontier->pop();

      // Comparisons with NaN are false: a NaN gain passes the gain test.
      if (node.impurity <= epsilon) continue;
      if (minGainSplit > node.gain + epsilon) continue;
      if (maxDepth != 0 && node.depth >= maxDepth) continue;

      std::vector<C> children = makeChildren(node);
      recordChildren(node, children);
      leafCount = leafCount + children.size() - 1;

      for (const C& child : children) {
        C copy = child;  // taken after recordChildren, which may number the children
        if (copy.impurity > epsilon && (maxDepth == 0 || copy.depth < maxDepth) &&
            trySplit(copy, minLeafSize))
          frontier->push(copy);
      }
    }
  }
};
