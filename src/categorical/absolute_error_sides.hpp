// Absolute-error scores of both sides of every candidate split of a categorical node in two
// passes over its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/armadillo.hpp"
#include "mae/target_order.hpp"

// One side of a split: its samples' count, weight and mean absolute deviation from their
// weighted median.
struct AbsoluteErrorSide {
  size_t count = 0;
  double weight = 0.0;
  double score = 0.0;
};

// Scoring a side with Criterion::absoluteError sorts its targets: two sorts per feature and
// node. Here the samples of all trainings rows are sorted by (target, index) once, and a node's
// sides are scored for every feature at once:
//   1. a pass over the node's samples in list order takes each side's count and weight (the
//      weight summed in list order, as Criterion::absoluteError sums it) and notes every
//      sample's side for each feature;
//   2. a pass over the node's samples in ascending (target, index) order follows, for every
//      side, the weight and weight x target below the current sample until the weight passes
//      half the side's weight, and sums weight x target over the side.
// A node's list is in ascending index order, so step 2 visits each side's samples in the order
// of Criterion::absoluteError's stable sort, adds the same terms in the same order and applies
// the same median rule: the scores are equal to the last bit. Lists in another order, and
// weights that are negative or not finite, are left to Criterion::absoluteError (applies()).
class AbsoluteErrorSides {
 public:
  AbsoluteErrorSides(const arma::Mat<float>& X, const arma::Row<float>& y,
                     const arma::Row<float>& weights);

  // Whether score() serves this list of samples (all valid indices).
  bool applies(const std::vector<size_t>& samples) const;
  // sides[2j] and sides[2j + 1]: the rest side and the category side of features[j]. Sides of a
  // feature with fewer than minLeafSize samples on a side keep score 0.
  void score(const std::vector<size_t>& samples, const std::vector<size_t>& features,
             size_t minLeafSize, std::vector<AbsoluteErrorSide>& sides);

 private:
  // The walk over one side's samples in sorted order, with the names of
  // Criterion::absoluteError: cum and sumBelow are the weight and weight x target of the
  // samples before the current one, until the first sample j at which cum + weight > half.
  struct Walk {
    double half = 0.0;       // half the side's weight
    double cum = 0.0;
    double sumBelow = 0.0;
    double sumAll = 0.0;     // weight x target of the side's samples so far
    size_t seen = 0;         // the side's samples so far
    double last = 0.0;       // target and weight of the last of them
    double lastWeight = 0.0;
    double beforeLast = 0.0; // target of the one before it
    bool found = false;      // whether sample j was reached
    double median = 0.0;     // its target, and the target before it when j > 0
    double belowMedian = 0.0;
    bool medianFirst = false;  // j is the side's first sample
  };

  const arma::Mat<float>& X;
  const arma::Row<float>& y;
  const arma::Row<float>& weights;
  bool ordinaryWeights = true;          // every weight non-negative and finite
  std::optional<TargetOrder> order;     // all samples by (target, index), made on first use
  std::vector<int> listPlace;           // per sample: its place in the current list, or -1
  // sideWords words per place in the list: bit j set when the sample has features[j]'s category
  std::vector<std::uint64_t> sideBits;
  std::vector<Walk> walks;

  // The side's score at the end of its walk; total is the side's weight.
  static double finish(const Walk& walk, double total);
};
