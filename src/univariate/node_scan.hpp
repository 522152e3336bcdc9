// What every scan for the best cut of one node shares: where the node lies, the statistics
// passing convention, the walk over the cuts, the best cut so far and the cuts kept for scoring.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "univariate/cut_block.hpp"
#include "univariate/cut_candidates.hpp"
#include "univariate/univariate_split_candidate.hpp"

// An estimate of a cut's criterion value -(rightWeight * rightImpurity) - leftImpurity *
// leftWeight: the exact value lies within value - margin .. value + margin. A NaN value means no
// estimate.
struct CutEstimate {
  double value;
  double margin;
};

// Statistics of two entries (two classes, or the two moments) that a scan keeps in registers.
template <typename Stats>
inline constexpr bool kIsTwoStats = false;
template <typename StatT>
inline constexpr bool kIsTwoStats<std::array<StatT, 2>> = true;

// How the statistics of both sides reach a function: two entries by value, so that a scan's
// running statistics never need an address and stay in registers; vectors by reference.
template <typename Stats>
using StatsArg = std::conditional_t<kIsTwoStats<Stats>, Stats, const Stats&>;

// The node first .. last being scanned: position p is the p-th sample in ascending feature
// value, and the cut j (first < j <= last) puts positions first .. j-1 left, j .. last right.
template <typename StatT>
struct NodeCuts {
  const float* values;  // feature value of every position
  const StatT* prefix;  // weightPrefix: prefix[k] is the weight of positions 0 .. k-1
  size_t first;
  size_t last;
  size_t minLeafSize;  // least number of rows on each side of a cut
  // Merged rows: the splitter's rowPrefix (see Splitter); null when every position is one row.
  const size_t* rowPrefix = nullptr;

  StatT leftWeight(size_t j) const { return prefix[j] - prefix[first]; }
  StatT rightWeight(size_t j) const { return prefix[last + 1] - prefix[j]; }
  // Rows left and right of the cut j.
  size_t leftRows(size_t j) const {
    return rowPrefix == nullptr ? j - first : rowPrefix[j] - rowPrefix[first];
  }
  size_t rightRows(size_t j) const {
    return rowPrefix == nullptr ? last + 1 - j : rowPrefix[last + 1] - rowPrefix[j];
  }
  // The cuts with at least minLeafSize rows on each side: cutFirst() .. cutLast(), the cuts
  // that forEachCut visits but for nearly equal neighbours. Rows only grow on the left and
  // shrink on the right along a node, so merged rows find both ends by bisection.
  size_t cutFirst() const {
    if (rowPrefix == nullptr) return first + (minLeafSize > 1 ? minLeafSize : 1);
    if (minLeafSize > rowPrefix[last + 1] - rowPrefix[first]) return last + 1;
    return std::lower_bound(rowPrefix + first + 1, rowPrefix + last + 1,
                            rowPrefix[first] + minLeafSize) -
           rowPrefix;
  }
  size_t cutLast() const {
    if (rowPrefix == nullptr) return minLeafSize > 1 ? last + 1 - minLeafSize : last;
    if (minLeafSize > rowPrefix[last + 1] - rowPrefix[first]) return first;
    return std::upper_bound(rowPrefix + first + 1, rowPrefix + last + 1,
                            rowPrefix[last + 1] - minLeafSize) -
           rowPrefix - 1;
  }
  size_t numCuts() const { return cutFirst() <= cutLast() ? cutLast() + 1 - cutFirst() : 0; }
};

// Moves the node's samples from right into left in position order and calls visit(j, left,
// right) at every cut j the scan may take: both sides hold at least minLeafSize positions and the
// neighbours are not nearly equal. Invariant at cut j: left holds positions first .. j-1, right
// holds j .. last. The walk ends at the first non-finite value (non-finite values sort last); one
// before a finite value is refused.
template <typename StatT, typename Stats, typename Mover, typename Visit>
void forEachCut(const NodeCuts<StatT>& cuts, const Mover& moveSample, Stats& left, Stats& right,
                Visit visit) {
  const float* values = cuts.values;
  for (size_t j = cuts.first + 1; j <= cuts.last; ++j) {
    const size_t i = j - 1;
    const float valueJ = values[j];
    if (!std::isfinite(valueJ)) break;
    moveSample(right, left, i);
    if (cuts.leftRows(j) < cuts.minLeafSize) continue;  // left child too small
    if (cuts.rightRows(j) < cuts.minLeafSize) break;    // right child too small, and only shrinks
    const float valueI = values[i];
    if (!std::isfinite(valueI)) throw std::runtime_error("NaN value passed to findBestSplit");
    if (!mayCutBetween(valueI, valueJ)) continue;  // nearly equal neighbours stay together
    visit(j, left, right);
  }
}

// The best cut of a node found so far. A cut is better only when its criterion value is strictly
// greater, so ties go to the leftmost cut; on every improvement the cut is written into the node.
template <typename StatT, typename Stats>
class BestCut {
 public:
  // shareFactor scales the gain by the node's share of the total weight (see findBestSplitWith).
  BestCut(UnivariateSplitCandidate& node, const NodeCuts<StatT>& cuts, StatT shareFactor)
      : node(node),
        values(cuts.values),
        first(cuts.first),
        last(cuts.last),
        cuts(cuts),
        shareFactor(shareFactor) {}

