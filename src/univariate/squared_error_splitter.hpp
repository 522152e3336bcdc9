// Univariate splitter for real-valued targets scored by weighted variance.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/criterion.hpp"
#include "univariate/moment_blocks.hpp"
#include "univariate/splitter.hpp"
#include "univariate/target_range.hpp"

// Statistics are the moments {sum w*y, sum w*y^2}; a node's weight comes from the weight prefix.
// Moving a sample between two sides costs two additions and two subtractions.
class SquaredErrorSplitter final : public Splitter<double, float> {
 public:
  const arma::Mat<float>& targets;  // one row: the target value of every position

  SquaredErrorSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                       const arma::Row<float>& targets)
      : Splitter(values, weights, 2), targets(targets) {
    if (values.n_elem == 0 || values.n_elem != weights.n_elem || targets.n_elem != values.n_elem)
      throw std::invalid_argument(
          "splitter values, weights and targets must have the same, non-zero length");
    buildWeightPrefix();
    buildRunStarts();
  }
  explicit SquaredErrorSplitter(const SortedSamples<float>& samples)
      : Splitter(samples, 2), targets(samples.targets) {
    buildWeightPrefix();
    buildRunStarts();
  }

  // The root's moments are summed in the pass that keeps the moment blocks.
  UnivariateSplitCandidate makeRoot() override {
    const size_t n = targets.n_elem;
    const std::array<double, 2> moments =
        blocks.build(targets.memptr(), weights.memptr(), runStarts.weight.back(), n, unitWeights);
    std::vector<double> stats = {moments[0], moments[1]};
    const UnivariateSplitCandidate root = rootCandidate(n, score(stats, 0, n - 1));
    nodeStats[0][n - 1] = std::move(stats);
    return root;
  }

  // The weighted mean of the node's targets.
  float predict(const UnivariateSplitCandidate& node) override {
    if (node.weight <= 0.0)
      throw std::runtime_error("Not possible to have a partition of weight 0 for a decision tree");
    const float mean = static_cast<float>(getStats(node)[0] / node.weight);
    // The blocks within the node hold part of its targets: a mean within their range is within
    // the node's, and the node's targets need not be read.
    if (blocks.ready() && node.last < targets.n_elem &&
        blocks.targetsAdmit(node.first, node.last, mean))
      return mean;
    const TargetRange range(targets, weights, node.first, node.last);
    return range.admits(mean) ? mean : directMean(node);
  }

  double score(const std::vector<double>& stats, size_t first, size_t last) override {
    return impurity(stats, first, last);
  }
  double score(const TwoStats& stats, size_t first, size_t last) const {
    return impurity(stats, first, last);
  }
  double score(const UnivariateSplitCandidate& node) override {
    return score(getStats(node), node.first, node.last);
  }

  // The moments are updated incrementally along a scan, never recomputed from the samples.
  void moveSample(std::vector<double>& from, std::vector<double>& to, size_t position) override {
    if (position >= targets.n_elem || position >= weights.n_elem)
      throw std::out_of_range("Mat::operator(): index out of bounds");
    twoStatsMover()(from, to, position);
  }
  // The same move on moments that a scan keeps in registers (Stats is TwoStats there, or a
  // vector of two entries). Positions are not checked: the scan checks its node once.
  struct MomentMover {
    const float* targets;
    const float* weights;
    bool unitWeights;  // every weight is 1, which moveRange need not read
    template <typename Stats>
    void operator()(Stats& from, Stats& to, size_t position) const {
      move(from, to, targets[position], weights[position]);
    }
    // The moves of positions begin .. end - 1, with the targets and weights asked for well ahead:
    // a move costs a few cycles, too few for the processor to fetch a long run of them by itself.
    template <typename Stats>
    void moveRange(Stats& from, Stats& to, size_t begin, size_t end) const {
      if (unitWeights)
        moveRangeOf(from, to, begin, end, [](size_t) { return 1.0f; });
      else
        moveRangeOf(from, to, begin, end, [this](size_t p) { return weights[p]; });
    }

   private:
    template <typename Stats>
    static void move(Stats& from, Stats& to, float target, float weight) {
      const double y = target;
      const double w = weight;
      const double d = w * y;
      from[0] -= d;
      to[0] += d;
      const double d2 = d * y;
      from[1] -= d2;
      to[1] += d2;
    }
    template <typename Stats, typename WeightAt>
    void moveRangeOf(Stats& from, Stats& to, size_t begin, size_t end, WeightAt weightAt) const {
      constexpr size_t kLine = 64 / sizeof(float);
      constexpr size_t kAhead = 32 * kLine;
      size_t p = begin;
      for (; p + kLine <= end; p += kLine) {
        // Only positions of the range are fetched, so every address lies within the arrays.
        if (p + kAhead < end) {
          __builtin_prefetch(targets + p + kAhead);
          if (!unitWeights) __builtin_prefetch(weights + p + kAhead);
        }
        for (size_t q = p; q < p + kLine; ++q) move(from, to, targets[q], weightAt(q));
      }
      for (; p < end; ++p) move(from, to, targets[p], weightAt(p));
    }
  };
  MomentMover twoStatsMover() const { return {targets.memptr(), weights.memptr(), unitWeights}; }

  bool findBestSplit(UnivariateSplitCandidate& node, size_t minLeafSize) override {
    return findBestSplitWith<SquaredErrorSplitter, TwoStats>(*this, node, minLeafSize);
  }

  // Cuts are bounded a block at a time (see estimateSquaredErrorCutBlock); only the cuts that
  // may be the best are scored exactly.
  static double estimateCutBlock(CutBlock& block, const CutBlockFrame& frame) {
    return estimateSquaredErrorCutBlock(block, frame);
  }
  // Long nodes are bounded run by run from the moment blocks of the training, which makeRoot
  // keeps (see scan_moment_runs.hpp).
  const MomentBlocks& momentBlocks() const { return blocks; }
  static double boundMomentRuns(const MomentBlocks& blocks, const RunStarts& starts,
                                const MomentRunsNode& node, MomentRuns& runs) {
    return boundSquaredErrorMomentRuns(blocks, starts, node, runs);
  }
  // Room for the runs of the scan in progress, kept between scans.
  MomentRuns momentRuns;

 private:
  MomentBlocks blocks;

  // The weighted mean summed from the node's own samples, kept within their targets against
  // the last rounding. The node's first moment is a difference of running sums; when the
  // weights span the float range it can cancel (1 next to 3.4e38) and give a mean outside them.
  // The range is taken again here, one position after another: of targets of equal value, the
  // first keeps its zero's sign, as the clamp must.
  float directMean(const UnivariateSplitCandidate& node) const {
    double weightedSum = 0.0;
    double weight = 0.0;
    float least = std::numeric_limits<float>::infinity();
    float greatest = -std::numeric_limits<float>::infinity();
    for (size_t p = node.first; p <= node.last; ++p) {
      const float t = targets(0, p);
      weightedSum += static_cast<double>(weights(p)) * t;
      weight += weights(p);
      if (weights(p) > 0.0f) {
        least = t < least ? t : least;
        greatest = t > greatest ? t : greatest;
      }
    }
    return std::clamp(static_cast<float>(weightedSum / weight), least, greatest);
  }

  template <typename Stats>
  double impurity(const Stats& stats, size_t first, size_t last) const {
    const double weight = last >= first ? weightPrefix[last + 1] - weightPrefix[first] : 0.0;
    return Criterion::squaredError(std::span<const double>(stats), weight);
  }
};

// The scans this splitter gets (see Splitter::findBestSplitWith).
static_assert(EstimatesCutBlocks<SquaredErrorSplitter> && BoundsMomentRuns<SquaredErrorSplitter> &&
              !BoundsCutRuns<SquaredErrorSplitter>);
