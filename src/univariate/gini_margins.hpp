// The rounding margins of every bound on Gini cut values, stated once for the scalar estimates,
// the block estimates and the bounds over runs of cuts.
#pragma once

#include <cfloat>
#include <cstddef>

// One rounding error of double arithmetic, relative to the magnitude of the result.
inline constexpr double kRoundingError = DBL_EPSILON / 2;

// With T the sum and S the sum of squares of a side's class weights, gini = 1 - S / T^2, so a
// cut's criterion value -(wR * giniR) - giniL * wL equals wL * rL + wR * rR - (wL + wR) with
// r = S / T^2. Computed with one division per side, that estimate is within (2K + 12) rounding
// errors of the exact value for K classes, relative to (1 + rL)|wL| + (1 + rR)|wR|; the block
// estimates share one division by TL^2 * TR^2 between both sides, which puts two classes within
// 19 rounding errors. The margin is four times the first figure: 64 rounding errors for two
// classes, more than three times the second. A side of total <= 0 scores 0, which the identity
// does not cover, so such cuts get no estimate.
constexpr double giniEstimateMargin(size_t numClasses) {
  return 4.0 * (static_cast<double>(2 * numClasses + 12) * kRoundingError);
}

// The same comparison made without a division, after multiplying estimate and bound by
// TL^2 * TR^2 > 0: the margin is doubled, and a term in |bound| covers the rounding of the
// products. Sums of float weights keep every product far from overflow and underflow.
constexpr double giniComparisonMargin(size_t numClasses) {
  return 2.0 * giniEstimateMargin(numClasses);
}

// Bounds over a run of cuts evaluate the criterion at the corners of the run's box of left class
// weights (see giniRunUpper in cut_block.cpp). The corners differ from the scan's values through
// the rounding of the sums (left weight and left class total, right class weights and node minus
// left), all sums of at most numPositions weights and so within numPositions rounding errors of
// totalWeight each; the slack covers 40 times that, the estimate's own margin and the corners'
// arithmetic.
constexpr double giniRunSlack(size_t numPositions, double totalWeight) {
  return (64.0 * (static_cast<double>(numPositions) + 1.0) + 512.0) * kRoundingError * totalWeight;
}
// A box bounds its runs only while the right side keeps a total of more than this many rounding
// errors of totalWeight at the run's last cut.
inline constexpr double kGiniRunRightTotalErrors = 8.0;
