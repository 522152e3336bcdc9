// Categorical splitter for class labels: statistics are per-class weight totals.
#pragma once

#include <cstddef>
#include <vector>

#include "categorical/categorical_splitter.hpp"
#include "core/criterion_type.hpp"
#include "core/discretizer.hpp"

// The impurity of class weights that a criterion names, resolved when the criterion is set:
// entropy or Gini. Any other value resolves to a function that throws std::invalid_argument, so
// it fails when something is scored with it.
class ClassImpurity {
 public:
  ClassImpurity(CriterionType type) : type(type), impurity(resolve(type)) {}  // implicit
  operator CriterionType() const { return type; }
  // Whether the criterion is one of entropy and Gini.
  bool valid() const { return impurity != &refuse; }
  // The impurity of class weights counts whose samples weigh total.
  double operator()(const std::vector<double>& counts, double total) const {
    return impurity(counts, total);
  }
  // Throws std::invalid_argument unless type is Entropy or Gini.
  static ClassImpurity checked(CriterionType type);

 private:
  using Function = double (*)(const std::vector<double>& counts, double total);
  static Function resolve(CriterionType type);
  [[noreturn]] static double refuse(const std::vector<double>& counts, double total);

  CriterionType type;
  Function impurity;
};

// Scores sample lists by entropy or Gini impurity of their class weights. Labels must lie in
// 0 .. numClasses - 1: they index the class-weight vectors unchecked, so construction refuses
// any other label.
class CategoricalClassificationSplitter final : public CategoricalSplitter<double, unsigned long> {
 public:
  size_t numClasses;        // length of every class-weight vector
  ClassImpurity criterion;  // Entropy or Gini

  // Throws std::invalid_argument for a criterion other than Entropy or Gini, then for a label
  // >= numClasses.
  CategoricalClassificationSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                    const std::vector<size_t>& featureIndices,
                                    const arma::Row<unsigned long>& y, size_t numClasses,
                                    CriterionType criterion);
  // The same for labels and a criterion that the caller has checked.
  CategoricalClassificationSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                                    const std::vector<size_t>& featureIndices,
                                    const CheckedLabels& y, ClassImpurity criterion);

  // Entry c: total weight of the samples labelled c. Bounds-checked.
  std::vector<double> classCounts(const std::vector<size_t>& samples) const;
  std::vector<double> statsForSamples(const std::vector<size_t>& samples) override;
  // The class with the greatest weight; ties and NaN weights go to the smallest class.
  unsigned long predict(const std::vector<size_t>& samples) override;
  double score(const std::vector<size_t>& samples) override;

 protected:
  // Gathers the class weights of both sides of every feature in one pass over the samples, or
  // only the category sides when samples hold one category each, many features are open and
  // sums of the weights are exact (scoreSidesByCategory).
  void scoreSides(const std::vector<size_t>& samples, const std::vector<size_t>& features,
                  size_t minLeafSize, std::vector<SideScores>& sides) override;

 private:
  // Whether every sum of the weights, in any order, is exact in double (see sumsAreExact).
  bool exactSums = false;

  // scoreSides in one pass that adds each sample to the category sides of the features it holds
  // (see HeldCategories): with exact sums a rest side, the node's class weights less the
  // category's, is the list scoring's to the last bit. Requires heldCategories.serve(features).
  void scoreSidesByCategory(const std::vector<size_t>& samples, const std::vector<size_t>& features,
                            size_t minLeafSize, std::vector<SideScores>& sides);
  // The score of a side's block (its class weights, then its total weight), with classWeights
  // as room for the class weights.
  double blockScore(const double* block, std::vector<double>& classWeights) const;
};
