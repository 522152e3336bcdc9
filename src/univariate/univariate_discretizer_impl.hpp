// Template bodies of UnivariateDiscretizer.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/block_cache.hpp"
#include "core/tree_builder.hpp"
#include "univariate/cut_search.hpp"
#include "univariate/missing_values.hpp"

template <typename StatT, typename T>
size_t UnivariateDiscretizer<StatT, T>::binOf(float value) const {
  const double x = value;
  if (!(std::abs(x) <= DBL_MAX)) return this->binStats.size() - 1;
  // A value equal to a threshold belongs to the bin below it, as in training (values <= the cut
  // go left). The last threshold is +infinity, so every finite value finds a leaf bin.
  return std::lower_bound(thresholds.begin(), thresholds.end(), x) - thresholds.begin();
}

template <typename StatT, typename T>
void UnivariateDiscretizer<StatT, T>::transform(const arma::Mat<float>& X,
                                                arma::Row<unsigned long>& out) const {
  this->checkTrained();
  if (trainedFeature >= X.n_rows)
    throw std::invalid_argument("Trained feature must be an index < X.n_rows");
  // The bins binOf gives, found a block of values at a time: a finite value's leaf bin is the
  // number of thresholds below it, which the cut search counts without branches.
  const CutSearch search(thresholds);
  const size_t nanBin = thresholds.size();
  const size_t stride = X.n_rows;
  out.set_size(X.n_cols);
  constexpr size_t kBlock = 1024;
  std::array<float, kBlock> gathered;
  std::array<int32_t, kBlock> below;
  for (size_t start = 0; start < X.n_cols; start += kBlock) {
    const size_t count = std::min<size_t>(kBlock, X.n_cols - start);
    const float* values = X.colptr(start) + trainedFeature;
    if (stride != 1) {
      for (size_t k = 0; k < count; ++k) gathered[k] = values[k * stride];
      values = gathered.data();
    }
    search.countBelow(values, count, below.data());
    for (size_t k = 0; k < count; ++k)
      out[start + k] = std::isfinite(values[k]) ? static_cast<size_t>(below[k]) : nanBin;
  }
}

template <typename StatT, typename T>
size_t UnivariateDiscretizer<StatT, T>::routeToBin(const std::vector<float>& featureValues) const {
  if (this->trained != 1)
    throw std::runtime_error("Cannot use discretizer outputs without first training it");
  if (featureValues.empty()) throw std::runtime_error("featureValues is empty");
  return binOf(featureValues[0]);
}

template <typename StatT, typename T>
void UnivariateDiscretizer<StatT, T>::buildTree(Splitter<StatT, T>& splitter, size_t minLeafSize,
                                                double minGainSplit, size_t maxDepth,
                                                size_t maxLeafNodes) {
  leaves.clear();
  const TreeBuilder<UnivariateSplitCandidate> builder{minLeafSize, minGainSplit, maxDepth,
                                                      maxLeafNodes, DBL_EPSILON};
  UnivariateSplitCandidate root = splitter.makeRoot();
  leaves[{root.first, root.last}] = root;
  builder.buildTree(
      root,
      [&splitter](UnivariateSplitCandidate& node, size_t leafSize) {
        return splitter.findBestSplit(node, leafSize);
      },
      [&splitter](UnivariateSplitCandidate& node) { return splitter.makeChildren(node); },
      [this](UnivariateSplitCandidate& node, std::vector<UnivariateSplitCandidate>& children) {
        leaves.erase({node.first, node.last});
        for (const UnivariateSplitCandidate& child : children)
          leaves[{child.first, child.last}] = child;
      });
  treeState = 1;
  this->numLeaves = leaves.size();
}

