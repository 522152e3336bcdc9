// Univariate discretizer against class labels; the splitter class fixes the criterion.
#pragma once

#include <vector>

#include "univariate/classification_splitter.hpp"
#include "univariate/univariate_discretizer.hpp"

// S is GiniSplitter or EntropySplitter.
template <typename S>
class UnivariateClassificationDiscretizer : public UnivariateDiscretizer<double, unsigned long>,
                                            public ClassificationDiscretizer {
 public:
  // Fits the discretizer to row features(0) of X against labels y in 0 .. numClasses - 1.
  // Invalid arguments are refused before anything changes; any failure leaves the earlier fit
  // as it was, because the new fit is built aside and adopted only when complete.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
             const arma::Row<unsigned long>& y, size_t numClasses, size_t minLeafSize,
             double minGainSplit, size_t maxDepth, size_t maxLeafNodes,
             const arma::Row<float>& sample_weights) override {
    checkTrainArguments(X, features, y.n_elem);
    TrainChecked(X, features, CheckedLabels(y, numClasses), minLeafSize, minGainSplit, maxDepth,
                 maxLeafNodes, sample_weights);
  }

  // Train on labels checked already: a caller that trains on many features against the same
  // labels checks (and narrows) them once.
  void TrainChecked(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                    const CheckedLabels& labels, size_t minLeafSize, double minGainSplit,
                    size_t maxDepth, size_t maxLeafNodes, const arma::Row<float>& sample_weights) {
    const size_t feature = checkTrainArguments(X, features, labels.labels().n_elem);
    const size_t numClasses = labels.numClasses();

    UnivariateClassificationDiscretizer next;
    next.sampleRowCounts = sampleRowCounts;
    next.listsSamples = listsSamples;
    next.fit(
        X, feature, labels.labels(), labels.codes(), sample_weights,
        std::vector<double>(numClasses, 0.0),
        [](std::vector<double>& stats, unsigned long label, double w) { stats[label] += w; },
        [numClasses](const SortedSamples<unsigned long>& samples) {
          return S(samples, numClasses);
        },
        minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
    adoptFit(std::move(next));
  }
};
