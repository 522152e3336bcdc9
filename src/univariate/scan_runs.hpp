// The scan by runs of cuts, for two-entry statistics that are monotone along the scan (no
// negative weight): a first pass over the node records only the statistics at the ends of each
// run of CutRuns::kLength cuts, a bound over every cut of a run rules out most runs, and only the
// runs that may hold the best cut are then weighed cut by cut (see CutRuns and cut_block.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "univariate/cut_block.hpp"
#include "univariate/node_scan.hpp"

// Self::boundCutRuns(runs, count, frame) fills the upper bound of every run and returns a lower
// bound on the best cut's value.
template <typename Self>
concept BoundsCutRuns = requires(CutRuns& runs, size_t count, const CutRunsFrame& frame) {
  { Self::boundCutRuns(runs, count, frame) } -> std::same_as<double>;
};

// Whether the first pass over runs is worth trying on a node. The first pass costs about as much
// as recording every cut, so it pays only when it rules out most runs. A splitter keeps one of
// these across the nodes of its training: once the pass left more than half of the runs of a
// node, nodes of at most as many cuts, whose criterion tends to be flatter, are weighed in one
// pass. The growth order is fixed, so a training always takes the same paths; the paths lead to
// the same cut, so only the speed depends on this state.
class CutRunsPayoff {
 public:
  bool worthTrying(size_t numCuts) const {
    return numCuts >= 4 * CutRuns::kLength && numCuts > payAbove;
  }
  void record(size_t numCuts, size_t keptRuns, size_t numRuns) {
    if (2 * keptRuns > numRuns && numCuts > payAbove) payAbove = numCuts;
  }

 private:
  size_t payAbove = 0;  // nodes of at most this many cuts skip the first pass
};

// The first pass: moves the samples before the numCuts cuts from cutFirst on from right into
// left and records the statistics at the ends of every run of cuts.
template <typename Mover, typename StatT>
void passOverRuns(const Mover& moveSample, CutRuns& runs, size_t cutFirst, size_t numCuts,
                  const StatT* prefix, const float* values, std::array<StatT, 2>& left,
                  std::array<StatT, 2>& right) {
  // Local copies stay in registers; so would not the caller's.
  std::array<StatT, 2> from = right;
  std::array<StatT, 2> to = left;
  double* firstLeft0 = runs.column(CutRuns::kFirstLeft0);
  double* firstLeft1 = runs.column(CutRuns::kFirstLeft1);
  double* firstRight0 = runs.column(CutRuns::kFirstRight0);
  double* firstRight1 = runs.column(CutRuns::kFirstRight1);
  double* lastLeft0 = runs.column(CutRuns::kLastLeft0);
  double* lastLeft1 = runs.column(CutRuns::kLastLeft1);
  double* lastRight0 = runs.column(CutRuns::kLastRight0);
  double* lastRight1 = runs.column(CutRuns::kLastRight1);
  double* firstPrefix = runs.column(CutRuns::kFirstPrefix);
  double* lastPrefix = runs.column(CutRuns::kLastPrefix);
  const size_t end = cutFirst + numCuts;
  constexpr size_t kPrefetchRuns = 8;
  for (size_t r = 0, runFirst = cutFirst; runFirst < end; ++r, runFirst += CutRuns::kLength) {
    const size_t runEnd = runFirst + CutRuns::kLength < end ? runFirst + CutRuns::kLength : end;
    // The lines the second loop reads, asked for well ahead: the sums leave the loads idle.
    const size_t ahead = std::min(runFirst + kPrefetchRuns * CutRuns::kLength, end) - 1;
    __builtin_prefetch(prefix + ahead);
    __builtin_prefetch(values + ahead);
    moveSample(from, to, runFirst - 1);
    firstLeft0[r] = to[0];
    firstLeft1[r] = to[1];
    firstRight0[r] = from[0];
    firstRight1[r] = from[1];
    for (size_t j = runFirst + 1; j < runEnd; ++j) moveSample(from, to, j - 1);
    lastLeft0[r] = to[0];
    lastLeft1[r] = to[1];
    lastRight0[r] = from[0];
    lastRight1[r] = from[1];
  }
  left = to;
  right = from;
  // The prefix and the values are read apart from the running sums, whose loop reads neither:
  // a line of them missed between two runs would hold up the sums behind it.
  for (size_t r = 0, runFirst = cutFirst; runFirst < end; ++r, runFirst += CutRuns::kLength) {
    const size_t runEnd = runFirst + CutRuns::kLength < end ? runFirst + CutRuns::kLength : end;
    firstPrefix[r] = prefix[runFirst];
    lastPrefix[r] = prefix[runEnd - 1];
    runs.firstAllowed[r] = mayCutBetween(values[runFirst - 1], values[runFirst]) ? -1 : 0;
  }
}

