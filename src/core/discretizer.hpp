// The discretizer class family: the fitted state every discretizer reports in the same form, and
// the training interfaces for class labels and for real-valued targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/armadillo.hpp"
#include "core/block_cache.hpp"

// Fitted state shared by all discretizers. Bins are numbered leaves first, in the order of the
// tree kind, and the NaN bin last, at index numLeaves.
template <typename StatT>
class InnerDiscretizerBase {
 public:
  int32_t trained = 0;  // 1 once a training has completed with its NaN bin
  std::vector<std::vector<size_t>> inSampleDiscretizations;  // per bin: training sample indices
  std::vector<size_t> binSampleCounts;                       // per bin: number of training samples
  std::vector<StatT> leafNodeWeights;                        // per bin: total training weight
  std::vector<std::vector<StatT>> binStats;  // per bin: statistics in the splitter's format
  size_t numLeaves = 0;                      // bins without the NaN bin; 0 until trained

  virtual size_t getNumLeaves() const { return numLeaves; }
  // Writes the bin of every column of X into out, resized to X.n_cols.
  virtual void transform(const arma::Mat<float>& X, arma::Row<unsigned long>& out) const = 0;
  // The bin of one sample given its feature values.
  virtual size_t routeToBin(const std::vector<float>& featureValues) const = 0;
  virtual ~InnerDiscretizerBase() = default;

  void checkTrained() const {
    if (trained != 1)
      throw std::runtime_error("Cannot use discretizer outputs without first training it");
  }

 protected:
  // Moves the shared fitted state of other into this discretizer. Training builds a complete
  // new fit aside and adopts it only on success, so a failed training leaves the earlier fit
  // intact and consistent.
  void adoptFittedState(InnerDiscretizerBase&& other) {
    trained = other.trained;
    inSampleDiscretizations = std::move(other.inSampleDiscretizations);
    binSampleCounts = std::move(other.binSampleCounts);
    leafNodeWeights = std::move(other.leafNodeWeights);
    binStats = std::move(other.binStats);
    numLeaves = other.numLeaves;
  }
};

// Training entry point for class labels 0 .. numClasses - 1.
class ClassificationDiscretizer : public virtual InnerDiscretizerBase<double> {
 public:
  ~ClassificationDiscretizer() override = default;
  virtual void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                     const arma::Row<unsigned long>& y, size_t numClasses, size_t minLeafSize,
                     double minGainSplit, size_t maxDepth, size_t maxLeafNodes,
                     const arma::Row<float>& sample_weights) = 0;
};

// Training entry point for real-valued targets.
class RegressionDiscretizer : public virtual InnerDiscretizerBase<double> {
 public:
  ~RegressionDiscretizer() override = default;
  virtual void Train(const arma::Mat<float>& X, arma::Col<unsigned long long>& features,
                     const arma::Row<float>& y, size_t minLeafSize, double minGainSplit,
                     size_t maxDepth, size_t maxLeafNodes,
                     const arma::Row<float>& sample_weights) = 0;
};

// The rest of checkClassLabels, for labels whose bits or-ed together reach numClasses: the
// largest label settles the other counts of classes, and a label out of range is named.
inline void checkLargestLabel(const arma::Row<unsigned long>& y, size_t numClasses) {
  const unsigned long* const labels = y.memptr();
  unsigned long largest = 0;
  for (size_t i = 0; i < y.n_elem; ++i) largest = labels[i] > largest ? labels[i] : largest;
  if (largest < numClasses) return;
  for (size_t i = 0; i < y.n_elem; ++i) {
    const unsigned long label = y[i];
    if (label >= numClasses)
      throw std::invalid_argument("y contains the label " + std::to_string(label) +
                                  ", but labels must be < numClasses (" +
                                  std::to_string(numClasses) + ")");
  }
}

// Refuses a class label that would index outside a numClasses-long statistics vector, naming
// the first offending label. Training calls it before it changes anything.
inline void checkClassLabels(const arma::Row<unsigned long>& y, size_t numClasses) {
  // The common case, all labels valid, in one pass without an exit; then the first bad label.
  // The labels' bits or-ed together bound the largest label and vectorise on any x86-64, where
  // a maximum of 64-bit numbers would not: they settle every count of classes that is a power of
  // two (two classes above all), and the maximum the others.
  const unsigned long* const labels = y.memptr();
  unsigned long bits = 0;
  for (size_t i = 0; i < y.n_elem; ++i) bits |= labels[i];
  if (bits >= numClasses) checkLargestLabel(y, numClasses);
}

// Copies labels into bytes, each label's lowest, and returns the bits set in any label: the
// labels all fit their bytes when it is at most 0xff. The arrays do not overlap, which the
// compiler must be told to copy several labels at a time, since a byte may alias anything.
inline unsigned long narrowLabels(const unsigned long* __restrict labels, uint8_t* __restrict bytes,
                                  size_t n) {
  unsigned long bits = 0;
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<uint8_t>(labels[i]);
    bits |= labels[i];
  }
  return bits;
}

// Class labels that passed checkClassLabels against numClasses. Only that check makes one, so
// code given one indexes numClasses-long vectors by the labels without checking them again.
// The check's pass also copies the labels into bytes, which a training reads instead when every
// label fits one (always for two classes): a million labels are then a megabyte, not eight. A
// caller that trains many times on the same labels checks them once (see TrainChecked).
class CheckedLabels {
 public:
  CheckedLabels(const arma::Row<unsigned long>& labels, size_t numClasses)
      : row(labels), classes(numClasses), bytes(labels.n_elem) {
    const unsigned long bits = narrowLabels(labels.memptr(), bytes.data(), labels.n_elem);
    // As in checkClassLabels, whose first pass this one is.
    if (bits >= numClasses) checkLargestLabel(labels, numClasses);
    if (bits > 0xff) decltype(bytes)().swap(bytes);
  }
  CheckedLabels(const CheckedLabels&) = delete;
  CheckedLabels& operator=(const CheckedLabels&) = delete;

  const arma::Row<unsigned long>& labels() const { return row; }
  size_t numClasses() const { return classes; }
  // Every label as a byte, when all of them fit one; else null.
  const uint8_t* codes() const { return bytes.empty() ? nullptr : bytes.data(); }

 private:
  const arma::Row<unsigned long>& row;
  size_t classes;
  std::vector<uint8_t, block_cache::Allocator<uint8_t>> bytes;
};
