// The scan by per-cut estimates: each cut gets a cheap estimate of its criterion value with a
// margin, and only the cuts whose estimate leaves them a chance to be the best are kept and later
// scored exactly.
#pragma once

#include <cstddef>

#include "univariate/node_scan.hpp"

// Self::estimateCut(left, right, leftWeight, rightWeight) estimates a cut's criterion value;
// Self::certainlyBelow(left, right, leftWeight, rightWeight, bound) is true only when the cut's
// exact value is below bound, found without a division.
template <typename Self, typename Stats>
concept EstimatesCuts = requires(const Stats& stats, double weight) {
  { Self::estimateCut(stats, stats, weight, weight) } -> std::same_as<CutEstimate>;
  { Self::certainlyBelow(stats, stats, weight, weight, weight) } -> std::same_as<bool>;
};

// Weighs every cut of the node by its estimate; the cuts that may be the best wait in kept.
template <typename Self, typename StatT, typename Stats, typename Mover>
requires EstimatesCuts<Self, Stats>
void scanEstimates(const NodeCuts<StatT>& cuts, const Mover& moveSample, Stats& left, Stats& right,
                   KeptCuts<Self, StatT, Stats>& kept) {
  forEachCut(
      cuts, moveSample, left, right,
      [&](size_t j, StatsArg<Stats> cutLeft, StatsArg<Stats> cutRight) {
        const StatT leftWeight = cuts.leftWeight(j);
        const StatT rightWeight = cuts.rightWeight(j);
        if (Self::certainlyBelow(cutLeft, cutRight, leftWeight, rightWeight, kept.lowerBound))
          return;
        const CutEstimate estimate = Self::estimateCut(cutLeft, cutRight, leftWeight, rightWeight);
        const double lower = estimate.value - estimate.margin;
        const double upper = estimate.value + estimate.margin;
        kept.raiseLowerBound(lower);          // a NaN estimate raises nothing
        if (upper < kept.lowerBound) return;  // and is always kept
        kept.keep({j, leftWeight, rightWeight, upper}, cutLeft, cutRight);
      });
}
