// Discretizers over one feature: a threshold tree whose leaves, in ascending value order, are the
// bins, plus a bin for the samples whose value is not finite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "core/block_cache.hpp"
#include "core/discretizer.hpp"
#include "univariate/splitter.hpp"
#include "univariate/univariate_split_candidate.hpp"

// Exposes the upper edges of the value intervals of a univariate discretizer's leaf bins.
class UnivariateThresholds {
 public:
  virtual ~UnivariateThresholds() = default;
  virtual const std::vector<double>& getThresholds() const = 0;
};

// Bins 0 .. L-1 are the leaves in ascending value order: leaf bin k holds the finite values x
// with thresholds[k-1] < x <= thresholds[k] (thresholds[-1] read as -infinity, and the last
// threshold is +infinity). Bin L holds the non-finite values (NaN, +-infinity).
template <typename StatT, typename T>
class UnivariateDiscretizer : public UnivariateThresholds,
                              public virtual InnerDiscretizerBase<StatT> {
 public:
  int32_t treeState = 0;           // 0 new, 1 after buildTree, 2 after processLeaves
  size_t trainedFeature = 0;       // row of X that the last training used
  std::vector<T> binPredictions;   // per leaf bin: the splitter's prediction
  std::vector<double> thresholds;  // per leaf bin: upper edge of its value interval, ascending
  // The leaves keyed by their position range (first, last); key order is value order.
  std::map<std::tuple<size_t, size_t>, UnivariateSplitCandidate> leaves;
  std::vector<StatT> nanStats;     // statistics of the training samples with a non-finite value
  size_t nanSampleCount = 0;       // number of those samples
  StatT nanWeight = 0;             // their total weight
  std::vector<size_t> nanSamples;  // their indices, ascending
  // Merged rows: the number of rows that each training sample stands for, read by the trainings
  // that follow (the least bin size and the bins' sample counts count those rows). Empty, the
  // default, when each sample is one row.
  std::vector<size_t> sampleRowCounts;
  // Whether training lists every leaf bin's samples in inSampleDiscretizations (the lists stay
  // empty otherwise): a caller that reads only the bins' statistics saves a copy of the order.
  bool listsSamples = true;

  ~UnivariateDiscretizer() override = default;
  const std::vector<double>& getThresholds() const override { return thresholds; }
  size_t getNumLeaves() const override { return this->numLeaves; }
  // Bins of row trainedFeature of every column of X. O(log L) per sample; a few nanoseconds up
  // to 64 leaves (see CutSearch).
  void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const override;
  // Bin of featureValues[0]; further entries are ignored.
  size_t routeToBin(const std::vector<float>& featureValues) const override;

  // Grows the threshold tree over the splitter's sorted samples; leaves end up in `leaves`.
  void buildTree(Splitter<StatT, T>& splitter, size_t minLeafSize, double minGainSplit,
                 size_t maxDepth, size_t maxLeafNodes);
  // Turns the leaves into bins; order maps splitter positions to training sample indices (and
  // is read only to list the bins' samples).
  void processLeaves(arma::Col<unsigned long long> order, Splitter<StatT, T>& splitter);
  void appendNanRoutingBin();

 protected:
  // Checks the arguments every univariate training shares and returns the feature row to use.
  static size_t checkTrainArguments(const arma::Mat<float>& X,
                                    const arma::Col<unsigned long long>& features, size_t yLength);

  // The training procedure after the argument checks, run on a fresh discretizer. NaN samples
  // are summarised into nanStats (starting from emptyNanStats) by addNanTarget(stats, y, w); the
  // splitter over the sorted samples comes from makeSplitter(SortedSamples<T>). Empty
  // sampleWeights stand for unit weights. labelCodes, when not null, holds every class label of y
  // as a byte (see CheckedLabels::codes); the splitter then reads those.
  template <typename AddNanTarget, typename MakeSplitter>
  void fit(const arma::Mat<float>& X, size_t feature, const arma::Row<T>& y,
           const uint8_t* labelCodes, const arma::Row<float>& sampleWeights,
           std::vector<StatT> emptyNanStats, AddNanTarget addNanTarget, MakeSplitter makeSplitter,
           size_t minLeafSize, double minGainSplit, size_t maxDepth, size_t maxLeafNodes);

  // Replaces the whole fitted state by that of other (a freshly trained discretizer).
  void adoptFit(UnivariateDiscretizer&& other);

 private:
  // y[positions[k]] for k < count: from labelCodes into codes when there are label bytes (see
  // SortedSamples), else from y into gathered; positions index y.
  static void gatherTargets(const arma::Row<T>& y, const uint8_t* labelCodes,
                            const unsigned long long* positions, size_t count,
                            arma::Row<T>& gathered,
                            std::vector<uint8_t, block_cache::Allocator<uint8_t>>& codes);

 protected:
  // Bin of one value: non-finite to the NaN bin, else the first threshold >= value.
  size_t binOf(float value) const;
};

#include "univariate/univariate_discretizer_impl.hpp"
