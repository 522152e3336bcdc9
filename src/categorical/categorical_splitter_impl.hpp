// Template bodies of CategoricalSplitter.
#pragma once

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

// Splits a node on one feature, sending samples whose value is at least 0.5 to the category side
// and the others to the rest side. findBestSplit checks the node, has scoreSides fill one entry
// per open feature, keeps the largest gain and lets partition build the two sample lists.
// makeChildren reads those lists, so it needs a findBestSplit that returned true. accumulateSides
// and scoreSidesFromBlocks reach the same per-side figures from running sums gathered in one pass
// over the samples.
template <typename StatT, typename T>
void CategoricalSplitter<StatT, T>::throwIndexOutOfBounds() {
  throw std::out_of_range("Mat::operator(): index out of bounds");
}

template <typename StatT, typename T>
StatT CategoricalSplitter<StatT, T>::totalWeight(const std::vector<size_t>& samples) const {
  StatT total = 0.0;
  for (const size_t s : samples) total += static_cast<StatT>(weights(s));
  return total;
}

// A sample may stand for several rows. With sampleRowCounts {3, 1, 2}, samples {0, 2} count as 5
// rows; with no counts given they count as 2. The index is not checked here.
template <typename StatT, typename T>
size_t CategoricalSplitter<StatT, T>::rowsOf(const std::vector<size_t>& samples) const {
  if (sampleRowCounts.empty()) return samples.size();
  size_t rows = 0;
  for (const size_t s : samples) rows += sampleRowCounts[s];
  return rows;
}

// Returns true only after the split feature, both lists and the gain are written. On false the
// lists and feature keep their former values, and a terminal node keeps its gain too.
template <typename StatT, typename T>
bool CategoricalSplitter<StatT, T>::findBestSplit(CategoricalSplitCandidate& node,
                                                  size_t minLeafSize) {
  if (node.terminal) return false;
  const double parentImpurity = score(node.samples);
  const StatT total = totalWeight(node.samples);
  // A NaN total passes this test, as does a NaN gain later: only the growth loop's limits stop
  // such a node.
  if (node.samples.empty() || total <= 0.0 || node.features.empty()) {
    node.gain = 0.0;
    return false;
  }

  // Past these checks scoreSides and the partition below read X, y and weights unchecked.
  size_t sampleLimit = std::min({static_cast<size_t>(X.n_cols), static_cast<size_t>(y.n_elem),
                                 static_cast<size_t>(weights.n_elem)});
  if (!sampleRowCounts.empty()) sampleLimit = std::min(sampleLimit, sampleRowCounts.size());
  // Samples are columns of X and features are its rows. With 10 columns but 8 row counts, sample 8
  // is refused.
  for (const size_t s : node.samples)
    if (s >= sampleLimit) throwIndexOutOfBounds();
  for (const size_t f : node.features)
    if (f >= X.n_rows) throwIndexOutOfBounds();

  std::vector<SideScores> sides(node.features.size());
  scoreSides(node.samples, node.features, minLeafSize, sides);

  // Starting from minus infinity lets a zero or negative gain win, so a true result does not
  // promise an improvement.
  double best = -std::numeric_limits<double>::infinity();
  size_t bestIndex = 0;
  bool found = false;
  for (size_t j = 0; j < sides.size(); ++j) {
    const SideScores& side = sides[j];
    // The size test is repeated because scoreSides skips the weights and scores of undersized
    // sides. Read as zeros, they would yield the whole parent impurity as gain and beat real
    // splits.
    if (side.ruledOut || side.numCategory < minLeafSize || side.numRest < minLeafSize) continue;
    // Parent impurity less the weighted mean of the side scores: with parent 1.0, scores 0 and
    // 0.5, weights 4 and 6 and total 10, the gain is 1 - 3 / 10 = 0.7.
    const double gain =
        parentImpurity -
        (side.categoryScore * side.categoryWeight + side.restScore * side.restWeight) / total;
    if (gain > best) {  // strictly: ties go to the earlier feature, and a NaN gain never wins
      best = gain;
      bestIndex = j;
      found = true;
    }
  }
  if (!found) {
    node.gain = 0.0;
    return false;
  }

  const size_t feature = node.features[bestIndex];
  std::vector<size_t> category;
  std::vector<size_t> rest;
  // The sides' sizes count rows, which merged samples outnumber; they bound the lists otherwise.
  category.reserve(std::min(sides[bestIndex].numCategory, node.samples.size()));
  rest.reserve(std::min(sides[bestIndex].numRest, node.samples.size()));
  partition(node.samples, feature, category, rest);

  // The node is written only once both lists are complete, so an exception while building them
  // leaves it unchanged.
  node.splitFeature = feature;
  node.categorySamples = std::move(category);
  node.restSamples = std::move(rest);
  node.gain = best;
  return true;
}

// Appends to both lists in sample order. The threshold must match the one used for scoring, or the
// lists would disagree with the chosen gain.
template <typename StatT, typename T>
void CategoricalSplitter<StatT, T>::partition(const std::vector<size_t>& samples, size_t feature,
                                              std::vector<size_t>& category,
                                              std::vector<size_t>& rest) const {
  // The held lists were built with the same 0.5 threshold, so both branches give the same result;
  // this one avoids reading X.
  if (heldCategories.knows(feature)) {
    for (const size_t s : samples)
      (heldCategories.holds(s, feature) ? category : rest).push_back(s);
    return;
  }
  const float* data = X.memptr();
  const size_t rows = X.n_rows;
  // X is stored by column: with 5 rows, feature 3 of sample 2 is at 2 * 5 + 3 = 13. A NaN value
  // goes to rest.
  for (const size_t s : samples) (data[s * rows + feature] >= 0.5f ? category : rest).push_back(s);
}

