// Which trained categories each sample holds, for samples that hold few each (one-hot indicator
// rows): read from X once per training, so that a split's scoring and partition visit a sample's
// own categories instead of reading its value of every open feature from its column of X.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/armadillo.hpp"

class HeldCategories {
 public:
  // Reads the indicator rows X (a column per sample) and the trained rows of a training, valid
  // for its duration.
  HeldCategories(const arma::Mat<float>& X, const std::vector<size_t>& featureIndices)
      : X(X), featureIndices(featureIndices) {}

  // Whether a node's open features are served: enough of them to be worth it, every one trained
  // and listed once, and samples that hold few trained categories each (found on the first call,
  // in one pass over the trained rows of X).
  bool serve(const std::vector<size_t>& features);

  // Whether every sample's held categories are known and feature is among the trained rows.
  bool knows(size_t feature) const {
    return oneHot && feature < isTrained.size() && isTrained[feature];
  }
  // The trained rows in which sample s (a valid column of X) holds a value >= 0.5, once known.
  std::span<const size_t> of(size_t s) const {
    return {heldFeatures.data() + heldStart[s], heldStart[s + 1] - heldStart[s]};
  }
  // Whether sample s holds feature. Requires knows(feature) and a valid sample.
  bool holds(size_t s, size_t feature) const {
    bool held = false;
    for (const size_t f : of(s)) held |= f == feature;
    return held;
  }

  // Numbers the features that serve() served, 0 .. size - 1, for position(); forget() undoes it.
  void number(const std::vector<size_t>& features);
  void forget(const std::vector<size_t>& features);
  // The number of a numbered feature, -1 for any other row.
  int64_t position(size_t feature) const { return openIndex[feature]; }

 private:
  const arma::Mat<float>& X;
  const std::vector<size_t>& featureIndices;
  // Sample s holds heldFeatures[heldStart[s] .. heldStart[s + 1]); empty until the first serve().
  std::vector<size_t> heldStart;
  std::vector<size_t> heldFeatures;
  bool oneHot = false;             // whether samples hold few categories each
  std::vector<uint8_t> isTrained;  // per row of X
  std::vector<int64_t> openIndex;  // per row of X: its number, or -1
};
