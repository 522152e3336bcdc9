// The running first moment of a regression training, kept at every kLength-th cut with bounds in
// between, from which the runs of cuts of any node are bounded without a pass over the node (see
// scan_moment_runs.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "univariate/cut_block.hpp"
#include "univariate/target_range.hpp"

// The running sums are those of one pass over every position in order, the pass that sums the
// root's moments {sum w*y, sum w*y^2}: at the cut j (positions 0 .. j-1 summed) the first moment
// is s(j) and the weight prefix P(j). Block k holds the cuts k * kLength .. k * kLength + kLength
// - 1. Within a block, s(j) less the block's mean target c times the weight w(j) summed from the
// block's first cut is kept between two bounds: that centred sum is a walk with no drift, whose
// span is a few spreads of the targets, where s(j) itself moves by about kLength * c.
class MomentBlocks {
 public:
  static constexpr size_t kLength = CutRuns::kLength;

  // Sums the moments of the n positions in order, as the root's are summed, keeps the blocks and
  // returns the moments; totalWeight is the weight prefix at n. Unit weights (every weight 1)
  // are not read.
  std::array<double, 2> build(const float* sortedTargets, const float* sortedWeights,
                              double totalWeight, size_t n, bool unitWeights) {
    const size_t numBlocks = (n + kLength - 1) / kLength;
    start.resize(numBlocks);
    mean.resize(numBlocks);
    leastCentred.resize(numBlocks);
    greatestCentred.resize(numBlocks);
    leastTarget.resize(numBlocks);
    greatestTarget.resize(numBlocks);
    // The two running moments side by side, an addition each per position in one instruction.
    // No lane is taken out of the pair, which would keep it in memory rather than in a register:
    // the sums are read back from where each position's are stored.
    Pair moments = {0.0, 0.0};
    Pair runningMoments[kLength] = {};
    double sum = 0.0;
    double magnitude = 0.0;
    double greatestMean = 0.0;
    for (size_t k = 0, p = 0; k < numBlocks; ++k) {
      start[k] = sum;
      // The sums are stored and bounded apart, so that no comparison waits on the sums, nor the
      // sums on a comparison; the running sums are locals, which stay in registers. The bounds
      // include the sums after the block's last position, at the next block's first cut: they
      // hold more cuts than the block's, which is sound. A short last block repeats its last sums.
      double blockWeights[kLength];
      const size_t count = std::min(n - p, kLength);
      double blockWeight = 0.0;
      if (unitWeights) {
        // w * y is y itself, and the block's weights count its positions.
        for (size_t m = 0; m < count; ++m) {
          const double y = sortedTargets[p + m];
          moments += Pair{y, y * y};
          runningMoments[m] = moments;
          blockWeights[m] = static_cast<double>(m + 1);
        }
        blockWeight = static_cast<double>(count);
      } else {
        for (size_t m = 0; m < count; ++m) {
          const double y = sortedTargets[p + m];
          const double w = sortedWeights[p + m];
          const double d = w * y;
          moments += Pair{d, d * y};
          blockWeight += w;
          runningMoments[m] = moments;
          blockWeights[m] = blockWeight;
        }
      }
      for (size_t m = count; m < kLength; ++m) {
        runningMoments[m] = moments;
        blockWeights[m] = blockWeight;
      }
      p += count;
      sum = runningMoments[kLength - 1][0];
      const double c = blockWeight > 0.0 ? (sum - start[k]) / blockWeight : 0.0;
      // Four extremes of each kind, whose comparisons do not wait on one another.
      constexpr size_t kLanes = 4;
      double low[kLanes], high[kLanes];
      for (size_t lane = 0; lane < kLanes; ++lane) low[lane] = high[lane] = start[k];
      for (size_t m = 0; m < kLength; m += kLanes) {
        for (size_t lane = 0; lane < kLanes; ++lane) {
          const double centred = runningMoments[m + lane][0] - c * blockWeights[m + lane];
          low[lane] = centred < low[lane] ? centred : low[lane];
          high[lane] = centred > high[lane] ? centred : high[lane];
        }
      }
      for (size_t lane = 1; lane < kLanes; ++lane) {
        low[0] = std::min(low[0], low[lane]);
        high[0] = std::max(high[0], high[lane]);
      }
      const TargetRange targetRange(sortedTargets, unitWeights ? nullptr : sortedWeights, p - count,
                                    p - 1);
      leastTarget[k] = targetRange.least;
      greatestTarget[k] = targetRange.greatest;
      mean[k] = c;
      leastCentred[k] = low[0];
      greatestCentred[k] = high[0];
      // s is the centred sum plus c times the block's weight so far: at most this in size, give
      // or take a few roundings, which the drift's margins cover many times over.
      magnitude = std::max(magnitude, std::max(-low[0], high[0]) + std::abs(c) * blockWeight);
      greatestMean = std::max(greatestMean, std::abs(c));
    }
    const double sumOfSquares = runningMoments[kLength - 1][1];
    // Products of floats cannot overflow a double, nor can their sums: only a non-finite target
    // or weight makes them non-finite, and leaves the blocks unused.
    usable = std::isfinite(sum) && std::isfinite(sumOfSquares) && std::isfinite(magnitude) &&
             std::isfinite(greatestMean) && std::isfinite(totalWeight) && n <= kMostPositions;
    numPositions = n;
    targets = sortedTargets;
    weights = sortedWeights;
    greatestMagnitude = magnitude;
    greatestBlockMean = greatestMean;
    weightOfAll = totalWeight;
    secondMoment = sumOfSquares;
    return {sum, sumOfSquares};
  }

