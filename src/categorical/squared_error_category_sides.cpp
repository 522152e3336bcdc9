#include "categorical/squared_error_category_sides.hpp"

#include <limits>

#include "categorical/moment_sums.hpp"

void squaredErrorCategorySides(HeldCategories& held, const arma::Row<float>& targets,
                               const arma::Row<float>& weights, const std::vector<size_t>& samples,
                               const std::vector<size_t>& features, size_t minLeafSize,
                               const std::vector<size_t>& rowCounts,
                               std::vector<CategorySideScores>& out) {
  const size_t numFeatures = features.size();
  out.assign(numFeatures, {});
  held.number(features);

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
    for (const size_t f : held.of(s)) {
      const int64_t j = held.position(f);
      if (j < 0) continue;
      category[j].add(weight, target);
      out[j].numCategory += rows;
    }
  }
  held.forget(features);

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
    CategorySideScores& side = out[j];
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
      if (!held.holds(s, features[close[c]])) rest[c].add(weight, target);
  }
  for (size_t c = 0; c < close.size(); ++c) {
    CategorySideScores& side = out[close[c]];
    const MomentSums& categorySums = category[close[c]];
    side.categoryWeight = categorySums.weight;
    side.restWeight = rest[c].weight;
    side.categoryScore = categorySums.score();
    side.restScore = rest[c].score();
  }
}
