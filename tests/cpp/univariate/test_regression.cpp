/*
 * Checks squared-error and absolute-error splitting on samples small enough to work out by hand,
 * first on the splitters alone and then through the discretizer that trains with them. A splitter
 * is built from sorted values, weights and targets; its root is scored, split and turned into
 * children, whose statistics and predictions are compared with exact numbers. The discretizer
 * tests look at the bins left after Train, including the last one, which collects samples whose
 * feature value is missing. They also call Train repeatedly on one object, so the order of those
 * calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mae/absolute_error_splitter.hpp"
#include "univariate/squared_error_splitter.hpp"
#include "univariate/univariate_regression_discretizer.hpp"

namespace {

// Stands for a missing feature value in some tests and for a non-finite target in others; the two
// are treated differently.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct Rows {
  arma::Row<float> values, weights, targets;
  // Arguments come as values, targets, weights, whereas the splitters take values, weights,
  // targets. All three are float rows, so a swap would still compile.
  Rows(std::vector<float> v, std::vector<float> y, std::vector<float> w)
      : values(v), weights(w), targets(y) {}
};

TEST(SquaredErrorSplitter, MomentsScoreAndPrediction) {
  struct Case {
    std::vector<float> weights;
    double impurity;
    float prediction;
  };
  // With weights 3 and 1 the moments are 3*2 + 1*4 = 10 and 3*4 + 1*16 = 28, so the mean is 10/4 =
  // 2.5 and the impurity 28/4 - 2.5^2 = 0.75.
  for (const auto& c : std::vector<Case>{{{1, 1}, 1.0, 3.0f}, {{3, 1}, 0.75, 2.5f}}) {
    Rows rows({1, 2}, {2, 4}, c.weights);
    SquaredErrorSplitter splitter(rows.values, rows.weights, rows.targets);
    const UnivariateSplitCandidate root = splitter.makeRoot();
    const double w0 = c.weights[0], w1 = c.weights[1];
    EXPECT_EQ(splitter.getStats(root), (std::vector<double>{2 * w0 + 4 * w1, 4 * w0 + 16 * w1}));
    EXPECT_DOUBLE_EQ(root.impurity, c.impurity);
    EXPECT_EQ(splitter.predict(root), c.prediction);
  }

  Rows equal({1, 2, 3}, {5, 5, 5}, {1, 2, 3});
  SquaredErrorSplitter flat(equal.values, equal.weights, equal.targets);
  EXPECT_NEAR(flat.makeRoot().impurity, 0.0, 1e-12);

  // Zero total weight still scores as impurity 0; only asking for the mean throws.
  Rows weightless({1, 2}, {2, 4}, {0, 0});
  SquaredErrorSplitter zero(weightless.values, weightless.weights, weightless.targets);
  const UnivariateSplitCandidate root = zero.makeRoot();
  EXPECT_EQ(root.impurity, 0.0);
  try {
    zero.predict(root);
    FAIL() << "a weightless node has no mean";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not possible to have a partition of weight 0 for a decision tree");
  }
}

TEST(SquaredErrorSplitter, ScanKeepsMomentsOfBothSides) {
  Rows rows({1, 2, 3, 4}, {0, 0, 10, 10}, {1, 1, 1, 1});
  SquaredErrorSplitter splitter(rows.values, rows.weights, rows.targets);
  UnivariateSplitCandidate root = splitter.makeRoot();
  ASSERT_TRUE(splitter.findBestSplit(root, 1));
  EXPECT_DOUBLE_EQ(root.threshold, 2.5);
  const auto children = splitter.makeChildren(root);
  // The first child is the right side: targets 10 and 10 give the sum 20 and the sum of squares
  // 200.
  EXPECT_EQ(splitter.getStats(children[0]), (std::vector<double>{20, 200}));
  EXPECT_EQ(splitter.getStats(children[1]), (std::vector<double>{0, 0}));
  EXPECT_EQ(splitter.predict(children[0]), 10.0f);
}

TEST(AbsoluteErrorSplitter, MedianScoresAndEmptyStatistics) {
  Rows pair({1, 2}, {1, 3}, {1, 1});
  AbsoluteErrorSplitter two(pair.values, pair.weights, pair.targets);
  const UnivariateSplitCandidate root = two.makeRoot();
  EXPECT_DOUBLE_EQ(root.impurity, 1.0);
  EXPECT_EQ(two.predict(root), 2.0f);

  Rows three({1, 2, 3}, {5, 1, 3}, {1, 1, 1});
  AbsoluteErrorSplitter splitter(three.values, three.weights, three.targets);
  UnivariateSplitCandidate node = splitter.makeRoot();
  // The median of 5, 1, 3 is 3, so the absolute deviations 2, 2, 0 average 4/3.
  EXPECT_DOUBLE_EQ(node.impurity, 4.0 / 3.0);
  EXPECT_EQ(splitter.predict(node), 3.0f);
  // Empty statistics suffice because the score comes from the samples at positions 1 to 2, both
  // included: targets 1 and 3, median 2, mean deviation 1.
  EXPECT_DOUBLE_EQ(splitter.score({}, 1, 2), 1.0);
  UnivariateSplitCandidate never;
  never.first = 7;
  never.last = 9;
  EXPECT_TRUE(splitter.getStats(never).empty());

  Rows weightless({1, 2}, {1, 3}, {0, 0});
  AbsoluteErrorSplitter zero(weightless.values, weightless.weights, weightless.targets);
  const UnivariateSplitCandidate zeroRoot = zero.makeRoot();
  EXPECT_EQ(zeroRoot.impurity, 0.0);
  // Unlike squared error, a weightless node predicts 0 here instead of throwing.
  EXPECT_EQ(zero.predict(zeroRoot), 0.0f);

  Rows nanTarget({1, 2}, {1, kNan}, {1, 1});
  EXPECT_THROW(AbsoluteErrorSplitter(nanTarget.values, nanTarget.weights, nanTarget.targets),
               std::invalid_argument);
}

TEST(RegressionDiscretizer, NanBinHoldsMomentsForBothCriteria) {
  arma::Mat<float> X = {{1, kNan, 2, 3}};
  arma::Row<float> y = {1, 2, 5, 9};
  arma::Row<float> w = {1, 3, 1, 1};
  arma::Col<unsigned long long> features = {0};

  UnivariateRegressionDiscretizer<SquaredErrorSplitter> squared;
  squared.Train(X, features, y, 1, 0.0, 0, 0, w);
  // The sample with the missing value has target 2 and weight 3, hence 3*2 = 6 and 3*4 = 12.
  EXPECT_EQ(squared.binStats.back(), (std::vector<double>{6, 12}));
  EXPECT_EQ(squared.binStats.front().size(), 2u);

  UnivariateRegressionDiscretizer<AbsoluteErrorSplitter> absolute;
  absolute.Train(X, features, y, 1, 0.0, 0, 0, w);
  EXPECT_EQ(absolute.binStats.back(), (std::vector<double>{6, 12}));
  // One entry per leaf plus the NaN bin, which holds moments even though this criterion's leaves
  // keep none.
  ASSERT_EQ(absolute.binStats.size(), absolute.numLeaves + 1);
  for (size_t k = 0; k < absolute.numLeaves; ++k) EXPECT_TRUE(absolute.binStats[k].empty());
  EXPECT_EQ(absolute.binPredictions, (std::vector<float>{1, 5, 9}));

  arma::Mat<float> finite = {{1, 2, 3}};
  arma::Row<float> y3 = {1, 2, 3};
  absolute.Train(finite, features, y3, 1, 0.0, 0, 0, arma::Row<float>());
  // With no missing values the NaN bin is still present, with zero moments.
  EXPECT_EQ(absolute.binStats.back(), (std::vector<double>{0, 0}));
}

TEST(RegressionDiscretizer, RefusalsKeepTheEarlierFit) {
  arma::Mat<float> X = {{1, 2, 3, 4}};
  arma::Row<float> y = {1, 1, 5, 5};
  arma::Col<unsigned long long> features = {0};
  const arma::Row<float> noWeights;

  UnivariateRegressionDiscretizer<SquaredErrorSplitter> squared;
  squared.Train(X, features, y, 1, 0.0, 0, 0, noWeights);
  ASSERT_EQ(squared.numLeaves, 2u);
  const arma::Row<float> zeroWeights(4, arma::fill::zeros);
  try {
    squared.Train(X, features, y, 1, 0.0, 0, 0, zeroWeights);
    FAIL() << "a weightless leaf has no mean";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not possible to have a partition of weight 0 for a decision tree");
  }
  // The throwing Train must leave the two leaves of the first fit, predicting 1 and 5, untouched.
  EXPECT_EQ(squared.numLeaves, 2u);
  EXPECT_EQ(squared.binPredictions, (std::vector<float>{1, 5}));
  EXPECT_EQ(squared.inSampleDiscretizations.size(), 3u);

  UnivariateRegressionDiscretizer<AbsoluteErrorSplitter> absolute;
  absolute.Train(X, features, y, 1, 0.0, 0, 0, noWeights);
  const arma::Row<float> nanY = {1, kNan, 5, 5};
  EXPECT_THROW(absolute.Train(X, features, nanY, 1, 0.0, 0, 0, noWeights), std::invalid_argument);
  EXPECT_EQ(absolute.binPredictions, (std::vector<float>{1, 5}));

  // A non-finite target whose feature value is missing only feeds the NaN bin's moments.
  arma::Mat<float> withMissing = {{1, kNan, 3, 4}};
  // The same targets were refused just above; they pass now because the NaN target sits at the
  // index whose feature value is missing.
  absolute.Train(withMissing, features, nanY, 1, 0.0, 0, 0, noWeights);
  EXPECT_EQ(absolute.trained, 1);
  EXPECT_TRUE(std::isnan(absolute.nanStats[0]));

  // Squared error keeps a NaN target: the root's moments are NaN, so it is not split.
  squared.Train(X, features, nanY, 1, 0.0, 0, 0, noWeights);
  // This Train succeeds, so it does replace the earlier two-leaf fit.
  EXPECT_EQ(squared.numLeaves, 1u);
}

}  // namespace
