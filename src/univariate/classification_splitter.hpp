// Univariate splitters for class labels: statistics are per-class weight totals.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/criterion.hpp"
#include "core/discretizer.hpp"
#include "univariate/gini_margins.hpp"
#include "univariate/splitter.hpp"

// Shared part of the Gini and entropy splitters; labels must lie in 0 .. numClasses - 1.
class ClassificationSplitter : public Splitter<double, unsigned long> {
 public:
  // The class label of every position: a byte each in codes when every label fits one (always
  // for two classes), else in labels, and codes is null. Read them through labelAt.
  const arma::Mat<unsigned long>& labels;
  const uint8_t* codes = nullptr;

  ClassificationSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                         const arma::Row<unsigned long>& labels, size_t numClasses)
      : Splitter(values, weights, numClasses), labels(labels) {
    if (values.n_elem == 0 || values.n_elem != weights.n_elem || labels.n_elem != values.n_elem)
      throw std::invalid_argument(
          "splitter values, weights and labels must have the same, non-zero length");
    checkClassLabels(labels, numClasses);  // labels index the statistics vectors unchecked
    if (numClasses <= 0x100) {
      ownCodes.assign(labels.begin(), labels.end());  // each label < numClasses fits its byte
      codes = ownCodes.data();
    }
    buildPrefixes();
  }
  // The samples of a training whose labels were checked against numClasses.
  ClassificationSplitter(const SortedSamples<unsigned long>& samples, size_t numClasses)
      : Splitter(samples, numClasses), labels(samples.targets), codes(samples.codes) {
    buildPrefixes();
  }

  unsigned long labelAt(size_t position) const {
    return codes != nullptr ? codes[position] : labels[position];
  }

  // Two classes of weights whose sums are exact: the weight of the second class before every
  // block's first cut (see ExactSecondSums), and over all positions last. Empty otherwise.
  std::vector<double> secondClassStarts;

  UnivariateSplitCandidate makeRoot() override {
    const size_t n = values.n_elem;
    std::vector<double> stats(statsLength, 0.0);
    if (!secondClassStarts.empty()) {
      stats = {weightPrefix[n] - secondClassStarts.back(), secondClassStarts.back()};
    } else if (statsLength == 2) {
      // The same sums, kept in registers (the constructor checked every position).
      TwoStats unused{};
      TwoStats sums{};
      const TwoClassMover move = twoStatsMover();
      for (size_t i = 0; i < n; ++i) move(unused, sums, i);
      stats = {sums[0], sums[1]};
    } else {
      for (size_t i = 0; i < n; ++i) stats[labelAt(i)] += static_cast<double>(weights(i));
    }
    const UnivariateSplitCandidate root = rootCandidate(n, score(stats, 0, n - 1));
    nodeStats[0][n - 1] = std::move(stats);
    return root;
  }

  // The class with the greatest weight; ties go to the smallest class, an empty vector gives 0.
  unsigned long predict(const UnivariateSplitCandidate& node) override {
    const std::vector<double>& stats = getStats(node);
    unsigned long bestClass = 0;
    for (size_t c = 1; c < stats.size(); ++c)
      if (stats[c] > stats[bestClass]) bestClass = c;
    return bestClass;
  }

  void moveSample(std::vector<double>& from, std::vector<double>& to, size_t position) override {
    if (position >= values.n_elem || position >= weights.n_elem)
      throw std::out_of_range("Mat::operator(): index out of bounds");
    const unsigned long c = labelAt(position);
    const double w = weights[position];
    to[c] += w;
    from[c] -= w;
  }
  // Moves samples between two-class statistics that a scan keeps in registers, without a branch
  // on the label: the weight is masked to +0.0 for the other class. Adding +0.0 changes only a
  // -0.0, which a sum that starts at +0.0 never becomes, and subtracting +0.0 changes nothing, so
  // the sums equal those of the indexed update. Positions are not checked: the scan checks its
  // node once.
  struct TwoClassMover {
    const uint8_t* labels;
    const float* weights;
    ExactSecondSums secondSums;  // of secondClassStarts, null when empty (see SumsByPrefix)
    void operator()(TwoStats& from, TwoStats& to, size_t position) const {
      const uint64_t second = uint64_t{0} - static_cast<uint64_t>(labels[position] != 0);
      const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(weights[position]));
      const double w0 = std::bit_cast<double>(bits & ~second);
      const double w1 = std::bit_cast<double>(bits & second);
      to[0] += w0;
      to[1] += w1;
      from[0] -= w0;
      from[1] -= w1;
    }
  };
  TwoClassMover twoStatsMover() const {
    if (codes == nullptr) throw std::logic_error("two classes without their labels' codes");
    return {codes,
            weights.memptr(),
            {secondClassStarts.empty() ? nullptr : secondClassStarts.data(), codes,
             unitWeights ? nullptr : weights.memptr(), values.n_elem}};
  }

 private:
  std::vector<uint8_t, block_cache::Allocator<uint8_t>> ownCodes;  // codes of labels given wide

  // The weight prefix, and the second class's at every block's first cut when its sums are
  // exact and a scan by runs may read them: the scans by runs then record a node's runs from them
  // without passing over every cut, and the root's statistics come from them. Whole weights are
  // summed in integers, without a dependency on floating-point latency, and convert exactly below
  // 2^53; other weights whose sums are exact are summed in double.
  void buildPrefixes() {
    buildWeightPrefix();
    const size_t n = values.n_elem;
    if (statsLength != 2 || !exactSums || n < 4 * CutRuns::kLength) return;
    buildRunStarts();
    constexpr size_t kLength = RunStarts::kLength;
    const size_t numBlocks = (n + kLength - 1) / kLength;
    secondClassStarts.resize(numBlocks + 1);
    const uint8_t* label = codes;  // two classes always have codes
    const float* weight = weights.memptr();
    int64_t sum = 0;
    double fractionalSum = 0.0;
    for (size_t k = 0, p = 0; k < numBlocks; ++k) {
      const size_t end = std::min(p + kLength, n);
      if (unitWeights) {
        secondClassStarts[k] = static_cast<double>(sum);
        int64_t count = 0;  // a block's count, in a loop the compiler vectorises
        for (; p < end; ++p) count += label[p] != 0;
        sum += count;
      } else if (!wholeWeights) {  // fractional weights, summed exactly in double
        secondClassStarts[k] = fractionalSum;
        for (; p < end; ++p) fractionalSum += label[p] != 0 ? static_cast<double>(weight[p]) : 0.0;
      } else {
        secondClassStarts[k] = static_cast<double>(sum);
        for (; p < end; ++p) {
          const int64_t second = -static_cast<int64_t>(label[p] != 0);  // all bits set, or none
          sum += static_cast<int64_t>(weight[p]) & second;
        }
      }
    }
    secondClassStarts[numBlocks] =
        unitWeights || wholeWeights ? static_cast<double>(sum) : fractionalSum;
  }

 protected:
  // Scans of two classes use TwoStats; any other number of classes scans over vectors.
  template <typename Self>
  static bool findBestSplitFor(Self& self, UnivariateSplitCandidate& node, size_t minLeafSize) {
    if (self.statsLength == 2) return findBestSplitWith<Self, TwoStats>(self, node, minLeafSize);
    return findBestSplitWith(self, node, minLeafSize);
  }

  template <typename Stats>
  static double total(const Stats& stats) {
    double sum = 0.0;
    for (double c : stats) sum += c;
    return sum;
  }
};

