// Template bodies of Splitter.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "core/exact_sums.hpp"
#include "univariate/scan_batched.hpp"
#include "univariate/scan_blocks.hpp"
#include "univariate/scan_estimates.hpp"
#include "univariate/scan_moment_runs.hpp"
#include "univariate/scan_plain.hpp"
#include "univariate/scan_runs.hpp"

template <typename StatT, typename T>
void Splitter<StatT, T>::buildWeightPrefix() {
  const size_t n = weights.n_elem;
  weightPrefix.resize(n + 1);
  StatT* prefix = weightPrefix.data();
  const float* weight = weights.memptr();
  prefix[0] = 0.0;
  if (unitWeights) {
    // Converted from 32-bit counts where they suffice, several at a time on any x86-64.
    if (n <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      const auto count = static_cast<int32_t>(n);
      for (int32_t k = 1; k <= count; ++k) prefix[k] = static_cast<StatT>(k);
    } else {
      for (size_t k = 1; k <= n; ++k) prefix[k] = static_cast<StatT>(k);
    }
    nonnegativeWeights = true;
    wholeWeights = n <= (size_t{1} << 53);
    exactSums = wholeWeights;
    if (wholeWeights) return;
  }
  // What the weights are, counted in a pass without a running sum, which the compiler vectorises.
  // A float below 2^23 is whole when adding 2^23, which rounds it to a whole number, and taking
  // 2^23 away again gives it back. NaN counts as negative and large.
  size_t negative = 0;
  size_t fractional = 0;
  size_t large = 0;
  for (size_t k = 0; k < n; ++k) {
    const float w = weight[k];
    negative += !(w >= 0.0f);
    fractional += (w < 0x1p23f) & ((w + 0x1p23f) - 0x1p23f != w);  // no branch: vectorises
    large += !(w < 0x1p31f);
  }
  nonnegativeWeights = negative == 0;
  // Whole weights below 2^31, fewer than 2^32 of them, are summed in integers, which cannot
  // overflow: an addition takes a cycle where a floating-point one waits several, and the sums
  // are exact, so they equal the sums in double as long as the total is at most 2^53.
  if (nonnegativeWeights && fractional == 0 && large == 0 && n < (size_t{1} << 32)) {
    int64_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
      sum += static_cast<int64_t>(weight[k]);
      prefix[k + 1] = static_cast<StatT>(sum);
    }
    wholeWeights = sum <= (int64_t{1} << 53);
    exactSums = wholeWeights;
    if (wholeWeights) return;
  }
  wholeWeights = false;
  // The running sum is a local, so it stays in a register. Whether its sums are exact is found in
  // the same pass, whose additions wait on the running sum's.
  StatT sum = 0.0;
  ExactSumsTest exact;
  for (size_t k = 0; k < n; ++k) {
    sum += static_cast<StatT>(weight[k]);
    prefix[k + 1] = sum;
    exact.add(weight[k]);
  }
  exactSums = nonnegativeWeights && exact.passed();
}

template <typename StatT, typename T>
std::vector<StatT>& Splitter<StatT, T>::getStats(const UnivariateSplitCandidate& node) {
  const auto outer = nodeStats.find(node.first);
  if (outer != nodeStats.end()) {
    const auto inner = outer->second.find(node.last);
    if (inner != outer->second.end()) return inner->second;
  }
  throw std::runtime_error("stats for the given split partition does not exist");
}

