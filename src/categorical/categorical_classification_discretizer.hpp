// Categorical discretizer against class labels.
#pragma once

#include <cstddef>
#include <vector>

#include "categorical/categorical_discretizer.hpp"
#include "core/criterion_type.hpp"
#include "core/discretizer.hpp"

// Grows a chain of category bins over the indicator rows given to Train, scored by Gini
// impurity or entropy of the class weights. Bin predictions are the heaviest class, bin
// statistics the class weights.
class CategoricalClassificationDiscretizer : public CategoricalDiscretizer<double, unsigned long>,
                                             public ClassificationDiscretizer {
 public:
  CriterionType criterion;  // Gini or Entropy; fixed at construction

  explicit CategoricalClassificationDiscretizer(CriterionType criterion = CriterionType::Gini)
      : criterion(criterion) {}
  ~CategoricalClassificationDiscretizer() override = default;

  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override {
    CategoricalDiscretizer::transform(X, out);
  }
  size_t routeToBin(const std::vector<float>& featureValues) const override {
    return CategoricalDiscretizer::routeToBin(featureValues);
  }

  // Fits the chain to rows features of X against labels y in 0 .. numClasses - 1. Every argument
  // is checked before anything changes (std::invalid_argument); the new fit is built aside and
  // adopted only when complete, so any failure leaves the earlier fit as it was.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
             const arma::Row<unsigned long>& y, size_t numClasses, size_t minLeafSize,
             double minGainSplit, size_t maxDepth, size_t maxLeafNodes,
             const arma::Row<float>& sample_weights) override;
};
