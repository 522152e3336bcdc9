// Categorical discretizers trained on samples that stand for several rows each (sampleRowCounts)
// grow the chain of the raw rows: the least bin size and the bins' sample counts count rows.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "categorical/categorical_classification_discretizer.hpp"
#include "categorical/categorical_regression_discretizer.hpp"

namespace {

constexpr size_t kNumCategories = 6;

// Distinct samples (category, target, weight) and the rows each stands for. The raw data repeats
// sample s rowCount[s] times at its weight; the merged sample carries their total weight. Weights
// and targets are small dyadic numbers, so every sum is exact and both trainings see the same
// gains to the last bit (ties included).
struct MergedData {
  std::vector<int> category;  // -1: no category
  std::vector<float> target;  // a class label or a value
  std::vector<float> weight;  // of one raw row
  std::vector<size_t> rowCount;

  MergedData(unsigned seed, size_t numSamples, unsigned numTargets, bool weighted) {
    std::mt19937 rng(seed);
    for (size_t s = 0; s < numSamples; ++s) {
      category.push_back(static_cast<int>(rng() % (kNumCategories + 1)) - 1);
      // The target leans on the category, so that the chain has splits worth taking.
      target.push_back(
          static_cast<float>((rng() % numTargets + (category.back() > 2)) % numTargets));
      weight.push_back(weighted ? 0.5f * static_cast<float>(1 + rng() % 4) : 1.0f);
      rowCount.push_back(1 + rng() % 5);
    }
  }

  static arma::Mat<float> oneHot(const std::vector<int>& categories) {
    arma::Mat<float> X(kNumCategories, categories.size(), arma::fill::zeros);
    for (size_t s = 0; s < categories.size(); ++s)
      if (categories[s] >= 0) X(categories[s], s) = 1.0f;
    return X;
  }

  // The training of either kind: X, targets, weights (and row counts when merged).
  template <typename T>
  struct Training {
    arma::Mat<float> X;
    arma::Row<T> y;
    arma::Row<float> weights;
    std::vector<size_t> rowCounts;
  };

  template <typename T>
  Training<T> raw() const {
    std::vector<int> categories;
    std::vector<T> y;
    std::vector<float> weights;
    for (size_t s = 0; s < category.size(); ++s)
      for (size_t r = 0; r < rowCount[s]; ++r) {
        categories.push_back(category[s]);
        y.push_back(static_cast<T>(target[s]));
        weights.push_back(weight[s]);
      }
    return {oneHot(categories), arma::Row<T>(y), arma::Row<float>(weights), {}};
  }

  template <typename T>
  Training<T> merged() const {
    std::vector<T> y;
    std::vector<float> weights;
    for (size_t s = 0; s < category.size(); ++s) {
      y.push_back(static_cast<T>(target[s]));
      weights.push_back(weight[s] * static_cast<float>(rowCount[s]));
    }
    return {oneHot(category), arma::Row<T>(y), arma::Row<float>(weights), rowCount};
  }
};

// Trains d on the training with the given least bin size and at most 5 bins.
template <typename D, typename T>
void train(D& d, const typename MergedData::Training<T>& t, size_t minLeafSize) {
  arma::Col<unsigned long long> features = arma::regspace<arma::Col<unsigned long long>>(0, 5);
  d.sampleRowCounts = t.rowCounts;
  if constexpr (std::is_same_v<T, unsigned long>)
    d.Train(t.X, features, t.y, 3, minLeafSize, 0.0, 0, 5, t.weights);
  else
    d.Train(t.X, features, t.y, minLeafSize, 0.0, 0, 5, t.weights);
}

// The category peeled off at each step of the chain.
template <typename D>
std::vector<size_t> chainOf(const D& d) {
  std::vector<size_t> chain;
  for (const CategoricalRoutingNode& node : d.routingNodes)
    if (!node.isLeaf) chain.push_back(node.feature);
  return chain;
}

template <typename D, typename T>
void expectMergedFitsLikeRaw(CriterionType criterion, unsigned numTargets) {
  for (const bool weighted : {false, true})
    for (const size_t minLeafSize : {1, 8, 20, 45}) {
      SCOPED_TRACE("weighted " + std::to_string(weighted) + ", minLeafSize " +
                   std::to_string(minLeafSize));
      const MergedData data(11 + minLeafSize, 60, numTargets, weighted);
      D raw(criterion);
      D merged(criterion);
      train<D, T>(raw, data.raw<T>(), minLeafSize);
      train<D, T>(merged, data.merged<T>(), minLeafSize);
      EXPECT_EQ(chainOf(merged), chainOf(raw));
      EXPECT_EQ(merged.binSampleCounts, raw.binSampleCounts);
      EXPECT_EQ(merged.leafNodeWeights, raw.leafNodeWeights);
      EXPECT_EQ(merged.binStats, raw.binStats);
      EXPECT_EQ(merged.binPredictions, raw.binPredictions);
      for (size_t bin = 0; bin < merged.numLeaves && merged.numLeaves > 1; ++bin)
        EXPECT_GE(merged.binSampleCounts[bin], minLeafSize) << bin;
    }
}

TEST(CategoricalRowCounts, MergedSamplesFitLikeTheirRawRows) {
  expectMergedFitsLikeRaw<CategoricalClassificationDiscretizer, unsigned long>(CriterionType::Gini,
                                                                               3);
  expectMergedFitsLikeRaw<CategoricalClassificationDiscretizer, unsigned long>(
      CriterionType::Entropy, 3);
  expectMergedFitsLikeRaw<CategoricalRegressionDiscretizer, float>(CriterionType::SquaredError, 5);
  expectMergedFitsLikeRaw<CategoricalRegressionDiscretizer, float>(CriterionType::AbsoluteError, 5);
}

TEST(CategoricalRowCounts, RowCountsOfTheWrongLengthAreRefused) {
  const MergedData data(3, 20, 3, false);
  CategoricalRegressionDiscretizer d(CriterionType::SquaredError);
  auto training = data.merged<float>();
  training.rowCounts.pop_back();
  try {
    train<CategoricalRegressionDiscretizer, float>(d, training, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "sampleRowCounts must have one entry per training sample");
  }
  EXPECT_EQ(d.trained, 0);
}

}  // namespace
