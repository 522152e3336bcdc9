// Categorical splitter for class labels: statistics are per-class weight totals.
#pragma once

#include <cstddef>
#include <vector>

#include "categorical/categorical_splitter.hpp"
#include "categorical/criterion_type.hpp"

// Scores sample lists by entropy or Gini impurity of their class weights. Labels must lie in
// 0 .. numClasses - 1: they index the class-weight vectors unchecked, so construction refuses
// any other label.
class CategoricalClassificationSplitter final : public CategoricalSplitter<double, unsigned long> {
 public:
  size_t numClasses;        // length of every class-weight vector
  CriterionType criterion;  // Entropy or Gini

  // Throws std::invalid_argument for a criterion other than Entropy or Gini, then for a label
  // >= numClasses.
  CategoricalClassificationSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                    const std::vector<size_t>& featureIndices,
                                    const arma::Row<unsigned long>& y, size_t numClasses,
                                    CriterionType criterion);

  // Entry c: total weight of the samples labelled c. Bounds-checked.
  std::vector<double> classCounts(const std::vector<size_t>& samples) const;
  std::vector<double> statsForSamples(const std::vector<size_t>& samples) override;
  // The class with the greatest weight; ties and NaN weights go to the smallest class.
  unsigned long predict(const std::vector<size_t>& samples) override;
  double score(const std::vector<size_t>& samples) override;

  // Throws std::invalid_argument unless criterion is Entropy or Gini.
  static void checkCriterion(CriterionType criterion);

 protected:
  // Gathers the class weights of both sides of every feature in one pass over the samples.
  void scoreSides(const std::vector<size_t>& samples, const std::vector<size_t>& features,
                  size_t minLeafSize, std::vector<SideScores>& sides) override;

 private:
  // Entropy or Gini of class weights counts whose samples weigh total.
  double impurity(const std::vector<double>& counts, double total) const;
};
