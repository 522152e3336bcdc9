// Base of the univariate splitters: the samples of one tree in ascending feature value, their
// weight prefix and per-node statistics, and the best-cut search written once for every criterion.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/armadillo.hpp"
#include "core/block_cache.hpp"
#include "univariate/cut_block.hpp"
#include "univariate/cut_candidates.hpp"
#include "univariate/node_scan.hpp"
#include "univariate/scan_runs.hpp"
#include "univariate/univariate_split_candidate.hpp"

template <typename StatT, typename T>
class UnivariateDiscretizer;

// The finite samples of one training as the discretizer lays them out for its splitter: values
// ascending and all finite, weights and targets in the same order, all of one non-zero length,
// and targets that passed the training's own checks. Only the discretizer makes them, so a
// splitter made from them checks none of this again. Class labels that all fit a byte come as
// codes, a byte each, and targets is then empty.
template <typename T>
class SortedSamples {
 public:
  const arma::Row<float>& values;
  const arma::Row<float>& weights;
  const arma::Row<T>& targets;
  const uint8_t* codes;  // the labels, a byte each, or null
  bool unitWeights;      // every weight is 1

 private:
  SortedSamples(const arma::Row<float>& values, const arma::Row<float>& weights,
                const arma::Row<T>& targets, const uint8_t* codes, bool unitWeights)
      : values(values),
        weights(weights),
        targets(targets),
        codes(codes),
        unitWeights(unitWeights) {}
  template <typename, typename>
  friend class UnivariateDiscretizer;
};

// Position p (0 .. N-1) is the p-th sample in ascending feature value; every node is a run of
// positions first .. last, so a split is a cut between two neighbouring positions. StatT is the
// type of statistics (double); T the target type (unsigned long labels or float values).
//
// A statistics vector has statsLength entries whose meaning the criterion fixes (class weights,
// or the moments {sum w*y, sum w*y^2}, or nothing for absolute error).
template <typename StatT, typename T>
class Splitter {
 public:
  const arma::Row<float>& values;   // feature value of every position, ascending; not owned
  const arma::Row<float>& weights;  // sample weight of every position; not owned
  size_t statsLength;               // length of every statistics vector of this splitter
  // splitStats[first][last] = {left, right} statistics of the best cut found for that node.
  std::unordered_map<size_t, std::unordered_map<size_t, std::vector<std::vector<StatT>>>>
      splitStats;
  // nodeStats[first][last] = statistics of the node first .. last, for every node made.
  std::unordered_map<size_t, std::unordered_map<size_t, std::vector<StatT>>> nodeStats;
  // weightPrefix[k] = total weight of positions 0 .. k-1, summed in double in position order.
  std::vector<StatT, block_cache::Allocator<StatT>> weightPrefix;
  // Merged rows: rowPrefix[k] = number of rows that positions 0 .. k-1 stand for, so that the
  // least bin size counts those rows. Empty when every position is one row.
  std::vector<size_t> rowPrefix;
  // Whether every value is finite, as the discretizers lay them out; otherwise each scan checks
  // its node's values.
  bool allValuesFinite = false;
  // Whether every weight is 1, as the discretizers know when the caller gave none: the weight
  // prefix then counts positions, without reading the weights.
  bool unitWeights = false;
  // Whether no weight is negative (or NaN), set with the weight prefix: the statistics of a scan
  // are then monotone, which the bounds over runs of cuts rely on.
  bool nonnegativeWeights = false;
  // Whether every weight is a whole number, none negative, and all of them sum to at most 2^53,
  // set with the weight prefix: every sum of weights is then exact whatever the order, so sums
  // over a node equal differences of prefix sums, and whole sums may be taken in integers.
  bool wholeWeights = false;
  // Whether every sum of weights is exact whatever the order, whole or not (see sumsAreExact),
  // set with the weight prefix.
  bool exactSums = false;
  // The weight prefix and the cuts allowed at every block's first cut, for the scans by runs
  // that read them (see buildRunStarts); empty otherwise.
  RunStarts runStarts;
  // Room for the runs of the scan in progress, kept between scans.
  CutRuns cutRuns;
  // Which nodes are worth a first pass over runs, learnt from the nodes scanned so far.
  CutRunsPayoff cutRunsPayoff;

  // Statistics of two entries (two classes, or the two moments) during a scan: a scan over a
  // fixed-size array keeps them in registers, with the same arithmetic as over vectors.
  using TwoStats = std::array<StatT, 2>;

  Splitter(const arma::Row<float>& values, const arma::Row<float>& weights, size_t statsLength)
      : values(values), weights(weights), statsLength(statsLength) {
    size_t nonFinite = 0;
    for (const float value : values) nonFinite += !(std::abs(value) <= FLT_MAX);
    allValuesFinite = nonFinite == 0;
  }
  Splitter(const SortedSamples<T>& samples, size_t statsLength)
      : values(samples.values),
        weights(samples.weights),
        statsLength(statsLength),
        allValuesFinite(true),
        unitWeights(samples.unitWeights) {}
  virtual ~Splitter() = default;

