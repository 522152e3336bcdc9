// One node of the weighted wavelet tree over value ranks.
#pragma once

#include <memory>
#include <memory_resource>
#include <vector>

// A node covers the rank interval lo .. hi and holds, in their original relative order, the
// elements of its parent whose rank lies in that interval. An internal node sends ranks <= mid
// (mid = lo + (hi - lo) / 2) to `left` and the others to `right`, and keeps per-position prefix
// counts and sums so that any position range can be mapped into a child in O(1):
// positions l .. r here are leftCounts[l] .. leftCounts[r + 1] - 1 in `left` and
// l - leftCounts[l] .. r - leftCounts[r + 1] in `right` (either may be empty).
//
// A node without elements, or with hi < lo, has all vectors empty and no children. A leaf
// (lo == hi) has prefixW and prefixWy only. An internal node always has both children, even
// when one side receives no elements.
//
// Positions and ranks are int: a tree holds at most INT_MAX - 1 elements. Weights and
// weight x target products are assumed finite.
class WNode {
 public:
  // Levels of a tree over int ranks: at most 33 (a root over 2^31 ranks halves 31 times down to
  // its leaves); descents that keep a term per level size their arrays by it.
  static constexpr int kMaxDepth = 64;

  // A run of positions l .. r of one node; empty when r < l.
  struct Run {
    int l;
    int r;
    bool empty() const { return r < l; }
    int size() const { return r - l + 1; }
  };
  // The run l .. r of this internal node mapped into its left, respectively right, child: the
  // positions of the run's elements that went there.
  Run leftRun(int l, int r) const { return {leftCounts[l], leftCounts[r + 1] - 1}; }
  Run rightRun(int l, int r) const { return {l - leftCounts[l], r - leftCounts[r + 1]}; }

  int lo;  // smallest rank of the node's interval
  int hi;  // largest rank of the node's interval
  // The vectors of a whole tree come from one memory resource (an arena when the tree is built
  // by WaveletTreeMAE): a tree over n distinct values has about 2n nodes.
  std::pmr::vector<int> leftCounts;  // internal only, n + 1: count of the first i with rank <= mid
  std::pmr::vector<double>
      leftPrefixW;                   // internal only, n + 1: weight of the first i with rank <= mid
  std::pmr::vector<double> prefixW;  // n + 1: total weight of the first i elements
  std::pmr::vector<double> prefixWy;  // n + 1: sum of weight x target of the first i elements
  std::unique_ptr<WNode> left;        // child for ranks lo .. mid (internal only)
  std::unique_ptr<WNode> right;       // child for ranks mid + 1 .. hi (internal only)

  // Builds the subtree over the elements whose ranks are [ranksBegin, ranksEnd), with the
  // weights starting at wBegin and the weight x target products starting at wyBegin, position
  // by position. Every rank must lie in lo .. hi. O(n log(hi - lo + 1)) time; the only
  // allocations besides the node vectors are two working buffers of n records for the whole
  // subtree. Throws std::invalid_argument for more than INT_MAX - 1 elements.
  WNode(std::vector<int>::const_iterator ranksBegin, std::vector<int>::const_iterator ranksEnd,
        std::vector<double>::const_iterator wBegin, std::vector<double>::const_iterator wyBegin,
        int lo, int hi, std::pmr::memory_resource* memory = std::pmr::get_default_resource());

  // The three range aggregates below return 0 for an empty range (r < l) and for k < lo.
  // Precondition when r >= l: 0 <= l and r < the node's element count. O(log(hi - lo + 1)),
  // no allocation.

  // Number of positions l .. r whose rank is <= k.
  int countLE(int l, int r, int k) const;
  // Total weight of positions l .. r whose rank is <= k.
  double sumWLE(int l, int r, int k) const;
  // Sum of weight x target of positions l .. r whose rank is <= k.
  double sumWyLE(int l, int r, int k) const;

  // countLE, sumWLE and sumWyLE of the same query in one descent, each equal to the separate
  // query to the last bit.
  struct RangeAggregate {
    int count = 0;       // positions with rank <= k
    double sumW = 0.0;   // their total weight
    double sumWy = 0.0;  // their sum of weight x target
  };
  RangeAggregate aggregateLE(int l, int r, int k) const;

 private:
  // Construction-time record of one element.
  struct Item {
    int rank;   // rank of the element's value
    double w;   // weight
    double wy;  // weight x target
  };

  // Builds the subtree over items[0 .. count), reordering them; `scratch` has room for at least
  // `count` items and is shared by the whole subtree.
  WNode(Item* items, Item* scratch, int count, int lo, int hi, std::pmr::memory_resource* memory);

  void build(Item* items, Item* scratch, int count);

  // Shared body of sumWLE and sumWyLE; `prefix` selects the prefix-sum member to read.
  double sumLE(int l, int r, int k, std::pmr::vector<double> WNode::*prefix) const;

  // Element count of this node, for debug checks.
  int size() const { return prefixW.empty() ? 0 : static_cast<int>(prefixW.size()) - 1; }
};
