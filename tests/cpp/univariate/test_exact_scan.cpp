// The split scans estimate most cuts instead of scoring them and keep their running statistics in
// registers. These tests hold them to the plain search: every allowed cut scored exactly, the
// statistics moved one indexed update at a time, the first strictly greatest value taken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "univariate/classification_splitter.hpp"
#include "univariate/cut_candidates.hpp"
#include "univariate/squared_error_splitter.hpp"

namespace {

// The plain search over the root of splitter, through the vector statistics and virtual scores.
template <typename S>
UnivariateSplitCandidate plainSearch(S& splitter, UnivariateSplitCandidate node, size_t minLeafSize,
                                     bool& found, std::vector<double>& bestLeft,
                                     std::vector<double>& bestRight) {
  Splitter<double, decltype(splitter.predict(node))>& base = splitter;
  std::vector<double> left(base.statsLength, 0.0);
  std::vector<double> right = base.getStats(node);
  const auto& prefix = base.weightPrefix;
  const arma::Row<float>& values = base.values;
  double best = -std::numeric_limits<double>::infinity();
  found = false;
  for (size_t j = node.first + 1; j <= node.last; ++j) {
    const size_t i = j - 1;
    if (!std::isfinite(values[j])) break;
    base.moveSample(right, left, i);
    if (j - node.first < minLeafSize) continue;
    if (node.last + 1 - j < minLeafSize) break;
    if (values[j] <= static_cast<float>(values[i] + 1e-7f)) continue;
    const double leftWeight = prefix[j] - prefix[node.first];
    const double rightWeight = prefix[node.last + 1] - prefix[j];
    const double leftImpurity = base.score(left, node.first, i);
    const double rightImpurity = base.score(right, j, node.last);
    const double crit = (-rightWeight) * rightImpurity - leftImpurity * leftWeight;
    if (best >= crit) continue;
    best = crit;
    found = true;
    node.leftLast = i;
    node.leftImpurity = leftImpurity;
    node.rightImpurity = rightImpurity;
    node.leftWeight = leftWeight;
    bestLeft = left;
    bestRight = right;
  }
  return node;
}

// Sorted samples of one kind of data; the rows outlive the splitters built over them.
struct Samples {
  std::string name;
  arma::Row<float> values, weights, targets;
  arma::Row<unsigned long> labels;
};

// Kinds of data where an estimate is least decisive: near and exact ties, weights of extreme
// size, long runs of cuts of equal value, targets whose variance is tiny against their mean.
std::vector<Samples> adversarialSamples(size_t numClasses) {
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Samples> all;
  const auto make = [&](const std::string& name, size_t n, auto valueOf, auto weightOf,
                        auto labelOf, auto targetOf) {
    Samples s{name, arma::Row<float>(n), arma::Row<float>(n), arma::Row<float>(n),
              arma::Row<unsigned long>(n)};
    for (size_t i = 0; i < n; ++i) {
      s.values[i] = valueOf(i);
      s.weights[i] = weightOf(i);
      s.labels[i] = labelOf(i);
      s.targets[i] = targetOf(i);
    }
    s.values = arma::sort(s.values);
    all.push_back(std::move(s));
  };
  const auto noisyLabel = [&](size_t i, size_t n) {
    const bool high = unit(random) < static_cast<float>(i) / static_cast<float>(n);
    return high ? numClasses - 1 - random() % (numClasses - 1) : random() % numClasses;
  };
  make(
      "float weights", 3000, [&](size_t) { return unit(random); },
      [&](size_t) { return unit(random); }, [&](size_t i) { return noisyLabel(i, 3000); },
      [&](size_t i) { return std::sin(0.003f * i) + unit(random); });
  make(
      "small integer weights and repeated values: exact ties", 3000,
      [&](size_t) { return std::floor(unit(random) * 40); },
      [&](size_t) { return std::floor(unit(random) * 4); },
      [&](size_t i) { return noisyLabel(i, 3000); },
      [&](size_t i) { return std::floor(3 * std::sin(0.003f * i)); });
  make(
      "huge weights", 2000, [&](size_t) { return unit(random); },
      [&](size_t) { return 1e35f * (0.5f + unit(random)); },
      [&](size_t i) { return noisyLabel(i, 2000); }, [&](size_t) { return 1e15f * unit(random); });
  make(
      "tiny weights", 2000, [&](size_t) { return unit(random); },
      [&](size_t) { return 1e-38f * (0.5f + unit(random)); },
      [&](size_t i) { return noisyLabel(i, 2000); }, [&](size_t) { return 1e-15f * unit(random); });
  // Thousands of weightless samples in the middle of a perfect split: every cut among them has
  // the best value, more than the candidate list holds at once; the leftmost must win.
  make(
      "a long run of equally good cuts", 6000, [](size_t i) { return static_cast<float>(i); },
      [](size_t i) { return i < 1000 || i >= 5000 ? 1.0f : 0.0f; },
      [](size_t i) { return i < 3000 ? 0ul : 1ul; },
      [](size_t i) { return i < 3000 ? 0.0f : 1.0f; });
  // Many cuts of whole weights: the scans by runs bound runs of runs first, from prefix sums.
  make(
      "unit weights, many cuts", 40000, [&](size_t) { return unit(random); },
      [](size_t) { return 1.0f; }, [&](size_t i) { return noisyLabel(i, 40000); },
      [&](size_t i) { return std::sin(0.0003f * i) + unit(random); });
  // Fractional weights whose sums are exact in any order take the prefix sums too; weights of
  // too many magnitudes for that do not, or the prefix sums would round unlike the running ones.
  make(
      "fractional weights of a narrow range, many cuts", 40000,
      [&](size_t) { return unit(random); }, [&](size_t) { return 0.5f + unit(random); },
      [&](size_t i) { return noisyLabel(i, 40000); },
      [&](size_t i) { return std::sin(0.0003f * i) + unit(random); });
  make(
      "weights of many magnitudes, many cuts", 40000, [&](size_t) { return unit(random); },
      [&](size_t) { return std::ldexp(0.5f + unit(random), static_cast<int>(random() % 60) - 30); },
      [&](size_t i) { return noisyLabel(i, 40000); },
      [&](size_t i) { return std::sin(0.0003f * i) + unit(random); });
  make(
      "targets with a large mean", 3000, [&](size_t) { return unit(random); },
      [&](size_t) { return unit(random); }, [&](size_t i) { return noisyLabel(i, 3000); },
      [&](size_t i) { return 1e6f + std::floor(4 * std::sin(0.003f * i)) + unit(random); });
  return all;
}

// The scans start their sums at the node's first position, so nodes below the root are checked
// too, down to the given depth.
template <typename S>
void expectPlainSearchBelow(S& splitter, const UnivariateSplitCandidate& start, size_t minLeafSize,
                            const std::string& what, size_t depth) {
  bool expectFound = false;
  std::vector<double> expectLeft, expectRight;
  const UnivariateSplitCandidate expected =
      plainSearch(splitter, start, minLeafSize, expectFound, expectLeft, expectRight);

  UnivariateSplitCandidate node = start;
  const std::string where =
      what + ", node " + std::to_string(start.first) + ".." + std::to_string(start.last);
  ASSERT_EQ(splitter.findBestSplit(node, minLeafSize), expectFound) << where;
  if (!expectFound) return;
  EXPECT_EQ(node.leftLast, expected.leftLast) << where;
  EXPECT_EQ(node.leftWeight, expected.leftWeight) << where;
  EXPECT_EQ(node.leftImpurity, expected.leftImpurity) << where;
  EXPECT_EQ(node.rightImpurity, expected.rightImpurity) << where;
  const auto children = splitter.makeChildren(node);
  EXPECT_EQ(splitter.getStats(children[1]), expectLeft) << where;
  EXPECT_EQ(splitter.getStats(children[0]), expectRight) << where;
  if (depth == 0) return;
  for (const UnivariateSplitCandidate& child : children)
    expectPlainSearchBelow(splitter, child, minLeafSize, what, depth - 1);
}

template <typename S>
void expectPlainSearch(S& splitter, size_t minLeafSize, const std::string& what) {
  expectPlainSearchBelow(splitter, splitter.makeRoot(), minLeafSize, what, 2);
}

TEST(ExactScan, ClassificationPicksThePlainSearchCut) {
  for (size_t numClasses : {2, 3}) {
    for (const Samples& s : adversarialSamples(numClasses)) {
      for (size_t minLeafSize : {1, 37}) {
        const std::string what = s.name + ", " + std::to_string(numClasses) +
                                 " classes, minimum leaf " + std::to_string(minLeafSize);
        GiniSplitter gini(s.values, s.weights, s.labels, numClasses);
        expectPlainSearch(gini, minLeafSize, "gini: " + what);
        EntropySplitter entropy(s.values, s.weights, s.labels, numClasses);
        expectPlainSearch(entropy, minLeafSize, "entropy: " + what);
      }
    }
  }
}

TEST(ExactScan, SquaredErrorPicksThePlainSearchCut) {
  for (const Samples& s : adversarialSamples(2)) {
    for (size_t minLeafSize : {1, 37}) {
      SquaredErrorSplitter splitter(s.values, s.weights, s.targets);
      expectPlainSearch(splitter, minLeafSize,
                        s.name + ", minimum leaf " + std::to_string(minLeafSize));
    }
  }
}

// Small cases where two cuts tie exactly and the rounding of the estimates alone would rank the
// later cut first.
TEST(ExactScan, TiesTheEstimatesAloneWouldMisorder) {
  struct Case {
    std::string name;
    std::vector<float> weights;
    std::vector<unsigned long> labels;
    std::vector<float> targets;
  };
  const std::vector<Case> cases = {
      {"gini", {1, 4, 1, 5, 4, 3, 5, 2, 5}, {1, 1, 1, 0, 1, 0, 0, 0, 0}, {}},
      {"gini, tenths", {2, 2, 1, 2, 2, 2, 1, 1, 2, 1}, {0, 1, 1, 0, 0, 1, 1, 1, 0, 1}, {}},
      {"squared error", {1, 5, 1}, {}, {0, 1, 2}},
      {"squared error, tenths", {3, 1, 3}, {}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const bool tenths = c.name.find("tenths") != std::string::npos;
    arma::Row<float> weights(c.weights);
    if (tenths) weights *= 0.1f;
    arma::Row<float> values = arma::regspace<arma::Row<float>>(0, weights.n_elem - 1);
    if (!c.labels.empty()) {
      const arma::Row<unsigned long> labels(c.labels);
      GiniSplitter splitter(values, weights, labels, 2);
      expectPlainSearch(splitter, 1, c.name);
    } else {
      arma::Row<float> targets(c.targets);
      if (tenths) targets *= 0.1f;
      SquaredErrorSplitter splitter(values, weights, targets);
      expectPlainSearch(splitter, 1, c.name);
    }
  }
}

TEST(CutCandidates, PruningKeepsOrderStatisticsAndUnknownBounds) {
  CutCandidates<double> candidates(2, 4);
  const std::vector<double> bounds = {5.0, 1.0, std::numeric_limits<double>::quiet_NaN(), 7.0};
  for (size_t k = 0; k < bounds.size(); ++k) {
    const std::vector<double> left = {double(k), 10.0 + k};
    const std::vector<double> right = {20.0 + k, 30.0 + k};
    candidates.add({k + 1, 1.0, 2.0, bounds[k]}, left, right);
  }
  EXPECT_TRUE(candidates.full());
  candidates.prune(4.0);
  ASSERT_EQ(candidates.size(), 3u);
  std::vector<double> left(2), right(2);
  const std::vector<size_t> keptPositions = {1, 3, 4};
  for (size_t k = 0; k < keptPositions.size(); ++k) {
    EXPECT_EQ(candidates[k].position, keptPositions[k]);
    candidates.sides(k, left, right);
    const double original = static_cast<double>(keptPositions[k] - 1);
    EXPECT_EQ(left, (std::vector<double>{original, 10 + original}));
    EXPECT_EQ(right, (std::vector<double>{20 + original, 30 + original}));
  }
}

}  // namespace
