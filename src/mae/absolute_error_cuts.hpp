// The children's impurities of the cuts of one node that may be its best cut under absolute
// error, found by one sweep over the node with bounds over runs of cuts.
#pragma once

#include <cstddef>
#include <vector>

#include "core/armadillo.hpp"
#include "core/block_cache.hpp"
#include "mae/median_sweep.hpp"
#include "mae/target_order.hpp"

// What the scores of a univariate tree's cuts are computed from; every array is in position
// order and outlives the scores.
struct AbsoluteErrorInputs {
  const arma::Row<float>& values;   // feature values, ascending
  const arma::Row<float>& weights;  // non-negative and finite
  const arma::Row<float>& targets;  // finite
  const std::vector<double, block_cache::Allocator<double>>&
      weightPrefix;  // weightPrefix[k]: weight of positions 0 .. k-1
};

// The split search weighs every cut j of a node first .. last by
//   crit(j) = -(rightWeight * rightImpurity) - leftImpurity * leftWeight,
// where an impurity is the mean absolute deviation of a side from its weighted median, so a
// side's term is its total absolute deviation D. This class scores the cuts cutFirst .. cutLast
// of one node in one sweep, which adds the node's samples to a MedianSweep in position order,
// and leaves out the runs of cuts that cannot hold the best one (see scoreNode). Cuts are
// looked up afterwards with impurities().
class AbsoluteErrorCutScores {
 public:
  // Cuts per run: each run costs two queries; a run that is kept costs two per cut.
  static constexpr size_t kRunLength = 64;

  // Scores the node's cuts cutFirst .. cutLast (first < cutFirst <= cutLast <= last). With
  // `withBounds`, runs of cuts whose bound rules them out are not scored (the feature values of
  // the node must then be finite).
  void scoreNode(const AbsoluteErrorInputs& inputs, TargetOrder& order, MedianSweep& sweep,
                 size_t first, size_t last, size_t cutFirst, size_t cutLast, bool withBounds);

  // Whether the scores are those of the node first .. last.
  bool scored(size_t first, size_t last) const {
    return nodeFirst == first && nodeLast == last && !runSlot.empty();
  }
  // The impurities of the children of cut j (cutFirst <= j <= cutLast). A cut ruled out gets
  // +infinity on each side that has weight (0 on one without): its criterion is -infinity, below
  // every cut that was scored.
  void impurities(const AbsoluteErrorInputs& inputs, size_t cut, double& left, double& right) const;

 private:
  size_t nodeFirst = 0;
  size_t nodeLast = 0;
  size_t firstCut = 0;
  std::vector<long> runSlot;         // per run: its row in the tables, or -1 when ruled out
  std::vector<double> leftImpurity;  // kRunLength entries per kept run
  std::vector<double> rightImpurity;
  std::vector<double> deviationLeft;   // per run boundary: D of the left side there
  std::vector<double> deviationRight;  // and of the right side
  std::vector<size_t> placeOf;         // per position of the node: its place in target order

  // Marks the runs whose bound is below the best boundary cut as ruled out.
  void boundRuns(const AbsoluteErrorInputs& inputs, MedianSweep& sweep, size_t cutLast);
  // Inserts the samples at positions from .. to - 1 into the sweep.
  void insertPositions(MedianSweep& sweep, size_t from, size_t to) const;
};
