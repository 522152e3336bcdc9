// The positions of the nodes of a univariate tree, each node's in ascending target order.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "core/armadillo.hpp"

// Sorting the targets of every node searched would cost O(m log m) per node. Instead the
// positions are sorted by (target, position) once, and the order is kept per segment: a segment
// is a run of positions first .. last whose entries order[first .. last] are exactly those
// positions, in ascending target order. A node's children are runs inside it, so a stable
// partition of the node's segment by position turns it into the children's segments in O(m),
// without comparing targets again.
//
// Targets compare as floats: -0.0 and 0.0 are equal and keep position order among themselves.
// They must not be NaN.
class TargetOrder {
 public:
  // Sorts the positions of all targets: O(n) time (radix sort), 8 bytes per position of
  // working memory besides the 4 bytes of the order.
  explicit TargetOrder(const arma::Row<float>& targets);

  // The positions first .. last in ascending (target, position) order, valid until the next
  // call; first <= last < n. A run inside one segment splits that segment into up to three;
  // a run across segments is sorted into `scratch` instead, which changes nothing.
  const int* run(size_t first, size_t last);

 private:
  std::vector<int> order;                // position order of the segments, each sorted by target
  std::map<size_t, size_t> segmentLast;  // first position of each segment -> its last one
  std::vector<int> scratch;              // room for one run
  const arma::Row<float>& targets;

  // The ordering key of a target: unsigned integers compare as the floats do.
  static unsigned int sortKey(float value);
  // Sorts positions[0 .. count) (ascending) by target, stably, into positions.
  void sortByTarget(int* positions, size_t count);
};