// The weight of the second entry over positions 0 .. j-1 for two classes whose sums are exact
// (only sums of whole numbers below 2^53 are exact in any order): kept at every block's first
// cut (as RunStarts) and summed on from the nearer one, forward or back, since every such sum is
// exact in any order.
struct ExactSecondSums {
  const double* starts;  // at every block's first cut, and over all positions last; null when
                         // the sums could round
  const uint8_t* codes;  // the labels, a byte each: every label but 0 is of the second class
  const float* weights;  // null for unit weights
  size_t numPositions;

  double at(size_t j) const {
    constexpr size_t kLength = RunStarts::kLength;
    const size_t k = j / kLength;
    const size_t next = (k + 1) * kLength;
    if (j - k * kLength <= kLength / 2 || next > numPositions) {
      double sum = starts[k];
      for (size_t p = k * kLength; p < j; ++p) sum += weightAt(p);
      return sum;
    }
    double sum = starts[k + 1];
    for (size_t p = j; p < next; ++p) sum -= weightAt(p);
    return sum;
  }

 private:
  double weightAt(size_t p) const {
    return codes[p] == 0 ? 0.0 : weights == nullptr ? 1.0 : static_cast<double>(weights[p]);
  }
};

// A mover whose running sums at any cut follow exactly from prefix sums over the positions: the
// positions first .. j-1 hold weight weightPrefix[j] - weightPrefix[first], of which
// secondSums.at(j) - secondSums.at(first) in the second entry.
template <typename Mover>
concept SumsByPrefix = requires(const Mover& mover) {
  { mover.secondSums } -> std::convertible_to<ExactSecondSums>;
};

// The statistics of both sides at any cut of a node, from prefix sums that give them exactly:
// the very numbers that running sums from the node's first position reach there. At a block's
// first cut they come from the tables of block starts, which hold the same prefixes.
template <typename StatT>
class PrefixSides {
 public:
  PrefixSides(const NodeCuts<StatT>& cuts, const ExactSecondSums& second, const RunStarts& starts,
              std::array<StatT, 2> nodeStats)
      : cuts(cuts),
        second(second),
        starts(starts),
        nodeStats(nodeStats),
        firstSecond(second.at(cuts.first)) {}

  // The sides of the cut j: the left holds positions first .. j-1.
  void at(size_t j, std::array<StatT, 2>& left, std::array<StatT, 2>& right) const {
    sides(cuts.prefix[j], second.at(j), left, right);
  }
  // The sides of the first cut of block k.
  void atBlock(size_t k, std::array<StatT, 2>& left, std::array<StatT, 2>& right) const {
    sides(starts.weight[k], second.starts[k], left, right);
  }

