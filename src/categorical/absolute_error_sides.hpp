// Absolute-error scores of both sides of every candidate split of a categorical node in two
// passes over its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/armadillo.hpp"
#include "mae/target_order.hpp"

// One side of a split: its samples' count, weight and mean absolute deviation from their
// weighted median.
struct AbsoluteErrorSide {
  size_t count = 0;  // rows of the side's samples
  double weight = 0.0;
  double score = 0.0;
};

// Scoring a side with Criterion::absoluteError sorts its targets: two sorts per feature and
// node. Here the samples of the training are sorted by (target, index) once, and a node's
// sides are scored for every feature at once:
//   1. a pass over the node's samples in list order takes each side's count, weight and sum of
//      weight x target (summed in list order, as Criterion::absoluteError sums them) and notes
//      every sample's side for each feature;
//   2. a pass over the node's samples in ascending (target, index) order follows, for every
//      side, the weight and weight x target below the current sample until the weight passes
//      half the side's weight; it ends when every side's has.
// A node's list is in ascending index order, so step 2 visits each side's samples in the order
// of Criterion::absoluteError's stable sort, adds the same terms in the same order and applies
// the same median rule: the scores are equal to the last bit. Lists in another order, and
// weights that are negative or not finite, are left to Criterion::absoluteError (applies()).
class AbsoluteErrorSides {
 public:
  AbsoluteErrorSides(const arma::Mat<float>& X, const arma::Row<float>& y,
                     const arma::Row<float>& weights);

  // Whether score() and median() serve this list of samples: ascending valid indices and
  // ordinary weights.
  bool applies(const std::vector<size_t>& samples) const;
  // sides[2j] and sides[2j + 1]: the rest side and the category side of features[j]. A side's
  // count is the rows its samples stand for: rowCounts[s] for sample s, or 1 when rowCounts is
  // empty (merged rows, see CategoricalSplitter::sampleRowCounts). Sides of a feature with fewer
  // than minLeafSize rows on a side keep score 0.
  void score(const std::vector<size_t>& samples, const std::vector<size_t>& features,
             size_t minLeafSize, const std::vector<size_t>& rowCounts,
             std::vector<AbsoluteErrorSide>& sides);

  // Criterion::absoluteError's median and score of the list, to the last bit. It visits every
  // sample of the training in target order, so it pays for lists of more than a few percent of
  // them.
  struct Median {
    double median = 0.0;
    double score = 0.0;
  };
  Median median(const std::vector<size_t>& samples);
  // Whether median() is faster than sorting the list.
  bool worthForList(const std::vector<size_t>& samples) const {
    return applies(samples) && 16 * samples.size() >= y.n_elem;
  }

 private:
  // The walk over one side's samples in sorted order, with the names of
  // Criterion::absoluteError: cum and sumBelow are the weight and weight x target of the
  // samples before the current one, until the first sample j at which cum + weight > half.
  struct Walk {
    double half = 0.0;  // half the side's weight
    double cum = 0.0;
    double sumBelow = 0.0;
    double sumAll = 0.0;  // weight x target of all the side's samples
    size_t seen = 0;      // the side's samples before j (all of them while j is not found)
    double last = 0.0;    // target and weight of the last of them
    double lastWeight = 0.0;
    double beforeLast = 0.0;  // target of the one before it
    bool found = false;       // whether sample j was reached
    double median = 0.0;      // its target, and the target before it when j > 0
    double belowMedian = 0.0;
    bool medianFirst = false;  // j is the side's first sample
  };

  const arma::Mat<float>& X;
  const arma::Row<float>& y;
  const arma::Row<float>& weights;
  bool ordinaryWeights = true;  // every weight non-negative and finite
  // Made on first use: every sample's rank in ascending (target, index) order, and the targets
  // and weights in that order.
  std::vector<int> rankOf;
  std::vector<float> targetByRank;
  std::vector<float> weightByRank;
  // Per rank: whether the sample is in the current list (a bit), and sideWords words with bit j
  // set when it has features[j]'s category. Pass 1 writes them in list order, so that pass 2
  // reads them in rank order, one after the other.
  std::vector<std::uint64_t> inList;
  std::vector<std::uint64_t> sideBits;
  std::vector<Walk> walks;             // per side of each feature
  std::vector<size_t> scoredFeatures;  // the features whose sides are scored

  // Moves a side's walk past one of its samples; returns whether the walk has just found j.
  static bool step(Walk& walk, double value, double w, double total);
  // Makes the ranks and the arrays in rank order, once.
  void prepareRanks();
  // Visits the current list's samples in ascending (target, index) order, visit(rank, target,
  // weight) returning how many of the `unfinished` walks it finished, until all are; then
  // empties the list.
  template <typename Visit>
  void walkInTargetOrder(size_t unfinished, Visit visit);
  // The median and score of a side at the end of its walk; total is the side's weight.
  static double medianOf(const Walk& walk, double total);
  static double finish(const Walk& walk, double total);
};
