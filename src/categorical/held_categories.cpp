#include "categorical/held_categories.hpp"

namespace {

// Below this many open features the list scoring's pass over them is as cheap.
constexpr size_t kMinimumFeatures = 16;
// Samples hold few categories each when the trained rows hold at most this many values >= 0.5
// per sample: a category side then gathers a share of the node, not all of it.
constexpr size_t kHeldPerSample = 2;

}  // namespace

bool HeldCategories::serve(const std::vector<size_t>& features) {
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

void HeldCategories::number(const std::vector<size_t>& features) {
  for (size_t j = 0; j < features.size(); ++j) openIndex[features[j]] = static_cast<int64_t>(j);
}

void HeldCategories::forget(const std::vector<size_t>& features) {
  for (const size_t f : features) openIndex[f] = -1;
}
