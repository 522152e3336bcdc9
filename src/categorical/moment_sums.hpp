// The squared error's sums over samples, and how far a side's gain may move when its sums are
// taken as a node's sums less a category's rather than summed sample by sample.
//
// A category split's rest side holds the node's samples without the category. Summed sample by
// sample, as the splitters sum every side, that costs a pass over the node for each category; as
// the node's sums less the category's it costs nothing, but differs by rounding. restGainError
// bounds how far that difference can move the split's gain, so that only the categories whose
// gain may still be the best need the pass.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "core/criterion.hpp"

// Sums of w*y, (w*y)*y and w, added one sample at a time as the splitters add them.
struct MomentSums {
  double weightedTarget = 0.0;
  double weightedSquare = 0.0;
  double weight = 0.0;

  void add(double w, double y) {
    const double weightedTargetTerm = w * y;
    weightedTarget += weightedTargetTerm;
    weightedSquare += weightedTargetTerm * y;
    weight += w;
  }
  // Adds the magnitudes of the terms that add(w, y) adds: an upper bound of the sums of any
  // subset of the samples, in magnitude, which bounds the rounding of their sums in any order.
  void addMagnitude(double w, double y) { add(std::abs(w), std::abs(y)); }
  void add(const MomentSums& other) {
    weightedTarget += other.weightedTarget;
    weightedSquare += other.weightedSquare;
    weight += other.weight;
  }
  MomentSums minus(const MomentSums& other) const {
    return {weightedTarget - other.weightedTarget, weightedSquare - other.weightedSquare,
            weight - other.weight};
  }
  // The squared error of a side or node with these sums; 0 without positive weight.
  double score() const {
    if (weight <= 0.0) return 0.0;
    const std::array<double, 2> moments = {weightedTarget, weightedSquare};
    return Criterion::squaredError(std::span<const double>(moments), weight);
  }
};

// The relative error of sums over a node of numSamples samples that restGainError allows: each
// sum in sample order, the node's among them, is off the exact sum by at most (n - 1) u times
// the sum of its terms' magnitudes (to first order), and the difference adds one rounding. The
// factor 4 covers second-order terms and the formulas' own few roundings with room to spare.
inline double restRelativeError(size_t numSamples) {
  constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;
  return 4.0 * (2.0 * static_cast<double>(numSamples) + 8.0) * kUnitRoundoff;
}

// How far fastGain = parentImpurity - (categoryTerm + restTerm) / total, with restTerm the score
// times the weight of rest (the node's sums less the category's), may lie from the gain with the
// rest side summed in sample order; infinity when that cannot be bounded (a rest side without
// weight, a gain that is not finite). nodeMagnitudes: the node's MomentSums::addMagnitude sums;
// relative: restRelativeError of the node.
inline double restGainError(const MomentSums& rest, const MomentSums& nodeMagnitudes,
                            double relative, double total, double parentImpurity,
                            double categoryTerm, double restTerm, double fastGain) {
  constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;
  const double targetError = relative * nodeMagnitudes.weightedTarget;
  const double squareError = relative * nodeMagnitudes.weightedSquare;
  const double weightError = relative * nodeMagnitudes.weight;
  const double lowWeight = rest.weight - weightError;
  if (!(lowWeight > 0.0 && std::isfinite(fastGain))) return std::numeric_limits<double>::infinity();
  // The rest side's error b - a^2 / t in its sums a, b, t, and the formula's rounding.
  const double mean = (std::abs(rest.weightedTarget) + targetError) / lowWeight;
  const double sideError = squareError + 2.0 * mean * targetError + mean * mean * weightError +
                           16.0 * kUnitRoundoff *
                               (std::abs(rest.weightedSquare) + squareError +
                                mean * (std::abs(rest.weightedTarget) + targetError));
  return 2.0 * sideError / total +
         16.0 * kUnitRoundoff *
             (std::abs(parentImpurity) + (std::abs(categoryTerm) + std::abs(restTerm)) / total);
}
