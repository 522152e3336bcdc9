// The scan by runs of cuts bounded from the training's moment blocks, for squared error with no
// negative weight. Each run is the node's cuts within one block (see MomentBlocks); every run is
// bounded from the blocks, in time of the number of runs and without reading the node's samples.
// The node's running sums then pass over the node only as far as the last run that may hold the
// best cut, and only those runs are weighed cut by cut, from the very running sums a scan of every
// cut would reach there.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>

#include "univariate/cut_block.hpp"
#include "univariate/moment_blocks.hpp"
#include "univariate/node_scan.hpp"

// self.momentBlocks() gives the blocks of the training, and Self::boundMomentRuns(blocks, starts,
// node, runs) fills the upper bound of every run of a node and returns a lower bound on its best
// cut's value (see boundSquaredErrorMomentRuns); the splitter's runStarts must be built.
template <typename Self>
concept BoundsMomentRuns = requires(const Self& self, const MomentBlocks& blocks,
                                    const RunStarts& starts, const MomentRunsNode& node,
                                    MomentRuns& runs) {
  { self.momentBlocks() } -> std::same_as<const MomentBlocks&>;
  { Self::boundMomentRuns(blocks, starts, node, runs) } -> std::same_as<double>;
};

// Whether a node of numCuts cuts is scanned by moment runs: the blocks are ready, no weight is
// negative and the node spans a few runs.
template <BoundsMomentRuns Self>
bool scansMomentRuns(const Self& self, size_t numCuts) {
  return self.momentBlocks().ready() && self.nonnegativeWeights &&
         numCuts >= 4 * MomentBlocks::kLength;
}

// Moves the samples at positions begin .. end - 1 from `from` into `to`, through the mover's own
// moveRange, which fetches ahead.
template <typename Mover, typename StatT>
void moveSamples(const Mover& moveSample, std::array<StatT, 2>& from, std::array<StatT, 2>& to,
                 size_t begin, size_t end) {
  // Local copies stay in registers; so would not the caller's.
  std::array<StatT, 2> source = from;
  std::array<StatT, 2> target = to;
  moveSample.moveRange(source, target, begin, end);
  from = source;
  to = target;
}

// Weighs every cut of a node whose values are all finite and whose weights are not negative;
// left and right hold the statistics before cutFirst(), nodeStats the node's. lowerBound starts
// at the runs' bound. probeRun(runFirst, count, runLeft, runRight) returns a lower bound on the
// best cut of a run from the statistics before its first cut, weighing nothing; weighRun, with
// the same arguments, weighs the run's cuts and may raise lowerBound, which rules out later runs.
template <BoundsMomentRuns Self, typename StatT, typename Mover, typename ProbeRun,
          typename WeighRun>
void scanMomentRuns(const Self& self, const NodeCuts<StatT>& cuts, const Mover& moveSample,
                    MomentRuns& runs, const std::array<StatT, 2>& nodeStats,
                    std::array<StatT, 2> left, std::array<StatT, 2> right, StatT& lowerBound,
                    ProbeRun probeRun, WeighRun weighRun) {
  const MomentBlocks& blocks = self.momentBlocks();
  const size_t cutFirst = cuts.cutFirst();
  const size_t cutLast = cuts.cutLast();
  const AlignedRuns aligned{cutFirst, cutLast, MomentBlocks::kLength};
  const size_t numRuns = aligned.count();

  lowerBound = Self::boundMomentRuns(
      blocks, self.runStarts,
      {cuts.first, cuts.last, cutFirst, cutLast, cuts.prefix, nodeStats[0], nodeStats[1]}, runs);

  // The running sums pass over the node up to each run that may hold the best cut, and keep the
  // statistics before its first cut. The most promising run is reached first and probed, which
  // lifts the lower bound to near the best cut's value, so the sums stop at the last run still
  // above it.
  const double* upper = runs.column(MomentRuns::kUpper);
  const size_t promising = std::max_element(upper, upper + numRuns) - upper;
  size_t moved = cutFirst - 1;  // positions before this one are in left
  const auto enter = [&](size_t r) {
    const size_t runFirst = aligned.first(r);
    moveSamples(moveSample, right, left, moved, runFirst - 1);
    moved = runFirst - 1;
    runs.column(MomentRuns::kEnteringLeft0)[r] = left[0];
    runs.column(MomentRuns::kEnteringLeft1)[r] = left[1];
    runs.column(MomentRuns::kEnteringRight0)[r] = right[0];
    runs.column(MomentRuns::kEnteringRight1)[r] = right[1];
  };
  for (size_t r = 0; r < promising; ++r)
    if (upper[r] >= lowerBound) enter(r);
  enter(promising);
  const StatT probed = probeRun(aligned.first(promising), aligned.size(promising), left, right);
  if (probed > lowerBound) lowerBound = probed;
  size_t lastRun = promising;
  for (size_t r = promising + 1; r < numRuns; ++r)
    if (upper[r] >= lowerBound) lastRun = r;
  for (size_t r = promising + 1; r <= lastRun; ++r)
    if (upper[r] >= lowerBound) enter(r);

  // Every run entered with a bound above the lower bound as it is now, in position order, so
  // that ties go to the leftmost cut; the lower bound only rises, so each of them was entered.
  for (size_t r = 0; r <= lastRun; ++r) {
    if (!(upper[r] >= lowerBound)) continue;
    std::array<StatT, 2> runLeft = {runs.column(MomentRuns::kEnteringLeft0)[r],
                                    runs.column(MomentRuns::kEnteringLeft1)[r]};
    std::array<StatT, 2> runRight = {runs.column(MomentRuns::kEnteringRight0)[r],
                                     runs.column(MomentRuns::kEnteringRight1)[r]};
    weighRun(aligned.first(r), aligned.size(r), runLeft, runRight);
  }
}
