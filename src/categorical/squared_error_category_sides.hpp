// The squared error's sides of every open feature of a node from per-category sums, for samples
// that mostly hold one category each (one-hot indicator rows).
//
// The list scoring adds each sample to one side of every open feature: O(samples x features) per
// node, and a chain of one node per category. Here one pass over the node adds each sample to the
// category sides of the features it holds only, in sample order, so those sums are the list
// scoring's bit for bit. A rest side is taken as the node's sums less the category's, which
// differ from the rest side summed in sample order by rounding only (see moment_sums.hpp): only
// the features whose gain may still be the best after that rounding get their rest side summed
// in sample order, in one more pass; the others are ruled out, their gains below the best's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/armadillo.hpp"

// One open feature's sides: as the list scoring gives them, unless ruledOut.
struct SquaredErrorCategorySide {
  size_t numCategory = 0;  // rows of the samples with value >= 0.5
  size_t numRest = 0;      // rows of the others
  double categoryWeight = 0.0;
  double restWeight = 0.0;
  double categoryScore = 0.0;
  double restScore = 0.0;
  bool ruledOut = false;  // the gain lies below another feature's: not scored
};

class SquaredErrorCategorySides {
 public:
  // Reads the data of a training (valid for its duration): indicator rows X (a column per
  // sample), targets and weights per sample, and the trained rows.
  SquaredErrorCategorySides(const arma::Mat<float>& X, const arma::Row<float>& targets,
                            const arma::Row<float>& weights,
                            const std::vector<size_t>& featureIndices);

  // Whether score serves these open features: enough of them to be worth it, every one trained
  // and listed once, and samples that hold few trained categories each (found on the first call,
  // in one pass over the trained rows of X).
  bool applies(const std::vector<size_t>& features);

  // out[j]: the sides of features[j] over samples (valid columns of X; rowCounts the rows each
  // stands for, empty for 1). A feature whose sides stand for fewer than minLeafSize rows keeps
  // zero weights and scores, as in the list scoring. Requires applies(features).
  void score(const std::vector<size_t>& samples, const std::vector<size_t>& features,
             size_t minLeafSize, const std::vector<size_t>& rowCounts,
             std::vector<SquaredErrorCategorySide>& out);

  // Whether the held features of every sample are known (an applies() found them) and feature
  // is among the trained rows they list.
  bool knowsHolders(size_t feature) const {
    return oneHot && feature < isTrained.size() && isTrained[feature];
  }
  // Whether sample s holds feature (value >= 0.5), from its held features. Requires
  // knowsHolders(feature) and a valid sample.
  bool holds(size_t s, size_t feature) const {
    bool held = false;
    for (size_t k = heldStart[s]; k < heldStart[s + 1]; ++k) held |= heldFeatures[k] == feature;
    return held;
  }

 private:
  const arma::Mat<float>& X;
  const arma::Row<float>& targets;
  const arma::Row<float>& weights;
  const std::vector<size_t>& featureIndices;
  // The trained rows each sample holds, in CSR form: sample s holds
  // heldFeatures[heldStart[s] .. heldStart[s + 1]). Empty until the first applies().
  std::vector<size_t> heldStart;
  std::vector<size_t> heldFeatures;
  bool oneHot = false;             // whether samples hold few categories each
  std::vector<uint8_t> isTrained;  // per row of X
  std::vector<int64_t> openIndex;  // per row of X: its index among a call's features, or -1
};
