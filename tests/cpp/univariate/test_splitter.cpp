/*
 * Exercises a splitter directly, with no discretizer around it. GiniFixture builds the rows and
 * the splitter, makeRoot gives a candidate spanning the samples, findBestSplit writes the cut into
 * that candidate, and makeChildren turns it into two nodes. The order matters: children need a cut
 * that was found, and statistics can be read only for nodes the splitter made. Positions start at
 * 0 and a node's range includes both its ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "univariate/classification_splitter.hpp"

namespace {

// Sorted samples of one tree and a Gini splitter over them; the rows outlive the splitter.
struct GiniFixture {
  arma::Row<float> values;
  arma::Row<float> weights;
  arma::Row<unsigned long> labels;
  // Declared last because members are built in declaration order: the rows must be filled before
  // the splitter's constructor reads them.
  GiniSplitter splitter;

  GiniFixture(std::vector<float> v, std::vector<unsigned long> y, std::vector<float> w = {})
      : values(v),
        weights(w.empty() ? arma::Row<float>(v.size(), arma::fill::ones) : arma::Row<float>(w)),
        labels(y),
        splitter(values, weights, labels, 2) {}
};

// The prefix has one entry more than there are samples, so the weight of positions a to b is entry
// b + 1 minus entry a; for positions 1 to 2 that is 2.5 - 0.5 = 2.
TEST(Splitter, WeightPrefixSumsWeightsInPositionOrder) {
  GiniFixture f({1, 2, 3}, {0, 1, 0}, {0.5f, 0.0f, 2.0f});
  EXPECT_EQ(std::vector<double>(f.splitter.weightPrefix.begin(), f.splitter.weightPrefix.end()),
            (std::vector<double>{0.0, 0.5, 0.5, 2.5}));
  const UnivariateSplitCandidate root = f.splitter.makeRoot();
  EXPECT_EQ(root.numSamples, 3u);  // a zero weight still counts as a sample
  EXPECT_DOUBLE_EQ(root.weight, 2.5);
  EXPECT_EQ(root.upperBound, std::numeric_limits<double>::infinity());
  EXPECT_EQ(root.gain, 0.0);
  EXPECT_EQ(root.threshold, 0.0);
}

struct SplitCase {
  std::string name;
  std::vector<float> values;
  std::vector<unsigned long> labels;
  std::vector<float> weights;
  size_t minLeafSize;
  bool found;
  double threshold;  // when found
  size_t leftLast;   // when found
};

TEST(Splitter, BestCutSearch) {
  // Floats just above 2 lie about 2.4e-7 apart and those just above 1 about 1.2e-7, so the two
  // neighbour cases sit on either side of the smallest gap that is cut.
  const float above2 = std::nextafter(2.0f, 3.0f);
  const float above1 = std::nextafter(1.0f, 2.0f);
  // Cutting labels {0, 1, 1, 0} after the first or the third sample gains 1/6 either way, and the
  // leftmost wins. In the last case weights 1, 1, 5 give a gain of about 0.007 at 1.5 and 0.102 at
  // 2.5; with equal weights both cuts would tie and 1.5 would win.
  const std::vector<SplitCase> cases = {
      {"equal values are never separated", {1, 1, 1, 2}, {0, 1, 0, 1}, {}, 1, true, 1.5, 2},
      {"ties go to the leftmost cut", {1, 2, 3, 4}, {0, 1, 1, 0}, {}, 1, true, 1.5, 0},
      {"neighbours one float apart above 2 are cut",
       {2.0f, above2},
       {0, 1},
       {},
       1,
       true,
       0.5 * 2.0 + 0.5 * above2,
       0},
      {"neighbours one float apart near 1 are not", {1.0f, above1}, {0, 1}, {}, 1, false, 0, 0},
      {"neighbours within 1e-7 of zero are not", {0.0f, 5e-8f}, {0, 1}, {}, 1, false, 0, 0},
      {"too few samples for two leaves", {1, 2, 3, 4, 5}, {0, 0, 1, 1, 1}, {}, 3, false, 0, 0},
      {"minimum leaf size moves the cut",
       {1, 2, 3, 4, 5, 6},
       {0, 1, 1, 1, 1, 1},
       {},
       2,
       true,
       2.5,
       1},
      {"minimum leaf size 0 acts like 1", {1, 2, 3}, {0, 1, 1}, {}, 0, true, 1.5, 0},
      {"a node of zero weight is not split", {1, 2}, {0, 1}, {0, 0}, 1, false, 0, 0},
      {"weights decide the best cut", {1, 2, 3}, {0, 1, 0}, {1, 1, 5}, 1, true, 2.5, 1},
  };
  for (const auto& c : cases) {
    GiniFixture f(c.values, c.labels, c.weights);
    UnivariateSplitCandidate root = f.splitter.makeRoot();
    const UnivariateSplitCandidate before = root;
    ASSERT_EQ(f.splitter.findBestSplit(root, c.minLeafSize), c.found) << c.name;
    if (c.found) {
      EXPECT_DOUBLE_EQ(root.threshold, c.threshold) << c.name;
      EXPECT_EQ(root.leftLast, c.leftLast) << c.name;
      EXPECT_EQ(root.rightFirst, c.leftLast + 1) << c.name;
    } else {
      // A search that finds nothing must leave the candidate's gain as makeRoot set it and leave
      // no split statistics behind.
      EXPECT_EQ(root.gain, before.gain) << c.name;
      EXPECT_TRUE(f.splitter.splitStats.empty()) << c.name;
    }
  }
}

TEST(Splitter, GainAndChildFieldsOfSeparatedGroups) {
  // Three samples of each class give impurity 1 - 0.25 - 0.25 = 0.5; the cut at (3 + 10) / 2 = 6.5
  // leaves two pure sides, so the whole 0.5 becomes gain.
  GiniFixture f({1, 2, 3, 10, 11, 12}, {0, 0, 0, 1, 1, 1});
  UnivariateSplitCandidate root = f.splitter.makeRoot();
  ASSERT_DOUBLE_EQ(root.impurity, 0.5);
  ASSERT_TRUE(f.splitter.findBestSplit(root, 1));
  EXPECT_DOUBLE_EQ(root.threshold, 6.5);
  EXPECT_DOUBLE_EQ(root.gain, 0.5);
  EXPECT_EQ(root.leftNumSamples, 3u);
  EXPECT_EQ(root.rightNumSamples, 3u);
  EXPECT_DOUBLE_EQ(root.leftWeight, 3.0);
  EXPECT_DOUBLE_EQ(root.leftImpurity, 0.0);
  EXPECT_DOUBLE_EQ(root.rightImpurity, 0.0);
}

TEST(Splitter, MakeChildrenReturnsRightThenLeftWithTheirStatistics) {
  GiniFixture f({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 0});
  UnivariateSplitCandidate root = f.splitter.makeRoot();
  ASSERT_TRUE(f.splitter.findBestSplit(root, 1));
  ASSERT_EQ(root.rightFirst, 4u);

  const std::vector<UnivariateSplitCandidate> children = f.splitter.makeChildren(root);
  ASSERT_EQ(children.size(), 2u);
  // The right child comes first, so code that reads the vector by index must not assume position
  // order.
  const UnivariateSplitCandidate& right = children[0];
  const UnivariateSplitCandidate& left = children[1];
  EXPECT_EQ(right.first, 4u);
  EXPECT_EQ(right.last, 9u);
  EXPECT_EQ(right.depth, 1u);
  EXPECT_EQ(right.upperBound, std::numeric_limits<double>::infinity());
  EXPECT_EQ(left.first, 0u);
  EXPECT_EQ(left.last, 3u);
  // The left child's range now ends at the cut, while the right child keeps the parent's bound,
  // here infinity.
  EXPECT_EQ(left.upperBound, root.threshold);
  EXPECT_EQ(left.gain, 0.0);
  EXPECT_EQ(left.leftLast, 0u);
  EXPECT_EQ(f.splitter.getStats(left), (std::vector<double>{4, 0}));
  EXPECT_EQ(f.splitter.getStats(right), (std::vector<double>{1, 5}));
  EXPECT_EQ(f.splitter.predict(right), 1u);
}

TEST(Splitter, MisuseIsRefused) {
  GiniFixture f({1, 2, 3}, {0, 1, 1});
  UnivariateSplitCandidate root = f.splitter.makeRoot();
  try {
    f.splitter.makeChildren(root);
    FAIL() << "makeChildren before a split search";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot make children for a class that has not found a best split");
  }

  UnivariateSplitCandidate unknown = root;
  unknown.last = 1;  // first is known, last is not
  try {
    f.splitter.getStats(unknown);
    FAIL() << "getStats of a node that was never made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stats for the given split partition does not exist");
  }
  EXPECT_THROW(f.splitter.findBestSplit(unknown, 1), std::runtime_error);

  arma::Row<float> values = {1, 2};
  arma::Row<float> weights = {1, 1};
  arma::Row<unsigned long> labels = {0, 2};
  EXPECT_THROW(GiniSplitter(values, weights, labels, 2), std::invalid_argument);
}

TEST(ClassificationSplitter, PredictionAndScores) {
  GiniFixture weighted({1, 2, 3}, {0, 1, 1}, {3, 1, 1});
  const UnivariateSplitCandidate root = weighted.splitter.makeRoot();
  EXPECT_EQ(weighted.splitter.getStats(root), (std::vector<double>{3, 2}));
  EXPECT_EQ(weighted.splitter.predict(root), 0u);  // weights decide, not counts

  // Class 1 comes first in the data, yet the tie at 2 to 2 goes to class 0: the lower class index
  // wins, not the class seen first.
  GiniFixture tied({1, 2, 3, 4}, {1, 1, 0, 0});
  EXPECT_EQ(tied.splitter.predict(tied.splitter.makeRoot()), 0u);  // first of the tied maxima

  arma::Row<float> values = {1, 2};
  arma::Row<float> weights = {1, 1};
  arma::Row<unsigned long> labels = {0, 1};
  EntropySplitter entropy(values, weights, labels, 2);
  // Two equally heavy classes score 1, so entropy is measured in base 2.
  EXPECT_DOUBLE_EQ(entropy.score(entropy.makeRoot()), 1.0);
  // Statistics that sum to zero must score 0, although each class share would be 0 / 0.
  EXPECT_DOUBLE_EQ(entropy.score(std::vector<double>{0, 0}, 0, 1), 0.0);

  std::vector<double> from = {1, 1};
  std::vector<double> to = {0, 0};
  GiniFixture zero({1, 2}, {0, 1}, {0, 1});
  zero.splitter.moveSample(from, to, 0);  // weight 0 moves nothing
  EXPECT_EQ(from, (std::vector<double>{1, 1}));
  EXPECT_EQ(to, (std::vector<double>{0, 0}));
}

}  // namespace
