// Categorical splitter for real-valued targets: squared or absolute error.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "categorical/absolute_error_sides.hpp"
#include "categorical/categorical_splitter.hpp"
#include "categorical/squared_error_category_sides.hpp"
#include "core/criterion_type.hpp"

// The loss a regression criterion names, resolved once from its CriterionType.
enum class RegressionLoss { kSquared, kAbsolute };
// Throws std::invalid_argument for a criterion other than SquaredError or AbsoluteError.
RegressionLoss regressionLossOf(CriterionType criterion);

// Targets checked for a loss: absolute error sorts them, so it requires finite ones. Only that
// check makes one, so code given one need not check the targets again.
class CheckedTargets {
 public:
  // Throws std::invalid_argument when loss is kAbsolute and a target is not finite.
  CheckedTargets(const arma::Row<float>& targets, RegressionLoss loss);
  const arma::Row<float>& targets() const { return row; }
  RegressionLoss loss() const { return kind; }

 private:
  const arma::Row<float>& row;
  RegressionLoss kind;
};

// Scores sample lists by the weighted variance of their targets (SquaredError, statistics
// {sum w*y, sum (w*y)*y}) or by the weighted mean absolute deviation from their weighted median
// (AbsoluteError, no statistics).
class CategoricalRegressionSplitter final : public CategoricalSplitter<double, float> {
 public:
  const RegressionLoss loss;  // resolved from the criterion at construction

  // Throws std::invalid_argument for a criterion other than SquaredError or AbsoluteError, and
  // for AbsoluteError when a target is not finite.
  CategoricalRegressionSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                const std::vector<size_t>& featureIndices,
                                const arma::Row<float>& y, CriterionType criterion);
  // The same for targets that the caller has checked.
  CategoricalRegressionSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                const std::vector<size_t>& featureIndices, const CheckedTargets& y);

  // The samples' targets (weights), in list order. Bounds-checked.
  std::vector<float> ysForSamples(const std::vector<size_t>& samples) const;
  std::vector<float> wsForSamples(const std::vector<size_t>& samples) const;
  // {sum w*y, sum (w*y)*y} for SquaredError, empty for AbsoluteError.
  std::vector<double> statsForSamples(const std::vector<size_t>& samples) override;
  // Weighted mean (0 without positive weight) or weighted median (0 for an empty list).
  float predict(const std::vector<size_t>& samples) override;
  double score(const std::vector<size_t>& samples) override;

 protected:
  // SquaredError gathers the moments of both sides of every feature in one pass over the
  // samples, or from per-category sums when samples hold one category each and many features are
  // open (squaredErrorCategorySides); AbsoluteError scores the sides of every feature in two
  // passes (AbsoluteErrorSides) and leaves lists it does not serve to the list scoring, one
  // feature at a time.
  void scoreSides(const std::vector<size_t>& samples, const std::vector<size_t>& features,
                  size_t minLeafSize, std::vector<SideScores>& sides) override;

 private:
  std::vector<double> moments(const std::vector<size_t>& samples) const;

  std::optional<AbsoluteErrorSides> absoluteErrorSides;  // with AbsoluteError
  std::vector<AbsoluteErrorSide> sideScores;             // room for its results
  std::vector<CategorySideScores> categorySideScores;    // room for squaredErrorCategorySides
};
