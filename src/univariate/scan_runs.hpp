// The scan by runs of cuts, for two-entry statistics that are monotone along the scan (no
// negative weight): a first pass over the node records only the statistics at the ends of each
// run of CutRuns::kLength cuts, a bound over every cut of a run rules out most runs, and only the
// runs that may hold the best cut are then weighed cut by cut (see CutRuns and cut_block.cpp).
#pragma once

#include <array>
#include <cstddef>

#include "univariate/cut_block.hpp"
#include "univariate/node_scan.hpp"

// Self::boundCutRuns(runs, count, frame) fills the upper bound of every run and returns a lower
// bound on the best cut's value. Self::kRunsTrackExtremes asks the first pass for the least and
// greatest first statistic of each side over every run, for statistics that are not monotone.
template <typename Self>
concept BoundsCutRuns = requires(CutRuns& runs, size_t count, const CutRunsFrame& frame) {
  { Self::boundCutRuns(runs, count, frame) } -> std::same_as<double>;
  { Self::kRunsTrackExtremes } -> std::convertible_to<bool>;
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
template <bool kTrackExtremes, typename Mover, typename StatT>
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
  double* leastLeft0 = runs.column(CutRuns::kLeastLeft0);
  double* greatestLeft0 = runs.column(CutRuns::kGreatestLeft0);
  double* leastRight0 = runs.column(CutRuns::kLeastRight0);
  double* greatestRight0 = runs.column(CutRuns::kGreatestRight0);
  double* firstPrefix = runs.column(CutRuns::kFirstPrefix);
  double* lastPrefix = runs.column(CutRuns::kLastPrefix);
  const size_t end = cutFirst + numCuts;
  for (size_t r = 0, runFirst = cutFirst; runFirst < end; ++r, runFirst += CutRuns::kLength) {
    const size_t runEnd = runFirst + CutRuns::kLength < end ? runFirst + CutRuns::kLength : end;
    moveSample(from, to, runFirst - 1);
    firstLeft0[r] = to[0];
    firstLeft1[r] = to[1];
    firstRight0[r] = from[0];
    firstRight1[r] = from[1];
    double leastLeft = to[0], greatestLeft = to[0], leastRight = from[0], greatestRight = from[0];
    for (size_t j = runFirst + 1; j < runEnd; ++j) {
      moveSample(from, to, j - 1);
      if constexpr (kTrackExtremes) {
        leastLeft = to[0] < leastLeft ? to[0] : leastLeft;
        greatestLeft = to[0] > greatestLeft ? to[0] : greatestLeft;
        leastRight = from[0] < leastRight ? from[0] : leastRight;
        greatestRight = from[0] > greatestRight ? from[0] : greatestRight;
      }
    }
    lastLeft0[r] = to[0];
    lastLeft1[r] = to[1];
    lastRight0[r] = from[0];
    lastRight1[r] = from[1];
    leastLeft0[r] = leastLeft;
    greatestLeft0[r] = greatestLeft;
    leastRight0[r] = leastRight;
    greatestRight0[r] = greatestRight;
    firstPrefix[r] = prefix[runFirst];
    lastPrefix[r] = prefix[runEnd - 1];
    runs.firstAllowed[r] = mayCutBetween(values[runFirst - 1], values[runFirst]) ? -1 : 0;
  }
  left = to;
  right = from;
}

// Weighs every cut of a node whose values are all finite and whose weights are not negative,
// run by run; left and right hold the statistics before cutFirst(), nodeStats the node's.
// lowerBound starts at the runs' bound; weighRun(runFirst, count, runLeft, runRight) weighs the
// cuts of a run that may hold the best cut, from the statistics before its first cut, and may
// raise lowerBound, which rules out later runs. Returns the number of runs weighed.
template <BoundsCutRuns Self, typename StatT, typename Mover, typename WeighRun>
size_t scanRuns(const NodeCuts<StatT>& cuts, const Mover& moveSample, CutRuns& runs,
                const CutRunsFrame& frame, std::array<StatT, 2>& left, std::array<StatT, 2>& right,
                StatT& lowerBound, WeighRun weighRun) {
  using Stats = std::array<StatT, 2>;
  const size_t cutFirst = cuts.cutFirst();
  const size_t cutLast = cuts.cutLast();
  const size_t numCuts = cuts.numCuts();
  const size_t numRuns = (numCuts + CutRuns::kLength - 1) / CutRuns::kLength;
  runs.reserve(numRuns);
  const Stats enteringLeft = left;
  const Stats enteringRight = right;
  passOverRuns<Self::kRunsTrackExtremes>(moveSample, runs, cutFirst, numCuts, cuts.prefix,
                                         cuts.values, left, right);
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
