// A growing subset of a node's samples whose weighted median, and that of the rest of the node,
// can be asked at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/armadillo.hpp"

// Weighted median of a set of samples and the mean absolute deviation from it; all zero for a
// set without positive weight.
struct MedianDeviation {
  double median = 0.0;
  double meanAbsoluteError = 0.0;  // sum w*|y - median| / sum w
  double totalWeight = 0.0;        // sum w
  double sumWy = 0.0;              // sum w*y
  double sumWyBelow = 0.0;         // sum w*y of the samples whose target is below the median
  size_t count = 0;                // number of samples
};

// The split search of a node moves its samples one by one, in position order, from the right
// child to the left one. The weighted median of either side cannot be updated one sample at a
// time like a sum, but it can be found quickly when the node's samples are held in target order
// with sums over groups of them: the samples of the set (the left side) are marked in a bit per
// sample, and level k holds, for every group of 64^(k+1) consecutive samples in target order,
// the count, weight and weight x target of the set's samples and of all samples (those of the
// rest are the difference). Adding a sample updates one entry per level, O(log64 m); a query
// reads at most 64 entries per level, O(64 log64 m), for m samples in the node.
//
// The median rule is that of Criterion::absoluteError: the first target, ascending, at which the
// cumulative weight exceeds half the total, averaged with the next smaller target of the side
// when the weight below it is exactly half. Weights must be non-negative and finite, targets
// finite. Sums are taken in double from the float targets and weights.
class MedianSweep {
 public:
  enum class Side { kSet, kRest };

  // Takes the node's samples: positionsByTarget[0 .. count) are their positions in ascending
  // target order. The set starts empty. Keeps its buffers between nodes.
  void reset(const arma::Row<float>& targets, const arma::Row<float>& weights,
             const int* positionsByTarget, size_t count);
  // Empties the set.
  void clearSet();
  // Adds the sample at `place` in target order to the set.
  void insert(size_t place);
  // The weighted median of the set or of the rest, and the deviation from it.
  MedianDeviation query(Side side) const;

 private:
  struct Sums {
    double w = 0.0;   // total weight
    double wy = 0.0;  // total weight x target
    size_t count = 0;
    void add(const Sums& other) {
      w += other.w;
      wy += other.wy;
      count += other.count;
    }
  };
  static constexpr int kGroupBits = 4;  // groups of 64 entries of the level below
  static constexpr size_t kGroup = size_t{1} << kGroupBits;

  std::vector<float> ys;                   // targets in ascending order
  std::vector<float> ws;                   // their weights
  std::vector<std::uint64_t> inSet;        // bit p % 64 of word p / 64: sample p is in the set
  std::vector<std::vector<Sums>> setSums;  // per level: sums of the set's samples per group
  std::vector<std::vector<Sums>> allSums;  // per level: sums of all samples per group
  Sums setTotal;                           // sums of the set's samples
  Sums allTotal;                           // sums of all samples
  size_t levels = 0;                       // levels in use; the top one has at most 64 groups
  size_t size = 0;                         // samples in the node

  // Sums of one side's samples in a group of a level, or of one sample.
  Sums groupSums(size_t level, size_t group, Side side) const;
  bool onSide(size_t place, Side side) const;
  Sums sampleSums(size_t place) const;
  // Sums of the side's samples at places 0 .. end - 1.
  Sums sumsBefore(size_t end, Side side) const;
  // Descends from the top level to the samples, into the first non-empty group of the side at
  // which passed(sums before it, its sums) turns false; returns the place of the sample found,
  // or of the side's last sample when rounding leaves none, and sets `before` to the sums of
  // the side's samples before it.
  template <typename Passed>
  size_t descend(Side side, Passed passed, Sums& before) const;
};
