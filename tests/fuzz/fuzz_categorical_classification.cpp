// Fuzz target: categorical classification training (Gini and entropy), transform, routing and
// accessors.
#include "categorical/categorical_classification_discretizer.hpp"
#include "fuzz_categorical.hpp"

namespace {

using Input = fuzz::TrainingInput<unsigned long>;

}  // namespace

// Runs two rounds on the same discretizer, so the second training starts from whatever state the
// first left, fitted or refused. The input bytes first choose the criterion, then the data of each
// round.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  CategoricalClassificationDiscretizer d(in.ConsumeBool() ? CriterionType::Gini
                                                          : CriterionType::Entropy);
  const auto train = [](CategoricalClassificationDiscretizer& target, const Input& input) {
    // Train gets a copy because input is const and is still needed for the checks afterwards.
    arma::Col<unsigned long long> features = input.features;
    // Set before each training, even when empty, so that the counts of the first round cannot
    // apply to the second.
    target.sampleRowCounts = input.rowCounts;
    target.Train(input.X, features, input.y, input.numClasses, input.limits.minLeafSize,
                 input.limits.minGainSplit, input.limits.maxDepth, input.limits.maxLeafNodes,
                 input.weights);
  };
  for (int round = 0; round < 2; ++round) {
    const Input input = fuzz::pickCategoricalInput<unsigned long>(in);
    const auto checkBins = [&](const CategoricalClassificationDiscretizer& fit, size_t b,
                               double scale) {
      fuzz::checkClassPrediction(fit.binPredictions[b], fit.inSampleDiscretizations[b], input.y,
                                 input.weights, input.numClasses, scale);
    };
    fuzz::trainAndCheckCategorical(d, input, train, fuzz::refusedOnlyForBadWeights<Input>,
                                   checkBins);
  }
  return 0;
}