template <typename StatT, typename T>
template <typename Self, typename Stats>
bool Splitter<StatT, T>::findBestSplitWith(Self& self, UnivariateSplitCandidate& node,
                                           size_t minLeafSize) {
  // throws for an unknown node, before any test
  const std::vector<StatT>& nodeStatistics = self.getStats(node);
  Stats left{};
  Stats right{};
  if constexpr (kIsTwoStats<Stats>) {
    if (nodeStatistics.size() != right.size())
      throw std::logic_error("node statistics do not have the length the scan expects");
    // Element by element, without taking the array's address, which would keep it in memory.
    for (size_t k = 0; k < right.size(); ++k) right[k] = nodeStatistics[k];
  } else {
    left.assign(self.statsLength, 0.0);
    right = nodeStatistics;
  }

  // numSamples < 2 * minLeafSize, without the product, which wraps for minLeafSize >= 2^63.
  if (minLeafSize > node.numSamples / 2 || node.weight <= 0.0 || node.last < node.first + 1)
    return false;
  // Every position the scan reads must exist; past this check the reads are unchecked.
  if (node.last >= self.values.n_elem || node.last >= self.weights.n_elem ||
      self.weightPrefix.size() < node.last + 2)
    throw std::out_of_range("Mat::operator(): index out of bounds");

  if (!self.rowPrefix.empty() && self.rowPrefix.size() < node.last + 2)
    throw std::out_of_range("Mat::operator(): index out of bounds");
  const NodeCuts<StatT> cuts{
      self.values.memptr(), self.weightPrefix.data(),
      node.first,           node.last,
      minLeafSize,          self.rowPrefix.empty() ? nullptr : self.rowPrefix.data()};
  // The gain is scaled by the node's share of the total weight (of the sample count when the
  // total weight is not positive), so best-first growth compares gains across nodes.
  const StatT totalWeight = self.weightPrefix.back();
  const StatT shareFactor =
      totalWeight > 0.0 ? node.weight / totalWeight
                        : static_cast<StatT>(node.numSamples) /
                              static_cast<StatT>(self.rowPrefix.empty() ? self.values.n_elem
                                                                        : self.rowPrefix.back());
  BestCut<StatT, Stats> best(node, cuts, shareFactor);

  // Moves the sample at a position from one side's statistics to the other's.
  const auto moveSample = [&self]() {
    if constexpr (kIsTwoStats<Stats>)
      return self.twoStatsMover();
    else
      return
          [&self](Stats& from, Stats& to, size_t position) { self.moveSample(from, to, position); };
  }();

  if constexpr (ScoresCutsInBatches<Self>) {
    scanBatched(self, cuts, moveSample, left, right, best);
  } else {
    bool scanned = false;
    // The scans by blocks and runs weigh the cuts cutFirst() .. cutLast(), which count rows, so
    // merged rows take them too.
    if constexpr (kIsTwoStats<Stats> &&
                  (EstimatesCutBlocks<Self> || BoundsCutRuns<Self> || BoundsMomentRuns<Self>))
      scanned = scanLongNode(self, cuts, moveSample, nodeStatistics, left, right, best);
    if (!scanned) {
      if constexpr (EstimatesCuts<Self, Stats>)
        scanWithEstimates(self, cuts, moveSample, left, right, best);
      else
        scanPlain(self, cuts, moveSample, left, right, best);
    }
  }

  if (best.found()) self.splitStats[node.first][node.last] = best.sides();
  return best.found();
}

template <typename StatT, typename T>
template <typename Self, typename Stats, typename Mover>
void Splitter<StatT, T>::scanWithEstimates(Self& self, const NodeCuts<StatT>& cuts,
                                           const Mover& moveSample, Stats& left, Stats& right,
                                           BestCut<StatT, Stats>& best) {
  KeptCuts<Self, StatT, Stats> kept(self, cuts, best, left, right);
  scanEstimates(cuts, moveSample, left, right, kept);
  kept.scoreAll();
}

template <typename StatT, typename T>
template <typename Self, typename Mover>
bool Splitter<StatT, T>::scanLongNode(Self& self, const NodeCuts<StatT>& cuts,
                                      const Mover& moveSample,
                                      const std::vector<StatT>& nodeStatistics, TwoStats& left,
                                      TwoStats& right, BestCut<StatT, TwoStats>& best) {
  if (!self.allValuesFinite) {
    size_t nonFinite = 0;
    for (size_t p = cuts.first; p <= cuts.last; ++p)
      nonFinite += !(std::abs(cuts.values[p]) <= FLT_MAX);
    if (nonFinite != 0) return false;
  }
  const bool inRuns = [&] {
    if constexpr (BoundsMomentRuns<Self>)
      return scansMomentRuns(self, cuts.numCuts());
    else if constexpr (BoundsCutRuns<Self>)
      return self.nonnegativeWeights && self.cutRunsPayoff.worthTrying(cuts.numCuts());
    return false;
  }();
  if (!EstimatesCutBlocks<Self> && !inRuns) return false;

  for (size_t i = cuts.first; i + 1 < cuts.cutFirst(); ++i) moveSample(right, left, i);
  if constexpr (EstimatesCutBlocks<Self>) {
    KeptCuts<Self, StatT, TwoStats> kept(self, cuts, best, left, right);
    if (inRuns) {
      CutBlock block;
      const auto weighRun = [&](size_t runFirst, size_t count, TwoStats& runLeft,
                                TwoStats& runRight) {
        scanCutBlock(cuts, moveSample, block, runFirst, count, runLeft, runRight, kept);
      };
      if constexpr (BoundsMomentRuns<Self>) {
        const auto probeRun = [&](size_t runFirst, size_t count, TwoStats runLeft,
                                  TwoStats runRight) {
          return boundCutBlock<Self>(cuts, moveSample, block, runFirst, count, runLeft, runRight);
        };
        scanMomentRuns(self, cuts, moveSample, self.momentRuns,
                       {nodeStatistics[0], nodeStatistics[1]}, left, right, kept.lowerBound,
                       probeRun, weighRun);
      } else if constexpr (BoundsCutRuns<Self>) {
        scanRunsOf(self, cuts, moveSample, nodeStatistics, left, right, kept.lowerBound, weighRun);
      }
    }
    if (!inRuns) scanBlocks(cuts, moveSample, left, right, kept);
    kept.scoreAll();
  } else {
    StatT lowerBound = -std::numeric_limits<StatT>::infinity();
    scanRunsOf(self, cuts, moveSample, nodeStatistics, left, right, lowerBound,
               [&](size_t runFirst, size_t count, TwoStats& runLeft, TwoStats& runRight) {
                 scanPlainCuts(self, cuts, moveSample, runFirst, count, runLeft, runRight, best);
               });
  }
  return true;
}

