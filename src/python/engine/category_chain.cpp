#include "python/engine/category_chain.hpp"

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>

#include "categorical/moment_sums.hpp"

namespace binora_engine {
namespace {

struct Sample {
  int64_t code;
  double weight;
  double target;
  size_t rows;
};

using Sums = MomentSums;

// A node of the chain: its samples in row order, their sums in that order, and an upper bound
// of the sums of the terms' magnitudes, which bounds the rounding of any other order.
struct Node {
  std::vector<Sample> samples;
  Sums sums;
  Sums magnitudes;
  size_t rows = 0;
  size_t depth = 0;

  double impurity() const { return samples.empty() ? 0.0 : sums.score(); }
};

Sums magnitudeOf(const Sample& s) {
  Sums m;
  m.addMagnitude(s.weight, s.target);
  return m;
}

// Per category: its sums in row order (the core's category side, in every node the category is
// open in), the magnitudes of its terms, and its rows.
struct CategoryStatistics {
  std::vector<Sums> sums;
  std::vector<Sums> magnitudes;
  std::vector<size_t> rows;
};

// The core's best split of node among the open features (CategoricalSplitter::findBestSplit):
// false when no feature leaves both sides minLeafSize rows. On success, the split's feature leaves
// features and rest becomes its rest child: the samples without the category's, with their sums
// in row order.
bool splitNode(const Node& node, std::vector<size_t>& features,
               const CategoryStatistics& categories, size_t minLeafSize, double& gain,
               size_t& feature, Node& rest) {
  const double parentImpurity = node.impurity();
  const double total = node.sums.weight;
  if (node.samples.empty() || total <= 0.0 || features.empty()) return false;

  // Rest sides as node minus category; each gain with a bound on how far it lies from the gain
  // of the rest side summed in row order.
  const double relative = restRelativeError(node.samples.size());
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<size_t> candidates;
  std::vector<double> fastGains, errors;
  double bestLowerBound = -infinity;
  for (size_t j = 0; j < features.size(); ++j) {
    const size_t f = features[j];
    const size_t numCategory = categories.rows[f];
    const size_t numRest = node.rows - numCategory;
    if (numCategory < minLeafSize || numRest < minLeafSize) continue;
    const Sums& category = categories.sums[f];
    const Sums restSide = node.sums.minus(category);
    const double categoryTerm = category.score() * category.weight;
    const double restTerm = restSide.score() * restSide.weight;
    const double fastGain = parentImpurity - (categoryTerm + restTerm) / total;
    const double error = restGainError(restSide, node.magnitudes, relative, total, parentImpurity,
                                       categoryTerm, restTerm, fastGain);
    candidates.push_back(j);
    fastGains.push_back(fastGain);
    errors.push_back(error);
    if (fastGain - error > bestLowerBound) bestLowerBound = fastGain - error;
  }
  if (candidates.empty()) return false;

  // The candidates that may be the best, scored as the core scores them: the rest side summed in
  // row order, in one pass over the samples. The others' gains lie below the best of these.
  std::vector<size_t> close;
  std::vector<int64_t> closeCodes;
  for (size_t c = 0; c < candidates.size(); ++c) {
    if (fastGains[c] + errors[c] < bestLowerBound) continue;
    close.push_back(candidates[c]);
    closeCodes.push_back(static_cast<int64_t>(features[candidates[c]]));
  }
  std::vector<Sums> restSums(close.size());
  for (const Sample& s : node.samples)
    for (size_t c = 0; c < close.size(); ++c)
      if (s.code != closeCodes[c]) restSums[c].add(s.weight, s.target);
  double best = -infinity;
  size_t chosen = close.size();
  for (size_t c = 0; c < close.size(); ++c) {
    const Sums& category = categories.sums[features[close[c]]];
    const Sums& restSide = restSums[c];
    const double closeGain =
        parentImpurity -
        (category.score() * category.weight + restSide.score() * restSide.weight) / total;
    if (closeGain > best) {  // strictly, in feature order, as the core takes ties and NaN
      best = closeGain;
      chosen = c;
    }
  }
  if (chosen == close.size()) return false;

  gain = best;
  feature = features[close[chosen]];
  features.erase(features.begin() + static_cast<std::ptrdiff_t>(close[chosen]));
  const int64_t code = static_cast<int64_t>(feature);
  rest.samples.clear();
  std::copy_if(node.samples.begin(), node.samples.end(), std::back_inserter(rest.samples),
               [code](const Sample& s) { return s.code != code; });
  rest.sums = restSums[chosen];
  // Magnitudes by difference, raised by the difference's worst rounding: still an upper bound.
  const Sums& removed = categories.magnitudes[feature];
  const double slack = 1.0 + relative;
  rest.magnitudes = {std::max(0.0, node.magnitudes.weightedTarget - removed.weightedTarget) +
                         relative * node.magnitudes.weightedTarget * slack,
                     std::max(0.0, node.magnitudes.weightedSquare - removed.weightedSquare) +
                         relative * node.magnitudes.weightedSquare * slack,
                     std::max(0.0, node.magnitudes.weight - removed.weight) +
                         relative * node.magnitudes.weight * slack};
  rest.rows = node.rows - categories.rows[feature];
  rest.depth = node.depth + 1;
  return true;
}

}  // namespace

CategoryChain squaredErrorChain(const int64_t* codes, size_t numSamples, size_t numCategories,
                                const float* targets, const float* weights, const size_t* rowCounts,
                                const GrowthLimits& limits) {
  constexpr double epsilon = DBL_EPSILON;  // the core's tolerance for pure nodes and gains
  Node node;
  node.samples.reserve(numSamples);
  CategoryStatistics categories{std::vector<Sums>(numCategories), std::vector<Sums>(numCategories),
                                std::vector<size_t>(numCategories, 0)};
  for (size_t i = 0; i < numSamples; ++i) {
    const Sample s{codes[i], weights == nullptr ? 1.0 : static_cast<double>(weights[i]),
                   static_cast<double>(targets[i]), rowCounts == nullptr ? 1 : rowCounts[i]};
    node.samples.push_back(s);
    node.sums.add(s.weight, s.target);
    node.rows += s.rows;
    categories.sums[s.code].add(s.weight, s.target);
    categories.rows[s.code] += s.rows;
    const Sums magnitude = magnitudeOf(s);
    categories.magnitudes[s.code].add(magnitude);
    node.magnitudes.add(magnitude);
  }
  std::vector<size_t> features(numCategories);
  std::iota(features.begin(), features.end(), size_t{0});

  CategoryChain chain;
  chain.categoryBins.assign(numCategories, -1);
  // The chain's last node is a bin of every category not peeled off before it.
  const auto finish = [&chain]() {
    const int64_t last = static_cast<int64_t>(chain.numLeaves++);
    for (int64_t& bin : chain.categoryBins)
      if (bin < 0) bin = last;
    return chain;
  };
  // The growth loop of the core (TreeBuilder with the categorical discretizer's callbacks): the
  // frontier holds at most the one node whose split was found; a node that fails a test stays a
  // leaf, the chain's last. splitNode has the node's split searched (as the core searches each
  // node when it is made) and, when found, already holds its rest child: applied only once the
  // loop's tests pass.
  double impurity = node.impurity();
  Node rest;
  rest.samples.reserve(numSamples);
  double gain = 0.0;
  size_t feature = 0;
  if (!(impurity > epsilon) ||
      !splitNode(node, features, categories, limits.minLeafSize, gain, feature, rest))
    return finish();
  size_t leafCount = 1;
  while (!(limits.maxLeafNodes - 1 < leafCount)) {
    if (impurity <= epsilon || limits.minGain > gain + epsilon ||
        (limits.maxDepth != 0 && node.depth >= limits.maxDepth))
      break;
    chain.categoryBins[feature] = static_cast<int64_t>(chain.numLeaves++);
    std::swap(node, rest);
    impurity = node.impurity();
    leafCount += 1;
    if (!(impurity > epsilon && (limits.maxDepth == 0 || node.depth < limits.maxDepth) &&
          splitNode(node, features, categories, limits.minLeafSize, gain, feature, rest)))
      break;
  }
  return finish();
}

}  // namespace binora_engine