  // The node of all N positions, with its statistics stored.
  virtual UnivariateSplitCandidate makeRoot() = 0;
  // The node's prediction: majority class, weighted mean or weighted median.
  virtual T predict(const UnivariateSplitCandidate& node) = 0;
  // Impurity of the positions first .. last whose statistics are stats.
  virtual double score(const std::vector<StatT>& stats, size_t first, size_t last) = 0;
  virtual double score(const UnivariateSplitCandidate& node) = 0;
  // Searches the best cut of node; on success records it in node and splitStats and returns true.
  // Each child must hold at least minLeafSize positions.
  virtual bool findBestSplit(UnivariateSplitCandidate& node, size_t minLeafSize) {
    return findBestSplitWith(*this, node, minLeafSize);
  }
  // The stored statistics of node; throws std::runtime_error if the node was never made.
  virtual std::vector<StatT>& getStats(const UnivariateSplitCandidate& node);
  // Moves the sample at position from the statistics `from` into `to`.
  virtual void moveSample(std::vector<StatT>& from, std::vector<StatT>& to, size_t position) = 0;

  // The two children of a node whose best cut was found: {right child, left child}.
  std::vector<UnivariateSplitCandidate> makeChildren(const UnivariateSplitCandidate& node);
  // Rebuilds weightPrefix from weights.
  void buildWeightPrefix();
  // Rebuilds runStarts from weightPrefix and values.
  void buildRunStarts() {
    runStarts.build(weightPrefix.data(), values.memptr(), values.n_elem, unitWeights);
  }
  // Sums the weight and statistics of a child again from its samples when the difference of
  // running sums that gave them may have cancelled.
  void resumIfCancelled(UnivariateSplitCandidate& child);

 protected:
  // The root node of all n positions with the given impurity; its value interval is unbounded.
  UnivariateSplitCandidate rootCandidate(size_t n, double impurity) const {
    UnivariateSplitCandidate root;
    root.last = n - 1;
    root.numSamples = rowPrefix.empty() ? n : rowPrefix[n];
    root.weight = weightPrefix[n] - weightPrefix[0];
    root.impurity = impurity;
    root.upperBound = std::numeric_limits<double>::infinity();
    return root;
  }

  // The best-cut search over one node. Self is the concrete splitter: when it is a final class,
  // the per-position calls to moveSample and score are resolved statically and inlined. Stats
  // holds the running statistics of both sides: std::vector<StatT>, or TwoStats when the
  // statistics have two entries and Self provides score for TwoStats and twoStatsMover(), a
  // function object that moves a sample between two TwoStats.
  //
  // The scan follows from what Self provides (each scan's header states its requirement):
  //   scoreCuts (scan_batched.hpp)           its cuts are scored in batches;
  //   estimateCutBlock and boundCutRuns      with TwoStats, a node whose values are all finite is
  //   (scan_blocks.hpp, scan_runs.hpp)       weighed by blocks of cuts, or first by runs of cuts
  //                                          when its weights are not negative and it is long;
  //   boundMomentRuns and momentBlocks       the same, but the runs are bounded from the
  //   (scan_moment_runs.hpp)                 training's moment blocks, without a first pass;
  //   estimateCut and certainlyBelow         any other node is weighed by per-cut estimates;
  //   (scan_estimates.hpp)
  //   nothing of these                       every cut is scored (scan_plain.hpp).
  // Every scan finds the same cut. A splitter states the scans it means to get with
  // static_asserts of these concepts, so a capability lost to a misspelling fails to compile.
  template <typename Self, typename Stats = std::vector<StatT>>
  static bool findBestSplitWith(Self& self, UnivariateSplitCandidate& node, size_t minLeafSize);

 private:
  // The scan by per-cut estimates, with the cuts it keeps scored at the end.
  template <typename Self, typename Stats, typename Mover>
  static void scanWithEstimates(Self& self, const NodeCuts<StatT>& cuts, const Mover& moveSample,
                                Stats& left, Stats& right, BestCut<StatT, Stats>& best);
  // The scans by blocks or runs of a node whose values are all finite; false, with nothing
  // weighed, for any other node or when neither applies.
  template <typename Self, typename Mover>
  static bool scanLongNode(Self& self, const NodeCuts<StatT>& cuts, const Mover& moveSample,
                           const std::vector<StatT>& nodeStatistics, TwoStats& left,
                           TwoStats& right, BestCut<StatT, TwoStats>& best);
  // The scan by runs over the splitter's run table, which also learns whether it paid.
  template <typename Self, typename Mover, typename WeighRun>
  static void scanRunsOf(Self& self, const NodeCuts<StatT>& cuts, const Mover& moveSample,
                         const std::vector<StatT>& nodeStatistics, TwoStats& left, TwoStats& right,
                         StatT& lowerBound, WeighRun weighRun);
};

#include "univariate/splitter_impl.hpp"
