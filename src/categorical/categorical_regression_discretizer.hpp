// Categorical discretizer against real-valued targets.
#pragma once

#include <cstddef>
#include <vector>

#include "categorical/categorical_discretizer.hpp"
#include "core/criterion_type.hpp"
#include "core/discretizer.hpp"

// Grows a chain of category bins over the indicator rows given to Train, scored by squared error
// (predictions the weighted means, statistics {sum w*y, sum (w*y)*y}) or absolute error
// (predictions the weighted medians, empty statistics).
class CategoricalRegressionDiscretizer : public CategoricalDiscretizer<double, float>,
                                         public RegressionDiscretizer {
 public:
  CriterionType criterion;  // SquaredError or AbsoluteError; fixed at construction

  explicit CategoricalRegressionDiscretizer(CriterionType criterion = CriterionType::SquaredError)
      : criterion(criterion) {}
  ~CategoricalRegressionDiscretizer() override = default;

  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override {
    CategoricalDiscretizer::transform(X, out);
  }
  size_t routeToBin(const std::vector<float>& featureValues) const override {
    return CategoricalDiscretizer::routeToBin(featureValues);
  }

  // Fits the chain to rows features of X against targets y. Every argument is checked before
  // anything changes (std::invalid_argument; absolute error also refuses non-finite targets);
  // the new fit is built aside and adopted only when complete, so any failure leaves the earlier
  // fit as it was.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
             const arma::Row<float>& y, size_t minLeafSize, double minGainSplit, size_t maxDepth,
             size_t maxLeafNodes, const arma::Row<float>& sample_weights) override;
};
