// The range of the targets that carry weight in a run of positions, against which the regression
// splitters check predictions that come from differences of running sums.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

#include "core/armadillo.hpp"

// Least and greatest target of positions first .. last whose weight is positive; least > greatest
// when there is none.
struct TargetRange {
  float least = std::numeric_limits<float>::infinity();
  float greatest = -std::numeric_limits<float>::infinity();

  TargetRange(const arma::Mat<float>& targets, const arma::Row<float>& weights, size_t first,
              size_t last) {
    for (size_t p = first; p <= last; ++p) {
      if (!(weights(p) > 0.0f)) continue;
      least = std::min(least, targets(0, p));
      greatest = std::max(greatest, targets(0, p));
    }
  }
  // Whether value lies in the range, or the run has no weighted target to compare with.
  bool admits(float value) const {
    return !(least <= greatest) || (value >= least && value <= greatest);
  }
};
