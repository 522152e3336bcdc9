// Template bodies of Splitter.
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>

template <typename StatT, typename T>
void Splitter<StatT, T>::buildWeightPrefix() {
  weightPrefix.assign(weights.n_elem + 1, 0.0);
  for (size_t k = 0; k < weights.n_elem; ++k)
    weightPrefix[k + 1] = weightPrefix[k] + static_cast<StatT>(weights[k]);
}

template <typename StatT, typename T>
std::vector<StatT>& Splitter<StatT, T>::getStats(const UnivariateSplitCandidate& node) {
  const auto outer = nodeStats.find(node.first);
  if (outer != nodeStats.end()) {
    const auto inner = outer->second.find(node.last);
    if (inner != outer->second.end()) return inner->second;
  }
  throw std::runtime_error("stats for the given split partition does not exist");
}

template <typename StatT, typename T>
template <typename Self>
bool Splitter<StatT, T>::findBestSplitWith(Self& self, UnivariateSplitCandidate& node,
                                           size_t minLeafSize) {
  std::vector<StatT> left(self.statsLength, 0.0);
  std::vector<StatT> right = self.getStats(node);  // throws for an unknown node, before any test

  if (node.numSamples < 2 * minLeafSize || node.weight <= 0.0 || node.last < node.first + 1)
    return false;
  // Every position the scan reads must exist; past this check the reads are unchecked.
  if (node.last >= self.values.n_elem || node.last >= self.weights.n_elem ||
      self.weightPrefix.size() < node.last + 2)
    throw std::out_of_range("Mat::operator(): index out of bounds");

  const float* values = self.values.memptr();
  const std::vector<StatT>& prefix = self.weightPrefix;
  const size_t first = node.first;
  const size_t last = node.last;
  // The gain is scaled by the node's share of the total weight (of the sample count when the
  // total weight is not positive), so best-first growth compares gains across nodes.
  const bool weighted = !prefix.empty() && prefix.back() > 0.0;
  const StatT shareFactor = weighted ? node.weight / prefix.back()
                                     : static_cast<StatT>(node.numSamples) /
                                           static_cast<StatT>(self.values.n_elem);

  StatT best = -std::numeric_limits<StatT>::infinity();
  bool found = false;
  std::vector<StatT> bestLeft;
  std::vector<StatT> bestRight;

  // Weighs the cut before position j against the best so far; left and right are the
  // statistics of both sides at that cut.
  const auto consider = [&](size_t j, double leftImpurity, double rightImpurity) {
    const size_t i = j - 1;
    const StatT leftWeight = prefix[j] - prefix[first];
    const StatT rightWeight = prefix[last + 1] - prefix[j];
    const double crit = (-rightWeight) * rightImpurity - leftImpurity * leftWeight;
    if (best >= crit) return;  // only a strictly better cut wins: ties go to the leftmost cut

    // The midpoint can round up to values[j]; then the lower value keeps values[j] on the right.
    double threshold = 0.5 * static_cast<double>(values[i]) + 0.5 * static_cast<double>(values[j]);
    if (threshold == static_cast<double>(values[j])) threshold = values[i];
    node.threshold = threshold;
    node.leftFirst = first;
    node.leftLast = i;
    node.leftNumSamples = j - first;
    node.leftWeight = leftWeight;
    node.leftImpurity = leftImpurity;
    node.rightFirst = j;
    node.rightLast = last;
    node.rightNumSamples = last + 1 - j;
    node.rightWeight = rightWeight;
    node.rightImpurity = rightImpurity;
    bestLeft = left;
    bestRight = right;
    node.gain = shareFactor * (node.impurity - (leftWeight / node.weight * leftImpurity +
                                                rightWeight / node.weight * rightImpurity));
    best = crit;
    found = true;
  };

  // Splitters whose scores do not depend on the running statistics gather the cuts to score
  // and score them in batches, which lets their queries overlap.
  constexpr size_t kBatch = Self::kScoresIndependentOfScan ? 4 : 1;
  size_t cuts[kBatch];
  size_t pending = 0;
  const auto scorePending = [&]() {
    double leftImpurities[kBatch];
    double rightImpurities[kBatch];
    Self::scoreCuts(self, first, last, cuts, pending, leftImpurities, rightImpurities);
    for (size_t c = 0; c < pending; ++c) consider(cuts[c], leftImpurities[c], rightImpurities[c]);
    pending = 0;
  };

  // Invariant at cut j: left holds positions first .. j-1, right holds j .. last.
  for (size_t j = first + 1; j <= last; ++j) {
    const size_t i = j - 1;
    const float valueJ = values[j];
    if (!std::isfinite(valueJ)) break;
    self.moveSample(right, left, i);
    if (j - first < minLeafSize) continue;  // left child too small
    if (last + 1 - j < minLeafSize) break;  // right child too small, and only shrinks from here
    const float valueI = values[i];
    if (!std::isfinite(valueI)) throw std::runtime_error("NaN value passed to findBestSplit");
    // Nearly equal neighbours are never separated. The tolerance is added in float, so it spans
    // the full 1e-7 near zero and vanishes (only equal values are skipped) for |value| >= 2.
    if (valueJ <= static_cast<float>(valueI + 1e-7f)) continue;

    if constexpr (Self::kScoresIndependentOfScan) {
      cuts[pending++] = j;
      if (pending == kBatch) scorePending();
    } else {
      consider(j, self.score(left, first, i), self.score(right, j, last));
    }
  }
  if constexpr (Self::kScoresIndependentOfScan) {
    if (pending > 0) scorePending();
  }

  if (found) self.splitStats[first][last] = {std::move(bestLeft), std::move(bestRight)};
  return found;
}

template <typename StatT, typename T>
std::vector<UnivariateSplitCandidate> Splitter<StatT, T>::makeChildren(
    const UnivariateSplitCandidate& node) {
  const auto outer = splitStats.find(node.first);
  if (outer == splitStats.end())
    throw std::runtime_error("Cannot make children for a class that has not found a best split");
  const auto inner = outer->second.find(node.last);
  if (inner == outer->second.end())
    throw std::runtime_error("Cannot make children for a class that has not found a best split");
  std::vector<std::vector<StatT>>& stored = inner->second;

  UnivariateSplitCandidate left;
  left.depth = node.depth + 1;
  left.first = node.leftFirst;
  left.last = node.leftLast;
  left.numSamples = node.leftNumSamples;
  left.weight = node.leftWeight;
  left.impurity = node.leftImpurity;
  left.upperBound = node.threshold;
  nodeStats[left.first][left.last] = std::move(stored[0]);

  UnivariateSplitCandidate right;
  right.depth = node.depth + 1;
  right.first = node.rightFirst;
  right.last = node.rightLast;
  right.numSamples = node.rightNumSamples;
  right.weight = node.rightWeight;
  right.impurity = node.rightImpurity;
  right.upperBound = node.upperBound;
  nodeStats[right.first][right.last] = std::move(stored[1]);

  return {right, left};
}
