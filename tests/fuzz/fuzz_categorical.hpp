// The categorical fuzz targets: each input trains a discretizer twice (the second training may
// fail and must then leave the first fit as it was) and checks every fit.
#pragma once

#include <exception>
#include <string>

#include "categorical/categorical_discretizer.hpp"
#include "fuzz_support.hpp"

namespace fuzz {

// An indicator value: mostly 0 or 1, sometimes a value near the 0.5 boundary or not finite.
inline float pickIndicator(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 5) != 0) return in.ConsumeBool() ? 1.0f : 0.0f;
  return pickFloat(in);
}

template <typename Target>
TrainingInput<Target> pickCategoricalInput(FuzzedDataProvider& in) {
  TrainingInput<Target> input;
  const size_t rows = in.ConsumeIntegralInRange<size_t>(0, 6);
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 40);
  input.X.set_size(rows, n);
  for (float& value : input.X) value = pickIndicator(in);
  // Repeated rows are allowed; now and then a row that does not exist.
  input.features.set_size(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (auto& f : input.features)
    f = rows == 0 || in.ConsumeIntegralInRange<int>(0, 15) == 0
            ? pickSize(in, rows)
            : in.ConsumeIntegralInRange<size_t>(0, rows - 1);
  pickTargetsWeightsAndLimits(in, input, n);
  // Now and then merged rows: counts of any size (0 included), sometimes one too few.
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    const size_t counted = n > 0 && in.ConsumeIntegralInRange<int>(0, 7) == 0 ? n - 1 : n;
    for (size_t s = 0; s < counted; ++s) input.rowCounts.push_back(pickSize(in, 5));
  }
  return input;
}

template <typename Target>
bool hasCategoricalArgumentError(const TrainingInput<Target>& input) {
  for (const auto f : input.features)
    if (f >= input.X.n_rows) return true;
  if (!input.rowCounts.empty() && input.rowCounts.size() != input.X.n_cols) return true;
  return (std::is_same_v<Target, unsigned long> && input.numClasses < 2) || hasBadLabel(input);
}

// The chain's invariants: bins in chain order, the limits (the least bin size counting the rows
// in binSampleCounts, which checkFittedState checks), and transform and routeToBin of the
// training samples giving their bins (the NaN bin for a sample without an active trained
// indicator).
template <typename T>
void checkCategorical(const CategoricalDiscretizer<double, T>& d, const arma::Mat<float>& X,
                      const Limits& limits) {
  const size_t leaves = d.numLeaves;
  FUZZ_CHECK(d.binPredictions.size() == leaves + 1);
  FUZZ_CHECK(d.routingNodes.size() == leaves);
  FUZZ_CHECK(d.inSampleDiscretizations[leaves].empty());
  const size_t splits = leaves - 1;
  if (splits > 0)
    for (size_t b = 0; b < leaves; ++b) FUZZ_CHECK(d.binSampleCounts[b] >= limits.minLeafSize);
  if (limits.maxDepth != 0) FUZZ_CHECK(splits <= limits.maxDepth);
  if (limits.maxLeafNodes != 0) FUZZ_CHECK(leaves <= std::max<size_t>(1, limits.maxLeafNodes));

  arma::Row<unsigned long> bins;
  d.transform(X, bins);
  FUZZ_CHECK(bins.n_elem == X.n_cols);
  for (size_t b = 0; b < leaves; ++b) {
    for (const size_t s : d.inSampleDiscretizations[b]) {
      bool active = false;
      std::vector<float> values;
      for (const size_t f : d.featureIndices) {
        active = active || X(f, s) >= 0.5f;
        values.push_back(X(f, s));
      }
      const size_t expected = active ? b : leaves;
      FUZZ_CHECK(bins[s] == expected);
      FUZZ_CHECK(d.routeToBin(values) == expected);
    }
  }
}

// Trains d on input and checks the outcome; checkBin(d, bin, scale) checks a leaf bin's
// prediction for good weights.
template <typename D, typename Target, typename Train, typename IsAllowed, typename CheckBin>
void trainAndCheckCategorical(D& d, const TrainingInput<Target>& input, Train train,
                              IsAllowed isAllowed, CheckBin checkBin) {
  trainAndCheck(d, input, train, hasCategoricalArgumentError<Target>, isAllowed,
                [&](const D& fit, const Snapshot&) {
                  checkFittedState(fit, input.X.n_cols, input.weights, input.goodWeights,
                                   input.rowCounts);
                  checkCategorical(fit, input.X, input.limits);
                  if (!input.goodWeights) return;
                  for (size_t b = 0; b < fit.numLeaves; ++b) checkBin(fit, b, weightScale(input));
                });
}

}  // namespace fuzz
