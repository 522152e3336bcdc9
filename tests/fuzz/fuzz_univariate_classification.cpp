// Fuzz target: univariate classification training (Gini and entropy), transform and accessors.
#include "fuzz_univariate.hpp"
#include "univariate/univariate_classification_discretizer.hpp"

namespace {

using Input = fuzz::TrainingInput<unsigned long>;

// The splitter is a template argument, so one fuzzer input tests a single splitter in both rounds.
template <typename S>
void run(FuzzedDataProvider& in) {
  UnivariateClassificationDiscretizer<S> d;
  const auto train = [](UnivariateClassificationDiscretizer<S>& target, const Input& input) {
    arma::Col<unsigned long long> features = input.features;
    target.Train(input.X, features, input.y, input.numClasses, input.limits.minLeafSize,
                 input.limits.minGainSplit, input.limits.maxDepth, input.limits.maxLeafNodes,
                 input.weights);
  };
  for (int round = 0; round < 2; ++round) {
    const Input input = fuzz::pickUnivariateInput<unsigned long>(in);
    // Called for the leaf bins of a fit with good weights, so b stays below numLeaves and the last
    // bin, which holds the NaN samples, has no prediction checked.
    const auto checkBins = [&](const UnivariateClassificationDiscretizer<S>& fit, size_t b,
                               double scale) {
      fuzz::checkClassPrediction(fit.binPredictions[b], fit.inSampleDiscretizations[b], input.y,
                                 input.weights, input.numClasses, scale);
    };
    // A bad label needs no excuse here, because hasBadLabel makes it an argument error. With 2
    // classes labels are drawn from 0 to 2, and a single 2 means training has to throw.
    fuzz::trainAndCheckUnivariate(d, input, train, fuzz::refusedOnlyForBadWeights<Input>,
                                  checkBins);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    run<GiniSplitter>(in);
  else
    run<EntropySplitter>(in);
  return 0;
}