  // Weighs the cut before position j, whose sides have the given weights, impurities and
  // statistics, against the best so far.
  void consider(size_t j, StatT leftWeight, StatT rightWeight, double leftImpurity,
                double rightImpurity, StatsArg<Stats> cutLeft, StatsArg<Stats> cutRight) {
    const double crit = (-rightWeight) * rightImpurity - leftImpurity * leftWeight;
    if (best >= crit) return;
    take(j, leftWeight, rightWeight, leftImpurity, rightImpurity, crit, cutLeft, cutRight);
  }

  // The criterion value of the best cut, -infinity before one is found.
  StatT value() const { return best; }
  bool found() const { return hasCut; }
  // {left, right} statistics of the best cut.
  std::vector<std::vector<StatT>> sides() const {
    return {std::vector<StatT>(bestLeft.begin(), bestLeft.end()),
            std::vector<StatT>(bestRight.begin(), bestRight.end())};
  }

 private:
  // Kept out of line: the scan loops keep more in registers without it.
  [[gnu::noinline]] void take(size_t j, StatT leftWeight, StatT rightWeight, double leftImpurity,
                              double rightImpurity, double crit, StatsArg<Stats> cutLeft,
                              StatsArg<Stats> cutRight) {
    const size_t i = j - 1;
    // The midpoint can round up to values[j]; then the lower value keeps values[j] on the right.
    double threshold = 0.5 * static_cast<double>(values[i]) + 0.5 * static_cast<double>(values[j]);
    if (threshold == static_cast<double>(values[j])) threshold = values[i];
    node.threshold = threshold;
    node.leftFirst = first;
    node.leftLast = i;
    node.leftNumSamples = cuts.leftRows(j);
    node.leftWeight = leftWeight;
    node.leftImpurity = leftImpurity;
    node.rightFirst = j;
    node.rightLast = last;
    node.rightNumSamples = cuts.rightRows(j);
    node.rightWeight = rightWeight;
    node.rightImpurity = rightImpurity;
    bestLeft = cutLeft;
    bestRight = cutRight;
    node.gain = shareFactor * (node.impurity - (leftWeight / node.weight * leftImpurity +
                                                rightWeight / node.weight * rightImpurity));
    best = crit;
    hasCut = true;
  }

  UnivariateSplitCandidate& node;
  const float* values;
  size_t first;
  size_t last;
  const NodeCuts<StatT>& cuts;  // outlives the search, as the scans' own references do
  StatT shareFactor;
  StatT best = -std::numeric_limits<StatT>::infinity();
  bool hasCut = false;
  Stats bestLeft{};
  Stats bestRight{};
};

// The cuts that a scan's bounds leave a chance to be the best, scored exactly once the scan has
// raised lowerBound, the greatest lower bound on the best cut's exact value seen so far. A cut
// whose upper bound is below lowerBound, or below the exact value of a cut already scored, cannot
// be the leftmost best cut; the best cut itself is always kept.
template <typename Self, typename StatT, typename Stats>
class KeptCuts {
 public:
  using Cut = typename CutCandidates<StatT>::Cut;
  static constexpr size_t kRoom = 1024;

  // scratchLeft and scratchRight have the length of the node's statistics.
  KeptCuts(Self& self, const NodeCuts<StatT>& cuts, BestCut<StatT, Stats>& best,
           const Stats& scratchLeft, const Stats& scratchRight)
      : self(self),
        cuts(cuts),
        best(best),
        // Room for no more cuts than the node has: the room holds both sides' statistics of
        // every cut, so with many classes a fixed room would cost far more than the node itself.
        candidates(self.statsLength, std::min(kRoom, cuts.last - cuts.first)),
        cutLeft(scratchLeft),
        cutRight(scratchRight) {}

  StatT lowerBound = -std::numeric_limits<StatT>::infinity();

  void raiseLowerBound(double lower) {
    if (lower > lowerBound) lowerBound = lower;  // a NaN raises nothing
  }

  void keep(const Cut& cut, StatsArg<Stats> left, StatsArg<Stats> right) {
    candidates.add(cut, left, right);
    if (candidates.full()) {
      // Keeping a long run of cuts of nearly equal value would cost memory without end: when
      // pruning does not free half the room, the kept cuts are scored now.
      candidates.prune(lowerBound);
      if (2 * candidates.size() > candidates.room()) scoreAll();
    }
  }

  // Scores every kept cut that may still be the best and forgets them all.
  void scoreAll() {
    const StatT bestValue = best.value();
    candidates.prune(bestValue > lowerBound ? bestValue : lowerBound);
    for (size_t k = 0; k < candidates.size(); ++k) {
      const Cut& cut = candidates[k];
      candidates.sides(k, cutLeft, cutRight);
      best.consider(cut.position, cut.leftWeight, cut.rightWeight,
                    self.score(cutLeft, cuts.first, cut.position - 1),
                    self.score(cutRight, cut.position, cuts.last), cutLeft, cutRight);
    }
    candidates.clear();
  }

 private:
  Self& self;
  const NodeCuts<StatT>& cuts;
  BestCut<StatT, Stats>& best;
  CutCandidates<StatT> candidates;
  Stats cutLeft;  // statistics of the kept cut being scored
  Stats cutRight;
};
