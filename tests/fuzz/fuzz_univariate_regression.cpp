// Fuzz target: univariate regression training (squared and absolute error), transform and
// accessors.
#include <string>

#include "fuzz_univariate.hpp"
#include "mae/absolute_error_splitter.hpp"
#include "univariate/univariate_regression_discretizer.hpp"

namespace {

using Input = fuzz::TrainingInput<float>;

// Whether a row with a finite feature value has a target or weight that training may refuse or
// that leaves a leaf without weight.
bool mayBeRefused(const Input& input, const std::exception& error, bool absoluteError) {
  if (!input.goodWeights) return true;
  // Reading the first feature relies on trainAndCheck testing for argument errors first: its &&
  // stops before this call when features is empty or names a row outside X.
  const size_t feature = input.features[0];
  bool zeroWeight = false;
  bool nonFiniteTarget = false;
  for (size_t i = 0; i < input.X.n_cols; ++i) {
    // A sample whose feature value is NaN or infinite excuses nothing, even if its own target is
    // NaN or its weight is 0.
    if (!std::isfinite(input.X(feature, i))) continue;
    zeroWeight = zeroWeight || fuzz::weightOf(input.weights, i) == 0.0;
    nonFiniteTarget = nonFiniteTarget || !std::isfinite(input.y[i]);
  }
  const std::string message = error.what();
  // The two criteria have separate excuses: a zero weight does not excuse absolute error, nor a
  // NaN target squared error.
  if (absoluteError) return nonFiniteTarget && message.find("must be finite") != std::string::npos;
  // One zero weight is enough, since that sample might end up alone in a leaf. The message is
  // compared whole, so rewording it in the trainer turns an allowed refusal into a finding.
  return zeroWeight &&
         message == "Not possible to have a partition of weight 0 for a decision tree";
}

template <typename S>
void run(FuzzedDataProvider& in) {
  constexpr bool kMedian = std::is_same_v<S, AbsoluteErrorSplitter>;
  UnivariateRegressionDiscretizer<S> d;
  const auto train = [](UnivariateRegressionDiscretizer<S>& target, const Input& input) {
    arma::Col<unsigned long long> features = input.features;
    target.Train(input.X, features, input.y, input.limits.minLeafSize, input.limits.minGainSplit,
                 input.limits.maxDepth, input.limits.maxLeafNodes, input.weights);
  };
  // kMedian needs no capture because it is a compile-time constant.
  const auto isAllowed = [](const Input& input, const std::exception& error) {
    return mayBeRefused(input, error, kMedian);
  };
  for (int round = 0; round < 2; ++round) {
    const Input input = fuzz::pickUnivariateInput<float>(in);
    const auto checkBins = [&](const UnivariateRegressionDiscretizer<S>& fit, size_t b,
                               double scale) {
      fuzz::checkValuePrediction(fit.binPredictions[b], fit.inSampleDiscretizations[b], input.y,
                                 input.weights, kMedian, scale);
    };
    fuzz::trainAndCheckUnivariate(d, input, train, isAllowed, checkBins);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bool picks the splitter, and an empty input runs absolute error.
  if (in.ConsumeBool())
    run<SquaredErrorSplitter>(in);
  else
    run<AbsoluteErrorSplitter>(in);
  return 0;
}