template <typename StatT, typename T>
template <typename Self, typename Mover, typename WeighRun>
void Splitter<StatT, T>::scanRunsOf(Self& self, const NodeCuts<StatT>& cuts,
                                    const Mover& moveSample,
                                    const std::vector<StatT>& nodeStatistics, TwoStats& left,
                                    TwoStats& right, StatT& lowerBound, WeighRun weighRun) {
  const CutRunsFrame frame{cuts.prefix[cuts.first], cuts.prefix[cuts.last + 1],
                           nodeStatistics[0],       nodeStatistics[1],
                           self.values.n_elem,      self.weightPrefix.back()};
  const size_t numCuts = cuts.numCuts();
  const size_t keptRuns = scanRuns<Self>(cuts, moveSample, self.cutRuns, self.runStarts, frame,
                                         left, right, lowerBound, weighRun);
  self.cutRunsPayoff.record(numCuts, keptRuns, (numCuts + CutRuns::kLength - 1) / CutRuns::kLength);
}

template <typename StatT, typename T>
std::vector<UnivariateSplitCandidate> Splitter<StatT, T>::makeChildren(
    const UnivariateSplitCandidate& node) {
  const auto outer = splitStats.find(node.first);
  if (outer == splitStats.end())
    throw std::runtime_error("Cannot make children for a class that has not found a best split");
  const auto inner = outer->second.find(node.last);
  if (inner == outer->second.end())
    throw std::runtime_error("Cannot make children for a class that has not found a best split");
  std::vector<std::vector<StatT>>& stored = inner->second;

  UnivariateSplitCandidate left;
  left.depth = node.depth + 1;
  left.first = node.leftFirst;
  left.last = node.leftLast;
  left.numSamples = node.leftNumSamples;
  left.weight = node.leftWeight;
  left.impurity = node.leftImpurity;
  left.upperBound = node.threshold;
  nodeStats[left.first][left.last] = std::move(stored[0]);

  UnivariateSplitCandidate right;
  right.depth = node.depth + 1;
  right.first = node.rightFirst;
  right.last = node.rightLast;
  right.numSamples = node.rightNumSamples;
  right.weight = node.rightWeight;
  right.impurity = node.rightImpurity;
  right.upperBound = node.upperBound;
  nodeStats[right.first][right.last] = std::move(stored[1]);

  resumIfCancelled(left);
  resumIfCancelled(right);
  return {right, left};
}

template <typename StatT, typename T>
void Splitter<StatT, T>::resumIfCancelled(UnivariateSplitCandidate& child) {
  // The running sums carry rounding errors of the order of DBL_EPSILON times the weight summed
  // before the child; a child whose weight is below 2^-26 of that may have lost most of its
  // digits (weights spanning the float range: 1 next to 3.4e38 gives 0). The child's weight and
  // statistics are then summed again from its own samples. Ordinary weights never get here,
  // except children that are exact anyway (a few unit weights after 2^26 others).
  const StatT before =
      std::max(std::abs(weightPrefix[child.first]), std::abs(weightPrefix[child.last + 1]));
  if (child.weight > 0x1p-26 * before) return;
  StatT weight = 0.0;
  std::vector<StatT> stats(statsLength, 0.0);
  std::vector<StatT> none(statsLength, 0.0);
  for (size_t p = child.first; p <= child.last; ++p) {
    weight += static_cast<StatT>(weights[p]);
    moveSample(none, stats, p);
  }
  child.weight = weight;
  nodeStats[child.first][child.last] = std::move(stats);
}
