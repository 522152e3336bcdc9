// Invariants of a fitted univariate discretizer, on top of the shared fitted state.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "fuzz_support.hpp"
#include "univariate/univariate_discretizer.hpp"

namespace fuzz {

// The NaN bin holds exactly the non-finite rows, ascending; the leaf bins follow the value order
// and their thresholds; the growth limits hold; transform of the training rows reproduces the
// training bins.
template <typename T>
void checkUnivariate(const UnivariateDiscretizer<double, T>& d, const arma::Mat<float>& X,
                     size_t feature, const Limits& limits) {
  const size_t n = X.n_cols;
  const size_t leaves = d.numLeaves;
  FUZZ_CHECK(d.leaves.size() == leaves);
  FUZZ_CHECK(d.thresholds.size() == leaves);
  FUZZ_CHECK(d.binPredictions.size() == leaves);
  FUZZ_CHECK(d.trainedFeature == feature);

  std::vector<size_t> nonFinite;
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(X(feature, i))) nonFinite.push_back(i);
  FUZZ_CHECK(d.inSampleDiscretizations[leaves] == nonFinite);
  FUZZ_CHECK(d.nanSamples == nonFinite);

  double previousThreshold = -INFINITY;
  float previousGreatest = -INFINITY;
  for (size_t b = 0; b < leaves; ++b) {
    const std::vector<size_t>& samples = d.inSampleDiscretizations[b];
    FUZZ_CHECK(!samples.empty());
    FUZZ_CHECK(d.thresholds[b] > previousThreshold);
    float least = INFINITY;
    float greatest = -INFINITY;
    for (const size_t s : samples) {
      const float value = X(feature, s);
      FUZZ_CHECK(std::isfinite(value));
      FUZZ_CHECK(value > previousThreshold && value <= d.thresholds[b]);
      least = std::min(least, value);
      greatest = std::max(greatest, value);
    }
    FUZZ_CHECK(b == 0 || least > previousGreatest);
    previousGreatest = greatest;
    previousThreshold = d.thresholds[b];
  }
  if (leaves > 0) FUZZ_CHECK(d.thresholds[leaves - 1] == INFINITY);

  // Limits: a tree of several leaves has every leaf at least minLeafSize samples large, no leaf
  // deeper than maxDepth and no more leaves than maxLeafNodes.
  for (const auto& [key, leaf] : d.leaves) {
    if (leaves > 1) FUZZ_CHECK(leaf.numSamples >= limits.minLeafSize);
    if (limits.maxDepth != 0) FUZZ_CHECK(leaf.depth <= limits.maxDepth);
  }
  if (limits.maxLeafNodes != 0) FUZZ_CHECK(leaves <= std::max<size_t>(1, limits.maxLeafNodes));

  arma::Row<unsigned long> bins;
  d.transform(X, bins);
  FUZZ_CHECK(bins.n_elem == n);
  for (size_t b = 0; b <= leaves; ++b)
    for (const size_t s : d.inSampleDiscretizations[b]) FUZZ_CHECK(bins[s] == b);
}

}  // namespace fuzz
