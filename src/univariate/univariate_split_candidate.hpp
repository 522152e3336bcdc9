// The node record of a univariate tree.
#pragma once

#include <cstddef>

#include "core/gain_order.hpp"

// One node of a univariate tree: a run of sorted sample positions first .. last (both inclusive)
// and, once findBestSplit has succeeded, its best cut. Plain and trivially copyable; frontiers
// and the growth loop copy it by value.
struct UnivariateSplitCandidate {
  size_t depth = 0;        // root 0, each child its parent's depth + 1
  size_t first = 0;        // first sample position of the node
  size_t last = 0;         // last sample position of the node
  size_t numSamples = 0;   // last - first + 1
  double weight = 0.0;     // total sample weight of the node
  double impurity = 0.0;   // the splitter's score of the node
  double gain = 0.0;       // weighted impurity decrease of the best cut, scaled by the node's share
  double threshold = 0.0;  // best cut: values <= threshold go left
  double upperBound = 0.0;  // upper edge of the node's value interval; +infinity for the root
  // Best cut, written only by a successful findBestSplit:
  size_t leftFirst = 0;        // equals first
  size_t leftLast = 0;         // last position of the left child
  size_t rightFirst = 0;       // leftLast + 1
  size_t rightLast = 0;        // equals last
  size_t leftNumSamples = 0;   // samples in the left child
  size_t rightNumSamples = 0;  // samples in the right child
  double leftWeight = 0.0;     // weight of the left child
  double rightWeight = 0.0;    // weight of the right child
  double leftImpurity = 0.0;   // impurity of the left child
  double rightImpurity = 0.0;  // impurity of the right child

  // Best-first order: by gain alone.
  bool operator<(const UnivariateSplitCandidate& other) const {
    return frontiers::gainLess(gain, other.gain);
  }
};
