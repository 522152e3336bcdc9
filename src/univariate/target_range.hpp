// The range of the targets that carry weight in a run of positions, against which the regression
// splitters check predictions that come from differences of running sums.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/armadillo.hpp"

// Least and greatest target of positions first .. last whose weight is positive; least > greatest
// when there is none.
struct TargetRange {
  float least = std::numeric_limits<float>::infinity();
  float greatest = -std::numeric_limits<float>::infinity();

  TargetRange(const arma::Mat<float>& targets, const arma::Row<float>& weights, size_t first,
              size_t last)
      : TargetRange(checked(targets, weights, last), weights.memptr(), first, last) {}

  // The same over arrays that hold positions first .. last; a null weight means every weight is 1.
  TargetRange(const float* target, const float* weight, size_t first, size_t last) {
    // Every leaf's targets are read once per training: several lanes at a time, without a
    // branch. A lane keeps a target only when it is below (above) the lane's extreme, as one
    // running extreme would, so NaN is never kept; lanes may differ from one extreme only in
    // which zero they keep, which no comparison with the range tells apart.
    using Floats = float __attribute__((vector_size(16)));
    using Masks = int __attribute__((vector_size(16)));
    constexpr size_t kLanes = sizeof(Floats) / sizeof(float);
    const Floats zero{};
    const Floats one = zero + 1.0f;  // a scalar operand fills every lane
    Floats lows[2] = {zero + least, zero + least};
    Floats highs[2] = {zero + greatest, zero + greatest};
    size_t p = first;
    for (; p + 2 * kLanes <= last + 1; p += 2 * kLanes) {
      for (size_t half = 0; half < 2; ++half) {
        Floats t;
        Floats w = one;
        std::memcpy(&t, target + p + half * kLanes, sizeof t);
        if (weight != nullptr) std::memcpy(&w, weight + p + half * kLanes, sizeof w);
        const Masks weighs = w > zero;
        lows[half] = (weighs & (t < lows[half])) ? t : lows[half];
        highs[half] = (weighs & (t > highs[half])) ? t : highs[half];
      }
    }
    for (size_t half = 0; half < 2; ++half) {
      for (size_t lane = 0; lane < kLanes; ++lane) add(lows[half][lane], highs[half][lane]);
    }
    for (; p <= last; ++p) {
      if (weight == nullptr || weight[p] > 0.0f) add(target[p], target[p]);
    }
  }
  // Whether value lies in the range, or the run has no weighted target to compare with.
  bool admits(float value) const {
    return !(least <= greatest) || (value >= least && value <= greatest);
  }

 private:
  static const float* checked(const arma::Mat<float>& targets, const arma::Row<float>& weights,
                              size_t last) {
    if (last >= targets.n_elem || last >= weights.n_elem)
      throw std::out_of_range("TargetRange: positions out of bounds");
    return targets.memptr();
  }
  void add(float low, float high) {
    least = low < least ? low : least;
    greatest = high > greatest ? high : greatest;
  }
};
