// Weighted-median and mean-absolute-error queries over runs of a fixed sequence of values.
#pragma once

#include <memory>
#include <vector>

#include "core/armadillo.hpp"
#include "mae/wavelet_range_agg.hpp"

// Result of WaveletTreeMAE::quantile; all zero when the query has no answer.
struct QuantileStats {
  double value = 0.0;           // the k-th smallest value of the run
  double sumWyAtOrBelow = 0.0;  // sum w*y of the run's elements whose value is <= `value`
  int k = 0;                    // the requested 0-based order
  int count = 0;                // number of positions in the run
};

// Result of WaveletTreeMAE::quantileStatsForMedian; all zero when the query has no answer.
struct MedianQuantileStats {
  double median = 0.0;             // weighted median of the run
  double sumWyBelow = 0.0;         // sum w*y of the run's elements whose value is < median
  double sumWy = 0.0;              // sum w*y of the run
  int count = 0;                   // number of positions in the run
  double meanAbsoluteError = 0.0;  // sum w*|y - median| / sum w over the run
};

// Answers, for any run of positions l .. r of a sequence of weighted values fixed at
// construction, the weighted median of the run and the weighted mean absolute deviation of the
// run from a given value, in O(log sigma) time (sigma = number of distinct values).
//
// Values are compressed to ranks (their index among the sorted distinct values); ranks, weights
// and weight x value products go into a weighted wavelet tree, and flat prefix sums give run
// totals. A run l .. r is valid when 0 <= l <= r < n; every query returns its zero result (0, -1
// or an all-zero record) for an invalid run or an empty sequence instead of failing. Queries are
// const, allocate nothing and may be called with any arguments.
//
// Values must be finite: they are ordered with <, so a NaN would break the rank order and
// poison the sums (callers refuse non-finite targets before building). Weights are expected
// to be non-negative and finite. The object is immutable and owns copies of its inputs.
class WaveletTreeMAE {
 public:
  // Copies the values and weights and builds the tree: O(n log n + n log sigma) time,
  // O(n log sigma) memory. Throws std::invalid_argument when the lengths differ or when there
  // are more than INT_MAX - 1 values; nothing is built then.
  WaveletTreeMAE(const arma::Row<float>& values, const arma::Row<float>& weights);

  // Index of the first distinct value >= x, i.e. the number of distinct values < x; compared in
  // float. O(log sigma).
  int get_compressed_rank(float x) const;
  // Rank of the largest distinct value < x, -1 if none; compared in double. O(log sigma).
  int last_rank_strict_lt(double x) const;
  // Rank of the largest distinct value <= x, -1 if none; compared in double. O(log sigma).
  int last_rank_le(double x) const;

  // Whether 0 <= l <= r < n. O(1).
  bool range_ok(int l, int r) const { return 0 <= l && l <= r && r < n; }

  // Total weight of l .. r. O(1).
  double sumW(int l, int r) const { return range_ok(l, r) ? prefixW[r + 1] - prefixW[l] : 0.0; }
  // Sum of w*y over l .. r. O(1).
  double sum_all(int l, int r) const {
    return range_ok(l, r) ? prefixWy[r + 1] - prefixWy[l] : 0.0;
  }
  // Total weight of the elements of l .. r whose rank is <= k. O(log sigma).
  double sumWLE(int l, int r, int k) const;
  // Sum of w*y of the elements of l .. r whose rank is <= k. O(log sigma).
  double sumWyLE(int l, int r, int k) const;

  // Smallest rank k whose cumulative weight over l .. r (elements of rank <= k) is strictly
  // greater than `target`; meant for 0 <= target < sumW(l, r). -1 for an invalid run or when the
  // descent runs out of elements (possible only for a target >= the run's weight, where the
  // result is -1 or the largest rank). O(log sigma).
  int weightedMedianRank(int l, int r, double target) const;

  // Sum of w*|y - m| / sum of w over l .. r; 0 when the run's weight is <= 0. O(log sigma).
  double mean_abs_error(int l, int r, double m) const;