  // Whether the blocks were built and their sums are finite.
  bool ready() const { return usable; }

  // s(j) for j <= the number of positions: the block's start summed on to j in the build's order,
  // so equal to the build's own running sum.
  double at(size_t j) const {
    const size_t k = std::min(j / kLength, start.size() - 1);
    double sum = start[k];
    for (size_t p = k * kLength; p < j; ++p) sum += static_cast<double>(weights[p]) * targets[p];
    return sum;
  }

  // Whether value lies within the range of the targets that carry weight in the blocks wholly
  // within positions first .. last, and so within the range of all of theirs; false when no block
  // lies wholly within them.
  bool targetsAdmit(size_t first, size_t last, float value) const {
    const size_t firstBlock = (first + kLength - 1) / kLength;
    const size_t endBlock = (last + 1) / kLength;
    float least = std::numeric_limits<float>::infinity();
    float greatest = -std::numeric_limits<float>::infinity();
    for (size_t k = firstBlock; k < endBlock; ++k) {
      least = std::min(least, leastTarget[k]);
      greatest = std::max(greatest, greatestTarget[k]);
    }
    return least <= greatest && value >= least && value <= greatest;
  }

  // How far a node's running sums may lie from what the blocks give, over a node of first moment
  // nodeMoment0 and second moment nodeMoment1 (the right side's before its scan): {first
  // moments, second moments}. A node's running sums start at 0 (left) and at the node's moments
  // (right); each addition rounds by at most half an epsilon of its result. Every sum of a run of
  // positions' first moments lies within 2M of 0, with M the greatest |s| (a difference of two
  // exact s, which lie within M and n roundings of it), so the left sum after m <= n additions is
  // within m * eps * M (1 + tiny) of the exact sum; s(j) - s(first) is within 2n * eps/2 * M of
  // it, and the right sum within n * eps/2 * (|nodeMoment0| + 5M) of the node's moment less the
  // exact left sum. The second moments have no negative term, so their total bounds them. The
  // drift is twice these bounds.
  std::array<double, 2> drift(double nodeMoment0, double nodeMoment1) const {
    const double scale = 2.0 * (static_cast<double>(numPositions) + 2.0) * DBL_EPSILON;
    return {scale * (std::abs(nodeMoment0) + 9.0 * greatestMagnitude),
            scale * (std::abs(nodeMoment1) + 9.0 * secondMoment)};
  }

  // How far the centred sums may lie from their bounds through rounding, for a node of mean
  // target nodeMean: the build's products and block weights, the block weights against the
  // weight prefix's differences, and the few operations of the bound, each within some epsilons
  // of M + (|c| + |nodeMean|) * P(N), with c the greatest block mean.
  double centringSlack(double nodeMean) const {
    return 4.0 * (static_cast<double>(numPositions) + 64.0) * DBL_EPSILON *
           (greatestMagnitude + (greatestBlockMean + std::abs(nodeMean)) * weightOfAll);
  }

  // Block k: s at its first cut, its mean target and the bounds of its centred sums, and the
  // range of its positions' targets that carry weight (least > greatest when none does).
  std::vector<double> start;
  std::vector<double> mean;
  std::vector<double> leastCentred;
  std::vector<double> greatestCentred;
  std::vector<float> leastTarget;
  std::vector<float> greatestTarget;

 private:
  using Pair = double __attribute__((vector_size(16)));

  // Past this many positions n * eps is no longer small, which the drift takes for granted.
  static constexpr size_t kMostPositions = size_t{1} << 40;

  const float* targets = nullptr;  // those of the build, which the splitter keeps
  const float* weights = nullptr;
  size_t numPositions = 0;
  double greatestMagnitude = 0.0;  // greatest |s| over every cut
  double greatestBlockMean = 0.0;  // greatest |mean| over every block
  double secondMoment = 0.0;       // the second moment of every position
  double weightOfAll = 0.0;        // the weight of every position
  bool usable = false;
};

// The runs of a node, bounded from the blocks: run r holds the node's cuts within block
// firstBlock + r.
struct MomentRunsColumns {
  enum Column {
    kUpper,  // an upper bound on the criterion value of every cut of the run
    // The running statistics before the run's first cut, for the runs the scan weighs.
    kEnteringLeft0,
    kEnteringLeft1,
    kEnteringRight0,
    kEnteringRight1,
    kColumns
  };
};
struct MomentRuns : MomentRunsColumns, RunTable<MomentRunsColumns::kColumns> {};

// The node whose runs are bounded: positions first .. last, whose cuts cutFirst .. cutLast may be
// taken (cutFirst > first).
struct MomentRunsNode {
  size_t first;
  size_t last;
  size_t cutFirst;
  size_t cutLast;
  const double* prefix;  // the weight prefix
  double moment0;        // the node's moments (the right side before the scan)
  double moment1;
};

// Fills the upper column of the runs of node (those of AlignedRuns{cutFirst, cutLast, kLength})
// and returns the greatest lower bound on the criterion value of the block's first cuts within
// the node that the scan may take (-infinity when there is none). Weights must not be negative,
// the blocks ready and starts those of the same positions.
double boundSquaredErrorMomentRuns(const MomentBlocks& blocks, const RunStarts& starts,
                                   const MomentRunsNode& node, MomentRuns& runs,
                                   CutBlockLanes lanes = CutBlockLanes::kWidest);
