// Base of the univariate splitters: the samples of one tree in ascending feature value, their
// weight prefix and per-node statistics, and the best-cut search written once for every criterion.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/armadillo.hpp"
#include "univariate/cut_block.hpp"
#include "univariate/cut_candidates.hpp"
#include "univariate/univariate_split_candidate.hpp"

// An estimate of a cut's criterion value -(rightWeight * rightImpurity) - leftImpurity * leftWeight:
// the exact value lies within value - margin .. value + margin. A NaN value means no estimate.
struct CutEstimate {
  double value;
  double margin;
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
  std::unordered_map<size_t, std::unordered_map<size_t, std::vector<std::vector<StatT>>>> splitStats;
  // nodeStats[first][last] = statistics of the node first .. last, for every node made.
  std::unordered_map<size_t, std::unordered_map<size_t, std::vector<StatT>>> nodeStats;
  // weightPrefix[k] = total weight of positions 0 .. k-1, summed in double in position order.
  std::vector<StatT> weightPrefix;
  // Whether every value is finite, as the discretizers lay them out; otherwise each scan checks
  // its node's values.
  bool allValuesFinite = false;
  // Whether no weight is negative (or NaN), set with the weight prefix: the statistics of a scan
  // are then monotone, which the bounds over runs of cuts rely on.
  bool nonnegativeWeights = false;
  // Room for the runs of the scan in progress, kept between scans.
  CutRuns cutRuns;
  // Nodes of at most this many cuts are scanned without a first pass over runs (see
  // findBestSplitWith): it did not pay on one of them. Only the speed depends on it.
  size_t cutRunsPayAbove = 0;

  // Statistics of two entries (two classes, or the two moments) during a scan: a scan over a
  // fixed-size array keeps them in registers, with the same arithmetic as over vectors.
  using TwoStats = std::array<StatT, 2>;

  Splitter(const arma::Row<float>& values, const arma::Row<float>& weights, size_t statsLength)
      : values(values), weights(weights), statsLength(statsLength) {
    size_t nonFinite = 0;
    for (const float value : values) nonFinite += !(std::abs(value) <= FLT_MAX);
    allValuesFinite = nonFinite == 0;
  }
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

 protected:
  // The root node of all n positions with the given impurity; its value interval is unbounded.
  UnivariateSplitCandidate rootCandidate(size_t n, double impurity) const {
    UnivariateSplitCandidate root;
    root.last = n - 1;
    root.numSamples = n;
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
  template <typename Self, typename Stats = std::vector<StatT>>
  static bool findBestSplitWith(Self& self, UnivariateSplitCandidate& node, size_t minLeafSize);

  // A splitter that can estimate a cut's criterion value cheaply sets this and provides
  // estimateCut(left, right, leftWeight, rightWeight) -> CutEstimate and
  // certainlyBelow(left, right, leftWeight, rightWeight, bound), true only when the cut's exact
  // value is below bound, without a division. The scan then scores exactly only the cuts whose
  // estimate leaves them a chance to be the best.
  static constexpr bool kEstimatesCuts = false;

  // A splitter whose scans keep TwoStats can set this and provide estimateCutBlock(block, frame)
  // (see CutBlock). The scan then records the running statistics of a block of cuts first and
  // bounds the whole block at once, which the processor does several cuts at a time; only the
  // cuts whose bounds leave them a chance to be the best are scored exactly.
  static constexpr bool kEstimatesCutBlocks = false;
  // Moves the sample before each of the count cuts from blockFirst on from right into left,
  // recording both sides' statistics at every cut in block. Kept out of line: inside the scan the
  // compiler holds some of the four sums in memory, which lengthens the latency of every move.
  template <typename Mover>
  [[gnu::noinline]] static void recordCutBlock(const Mover& moveSample, CutBlock& block,
                                               size_t blockFirst, size_t count, TwoStats& left,
                                               TwoStats& right) {
    TwoStats from = right;
    TwoStats to = left;
    for (size_t k = 0; k < count; ++k) {
      moveSample(from, to, blockFirst + k - 1);
      block.left0[k] = to[0];
      block.left1[k] = to[1];
      block.right0[k] = from[0];
      block.right1[k] = from[1];
    }
    left = to;
    right = from;
  }

  // A splitter with block estimates can also set this and provide
  // boundCutRuns(runs, count, frame) (see boundGiniCutRuns): when no weight is
  // negative, the scan then passes over long nodes run by run first and records only the runs
  // that may hold the best cut. kRunsTrackExtremes asks for the least and greatest first
  // statistic of each side over every run, for statistics that are not monotone.
  static constexpr bool kBoundsCutRuns = false;
  static constexpr bool kRunsTrackExtremes = false;
  template <bool kTrackExtremes, typename Mover>
  static void passOverRuns(const Mover& moveSample, CutRuns& runs, size_t cutFirst,
                           size_t numCuts, const StatT* prefix, const float* values,
                           TwoStats& left, TwoStats& right);

  // A splitter whose score of a run does not depend on the statistics accumulated by the scan
  // sets this and provides scoreCuts(self, first, last, cuts, count, leftImpurities,
  // rightImpurities), which scores the children of several cuts of one node at once.
  static constexpr bool kScoresIndependentOfScan = false;
  template <typename Self>
  static void scoreCuts(Self&, size_t, size_t, const size_t*, size_t, double*, double*) {}
};

#include "univariate/splitter_impl.hpp"