template <typename StatT, typename T>
void CategoricalSplitter<StatT, T>::scoreSides(const std::vector<size_t>& samples,
                                               const std::vector<size_t>& features,
                                               size_t minLeafSize, std::vector<SideScores>& sides) {
  // Both buffers hold at most every sample, so filling them never reallocates.
  std::vector<size_t> category;
  std::vector<size_t> rest;
  category.reserve(samples.size());
  rest.reserve(samples.size());
  const float* data = X.memptr();
  const size_t rows = X.n_rows;
  for (size_t j = 0; j < features.size(); ++j) {
    const size_t feature = features[j];
    category.clear();
    rest.clear();
    for (const size_t s : samples)
      (data[s * rows + feature] >= 0.5f ? category : rest).push_back(s);

    SideScores& side = sides[j];
    side.numCategory = rowsOf(category);
    side.numRest = rowsOf(rest);
    // The row counts are already stored, so findBestSplit can see why this feature was skipped.
    if (side.numCategory < minLeafSize || side.numRest < minLeafSize) continue;
    side.categoryWeight = totalWeight(category);
    side.restWeight = totalWeight(rest);
    side.categoryScore = score(category);
    side.restScore = score(rest);
  }
}

template <typename StatT, typename T>
template <typename ContributionOf, typename Add>
void CategoricalSplitter<StatT, T>::accumulateSides(const std::vector<size_t>& samples,
                                                    const std::vector<size_t>& features,
                                                    size_t width, ContributionOf contributionOf,
                                                    Add add, std::vector<StatT>& blocks,
                                                    std::vector<size_t>& counts) const {
  const size_t numFeatures = features.size();
  // Each feature owns two neighbouring blocks of width entries, rest first. Assigning resets them,
  // so the caller can reuse its buffers.
  blocks.assign(2 * numFeatures * width, 0.0);
  counts.assign(2 * numFeatures, 0);
  StatT* const blockData = blocks.data();
  size_t* const countData = counts.data();
  const size_t* const featureData = features.data();
  const float* const data = X.memptr();
  const size_t rows = X.n_rows;
  const size_t* const rowCounts = sampleRowCounts.empty() ? nullptr : sampleRowCounts.data();
  // Samples in list order, so every block sums its terms in the order the list scoring would.
  for (const size_t s : samples) {
    const float* const column = data + s * rows;
    const auto contribution = contributionOf(s);
    const size_t sampleRows = rowCounts == nullptr ? 1 : rowCounts[s];
    for (size_t j = 0; j < numFeatures; ++j) {
      // Feature 2 with value 0.7 gives slot 5; at width 3 its block covers entries 15 to 17, and
      // add must stay inside them.
      const size_t slot = 2 * j + (column[featureData[j]] >= 0.5f ? 1 : 0);
      countData[slot] += sampleRows;
      add(blockData + slot * width, contribution);
    }
  }
}

template <typename StatT, typename T>
std::vector<CategoricalSplitCandidate> CategoricalSplitter<StatT, T>::makeChildren(
    const CategoricalSplitCandidate& node) {
  std::vector<CategoricalSplitCandidate> children(2);

  CategoricalSplitCandidate& rest = children[0];
  rest.depth = node.depth + 1;
  rest.samples = node.restSamples;
  rest.features.reserve(node.features.size());
  // Every rest sample is below 0.5 on the split feature, so splitting on it again could separate
  // nothing.
  for (const size_t f : node.features)
    if (f != node.splitFeature) rest.features.push_back(f);
  rest.numSamples = rowsOf(rest.samples);
  rest.weight = totalWeight(rest.samples);
  rest.impurity = score(rest.samples);

  CategoricalSplitCandidate& category = children[1];
  category.depth = node.depth + 1;
  category.samples = node.categorySamples;
  category.numSamples = rowsOf(category.samples);
  category.weight = totalWeight(category.samples);
  category.impurity = score(category.samples);
  // findBestSplit refuses terminal nodes, so only the rest child can be split further.
  category.terminal = true;

  return children;
}

// Reads the layout accumulateSides writes, with the same width. The caller sizes sides to the
// feature count, and weightEntry is the position of the weight sum within a block.
template <typename StatT, typename T>
template <typename SideScore>
void CategoricalSplitter<StatT, T>::scoreSidesFromBlocks(const std::vector<StatT>& blocks,
                                                         const std::vector<size_t>& counts,
                                                         size_t width, size_t weightEntry,
                                                         size_t minLeafSize, SideScore sideScore,
                                                         std::vector<SideScores>& sides) {
  for (size_t j = 0; j < sides.size(); ++j) {
    SideScores& side = sides[j];
    side.numRest = counts[2 * j];
    side.numCategory = counts[2 * j + 1];
    if (side.numCategory < minLeafSize || side.numRest < minLeafSize) continue;
    const StatT* const restBlock = blocks.data() + 2 * j * width;
    const StatT* const categoryBlock = restBlock + width;
    side.restWeight = restBlock[weightEntry];
    side.categoryWeight = categoryBlock[weightEntry];
    side.categoryScore = sideScore(categoryBlock);
    side.restScore = sideScore(restBlock);
  }
}
