#include "mae/absolute_error_cuts.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "univariate/cut_block.hpp"

namespace {

// The criterion of a cut as the split search computes it from the two impurities.
double cutCriterion(const AbsoluteErrorInputs& inputs, size_t first, size_t last, size_t cut,
                    double leftImpurity, double rightImpurity) {
  const double* prefix = inputs.weightPrefix.data();
  const double leftWeight = prefix[cut] - prefix[first];
  const double rightWeight = prefix[last + 1] - prefix[cut];
  return (-rightWeight) * rightImpurity - leftImpurity * leftWeight;
}

}  // namespace

void AbsoluteErrorCutScores::insertPositions(MedianSweep& sweep, size_t from, size_t to) const {
  for (size_t position = from; position < to; ++position)
    sweep.insert(placeOf[position - nodeFirst]);
}

void AbsoluteErrorCutScores::scoreNode(const AbsoluteErrorInputs& inputs, TargetOrder& order,
                                       MedianSweep& sweep, size_t first, size_t last,
                                       size_t cutFirst, size_t cutLast, bool withBounds) {
  nodeFirst = first;
  nodeLast = last;
  firstCut = cutFirst;
  const size_t count = last - first + 1;
  const int* byTarget = order.run(first, last);
  sweep.reset(inputs.targets, inputs.weights, byTarget, count);
  placeOf.resize(count);
  for (size_t place = 0; place < count; ++place)
    placeOf[static_cast<size_t>(byTarget[place]) - first] = place;

  const size_t numRuns = (cutLast - cutFirst) / kRunLength + 1;
  runSlot.assign(numRuns, 0);
  if (withBounds) boundRuns(inputs, sweep, cutLast);
  long kept = 0;
  for (long& slot : runSlot) slot = slot < 0 ? -1 : kept++;

  // The kept runs cut by cut, in a second sweep from an empty left side.
  leftImpurity.resize(static_cast<size_t>(kept) * kRunLength);
  rightImpurity.resize(static_cast<size_t>(kept) * kRunLength);
  sweep.clearSet();
  size_t inserted = first;  // positions first .. inserted - 1 are on the left
  for (size_t run = 0; run < numRuns; ++run) {
    if (runSlot[run] < 0) continue;
    const size_t runFirst = cutFirst + run * kRunLength;
    const size_t runEnd = std::min(runFirst + kRunLength, cutLast + 1);
    double* left = leftImpurity.data() + runSlot[run] * kRunLength;
    double* right = rightImpurity.data() + runSlot[run] * kRunLength;
    for (size_t cut = runFirst; cut < runEnd; ++cut) {
      insertPositions(sweep, inserted, cut);
      inserted = cut;
      left[cut - runFirst] = sweep.query(MedianSweep::Side::kSet).meanAbsoluteError;
      right[cut - runFirst] = sweep.query(MedianSweep::Side::kRest).meanAbsoluteError;
    }
  }
}

void AbsoluteErrorCutScores::boundRuns(const AbsoluteErrorInputs& inputs, MedianSweep& sweep,
                                       size_t cutLast) {
  // With non-negative weights, D(S) = min over m of sum_S w*|y - m| never decreases when S
  // gains a sample. So for every cut j of the run a .. b - 1, where b is the next run's first
  // cut, D(left(j)) >= D(left(a)) and D(right(j)) >= D(right(b)), and
  //   crit(j) <= -(D(left(a)) + D(right(b))).
  // The queries at the run boundaries a give those bounds and the exact criterion of every
  // boundary cut the search may take; a run whose bound stays below the best of those, by more
  // than the rounding of the computed values, cannot hold the best cut, nor tie with it.
  const size_t first = nodeFirst;
  const size_t last = nodeLast;
  const size_t numRuns = runSlot.size();
  const float* values = inputs.values.memptr();
  deviationLeft.resize(numRuns + 1);
  deviationRight.resize(numRuns + 1);
  double best = -std::numeric_limits<double>::infinity();
  size_t inserted = first;
  for (size_t boundary = 0; boundary <= numRuns; ++boundary) {
    const size_t cut = std::min(firstCut + boundary * kRunLength, cutLast + 1);
    insertPositions(sweep, inserted, cut);
    inserted = cut;
    const MedianDeviation left = sweep.query(MedianSweep::Side::kSet);
    const MedianDeviation right = sweep.query(MedianSweep::Side::kRest);
    deviationLeft[boundary] = left.meanAbsoluteError * left.totalWeight;
    deviationRight[boundary] = right.meanAbsoluteError * right.totalWeight;
    if (boundary < numRuns && mayCutBetween(values[cut - 1], values[cut])) {
      const double crit =
          cutCriterion(inputs, first, last, cut, left.meanAbsoluteError, right.meanAbsoluteError);
      if (crit > best) best = crit;
    }
  }

  // Rounding margin. Every sum behind a computed D or criterion adds at most n terms of
  // magnitude at most maxTarget * totalWeight (weights are non-negative), so each value is off
  // by at most about n * DBL_EPSILON * maxTarget * totalWeight from exact arithmetic, over the
  // whole tree since the weight prefix spans it; a median averaged within the exact-half
  // tolerance adds at most 2 * 1e-12 * (twice the largest target). A cut's criterion and its
  // run's bound involve four such values.
  const size_t n = inputs.targets.n_elem;
  double maxTarget = 0.0;
  for (size_t position = first; position <= last; ++position)
    maxTarget = std::fmax(maxTarget, std::abs(static_cast<double>(inputs.targets[position])));
  const double totalWeight = inputs.weightPrefix.back();
  const double valueError =
      32.0 * static_cast<double>(n + 8) * DBL_EPSILON * maxTarget * totalWeight + 4e-12 * maxTarget;
  const double margin = 4.0 * valueError;
  if (!std::isfinite(margin)) return;  // no bound is sound; every run is kept

  for (size_t run = 0; run < numRuns; ++run) {
    const double bound = -(deviationLeft[run] + deviationRight[run + 1]);
    if (!(bound + margin >= best)) runSlot[run] = -1;
  }
}

void AbsoluteErrorCutScores::impurities(const AbsoluteErrorInputs& inputs, size_t cut, double& left,
                                        double& right) const {
  const size_t run = (cut - firstCut) / kRunLength;
  const long slot = runSlot[run];
  if (slot >= 0) {
    const size_t entry = static_cast<size_t>(slot) * kRunLength + (cut - firstCut) % kRunLength;
    left = leftImpurity[entry];
    right = rightImpurity[entry];
    return;
  }
  const double* prefix = inputs.weightPrefix.data();
  const double infinity = std::numeric_limits<double>::infinity();
  left = prefix[cut] - prefix[nodeFirst] > 0.0 ? infinity : 0.0;
  right = prefix[nodeLast + 1] - prefix[cut] > 0.0 ? infinity : 0.0;
}
