// Extreme arguments reaching the univariate splitters directly: leaf sizes whose double wraps,
// weights spanning the float range, and statistics too long to keep.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mae/absolute_error_splitter.hpp"
#include "univariate/classification_splitter.hpp"
#include "univariate/cut_candidates.hpp"
#include "univariate/squared_error_splitter.hpp"

namespace {

constexpr size_t kMax = std::numeric_limits<size_t>::max();

// Eight samples of two classes (or targets 0 and 1) that any reasonable leaf size would split.
struct Samples {
  arma::Row<float> values{1, 2, 3, 4, 5, 6, 7, 8};
  arma::Row<float> weights = arma::Row<float>(8, arma::fill::ones);
  arma::Row<unsigned long> labels{0, 0, 0, 0, 1, 1, 1, 2};
  arma::Row<float> targets{0, 0, 0, 0, 1, 1, 1, 1};
};

template <typename S>
bool splitsWith(S& splitter, size_t minLeafSize) {
  UnivariateSplitCandidate root = splitter.makeRoot();
  return splitter.findBestSplit(root, minLeafSize);
}

class WrappingLeafSize : public ::testing::TestWithParam<size_t> {};

// 2 * minLeafSize wraps for minLeafSize >= 2^63; the scan then read before and past its arrays.
TEST_P(WrappingLeafSize, NoSplitForEveryCriterion) {
  const size_t minLeafSize = GetParam();
  Samples s;
  GiniSplitter threeClasses(s.values, s.weights, s.labels, 3);
  arma::Row<unsigned long> binary = arma::clamp(s.labels, 0, 1);
  GiniSplitter gini(s.values, s.weights, binary, 2);
  EntropySplitter entropy(s.values, s.weights, binary, 2);
  SquaredErrorSplitter squared(s.values, s.weights, s.targets);
  AbsoluteErrorSplitter absolute(s.values, s.weights, s.targets);
  EXPECT_FALSE(splitsWith(threeClasses, minLeafSize));
  EXPECT_FALSE(splitsWith(gini, minLeafSize));
  EXPECT_FALSE(splitsWith(entropy, minLeafSize));
  EXPECT_FALSE(splitsWith(squared, minLeafSize));
  EXPECT_FALSE(splitsWith(absolute, minLeafSize));
  EXPECT_TRUE(splitsWith(squared, 4));  // the largest leaf size that still splits
  EXPECT_FALSE(splitsWith(squared, 5));
}

INSTANTIATE_TEST_SUITE_P(Edges, WrappingLeafSize,
                         ::testing::Values(size_t{1} << 63, (size_t{1} << 63) + 1,
                                           (size_t{1} << 63) + 4, kMax - 1, kMax));

// A child that holds only the weight-1 sample next to a weight of 3.4e38: the difference of
// running sums gives it weight 0; its weight and statistics are summed again from its samples.
TEST(FloatRangeWeights, ChildrenOfTinyWeightAreSummedFromTheirSamples) {
  const arma::Row<float> values{1, 2};
  const arma::Row<float> weights{3.4e38f, 1.0f};
  const arma::Row<float> targets{1.0f, 2.0f};
  SquaredErrorSplitter splitter(values, weights, targets);
  UnivariateSplitCandidate root = splitter.makeRoot();
  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  const std::vector<UnivariateSplitCandidate> children = splitter.makeChildren(root);
  const UnivariateSplitCandidate& right = children[0];
  EXPECT_EQ(right.weight, 1.0);
  EXPECT_EQ(splitter.getStats(right), (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(splitter.predict(right), 2.0f);
  EXPECT_EQ(splitter.predict(children[1]), 1.0f);
}

TEST(FloatRangeWeights, MedianOfAWeightlessLookingRunIsTakenFromItsSamples) {
  const arma::Row<float> values{1, 2, 3};
  const arma::Row<float> weights{3.4e38f, 1.0f, 1e30f};
  const arma::Row<float> targets{2.19f, 2.10f, 2.5f};
  AbsoluteErrorSplitter splitter(values, weights, targets);
  UnivariateSplitCandidate node;
  node.first = 1;
  node.last = 1;
  node.numSamples = 1;
  node.weight = 1.0;
  EXPECT_EQ(splitter.predict(node), 2.10f);
}

// The cuts kept by a scan hold both sides' statistics; a size that would wrap is refused.
TEST(CutCandidatesRoom, WrappingSizeIsRefused) {
  EXPECT_THROW(CutCandidates<double>(kMax / 2, 2), std::length_error);
  EXPECT_THROW(CutCandidates<double>(size_t{1} << 62, 1024), std::length_error);
  EXPECT_NO_THROW(CutCandidates<double>(100000, 0));
}

}  // namespace