template <typename StatT, typename T>
void UnivariateDiscretizer<StatT, T>::processLeaves(arma::Col<unsigned long long> order,
                                                    Splitter<StatT, T>& splitter) {
  if (treeState != 1) throw std::runtime_error("tree must be fit before leaves are processed");
  this->inSampleDiscretizations.clear();
  this->binSampleCounts.clear();
  this->leafNodeWeights.clear();
  this->binStats.clear();
  binPredictions.clear();
  thresholds.clear();

  for (const auto& [key, leaf] : leaves) {
    if (listsSamples) {
      if (leaf.last >= order.n_elem)
        throw std::out_of_range("Col::subvec(): indices out of bounds or incorrectly used");
      this->inSampleDiscretizations.emplace_back(order.begin() + leaf.first,
                                                 order.begin() + leaf.last + 1);
    } else {
      this->inSampleDiscretizations.emplace_back();
    }
    binPredictions.push_back(splitter.predict(leaf));
    this->binStats.push_back(splitter.getStats(leaf));
    this->binSampleCounts.push_back(leaf.numSamples);
    this->leafNodeWeights.push_back(leaf.weight);
    thresholds.push_back(leaf.upperBound);
  }
  treeState = 2;
  appendNanRoutingBin();
  this->trained = 1;
}

template <typename StatT, typename T>
void UnivariateDiscretizer<StatT, T>::appendNanRoutingBin() {
  this->inSampleDiscretizations.push_back(nanSamples);
  this->binStats.push_back(nanStats);
  this->binSampleCounts.push_back(nanSampleCount);
  this->leafNodeWeights.push_back(nanWeight);
}

template <typename StatT, typename T>
size_t UnivariateDiscretizer<StatT, T>::checkTrainArguments(
    const arma::Mat<float>& X, const arma::Col<unsigned long long>& features, size_t yLength) {
  if (yLength != X.n_cols) throw std::invalid_argument("y length must equal X.n_cols");
  const size_t feature = features(0);  // throws std::out_of_range when features is empty
  if (feature >= X.n_rows) throw std::invalid_argument("features(0) must be < X.n_rows");
  return feature;
}

