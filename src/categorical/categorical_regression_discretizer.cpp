/*
 * Fits a new chain from the training data: the arguments are checked, a splitter is built over the
 * data, the tree is grown and its leaves are processed with that same splitter. All of this
 * happens on a separate object, which replaces the current fit in the last step.
 */
#include "categorical/categorical_regression_discretizer.hpp"

#include <stdexcept>
#include <utility>

#include "categorical/categorical_regression_splitter.hpp"

void CategoricalRegressionDiscretizer::Train(const arma::Mat<float>& X,
                                             arma::Col<unsigned long long>& features,
                                             const arma::Row<float>& y, size_t minLeafSize,
                                             double minGainSplit, size_t maxDepth,
                                             size_t maxLeafNodes,
                                             const arma::Row<float>& sample_weights) {
  if (y.n_elem != X.n_cols) throw std::invalid_argument("y length must equal X.n_cols");
  checkFeatureRows(X, features);
  checkSampleWeights(X, sample_weights);
  checkSampleRowCounts(X);
  const CheckedTargets targets(y, regressionLossOf(criterion));

  CategoricalRegressionDiscretizer next(criterion);
  next.featureIndices.assign(features.begin(), features.end());
  arma::Row<float> unitWeights;
  const arma::Row<float>& weights = trainingWeights(X, sample_weights, unitWeights);
  // The splitter keeps references to X, weights, next.featureIndices and y, so next must stay in
  // place with its indices unchanged until processLeaves returns.
  CategoricalRegressionSplitter splitter(X, weights, next.featureIndices, targets);
  // Must be set before buildTree, because the least leaf size is counted in these rows.
  splitter.sampleRowCounts = sampleRowCounts;
  next.buildTree(X, splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
  next.processLeaves(splitter);
  adoptFit(std::move(next));
}