  // Records the runs of AlignedRuns{cutFirst, cutLast, runLength}, in O(runs) rather than
  // O(cuts). A run's box closes at the next run's first cut, a block's first cut, rather than at
  // its own last cut: the box holds one cut more, which bounds soundly. Returns the number of
  // runs.
  size_t record(CutRuns& runs, size_t cutFirst, size_t cutLast, size_t runLength) const {
    constexpr size_t kLength = RunStarts::kLength;
    const AlignedRuns aligned{cutFirst, cutLast, runLength};
    const size_t numRuns = aligned.count();
    runs.reserve(numRuns);
    std::array<StatT, 2> left{};
    std::array<StatT, 2> right{};
    for (size_t r = 0; r < numRuns; ++r) {
      const auto set = [&](CutRuns::Column column, double value) {
        runs.column(column)[r] = value;
      };
      const size_t runFirst = aligned.first(r);
      if (runFirst == aligned.alignedFirst(r)) {
        const size_t k = runFirst / kLength;
        atBlock(k, left, right);
        set(CutRuns::kFirstPrefix, starts.weight[k]);
        runs.firstAllowed[r] = starts.allowed[k];
      } else {
        at(runFirst, left, right);
        set(CutRuns::kFirstPrefix, cuts.prefix[runFirst]);
        runs.firstAllowed[r] =
            mayCutBetween(cuts.values[runFirst - 1], cuts.values[runFirst]) ? -1 : 0;
      }
      set(CutRuns::kFirstLeft0, left[0]);
      set(CutRuns::kFirstLeft1, left[1]);
      set(CutRuns::kFirstRight0, right[0]);
      set(CutRuns::kFirstRight1, right[1]);
      const size_t next = aligned.alignedFirst(r) + runLength;
      if (next <= cutLast) {
        atBlock(next / kLength, left, right);
        set(CutRuns::kLastPrefix, starts.weight[next / kLength]);
      } else {
        at(cutLast, left, right);
        set(CutRuns::kLastPrefix, cuts.prefix[cutLast]);
      }
      set(CutRuns::kLastLeft0, left[0]);
      set(CutRuns::kLastLeft1, left[1]);
      set(CutRuns::kLastRight0, right[0]);
      set(CutRuns::kLastRight1, right[1]);
    }
    return numRuns;
  }

 private:
  void sides(double weightPrefix, double secondPrefix, std::array<StatT, 2>& left,
             std::array<StatT, 2>& right) const {
    left[1] = secondPrefix - firstSecond;
    left[0] = (weightPrefix - cuts.prefix[cuts.first]) - left[1];
    right[0] = nodeStats[0] - left[0];
    right[1] = nodeStats[1] - left[1];
  }

  const NodeCuts<StatT>& cuts;
  const ExactSecondSums& second;
  const RunStarts& starts;
  std::array<StatT, 2> nodeStats;
  double firstSecond;  // the second entry's prefix at the node's first position
};

// Runs of this many runs are bounded first when prefixes give the sums; only those that may hold
// the best cut are recorded run by run. A node's bounds then read a few hundred entries of the
// block starts, where one run each read thousands.
inline constexpr size_t kRunsPerWideRun = 8;

// scanRuns for sums that prefixes give, over runs aligned on the blocks.
template <BoundsCutRuns Self, typename StatT, typename WeighRun>
size_t scanRunsByPrefix(const NodeCuts<StatT>& cuts, const PrefixSides<StatT>& sides, CutRuns& runs,
                        const CutRunsFrame& frame, std::array<StatT, 2>& left,
                        std::array<StatT, 2>& right, StatT& lowerBound, WeighRun weighRun) {
  const size_t cutFirst = cuts.cutFirst();
  const size_t cutLast = cuts.cutLast();
  const AlignedRuns wideRuns{cutFirst, cutLast, kRunsPerWideRun * CutRuns::kLength};
  CutRuns wide;
  const size_t numWide = sides.record(wide, cutFirst, cutLast, wideRuns.length);
  lowerBound = Self::boundCutRuns(wide, numWide, frame);
  const auto recordRunsOf = [&](size_t w) {
    const size_t wideFirst = wideRuns.first(w);
    return sides.record(runs, wideFirst, wideFirst + wideRuns.size(w) - 1, CutRuns::kLength);
  };
  // The first cuts of wide runs lie far apart, so their bound is far below the best cut. The
  // first cuts of the runs of the most promising wide run lie close to it.
  const double* wideUpper = wide.column(CutRuns::kUpper);
  const size_t mostPromising = std::max_element(wideUpper, wideUpper + numWide) - wideUpper;
  const StatT promisingBound = Self::boundCutRuns(runs, recordRunsOf(mostPromising), frame);
  if (promisingBound > lowerBound) lowerBound = promisingBound;
  size_t keptRuns = 0;
  for (size_t w = 0; w < numWide; ++w) {
    if (!(wide.column(CutRuns::kUpper)[w] >= lowerBound)) continue;
    const size_t wideFirst = wideRuns.first(w);
    const AlignedRuns runsOfWide{wideFirst, wideFirst + wideRuns.size(w) - 1, CutRuns::kLength};
    const size_t numRuns = recordRunsOf(w);
    const StatT runsLowerBound = Self::boundCutRuns(runs, numRuns, frame);
    if (runsLowerBound > lowerBound) lowerBound = runsLowerBound;
    for (size_t r = 0; r < numRuns; ++r) {
      if (!(runs.column(CutRuns::kUpper)[r] >= lowerBound)) continue;
      ++keptRuns;
      const size_t runFirst = runsOfWide.first(r);
      std::array<StatT, 2> runLeft{};
      std::array<StatT, 2> runRight{};
      sides.at(runFirst - 1, runLeft, runRight);  // before the run's first cut
      weighRun(runFirst, runsOfWide.size(r), runLeft, runRight);
    }
  }
  sides.at(cutLast, left, right);  // where passOverRuns leaves them
  return keptRuns;
}

