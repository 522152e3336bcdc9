// Univariate splitters for class labels: statistics are per-class weight totals.
#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/criterion.hpp"
#include "core/discretizer.hpp"
#include "univariate/splitter.hpp"

// Shared part of the Gini and entropy splitters; labels must lie in 0 .. numClasses - 1.
class ClassificationSplitter : public Splitter<double, unsigned long> {
 public:
  const arma::Mat<unsigned long>& labels;  // one row: the class label of every position

  ClassificationSplitter(const arma::Row<float>& values, const arma::Row<float>& weights,
                         const arma::Row<unsigned long>& labels, size_t numClasses)
      : Splitter(values, weights, numClasses), labels(labels) {
    if (values.n_elem == 0 || values.n_elem != weights.n_elem || labels.n_elem != values.n_elem)
      throw std::invalid_argument(
          "splitter values, weights and labels must have the same, non-zero length");
    checkClassLabels(labels, numClasses);  // labels index the statistics vectors unchecked
    buildWeightPrefix();
  }

  UnivariateSplitCandidate makeRoot() override {
    const size_t n = labels.n_elem;
    std::vector<double> stats(statsLength, 0.0);
    for (size_t i = 0; i < n; ++i) stats[labels(0, i)] += static_cast<double>(weights(i));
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
    const unsigned long c = labels(0, position);
    const double w = weights(position);
    to[c] += w;
    from[c] -= w;
  }

 protected:
  static double total(const std::vector<double>& stats) {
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
    return Criterion::gini(stats, total(stats));
  }
  double score(const UnivariateSplitCandidate& node) override {
    return score(getStats(node), node.first, node.last);
  }
  bool findBestSplit(UnivariateSplitCandidate& node, size_t minLeafSize) override {
    return findBestSplitWith(*this, node, minLeafSize);
  }
};

// Scores nodes by entropy in bits.
class EntropySplitter final : public ClassificationSplitter {
 public:
  using ClassificationSplitter::ClassificationSplitter;

  double score(const std::vector<double>& stats, size_t, size_t) override {
    return Criterion::entropy(stats, total(stats));
  }
  double score(const UnivariateSplitCandidate& node) override {
    return score(getStats(node), node.first, node.last);
  }
  bool findBestSplit(UnivariateSplitCandidate& node, size_t minLeafSize) override {
    return findBestSplitWith(*this, node, minLeafSize);
  }
};
