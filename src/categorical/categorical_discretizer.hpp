// The tree side of the categorical discretizers: a chain that peels off one category per split
// into a bin of its own, the routing nodes that map new samples along it, and the leaf bins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "categorical/categorical_routing_node.hpp"
#include "categorical/categorical_splitter.hpp"
#include "core/discretizer.hpp"

// Bins are numbered in chain order: bin k < L-1 holds the samples with the category chosen at
// step k of the chain (and none chosen earlier), bin L-1 the samples that reached the end of the
// chain, and bin L (the NaN bin) is where new samples without any active trained indicator go.
// Routing node k < L-1 is inner, with categoryBin k and restNode k+1; node L-1 is the leaf of
// bin L-1.
template <typename StatT, typename T>
class CategoricalDiscretizer : public virtual InnerDiscretizerBase<StatT> {
 public:
  int32_t treeState = 0;               // 0 new or growing, 1 after buildTree, 2 after processLeaves
  std::vector<size_t> featureIndices;  // indicator rows of the last training
  std::vector<T> binPredictions;       // per bin, NaN bin included: the prediction
  std::vector<CategoricalRoutingNode> routingNodes;  // the chain; node 0 is the root
  std::vector<std::vector<size_t>> leafSamples;      // per leaf bin: its training samples
  // Merged rows: the number of rows that each training sample (column of X) stands for, read by
  // the trainings that follow (the least bin size and the bins' sample counts count those rows).
  // Empty, the default, when each sample is one row.
  std::vector<size_t> sampleRowCounts;

  // Bins of every column of X, laid out like the training matrix. O(|featureIndices| + L) per
  // sample.
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override;
  // Bin of one sample; featureValues[j] is its value of row featureIndices[j].
  size_t routeToBin(const std::vector<float>& featureValues) const override;
  ~CategoricalDiscretizer() override = default;

  // Grows the chain over every column of X (the matrix the splitter refers to) and records it in
  // leafSamples and routingNodes. Clears the fitted state of the base first.
  void buildTree(const arma::Mat<float>& X, CategoricalSplitter<StatT, T>& splitter,
                 size_t minLeafSize, double minGainSplit, size_t maxDepth, size_t maxLeafNodes);
  // Appends a copy of samples as a new leaf bin and returns its number.
  size_t appendLeaf(const std::vector<size_t>& samples);
  // Makes routing node nodeIndex the leaf of a new bin holding samples.
  void finalizeNodeAsLeaf(size_t nodeIndex, const std::vector<size_t>& samples);
  // Turns the leaf bins into the fitted state, appends the NaN bin and marks the discretizer
  // trained. Requires treeState 1.
  void processLeaves(CategoricalSplitter<StatT, T>& splitter);
  void appendNanRoutingBin();

 protected:
  // Argument checks shared by both trainings, each throwing std::invalid_argument.
  static void checkFeatureRows(const arma::Mat<float>& X,
                               const arma::Col<unsigned long long>& features);
  static void checkSampleWeights(const arma::Mat<float>& X, const arma::Row<float>& sampleWeights);
  void checkSampleRowCounts(const arma::Mat<float>& X) const;
  // The weight row of a training: sampleWeights, or one 1.0f per column of X (kept in storage)
  // when it is empty.
  static const arma::Row<float>& trainingWeights(const arma::Mat<float>& X,
                                                 const arma::Row<float>& sampleWeights,
                                                 arma::Row<float>& storage);

  // Replaces the whole fit by that of other, a freshly trained discretizer. Training builds the
  // new fit aside and adopts it only when complete, so a failed training leaves the earlier fit
  // intact and usable.
  void adoptFit(CategoricalDiscretizer&& other);

 private:
  // True when every row that transform may read (trained rows and chain rows) exists in X and
  // every chain link is valid; transform then reads X unchecked.
  bool routesWithinBounds(const arma::Mat<float>& X) const;
};

#include "categorical/categorical_discretizer_impl.hpp"
