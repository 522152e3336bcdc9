// Univariate splitter for real-valued targets scored by the mean absolute deviation from the
// weighted median.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/criterion.hpp"
#include "mae/absolute_error_cuts.hpp"
#include "mae/median_sweep.hpp"
#include "mae/target_order.hpp"
#include "mae/wavelet_tree_mae.hpp"
#include "univariate/splitter.hpp"
#include "univariate/target_range.hpp"

// A weighted median cannot be updated one sample at a time like class weights or moments, so
// this splitter keeps no per-node statistics: its statistics vectors are empty and moveSample
// does nothing. With non-negative finite weights (the usual case) each node's cuts are scored in
// one sweep over the node's samples held in target order (AbsoluteErrorCutScores), and the
// scores and predictions of single runs come from the same structure; memory stays linear in
// the number of samples. Other weights, for which the median of a run is not the first target
// at which the cumulative weight passes half, are answered by a wavelet tree over the targets,
// one O(log sigma) query per run.
class AbsoluteErrorSplitter final : public Splitter<double, float> {
 public:
  const arma::Mat<float>& targets;  // one row: the target value of every position
  // Over the targets and weights in position order; only built when a weight is negative or
  // not finite.
  std::optional<WaveletTreeMAE> mae;
  std::vector<double> emptyStats;  // always empty

