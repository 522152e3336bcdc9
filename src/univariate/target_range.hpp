// The range of the targets that carry weight in a run of positions, against which the regression
// splitters check predictions that come from differences of running sums.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "core/armadillo.hpp"

// Least and greatest target of positions first .. last whose weight is positive; least > greatest
// when there is none.
struct TargetRange {
  float least = std::numeric_limits<float>::infinity();
  float greatest = -std::numeric_limits<float>::infinity();

  TargetRange(const arma::Mat<float>& targets, const arma::Row<float>& weights, size_t first,
              size_t last) {
    if (last >= targets.n_elem || last >= weights.n_elem)
      throw std::out_of_range("TargetRange: positions out of bounds");
    // Every leaf's targets are read once per training: without a branch per position.
    const float* target = targets.memptr();
    const float* weight = weights.memptr();
    for (size_t p = first; p <= last; ++p) {
      const bool weighs = weight[p] > 0.0f;
      const float t = target[p];
      least = weighs && t < least ? t : least;
      greatest = weighs && t > greatest ? t : greatest;
    }
  }
  // Whether value lies in the range, or the run has no weighted target to compare with.
  bool admits(float value) const {
    return !(least <= greatest) || (value >= least && value <= greatest);
  }
};