// Scores nodes by Gini impurity.
class GiniSplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;

  double score(const std::vector<double>& stats, size_t, size_t) override {
    return impurity(stats);
  }
  double score(const TwoStats& stats, size_t, size_t) const { return impurity(stats); }
  double score(const UnivariateSplitCandidate& node) override {
    return score(getStats(node), node.first, node.last);
  }
  bool findBestSplit(UnivariateSplitCandidate& node, size_t minLeafSize) override {
    return findBestSplitFor(*this, node, minLeafSize);
  }

  // A cut's criterion value is estimated from gini = 1 - S / T^2, with T the sum and S the sum of
  // squares of a side's class weights: two divisions where the exact scores take one per class
  // and side (see gini_margins.hpp for the margin).
  template <typename Stats>
  static CutEstimate estimateCut(const Stats& left, const Stats& right, double leftWeight,
                                 double rightWeight) {
    const double leftTotal = total(left);
    const double rightTotal = total(right);
    if (!(leftTotal > 0.0 && rightTotal > 0.0))
      return {std::numeric_limits<double>::quiet_NaN(), 0.0};
    double leftSquares = 0.0;
    double rightSquares = 0.0;
    for (double c : left) leftSquares += c * c;
    for (double c : right) rightSquares += c * c;
    const double leftRatio = leftSquares / (leftTotal * leftTotal);
    const double rightRatio = rightSquares / (rightTotal * rightTotal);
    return {leftWeight * leftRatio + rightWeight * rightRatio - (leftWeight + rightWeight),
            giniEstimateMargin(left.size()) * ((1.0 + leftRatio) * std::abs(leftWeight) +
                                               (1.0 + rightRatio) * std::abs(rightWeight))};
  }

  // The estimate plus its margin compared with bound after multiplying both by TL^2 * TR^2 > 0,
  // which needs no division.
  template <typename Stats>
  static bool certainlyBelow(const Stats& left, const Stats& right, double leftWeight,
                             double rightWeight, double bound) {
    const double leftTotal = total(left);
    const double rightTotal = total(right);
    if (!(leftTotal > 0.0 && rightTotal > 0.0)) return false;
    double leftSquares = 0.0;
    double rightSquares = 0.0;
    for (double c : left) leftSquares += c * c;
    for (double c : right) rightSquares += c * c;
    const double leftScale = leftTotal * leftTotal;
    const double rightScale = rightTotal * rightTotal;
    const double bothScales = leftScale * rightScale;
    const double scaledEstimate = leftWeight * leftSquares * rightScale +
                                  rightWeight * rightSquares * leftScale -
                                  (leftWeight + rightWeight) * bothScales;
    const double scaledMargin = giniComparisonMargin(left.size()) *
                                ((leftScale + leftSquares) * std::abs(leftWeight) * rightScale +
                                 (rightScale + rightSquares) * std::abs(rightWeight) * leftScale +
                                 std::abs(bound) * bothScales);
    return scaledEstimate + scaledMargin < bound * bothScales;  // false for NaN
  }

  // Two classes are bounded a block of cuts at a time, from the same identity.
  static double estimateCutBlock(CutBlock& block, const CutBlockFrame& frame) {
    return estimateGiniCutBlock(block, frame);
  }
  // The class weights are monotone along a scan when no weight is negative.
  static double boundCutRuns(CutRuns& runs, size_t count, const CutRunsFrame& frame) {
    return boundGiniCutRuns(runs, count, frame);
  }

 private:
  template <typename Stats>
  static double impurity(const Stats& stats) {
    return Criterion::gini(std::span<const double>(stats), total(stats));
  }
};

