// The exact choice of a column's final bins among the leaves of an over-grown tree. The leaves
// ("candidates", in value order) are merged into bins of adjacent candidates so that an additive
// objective is as large as possible under the constraints a credit-risk modeller signs off: a
// bin count, least bin sizes, a trend of the bins' rates, a least difference between adjacent
// rates, and a significant difference between adjacent bins.
//
// A dynamic programme finds the optimum among all partitions into runs of adjacent candidates
// that meet every constraint. The pairwise constraints (trend, rate difference, significance)
// tie each bin to its predecessor, so a state is the last bin (its first and last candidate) and
// the number of bins so far, plus, for a peak or valley, whether the rates have turned yet:
// O(L m^3) time and O(L m^2) memory for m candidates and at most L = min(maxBins, m) bins, with
// the significance test run at most once for each pair of adjacent runs. A bin that starts at
// candidate s is at most the (s + 1)-th, so without a bin limit the work is about m^4 / 24
// steps, not L m^3.
//
// Ties: among partitions whose objectives differ by at most tieTolerance times the largest
// magnitude in which a single bin's score is rounded, the fewest bins win. Among the optimal
// partitions with that many bins, the last bin is the longest; then each bin before it, going
// backwards, is the longest that still completes an optimal partition, taking at an equal length
// the partition whose earlier bins have not yet turned (all rising for a peak, all falling for a
// valley). The result is therefore a function of the inputs alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace binora_engine {

// The target statistics a candidate carries, and so the objective (maximised, a sum of one
// term per bin) and the bins' rates.
enum class TargetKind {
  // Two class weights, non-event n and event e. Objective: the information value. With
  // prior = 0.5 * (sum of weights) / (sum of counts) and N, E the non-event and event weights of
  // all candidates, a bin's term is (a - b) ln(a / b) for a = (n + prior) / N and
  // b = (e + prior) / E; the prior keeps every term finite. Without events, non-events or
  // weight every term is 0. Rate: e / weight.
  binary,
  // K class weights. A bin's term: minus its weight times the Gini impurity or the entropy
  // (natural logarithm) of its class shares. No rate.
  multiclass,
  // Sum w*y and sum w*y^2. A bin's term: minus its sum of squared errors around its weighted
  // mean. Rate: the weighted mean. y may be taken about any centre: about one near the weighted
  // mean (as the package passes it), the squared errors and the tie tolerance do not depend on
  // the targets' offset.
  continuous,
};

// The shape the bins' rates must follow, from the first bin to the last; comparisons strict (see
// rateTolerance). A peak rises and then falls, a valley falls and then rises; either part may be
// empty, so a monotone sequence is both. A bin without weight has no rate, and no step to or
// from it rises, falls or keeps a least difference: under a trend or minRateDiff it never stands
// next to another bin.
enum class Trend { none, ascending, descending, peak, valley };

// The impurity of the multiclass objective.
enum class Impurity { gini, entropy };

// The names the Python package uses ("binary", "none", "gini", ...); std::invalid_argument for
// any other.
TargetKind targetKindFromName(const std::string& name);
Trend trendFromName(const std::string& name);
Impurity impurityFromName(const std::string& name);

// The statistics of the m candidates, in value order. Arrays are borrowed for the call; the
// ones a kind does not use may be null.
struct CandidateStatistics {
  size_t numCandidates = 0;                // m
  TargetKind kind = TargetKind::binary;    // which of the target arrays is read
  const int64_t* counts = nullptr;         // m: rows of each candidate, >= 0
  const double* weights = nullptr;         // m: total weight of each candidate, finite, >= 0
  size_t numClasses = 0;                   // K, columns of classWeights (binary: 2)
  const double* classWeights = nullptr;    // m x K row-major: weight of each class (binary:
                                           // non-event, event); finite, >= 0
  const double* valueSums = nullptr;       // m x 2 row-major: sum w*y, sum w*y^2 (continuous)
  Impurity impurity = Impurity::gini;      // multiclass objective
  const double* intervalScores = nullptr;  // optional m x m row-major: entry (i, j), i <= j, is
                                           // the score of one bin of candidates i .. j, larger
                                           // is better; replaces the kind's objective. Finite.
};

// The constraints on the bins; each is off at its default.
struct BinConstraints {
  size_t maxBins = 0;         // at most this many bins; 0: no limit
  int64_t minBinCount = 0;    // every bin has at least this many rows
  double minBinEvents = 0.0;  // binary only: every bin has at least this event weight and at
                              // least this non-event weight
  Trend trend = Trend::none;  // binary and continuous: the shape of the bins' rates
  double minRateDiff = 0.0;   // binary and continuous: adjacent bins' rates differ by at least
                              // this
  double maxPValue = 1.0;     // in (0, 1): adjacent bins differ with a p-value at most this;
                              // outside (0, 1): off. Binary and multiclass: Pearson's chi-square
                              // test of the 2 x K table of their class weights, classes absent
                              // from both left out; a bin without weight or a single class in
                              // both is no difference. Continuous: Welch's two-sided t test of
                              // their weighted means, each bin's variance unbiased with its row
                              // count as sample size (no spread below two rows); equal means
                              // (see rateTolerance) are no difference, different means without
                              // spread on either side are one.
};

// The bins chosen.
struct OptimalBins {
  std::vector<int64_t> ends;  // last candidate of each bin, ascending; the last is m - 1
  double objective = 0.0;     // sum of the bins' scores
  bool feasible = true;       // false: no partition meets the constraints (then even the one
                              // bin of all candidates fails minBinCount or minBinEvents), and
                              // ends holds that one bin
};

// Two totals within this many times the largest magnitude in which a single bin's score is
// rounded are tied: the largest score, or for squared errors the largest sum w*y^2, from which
// the error is a difference. Identical candidates then give one bin, not as many bins as the
// last bits of their sums favour.
inline constexpr double tieTolerance = 1e-12;

// Two rates within this relative distance of each other are equal: neither rises nor falls.
// Rates of unions of candidates come from sums in different orders, so bins whose rates are equal
// in exact arithmetic can differ in the last bits (events 0.1 + 0.2 over weight 3 is not 0.3 over
// 3), and a trend must not count that as a rise. minBinEvents allows the same shortfall.
inline constexpr double rateTolerance = 1e-12;

// The optimal bins of the candidates under the constraints (see the top of this file).
// std::invalid_argument, before any work, when an array a kind needs is missing, a value is
// negative or not finite where it must not be, a constraint is out of range, or a constraint is
// set that the kind does not have (minBinEvents but for binary; trend or minRateDiff for
// multiclass).
OptimalBins optimalBins(const CandidateStatistics& candidates, const BinConstraints& constraints);

}  // namespace binora_engine
