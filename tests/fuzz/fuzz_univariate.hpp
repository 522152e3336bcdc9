// The univariate fuzz targets: each input trains a discretizer twice (the second training may
// fail and must then leave the first fit as it was) and checks every fit.
#pragma once

#include "univariate_checks.hpp"

namespace fuzz {

template <typename Target>
TrainingInput<Target> pickUnivariateInput(FuzzedDataProvider& in) {
  TrainingInput<Target> input;
  const size_t rows = in.ConsumeIntegralInRange<size_t>(1, 3);
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 40);
  input.X.set_size(rows, n);
  for (float& value : input.X) value = pickFloat(in);
  // Only the first feature is used; now and then it is a row that does not exist.
  input.features.set_size(in.ConsumeIntegralInRange<size_t>(0, 2));
  for (auto& f : input.features)
    f = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? pickSize(in, rows)
                                                  : in.ConsumeIntegralInRange<size_t>(0, rows - 1);
  pickTargetsWeightsAndLimits(in, input, n);
  return input;
}

// Whether training may refuse the input for its arguments, before anything is grown.
template <typename Target>
bool hasUnivariateArgumentError(const TrainingInput<Target>& input) {
  return input.features.is_empty() || input.features[0] >= input.X.n_rows || hasBadLabel(input);
}

// Trains d on input and checks the outcome; checkBin(d, bin, scale) checks a leaf bin's
// prediction for good weights.
template <typename D, typename Target, typename Train, typename IsAllowed, typename CheckBin>
void trainAndCheckUnivariate(D& d, const TrainingInput<Target>& input, Train train,
                             IsAllowed isAllowed, CheckBin checkBin) {
  trainAndCheck(d, input, train, hasUnivariateArgumentError<Target>, isAllowed,
                [&](const D& fit, const Snapshot& before) {
                  const size_t feature = input.features[0];
                  bool anyFinite = false;
                  for (size_t i = 0; i < input.X.n_cols; ++i)
                    anyFinite = anyFinite || std::isfinite(input.X(feature, i));
                  if (!anyFinite) {
                    // Nothing to grow: the discretizer is left untrained, or as it was.
                    FUZZ_CHECK(fit.trained == 0 || Snapshot(fit) == before);
                    return;
                  }
                  checkFittedState(fit, input.X.n_cols, input.weights, input.goodWeights);
                  checkUnivariate(fit, input.X, feature, input.limits);
                  if (!input.goodWeights) return;
                  for (size_t b = 0; b < fit.numLeaves; ++b) checkBin(fit, b, weightScale(input));
                });
}

}  // namespace fuzz
