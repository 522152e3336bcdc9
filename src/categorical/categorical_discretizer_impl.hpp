// Template bodies of CategoricalDiscretizer.
#pragma once

#include <algorithm>
#include <cfloat>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/tree_builder.hpp"

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::buildTree(const arma::Mat<float>& X,
                                                 CategoricalSplitter<StatT, T>& splitter,
                                                 size_t minLeafSize, double minGainSplit,
                                                 size_t maxDepth, size_t maxLeafNodes) {
  this->trained = 0;
  this->inSampleDiscretizations.clear();
  this->binSampleCounts.clear();
  this->leafNodeWeights.clear();
  this->binStats.clear();
  this->numLeaves = 0;
  routingNodes.clear();
  leafSamples.clear();
  routingNodes.push_back(CategoricalRoutingNode{});
  treeState = 0;

  const size_t numSamples = X.n_cols;
  CategoricalSplitCandidate root;
  root.samples.resize(numSamples);
  std::iota(root.samples.begin(), root.samples.end(), size_t{0});
  root.features = splitter.featureIndices;
  root.numSamples = splitter.rowsOf(root.samples);
  root.weight = splitter.totalWeight(root.samples);
  root.impurity = splitter.score(root.samples);

  // The nodes whose split waits in the growth loop's frontier, by routing node index, each with
  // its split already searched. Only the rest child of a split can be split again, so it never
  // holds more than one node.
  //
  // The search is deterministic and costly, so each node is searched once, when it is made: the
  // root here, a rest child in recordChildren, which must know at once whether the child becomes
  // a leaf. This relies on the growth loop's call order: it calls trySplit on the root once, and
  // on a child only after recordChildren has seen the child's parent, applying the same impurity
  // and depth tests that recordChildren applies before it searches. trySplit then finds every
  // node it is asked about that can split among the pending nodes, and only those.
  std::unordered_map<size_t, CategoricalSplitCandidate> pendingNodes;
  const double epsilon = DBL_EPSILON;

  if (root.impurity > epsilon && splitter.findBestSplit(root, minLeafSize)) {
    pendingNodes[0] = root;
    const TreeBuilder<CategoricalSplitCandidate> builder{minLeafSize, minGainSplit, maxDepth,
                                                         maxLeafNodes, epsilon};
    builder.buildTree(
        root,
        [&](CategoricalSplitCandidate& node, size_t) {
          if (node.terminal) return false;
          const auto pending = pendingNodes.find(node.nodeIndex);
          if (pending == pendingNodes.end()) return false;  // searched, and it does not split
          node = pending->second;
          return true;
        },
        [&splitter](CategoricalSplitCandidate& node) { return splitter.makeChildren(node); },
        [&](CategoricalSplitCandidate& node, std::vector<CategoricalSplitCandidate>& children) {
          pendingNodes.erase(node.nodeIndex);
          // The category child is a bin at once; it is never split.
          const size_t categoryBin = appendLeaf(children[1].samples);
          {
            CategoricalRoutingNode& parent = routingNodes.at(node.nodeIndex);
            parent.isLeaf = false;
            parent.feature = node.splitFeature;
            parent.categoryBin = categoryBin;
          }
          // Number the rest child before the loop copies it. The append may move the vector,
          // so the parent is looked up again.
          CategoricalSplitCandidate& rest = children[0];
          rest.nodeIndex = routingNodes.size();
          routingNodes.push_back(CategoricalRoutingNode{});
          routingNodes.at(node.nodeIndex).restNode = rest.nodeIndex;

          // Decide now whether the rest child will be split, with the loop's own tests.
          CategoricalSplitCandidate searched = rest;
          if (searched.impurity > epsilon && (maxDepth == 0 || searched.depth < maxDepth) &&
              splitter.findBestSplit(searched, minLeafSize))
            pendingNodes[rest.nodeIndex] = std::move(searched);
          else
            finalizeNodeAsLeaf(rest.nodeIndex, rest.samples);
        });
    // A node still pending was left unsplit by the leaf limit or the gain limit: the chain's end.
    for (const auto& [nodeIndex, node] : pendingNodes) finalizeNodeAsLeaf(nodeIndex, node.samples);
  } else {
    finalizeNodeAsLeaf(0, root.samples);
  }

  treeState = 1;
  this->numLeaves = leafSamples.size();
}