// Weighs every cut of a node whose values are all finite and whose weights are not negative,
// run by run; left and right hold the statistics before cutFirst(), nodeStats the node's. starts
// must be built where the mover's sums follow from prefixes.
// lowerBound starts at the runs' bound; weighRun(runFirst, count, runLeft, runRight) weighs the
// cuts of a run that may hold the best cut, from the statistics before its first cut, and may
// raise lowerBound, which rules out later runs. Returns the number of runs weighed.
template <BoundsCutRuns Self, typename StatT, typename Mover, typename WeighRun>
size_t scanRuns(const NodeCuts<StatT>& cuts, const Mover& moveSample, CutRuns& runs,
                const RunStarts& starts, const CutRunsFrame& frame, std::array<StatT, 2>& left,
                std::array<StatT, 2>& right, StatT& lowerBound, WeighRun weighRun) {
  using Stats = std::array<StatT, 2>;
  if constexpr (SumsByPrefix<Mover>) {
    if (moveSample.secondSums.starts != nullptr) {
      const PrefixSides<StatT> sides(cuts, moveSample.secondSums, starts,
                                     {frame.nodeStats0, frame.nodeStats1});
      return scanRunsByPrefix<Self>(cuts, sides, runs, frame, left, right, lowerBound, weighRun);
    }
  }
  const size_t cutFirst = cuts.cutFirst();
  const size_t cutLast = cuts.cutLast();
  const size_t numCuts = cuts.numCuts();
  const size_t numRuns = (numCuts + CutRuns::kLength - 1) / CutRuns::kLength;
  runs.reserve(numRuns);
  const Stats enteringLeft = left;
  const Stats enteringRight = right;
  passOverRuns(moveSample, runs, cutFirst, numCuts, cuts.prefix, cuts.values, left, right);
  lowerBound = Self::boundCutRuns(runs, numRuns, frame);
  size_t keptRuns = 0;
  for (size_t r = 0; r < numRuns; ++r) {
    if (!(runs.column(CutRuns::kUpper)[r] >= lowerBound)) continue;
    ++keptRuns;
    // The statistics before a run's first cut are those at the last cut of the run before.
    Stats runLeft = enteringLeft;
    Stats runRight = enteringRight;
    if (r > 0) {
      runLeft = {runs.column(CutRuns::kLastLeft0)[r - 1], runs.column(CutRuns::kLastLeft1)[r - 1]};
      runRight = {runs.column(CutRuns::kLastRight0)[r - 1],
                  runs.column(CutRuns::kLastRight1)[r - 1]};
    }
    const size_t runFirst = cutFirst + r * CutRuns::kLength;
    const size_t rest = cutLast + 1 - runFirst;
    weighRun(runFirst, rest < CutRuns::kLength ? rest : CutRuns::kLength, runLeft, runRight);
  }
  return keptRuns;
}
