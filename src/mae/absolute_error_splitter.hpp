// Univariate splitter for real-valued targets scored by the mean absolute deviation from the
// weighted median, answered per run of positions by a wavelet tree.
#pragma once

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "mae/wavelet_tree_mae.hpp"
#include "univariate/splitter.hpp"

// A weighted median cannot be updated one sample at a time, so this splitter keeps no per-node
// statistics: its statistics vectors are empty, moveSample does nothing, and every score and
// prediction of a run first .. last is one O(log sigma) wavelet-tree query.
class AbsoluteErrorSplitter final : public Splitter<double, float> {
 public:
  const arma::Mat<float>& targets;  // one row: the target value of every position
  WaveletTreeMAE mae;               // over the targets and weights in position order
  std::vector<double> emptyStats;   // always empty

  // The targets must be finite (NaN would break the wavelet tree's rank order) and fewer than
  // 2^31, because the tree addresses positions with int.
  AbsoluteErrorSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                        const arma::Row<float>& targets)
      : Splitter(values, weights, 0), targets(checkedTargets(values, weights, targets)),
        mae(targets, weights) {
    buildWeightPrefix();
  }

  // Median and deviation of positions first .. last; all zero for an invalid or weightless run.
  MedianQuantileStats getMedianQuantileStats(size_t first, size_t last) const {
    return mae.quantileStatsForMedian(static_cast<int>(first), static_cast<int>(last));
  }

  UnivariateSplitCandidate makeRoot() override {
    const size_t n = targets.n_elem;
    return rootCandidate(n, score(emptyStats, 0, n - 1));
  }

  // The weighted median of the node's targets; 0 for a node without weight.
  float predict(const UnivariateSplitCandidate& node) override {
    return static_cast<float>(getMedianQuantileStats(node.first, node.last).median);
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
    return findBestSplitWith(*this, node, minLeafSize);
  }

  // The children of several cuts of the node first .. last in one batch of queries, which
  // overlaps their descents: the scores depend only on the runs, not on the scan's statistics.
  static constexpr bool kScoresIndependentOfScan = true;
  static void scoreCuts(AbsoluteErrorSplitter& self, size_t first, size_t last, const size_t* cuts,
                        size_t count, double* leftImpurities, double* rightImpurities) {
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
    self.mae.quantileStatsForMedianBatch(ls, rs, static_cast<int>(2 * count), stats);
    for (size_t c = 0; c < count; ++c) {
      leftImpurities[c] = stats[2 * c].meanAbsoluteError;
      rightImpurities[c] = stats[2 * c + 1].meanAbsoluteError;
    }
  }

 private:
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
