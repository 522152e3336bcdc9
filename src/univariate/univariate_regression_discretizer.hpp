// Univariate discretizer against real-valued targets; the splitter class fixes the criterion.
#pragma once

#include <vector>

#include "univariate/squared_error_splitter.hpp"
#include "univariate/univariate_discretizer.hpp"

// S is SquaredErrorSplitter or AbsoluteErrorSplitter. The NaN bin's statistics are the moments
// {sum w*y, sum w*y^2} of the samples with a missing feature value, for both criteria.
template <typename S>
class UnivariateRegressionDiscretizer : public UnivariateDiscretizer<double, float>,
                                        public RegressionDiscretizer {
 public:
  // Fits the discretizer to row features(0) of X against targets y. Invalid arguments are
  // refused before anything changes; any failure leaves the earlier fit as it was, because the
  // new fit is built aside and adopted only when complete.
  void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
             const arma::Row<float>& y, size_t minLeafSize, double minGainSplit, size_t maxDepth,
             size_t maxLeafNodes, const arma::Row<float>& sample_weights) override {
    const size_t feature = checkTrainArguments(X, features, y.n_elem);

    UnivariateRegressionDiscretizer next;
    next.sampleRowCounts = sampleRowCounts;
    next.listsSamples = listsSamples;
    next.fit(
        X, feature, y, nullptr, sample_weights, std::vector<double>{0.0, 0.0},
        [](std::vector<double>& stats, float target, double w) {
          const double value = target;
          stats[0] += w * value;
          stats[1] += (w * value) * value;
        },
        [](const SortedSamples<float>& samples) { return S(samples); }, minLeafSize, minGainSplit,
        maxDepth, maxLeafNodes);
    adoptFit(std::move(next));
  }
};