// Scores nodes by entropy in bits.
class EntropySplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;

  // Every cut is scored exactly, but with no negative weight, long scans skip the runs of cuts
  // whose bound rules them out.
  static double boundCutRuns(CutRuns& runs, size_t count, const CutRunsFrame& frame) {
    return boundEntropyCutRuns(runs, count, frame);
  }

  double score(const std::vector<double>& stats, size_t, size_t) override {
    return impurity(stats);
  }
  double score(const TwoStats& stats, size_t, size_t) const { return impurity(stats); }
  double score(const UnivariateSplitCandidate& node) override {
    return score(getStats(node), node.first, node.last);
  }
  bool findBestSplit(UnivariateSplitCandidate& node, size_t minLeafSize) override {
    return findBestSplitFor(*this, node, minLeafSize);
  }

 private:
  template <typename Stats>
  static double impurity(const Stats& stats) {
    return Criterion::entropy(std::span<const double>(stats), total(stats));
  }
};

// The scans each splitter gets (see Splitter::findBestSplitWith).
static_assert(EstimatesCuts<GiniSplitter, std::vector<double>> &&
              EstimatesCuts<GiniSplitter, GiniSplitter::TwoStats> &&
              EstimatesCutBlocks<GiniSplitter> && BoundsCutRuns<GiniSplitter>);
static_assert(BoundsCutRuns<EntropySplitter> && !EstimatesCutBlocks<EntropySplitter> &&
              !EstimatesCuts<EntropySplitter, EntropySplitter::TwoStats>);