template <typename StatT, typename T>
template <typename AddNanTarget, typename MakeSplitter>
void UnivariateDiscretizer<StatT, T>::fit(const arma::Mat<float>& X, size_t feature,
                                          const arma::Row<T>& y, const uint8_t* labelCodes,
                                          const arma::Row<float>& sampleWeights,
                                          std::vector<StatT> emptyNanStats,
                                          AddNanTarget addNanTarget, MakeSplitter makeSplitter,
                                          size_t minLeafSize, double minGainSplit, size_t maxDepth,
                                          size_t maxLeafNodes) {
  trainedFeature = feature;
  missing_values::SortedFeature sorted = missing_values::sortFiniteFirst(X, feature);
  arma::Col<unsigned long long>& order = sorted.order;
  const size_t numFinite = sorted.numFinite;
  const size_t n = order.n_elem;
  const bool merged = !sampleRowCounts.empty();
  if (merged && sampleRowCounts.size() != n)
    throw std::invalid_argument("sampleRowCounts must have one entry per training sample");

  nanStats = std::move(emptyNanStats);
  nanSampleCount = 0;
  nanWeight = 0;
  nanSamples.clear();
  nanSamples.reserve(n - numFinite);
  for (size_t k = numFinite; k < n; ++k) {
    const size_t i = order[k];
    const StatT w = sampleWeights.is_empty() ? 1.0 : static_cast<StatT>(sampleWeights(i));
    addNanTarget(nanStats, labelCodes != nullptr ? static_cast<T>(labelCodes[i]) : y(i), w);
    nanWeight += w;
    nanSampleCount += merged ? sampleRowCounts[i] : 1;
    nanSamples.push_back(i);
  }
  if (numFinite == 0) return;  // nothing to grow: the discretizer stays untrained

  // Lay out the finite samples contiguously in ascending value order; the splitter reads them
  // by position for the rest of the training. Every entry is written below, so none is zeroed.
  arma::Col<unsigned long long> finiteOrder =
      numFinite == n ? std::move(order) : arma::Col<unsigned long long>(order.head(numFinite));
  const arma::Row<float>& sortedValues = sorted.sortedValues;
  arma::Row<T> sortedTargets;
  std::vector<uint8_t, block_cache::Allocator<uint8_t>> sortedCodes;
  arma::Row<float> sortedWeights(numFinite, arma::fill::none);
  const unsigned long long* positions = finiteOrder.memptr();  // a permutation: every entry < n
  gatherTargets(y, labelCodes, positions, numFinite, sortedTargets, sortedCodes);
  // Unit weights (what callers pass when they have none) need no gather. Counted without an
  // early exit, which lets the compiler check several weights at a time.
  size_t otherWeights = 0;
  if (sampleWeights.n_elem >= n) {
    const float* weight = sampleWeights.memptr();
    for (size_t i = 0; i < n; ++i) otherWeights += weight[i] != 1.0f;
  }
  const bool unitWeights =
      sampleWeights.is_empty() || (sampleWeights.n_elem >= n && otherWeights == 0);
  if (unitWeights) {
    sortedWeights.fill(1.0f);
  } else if (sampleWeights.n_elem >= n) {
    for (size_t k = 0; k < numFinite; ++k) sortedWeights[k] = sampleWeights[positions[k]];
  } else {
    for (size_t k = 0; k < numFinite; ++k) {
      if (positions[k] >= sampleWeights.n_elem)
        throw std::invalid_argument("sample_weights index out of range for training sample order");
      sortedWeights[k] = sampleWeights[positions[k]];
    }
  }

  std::vector<size_t> rowPrefix;
  if (merged) {
    rowPrefix.resize(numFinite + 1);
    rowPrefix[0] = 0;
    for (size_t k = 0; k < numFinite; ++k)
      rowPrefix[k + 1] = rowPrefix[k] + sampleRowCounts[positions[k]];
  }
  // Without sample lists the order has served once the samples are laid out: its memory goes
  // to the splitter's prefixes, which would otherwise take fresh pages (a tenth of a second
  // for 10^7 samples).
  if (!listsSamples) finiteOrder.reset();

  auto splitter = makeSplitter(SortedSamples<T>(sortedValues, sortedWeights, sortedTargets,
                                                sortedCodes.empty() ? nullptr : sortedCodes.data(),
                                                unitWeights));
  splitter.rowPrefix = std::move(rowPrefix);
  buildTree(splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
  processLeaves(std::move(finiteOrder), splitter);
}

// Labels that all fit a byte are gathered as codes, a byte each: the splitter reads an eighth of
// the memory, and the gather's random reads fall in the labels' byte copy, which stays in cache
// (a million labels take a megabyte, where their own eight would not).
template <typename StatT, typename T>
void UnivariateDiscretizer<StatT, T>::gatherTargets(
    const arma::Row<T>& y, const uint8_t* labelCodes, const unsigned long long* positions,
    size_t count, arma::Row<T>& gathered,
    std::vector<uint8_t, block_cache::Allocator<uint8_t>>& codes) {
  if (labelCodes != nullptr) {
    codes.resize(count);
    for (size_t k = 0; k < count; ++k) codes[k] = labelCodes[positions[k]];
    return;
  }
  gathered.set_size(count);
  for (size_t k = 0; k < count; ++k) gathered[k] = y[positions[k]];
}

template <typename StatT, typename T>
void UnivariateDiscretizer<StatT, T>::adoptFit(UnivariateDiscretizer&& other) {
  this->adoptFittedState(std::move(other));
  treeState = other.treeState;
  trainedFeature = other.trainedFeature;
  binPredictions = std::move(other.binPredictions);
  thresholds = std::move(other.thresholds);
  leaves = std::move(other.leaves);
  nanStats = std::move(other.nanStats);
  nanSampleCount = other.nanSampleCount;
  nanWeight = other.nanWeight;
  nanSamples = std::move(other.nanSamples);
}