  // The targets must be finite (NaN would break the target order) and fewer than 2^31, because
  // positions are int.
  AbsoluteErrorSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                        const arma::Row<float>& targets)
      : Splitter(values, weights, 0),
        targets(checkedTargets(values, weights, targets)),
        targetRow(targets) {
    buildWeightPrefix();
    bool ordinaryWeights = true;
    for (const float w : weights) ordinaryWeights &= w >= 0.0f && w <= FLT_MAX;
    if (ordinaryWeights)
      order.emplace(targets);
    else
      mae.emplace(targets, weights);
  }
  // The samples of a training; the targets are checked here, as only this criterion needs.
  explicit AbsoluteErrorSplitter(const SortedSamples<float>& samples)
      : AbsoluteErrorSplitter(samples.values, samples.weights, samples.targets) {}

  // Median and deviation of positions first .. last; all zero for an invalid or weightless run.
  MedianQuantileStats getMedianQuantileStats(size_t first, size_t last) {
    if (mae) return mae->quantileStatsForMedian(static_cast<int>(first), static_cast<int>(last));
    if (first > last || last >= targetRow.n_elem) return {};
    sweep.reset(targetRow, weights, order->run(first, last), last - first + 1);
    const MedianDeviation run = sweep.query(MedianSweep::Side::kRest);
    return {run.median, run.sumWyBelow, run.sumWy, static_cast<int>(run.count),
            run.meanAbsoluteError};
  }

  UnivariateSplitCandidate makeRoot() override {
    const size_t n = targets.n_elem;
    return rootCandidate(n, score(emptyStats, 0, n - 1));
  }

  // The weighted median of the node's targets; 0 for a node without weight.
  float predict(const UnivariateSplitCandidate& node) override {
    const float median = static_cast<float>(getMedianQuantileStats(node.first, node.last).median);
    // The tree weighs a run as a difference of prefix sums, which cancels when the run's weights
    // are tiny beside those before it (1 next to 3.4e38): the run then seems weightless, with
    // median 0. Such a median, outside the targets of the node's weighted samples, is taken
    // again from the samples themselves.
    if (TargetRange(targets, weights, node.first, node.last).admits(median)) return median;
    std::vector<float> runTargets(targets.begin() + node.first, targets.begin() + node.last + 1);
    std::vector<float> runWeights(weights.begin() + node.first, weights.begin() + node.last + 1);
    return static_cast<float>(Criterion::absoluteError(runTargets, runWeights).median);
  }

  double score(const std::vector<double>&, size_t first, size_t last) override {
    return getMedianQuantileStats(first, last).meanAbsoluteError;
  }
  double score(const UnivariateSplitCandidate& node) override {
    return score(emptyStats, node.first, node.last);
  }
  std::vector<double>& getStats(const UnivariateSplitCandidate&) override { return emptyStats; }
  void moveSample(std::vector<double>&, std::vector<double>&, size_t) override {}

  bool findBestSplit(UnivariateSplitCandidate& node, size_t minLeafSize) override {
    // The cuts the search will weigh, as it selects them. Merged rows count the rows their
    // positions stand for, so a position range cannot tell which cuts leave enough rows on each
    // side: then every cut of the node is scored.
    const bool merged = !rowPrefix.empty();
    const size_t leastSide = merged || minLeafSize <= 1 ? 1 : minLeafSize;
    const size_t cutFirst = node.first + leastSide;
    const size_t cutLast = node.last + 1 >= leastSide ? node.last + 1 - leastSide : 0;
    // minLeafSize <= numSamples / 2 rather than 2 * minLeafSize <= numSamples, which wraps.
    const bool searched = minLeafSize <= node.numSamples / 2 && node.weight > 0.0 &&
                          node.last >= node.first + 1 && node.last < targetRow.n_elem &&
                          cutFirst <= cutLast;
    if (order && searched)
      cutScores.scoreNode(inputs(), *order, sweep, node.first, node.last, cutFirst, cutLast,
                          allValuesFinite && nonnegativeWeights);
    return findBestSplitWith(*this, node, minLeafSize);
  }

  // The children of several cuts of the node first .. last: looked up in the node's sweep, or
  // with a wavelet tree, one batch of queries whose descents overlap.
  static void scoreCuts(AbsoluteErrorSplitter& self, size_t first, size_t last, const size_t* cuts,
                        size_t count, double* leftImpurities, double* rightImpurities) {
    if (!self.mae) {
      if (!self.cutScores.scored(first, last))
        throw std::logic_error("absolute-error cuts scored for another node");
      for (size_t c = 0; c < count; ++c)
        self.cutScores.impurities(self.inputs(), cuts[c], leftImpurities[c], rightImpurities[c]);
      return;
    }
    constexpr size_t kMaxRuns = 2 * WaveletTreeMAE::kMaxBatch;
    int ls[kMaxRuns] = {};
    int rs[kMaxRuns] = {};
    MedianQuantileStats stats[kMaxRuns];
    for (size_t c = 0; c < count; ++c) {
      ls[2 * c] = static_cast<int>(first);
      rs[2 * c] = static_cast<int>(cuts[c] - 1);
      ls[2 * c + 1] = static_cast<int>(cuts[c]);
      rs[2 * c + 1] = static_cast<int>(last);
    }
    self.mae->quantileStatsForMedianBatch(ls, rs, static_cast<int>(2 * count), stats);
    for (size_t c = 0; c < count; ++c) {
      leftImpurities[c] = stats[2 * c].meanAbsoluteError;
      rightImpurities[c] = stats[2 * c + 1].meanAbsoluteError;
    }
  }

 private:
  const arma::Row<float>& targetRow;  // the targets as a row
  std::optional<TargetOrder> order;   // with ordinary weights: positions in target order
  MedianSweep sweep;                  // the node or run being scored
  AbsoluteErrorCutScores cutScores;   // the scores of the last node searched

  AbsoluteErrorInputs inputs() const { return {values, weights, targetRow, weightPrefix}; }

  static const arma::Row<float>& checkedTargets(const arma::Row<float>& values,
                                                const arma::Row<float>& weights,
                                                const arma::Row<float>& targets) {
    if (values.n_elem == 0 || values.n_elem != weights.n_elem || targets.n_elem != values.n_elem)
      throw std::invalid_argument(
          "splitter values, weights and targets must have the same, non-zero length");
    if (targets.n_elem >= static_cast<size_t>(INT_MAX))
      throw std::invalid_argument(
          "the absolute_error criterion supports fewer than 2^31 - 1 samples with a finite "
          "feature value");
    for (size_t i = 0; i < targets.n_elem; ++i)
      if (!std::isfinite(targets[i]))
        throw std::invalid_argument(
            "y must be finite for the absolute_error criterion wherever the feature value is "
            "finite");
    return targets;
  }
};

// The scan this splitter gets (see Splitter::findBestSplitWith).
static_assert(ScoresCutsInBatches<AbsoluteErrorSplitter>);
