/*
 * Trains the category chain on class labels: it checks the arguments, grows and finishes the tree
 * in a separate discretizer, and moves the result into this object.
 */
#include "categorical/categorical_classification_discretizer.hpp"

#include <stdexcept>
#include <utility>

#include "categorical/categorical_classification_splitter.hpp"

void CategoricalClassificationDiscretizer::Train(
    const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
    const arma::Row<unsigned long>& y, size_t numClasses, size_t minLeafSize, double minGainSplit,
    size_t maxDepth, size_t maxLeafNodes, const arma::Row<float>& sample_weights) {
  if (y.n_elem != X.n_cols) throw std::invalid_argument("y length must equal X.n_cols");
  if (numClasses < 2) throw std::invalid_argument("numClasses must be >= 2");
  checkFeatureRows(X, features);
  checkSampleWeights(X, sample_weights);
  checkSampleRowCounts(X);
  const ClassImpurity impurity = ClassImpurity::checked(criterion);
  const CheckedLabels labels(y, numClasses);

  CategoricalClassificationDiscretizer next(criterion);
  next.featureIndices.assign(features.begin(), features.end());
  // Declared at this level because weights may refer to it for the rest of the training.
  arma::Row<float> unitWeights;
  const arma::Row<float>& weights = trainingWeights(X, sample_weights, unitWeights);
  CategoricalClassificationSplitter splitter(X, weights, next.featureIndices, labels, impurity);
  // Set before buildTree, which already asks the splitter for row counts at the root.
  splitter.sampleRowCounts = sampleRowCounts;
  next.buildTree(X, splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
  // Needs the tree state that buildTree sets at its end.
  next.processLeaves(splitter);
  adoptFit(std::move(next));
}