  // The k-th smallest value (0-based, by count, ignoring weights) of l .. r; all zero unless
  // 0 <= k < r - l + 1. O(log sigma).
  QuantileStats quantile(int l, int r, int k) const;
  // mean_abs_error of l .. r around quantile(l, r, k).value; 0 when that has no answer.
  // O(log sigma).
  double mae_from_quantile(int l, int r, int k) const;

  // Weighted median of l .. r and the mean absolute deviation from it. The median is the first
  // value, in ascending order, at which the cumulative weight exceeds half the run's weight;
  // when the weight below it is exactly half (within Criterion::exactHalfTolerance of the run's
  // weight), it is averaged with the next
  // smaller value present in the run. All zero for a run of weight <= 0. O(log sigma).
  MedianQuantileStats quantileStatsForMedian(int l, int r) const;
  // quantileStatsForMedian of up to kMaxBatch runs l[i] .. r[i] at once, into out[i]: faster
  // than separate calls, because the descents overlap their memory latencies. The split search
  // asks for both children of several candidate cuts.
  static constexpr int kMaxBatch = 8;
  void quantileStatsForMedianBatch(const int* l, const int* r, int count,
                                   MedianQuantileStats* out) const;

 private:
  int sigma;                             // number of distinct values
  int n;                                 // number of positions
  std::vector<float> distinctValues;     // distinct values ascending; rank k is distinctValues[k]
  arma::Row<float> arr;                  // own copy of the values in position order
  std::vector<double> ys;                // values widened to double, position order
  std::vector<double> ws;                // weights widened to double, position order
  std::vector<double> prefixWy;          // n + 1: sum of w*y over the first i positions
  std::vector<double> prefixW;           // n + 1: sum of w over the first i positions
  std::unique_ptr<WaveletRangeAgg> agg;  // the wavelet tree; absent when n = 0

  // Checks the constructor's arguments before anything is copied; returns n.
  static int checkedLength(const arma::Row<float>& values, const arma::Row<float>& weights);

  // Rank of the need-th smallest element (1-based, by count) of l .. r; -1 when the descent runs
  // out of elements. Requires the tree and a valid run. O(log sigma).
  int rankOfNthSmallest(int l, int r, int need) const;

  // One step of the weighted-median descent: a node on the path and the run's slice of it.
  struct PathStep {
    const WNode* node;
    WNode::Run run;     // the run's slice of node
    bool turnedRight;   // the descent went on in the right child (internal nodes)
    WNode::Run inLeft;  // the run's slice of the left child (internal nodes)
    // Where the descent turned right: the run's part in the left child, which every rank at
    // or beyond the right child counts in full (count, weight, weight x target). 0 otherwise.
    int leftCount;
    double leftW;
    double leftWy;
  };
  // A weighted-median descent in progress: the path so far and where it stands.
  struct DescentState {
    PathStep path[WNode::kMaxDepth];  // the nodes visited, root first
    int depth = 0;                    // entries of path
    const WNode* node = nullptr;      // next node to visit; null when the run has no median
    int a = 0;                        // the run's slice of node
    int b = 0;
    double target = 0.0;  // weight still to pass on the way to the median
    double total = 0.0;   // the run's weight
    // Records node and moves one level down; false once the leaf is recorded or the run ends.
    bool step();
  };
  // Starts the descent for the run l .. r; false when there is no median (no tree, an invalid
  // range or no weight).
  bool startDescent(int l, int r, DescentState& state) const;
  // The median statistics of the run l .. r from its finished descent.
  MedianQuantileStats finishMedian(int l, int r, const DescentState& state) const;

  // Range aggregates of a run at rank - 1 (below) and at rank (atOrBelow), read off the
  // recorded descent to `rank` (path[0] the root, path[depth - 1] the leaf of `rank`), with the
  // rounding of the separate countLE, sumWLE and sumWyLE queries.
  static void aggregatesAlongPath(const PathStep* path, int depth, WNode::RangeAggregate& below,
                                  WNode::RangeAggregate& atOrBelow);
  // WNode::aggregateLE of the run at a rank k below the path's rank, to the last bit; `path` as
  // above.
  static WNode::RangeAggregate aggregateBelowPath(const PathStep* path, int depth, int k);
  // Largest rank below `rank` present in the run, or -1; `path` as above.
  static int largestRankBelow(const PathStep* path, int depth);
};