template <typename StatT, typename T>
size_t CategoricalDiscretizer<StatT, T>::appendLeaf(const std::vector<size_t>& samples) {
  leafSamples.push_back(samples);
  return leafSamples.size() - 1;
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::finalizeNodeAsLeaf(size_t nodeIndex,
                                                          const std::vector<size_t>& samples) {
  const size_t bin = appendLeaf(samples);
  routingNodes.at(nodeIndex) = CategoricalRoutingNode{true, bin, 0, 0, 0};
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::processLeaves(CategoricalSplitter<StatT, T>& splitter) {
  if (treeState != 1) throw std::runtime_error("tree must be fit before leaves are processed");
  this->inSampleDiscretizations.clear();
  binPredictions.clear();
  this->binStats.clear();
  this->binSampleCounts.clear();
  this->leafNodeWeights.clear();

  const size_t numBins = leafSamples.size() + 1;
  this->inSampleDiscretizations.reserve(numBins);
  binPredictions.reserve(numBins);
  this->binStats.reserve(numBins);
  this->binSampleCounts.reserve(numBins);
  this->leafNodeWeights.reserve(numBins);
  for (const std::vector<size_t>& samples : leafSamples) {
    this->inSampleDiscretizations.push_back(samples);
    binPredictions.push_back(splitter.predict(samples));
    this->binStats.push_back(splitter.statsForSamples(samples));
    this->binSampleCounts.push_back(splitter.rowsOf(samples));
    this->leafNodeWeights.push_back(splitter.totalWeight(samples));
  }
  treeState = 2;
  appendNanRoutingBin();
  this->trained = 1;
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::appendNanRoutingBin() {
  this->inSampleDiscretizations.emplace_back();
  const size_t statsLength = this->binStats.empty() ? 0 : this->binStats[0].size();
  this->binStats.emplace_back(statsLength, StatT{0});
  this->binSampleCounts.push_back(0);
  this->leafNodeWeights.push_back(StatT{0});
  binPredictions.push_back(T{0});
}

template <typename StatT, typename T>
size_t CategoricalDiscretizer<StatT, T>::routeToBin(const std::vector<float>& featureValues) const {
  if (featureValues.size() != featureIndices.size())
    throw std::invalid_argument("featureValues length must match trained featureIndices count");
  if (this->trained != 1)
    throw std::runtime_error("Cannot use discretizer outputs without first training it");

  const bool active = std::any_of(featureValues.begin(), featureValues.end(),
                                  [](float value) { return value >= 0.5f; });
  if (!active) return this->binStats.size() - 1;

  const CategoricalRoutingNode* node = &routingNodes.at(0);
  while (!node->isLeaf) {
    const auto position = std::find(featureIndices.begin(), featureIndices.end(), node->feature);
    if (position == featureIndices.end())
      throw std::runtime_error("routing split feature not in featureIndices");
    if (featureValues[position - featureIndices.begin()] >= 0.5f) return node->categoryBin;
    node = &routingNodes.at(node->restNode);
  }
  return node->bin;
}

template <typename StatT, typename T>
bool CategoricalDiscretizer<StatT, T>::routesWithinBounds(const arma::Mat<float>& X) const {
  for (const size_t f : featureIndices)
    if (f >= X.n_rows) return false;
  for (const CategoricalRoutingNode& node : routingNodes)
    if (!node.isLeaf && node.feature >= X.n_rows) return false;
  return true;
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::transform(const arma::Mat<float>& X,
                                                 arma::Row<unsigned long>& out) const {
  this->checkTrained();
  const size_t numSamples = X.n_cols;
  out.set_size(numSamples);
  const size_t nanBin = this->binStats.size() - 1;

  // A sample without any active trained indicator goes to the NaN bin; any other walks the chain
  // to the first category it has, or to the chain's end.
  const auto binOf = [this, nanBin](auto valueOf) -> size_t {
    bool active = false;
    for (const size_t f : featureIndices) {
      if (valueOf(f) >= 0.5f) {
        active = true;
        break;
      }
    }
    if (!active) return nanBin;
    const CategoricalRoutingNode* node = &routingNodes.at(0);
    while (!node->isLeaf) {
      if (valueOf(node->feature) >= 0.5f) return node->categoryBin;
      node = &routingNodes.at(node->restNode);
    }
    return node->bin;
  };

  if (routesWithinBounds(X)) {
    const float* const data = X.memptr();
    const size_t rows = X.n_rows;
    for (size_t i = 0; i < numSamples; ++i) {
      const float* const column = data + i * rows;
      out[i] = binOf([column](size_t f) { return column[f]; });
    }
  } else {
    // A row beyond X is read only when the scan reaches it: the bins before it are written and
    // the read raises std::out_of_range.
    for (size_t i = 0; i < numSamples; ++i) out[i] = binOf([&X, i](size_t f) { return X(f, i); });
  }
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::checkFeatureRows(
    const arma::Mat<float>& X, const arma::Col<unsigned long long>& features) {
  for (const unsigned long long f : features)
    if (f >= X.n_rows) throw std::invalid_argument("feature index out of range for X");
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::checkSampleWeights(const arma::Mat<float>& X,
                                                          const arma::Row<float>& sampleWeights) {
  if (!sampleWeights.is_empty() && sampleWeights.n_elem != X.n_cols)
    throw std::invalid_argument("sample_weights length must match X.n_cols");
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::checkSampleRowCounts(const arma::Mat<float>& X) const {
  if (!sampleRowCounts.empty() && sampleRowCounts.size() != X.n_cols)
    throw std::invalid_argument("sampleRowCounts must have one entry per training sample");
}

template <typename StatT, typename T>
const arma::Row<float>& CategoricalDiscretizer<StatT, T>::trainingWeights(
    const arma::Mat<float>& X, const arma::Row<float>& sampleWeights, arma::Row<float>& storage) {
  if (!sampleWeights.is_empty()) return sampleWeights;
  storage.ones(X.n_cols);
  return storage;
}

template <typename StatT, typename T>
void CategoricalDiscretizer<StatT, T>::adoptFit(CategoricalDiscretizer&& other) {
  this->adoptFittedState(std::move(other));
  treeState = other.treeState;
  featureIndices = std::move(other.featureIndices);
  binPredictions = std::move(other.binPredictions);
  routingNodes = std::move(other.routingNodes);
  leafSamples = std::move(other.leafSamples);
}
