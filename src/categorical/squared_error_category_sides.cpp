#include "categorical/squared_error_category_sides.hpp"

#include <algorithm>
#include <limits>

#include "categorical/moment_sums.hpp"

namespace {

// Below this many open features the list scoring's pass over them is as cheap.
constexpr size_t kMinimumFeatures = 16;
// Samples hold few categories each when the trained rows hold at most this many values >= 0.5
// per sample: a category side then gathers a share of the node, not all of it.
constexpr size_t kHeldPerSample = 2;

}  // namespace

SquaredErrorCategorySides::SquaredErrorCategorySides(const arma::Mat<float>& X,
                                                     const arma::Row<float>& targets,
                                                     const arma::Row<float>& weights,
                                                     const std::vector<size_t>& featureIndices)
    : X(X), targets(targets), weights(weights), featureIndices(featureIndices) {}

bool SquaredErrorCategorySides::applies(const std::vector<size_t>& features) {
  if (features.size() < kMinimumFeatures) return false;
  const size_t numRows = X.n_rows;
  const size_t numSamples = X.n_cols;
  if (heldStart.empty()) {
    isTrained.assign(numRows, 0);
    openIndex.assign(numRows, -1);
    std::vector<size_t> trained;
    for (const size_t f : featureIndices)
      if (f < numRows && !isTrained[f]) {
        isTrained[f] = 1;
        trained.push_back(f);
      }
    heldStart.assign(numSamples + 1, 0);
    const size_t most = kHeldPerSample * numSamples;
    oneHot = true;
    const float* data = X.memptr();
    for (size_t s = 0; s < numSamples && oneHot; ++s) {
      const float* column = data + s * numRows;
      for (const size_t f : trained)
        if (column[f] >= 0.5f) heldFeatures.push_back(f);
      heldStart[s + 1] = heldFeatures.size();
      oneHot = heldFeatures.size() <= most;
    }
    if (!oneHot) {
      heldFeatures.clear();
      heldFeatures.shrink_to_fit();
    }
  }
  if (!oneHot) return false;
  // Every feature trained and listed once: the sides are gathered per feature.
  bool distinct = true;
  size_t marked = 0;
  for (; marked < features.size(); ++marked) {
    const size_t f = features[marked];
    if (f >= numRows || !isTrained[f] || openIndex[f] >= 0) {
      distinct = false;
      break;
    }
    openIndex[f] = static_cast<int64_t>(marked);
  }
  for (size_t j = 0; j < marked; ++j) openIndex[features[j]] = -1;
  return distinct;
}

void SquaredErrorCategorySides::score(const std::vector<size_t>& samples,
                                      const std::vector<size_t>& features, size_t minLeafSize,
                                      const std::vector<size_t>& rowCounts,
                                      std::vector<SquaredErrorCategorySide>& out) {
  const size_t numFeatures = features.size();
  out.assign(numFeatures, {});
  for (size_t j = 0; j < numFeatures; ++j) openIndex[features[j]] = static_cast<int64_t>(j);

  // One pass in sample order: the node's sums, the magnitudes of their terms, and the category
  // side of every feature a sample holds.
  const float* const y = targets.memptr();
  const float* const w = weights.memptr();
  MomentSums node;
  MomentSums magnitudes;
  size_t nodeRows = 0;
  std::vector<MomentSums> category(numFeatures);
  for (const size_t s : samples) {
    const double weight = w[s];
    const double target = y[s];
    const size_t rows = rowCounts.empty() ? 1 : rowCounts[s];
    node.add(weight, target);
    magnitudes.addMagnitude(weight, target);
    nodeRows += rows;
    for (size_t k = heldStart[s]; k < heldStart[s + 1]; ++k) {
      const int64_t j = openIndex[heldFeatures[k]];
      if (j < 0) continue;
      category[j].add(weight, target);
      out[j].numCategory += rows;
    }
  }
  for (size_t j = 0; j < numFeatures; ++j) openIndex[features[j]] = -1;

  // Each feature's gain with the rest side as node less category, and how far that may lie from
  // its gain with the rest side summed in sample order. The parent's impurity and the total are
  // the list scoring's: the same sums.
  const double total = node.weight;
  const double parentImpurity = samples.empty() ? 0.0 : node.score();
  const double relative = restRelativeError(samples.size());
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<double> fastGains(numFeatures, -infinity);
  std::vector<double> errors(numFeatures, infinity);
  std::vector<uint8_t> large(numFeatures, 0);
  double bestLowerBound = -infinity;
  for (size_t j = 0; j < numFeatures; ++j) {
    SquaredErrorCategorySide& side = out[j];
    side.numRest = nodeRows - side.numCategory;
    if (side.numCategory < minLeafSize || side.numRest < minLeafSize) continue;
    large[j] = 1;
    const MomentSums rest = node.minus(category[j]);
    const double categoryTerm = category[j].score() * category[j].weight;
    const double restTerm = rest.score() * rest.weight;
    fastGains[j] = parentImpurity - (categoryTerm + restTerm) / total;
    errors[j] = restGainError(rest, magnitudes, relative, total, parentImpurity, categoryTerm,
                              restTerm, fastGains[j]);
    if (fastGains[j] - errors[j] > bestLowerBound) bestLowerBound = fastGains[j] - errors[j];
  }

  // The features that may be the best get the rest side summed in sample order, in one pass.
  std::vector<size_t> close;
  for (size_t j = 0; j < numFeatures; ++j) {
    if (!large[j]) continue;
    if (fastGains[j] + errors[j] < bestLowerBound)
      out[j].ruledOut = true;
    else
      close.push_back(j);
  }
  // Whether a sample holds a feature is read from its few held features, not from its column
  // of X, which lies a whole column of X away from the next sample's.
  std::vector<MomentSums> rest(close.size());
  for (const size_t s : samples) {
    const double weight = w[s];
    const double target = y[s];
    for (size_t c = 0; c < close.size(); ++c)
      if (!holds(s, features[close[c]])) rest[c].add(weight, target);
  }
  for (size_t c = 0; c < close.size(); ++c) {
    SquaredErrorCategorySide& side = out[close[c]];
    const MomentSums& categorySums = category[close[c]];
    side.categoryWeight = categorySums.weight;
    side.restWeight = rest[c].weight;
    side.categoryScore = categorySums.score();
    side.restScore = rest[c].score();
  }
}
