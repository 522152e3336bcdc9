// Fuzz target: categorical regression training (squared and absolute error), transform, routing
// and accessors.
#include <string>

#include "categorical/categorical_regression_discretizer.hpp"
#include "fuzz_categorical.hpp"

namespace {

using Input = fuzz::TrainingInput<float>;

}  // namespace

// Both rounds share one discretizer, so the second training starts from whatever fit the first one
// left. With no bytes left ConsumeBool gives false, so an empty input tests squared error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool median = in.ConsumeBool();
  CategoricalRegressionDiscretizer d(median ? CriterionType::AbsoluteError
                                            : CriterionType::SquaredError);
  const auto train = [](CategoricalRegressionDiscretizer& target, const Input& input) {
    arma::Col<unsigned long long> features = input.features;
    // The row counts are a field and not a Train argument, so they must be set before the call.
    // Each round overwrites them, with an empty vector too, so none carry over from the round
    // before.
    target.sampleRowCounts = input.rowCounts;
    target.Train(input.X, features, input.y, input.limits.minLeafSize, input.limits.minGainSplit,
                 input.limits.maxDepth, input.limits.maxLeafNodes, input.weights);
  };
  // Absolute error refuses non-finite targets; hostile weights may be refused.
  const auto isAllowed = [median](const Input& input, const std::exception& error) {
    if (!input.goodWeights) return true;
    bool nonFinite = false;
    for (const float value : input.y) nonFinite = nonFinite || !std::isfinite(value);
    // With good weights, squared error gets no excuse here, whatever the message. For the median,
    // both a non-finite target and the word "finite" in the message are needed.
    return median && nonFinite && std::string(error.what()).find("finite") != std::string::npos;
  };
  for (int round = 0; round < 2; ++round) {
    const Input input = fuzz::pickCategoricalInput<float>(in);
    const auto checkBins = [&](const CategoricalRegressionDiscretizer& fit, size_t b,
                               double scale) {
      fuzz::checkValuePrediction(fit.binPredictions[b], fit.inSampleDiscretizations[b], input.y,
                                 input.weights, median, scale);
    };
    fuzz::trainAndCheckCategorical(d, input, train, isAllowed, checkBins);
  }
  return 0;
}
