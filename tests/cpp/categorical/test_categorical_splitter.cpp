// Categorical split search, child construction and the per-criterion scoring of sample lists:
// worked examples, the edge cases of the indicator test, and the one-pass search against a
// brute-force search over the splitter's own list scores on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "categorical/categorical_classification_splitter.hpp"
#include "categorical/categorical_regression_splitter.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Feature-major matrix: rows[f][s] is the value of feature f for sample s.
arma::Mat<float> featureRows(const std::vector<std::vector<float>>& rows) {
  arma::Mat<float> X(rows.size(), rows.empty() ? 0 : rows[0].size());
  for (size_t f = 0; f < rows.size(); ++f)
    for (size_t s = 0; s < rows[f].size(); ++s) X(f, s) = rows[f][s];
  return X;
}

std::vector<size_t> allSamples(size_t n) {
  std::vector<size_t> samples(n);
  for (size_t s = 0; s < n; ++s) samples[s] = s;
  return samples;
}

CategoricalSplitCandidate nodeOf(std::vector<size_t> samples, std::vector<size_t> features) {
  CategoricalSplitCandidate node;
  node.numSamples = samples.size();
  node.samples = std::move(samples);
  node.features = std::move(features);
  return node;
}

// Owns the data a classification splitter refers to.
struct ClassificationData {
  arma::Mat<float> X;
  arma::Row<float> weights;
  std::vector<size_t> featureIndices;
  arma::Row<unsigned long> y;

  ClassificationData(const std::vector<std::vector<float>>& rows, std::vector<unsigned long> labels,
                     std::vector<float> w = {})
      : X(featureRows(rows)), y(labels) {
    weights = w.empty() ? arma::Row<float>(labels.size(), arma::fill::ones) : arma::Row<float>(w);
    for (size_t f = 0; f < rows.size(); ++f) featureIndices.push_back(f);
  }
  CategoricalClassificationSplitter splitter(CriterionType criterion = CriterionType::Gini,
                                             size_t numClasses = 2) const {
    return CategoricalClassificationSplitter(X, weights, featureIndices, y, numClasses, criterion);
  }
};

struct RegressionData {
  arma::Mat<float> X;
  arma::Row<float> weights;
  std::vector<size_t> featureIndices;
  arma::Row<float> y;

  RegressionData(const std::vector<std::vector<float>>& rows, std::vector<float> targets,
                 std::vector<float> w = {})
      : X(featureRows(rows)), y(targets) {
    weights = w.empty() ? arma::Row<float>(targets.size(), arma::fill::ones) : arma::Row<float>(w);
    for (size_t f = 0; f < rows.size(); ++f) featureIndices.push_back(f);
  }
  CategoricalRegressionSplitter splitter(CriterionType criterion) const {
    return CategoricalRegressionSplitter(X, weights, featureIndices, y, criterion);
  }
};

// ---------------------------------------------------------------------------------------------
// Best-split search

// The best split by the splitter's own list scores, feature by feature: what findBestSplit must
// find, gain to the last bit. None without samples or weight, or when no feature leaves both
// sides minLeafSize rows.
struct ListSplit {
  bool found = false;
  double gain = -std::numeric_limits<double>::infinity();
  size_t feature = 0;
};
template <typename Splitter>
ListSplit bestListSplit(Splitter& splitter, const arma::Mat<float>& X,
                        const std::vector<size_t>& samples, const std::vector<size_t>& features,
                        size_t minLeafSize) {
  ListSplit best;
  const double parent = splitter.score(samples);
  const double total = splitter.totalWeight(samples);
  if (samples.empty() || !(total > 0.0)) return best;
  for (const size_t f : features) {
    std::vector<size_t> category, rest;
    for (const size_t s : samples) (X(f, s) >= 0.5f ? category : rest).push_back(s);
    if (splitter.rowsOf(category) < minLeafSize || splitter.rowsOf(rest) < minLeafSize) continue;
    const double gain = parent - (splitter.score(category) * splitter.totalWeight(category) +
                                  splitter.score(rest) * splitter.totalWeight(rest)) /
                                     total;
    if (gain > best.gain) best = {true, gain, f};
  }
  return best;
}

TEST(CategoricalFindBestSplit, GiniSeparatesTwoPureCategories) {
  const ClassificationData data({{1, 1, 0, 0}}, {0, 0, 1, 1});
  auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(allSamples(4), {0});
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  EXPECT_DOUBLE_EQ(node.gain, 0.5);
  EXPECT_EQ(node.splitFeature, 0u);
  EXPECT_EQ(node.categorySamples, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(node.restSamples, (std::vector<size_t>{2, 3}));
}

TEST(CategoricalFindBestSplit, SplitListsKeepNodeOrder) {
  const ClassificationData data({{0, 1, 0, 1, 1, 0}}, {0, 1, 0, 1, 1, 0});
  auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf({5, 1, 4, 0, 3}, {0});
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  EXPECT_EQ(node.categorySamples, (std::vector<size_t>{1, 4, 3}));
  EXPECT_EQ(node.restSamples, (std::vector<size_t>{5, 0}));
}

TEST(CategoricalFindBestSplit, TiesGoToTheFeatureListedFirst) {
  // Rows 1 and 2 separate the samples identically; row 0 is weaker.
  const ClassificationData data({{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}}, {0, 0, 1, 1});
  auto splitter = data.splitter();
  for (const std::vector<size_t>& features :
       {std::vector<size_t>{0, 1, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 2}}) {
    CategoricalSplitCandidate node = nodeOf(allSamples(4), features);
    ASSERT_TRUE(splitter.findBestSplit(node, 1));
    EXPECT_EQ(node.splitFeature, features[0] == 0 ? features[1] : features[0])
        << "features " << features[0] << features[1] << features[2];
  }
}

TEST(CategoricalFindBestSplit, IndicatorTestIsSinglePrecisionAtLeastHalf) {
  struct Case {
    float value;
    bool hasCategory;
  };
  const Case cases[] = {{0.5f, true},   {0.49999997f, false}, {1.0f, true},
                        {-1.0f, false}, {kNaN, false},        {kInfinity, true}};
  for (const Case& c : cases) {
    // Sample 0 carries the tested value, samples 1 and 2 are clearly on either side.
    const ClassificationData data({{c.value, 1, 0}}, {0, 0, 1});
    auto splitter = data.splitter();
    CategoricalSplitCandidate node = nodeOf(allSamples(3), {0});
    ASSERT_TRUE(splitter.findBestSplit(node, 1)) << c.value;
    const std::vector<size_t>& side = c.hasCategory ? node.categorySamples : node.restSamples;
    EXPECT_EQ(side.front(), 0u) << c.value;
  }
}

TEST(CategoricalFindBestSplit, FeatureWithoutAnyActiveValueIsSkipped) {
  const ClassificationData data({{kNaN, kNaN, kNaN, kNaN}, {0, 0, 0.2f, -3}, {0, 1, 0, 1}},
                                {0, 1, 0, 1});
  auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(allSamples(4), {0, 1});
  node.gain = 0.7;
  EXPECT_FALSE(splitter.findBestSplit(node, 1));
  EXPECT_EQ(node.gain, 0.0);
  EXPECT_TRUE(node.categorySamples.empty());

  node.features = {0, 1, 2};
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  EXPECT_EQ(node.splitFeature, 2u);
}

TEST(CategoricalFindBestSplit, MinimumLeafSizeCountsSamplesOnBothSides) {
  // Row f has the category for the first f+1 of six samples; labels make larger categories worse.
  const ClassificationData data({{1, 0, 0, 0, 0, 0},
                                 {1, 1, 0, 0, 0, 0},
                                 {1, 1, 1, 0, 0, 0},
                                 {1, 1, 1, 1, 0, 0},
                                 {1, 1, 1, 1, 1, 1}},
                                {0, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1});
  auto splitter = data.splitter();
  struct Case {
    size_t minLeafSize;
    bool found;
    size_t feature;
  };
  const Case cases[] = {{0, true, 0}, {1, true, 0}, {2, true, 1}, {3, true, 2}, {4, false, 0}};
  for (const Case& c : cases) {
    CategoricalSplitCandidate node = nodeOf(allSamples(6), {0, 1, 2, 3, 4});
    node.gain = 0.9;
    EXPECT_EQ(splitter.findBestSplit(node, c.minLeafSize), c.found) << c.minLeafSize;
    if (c.found)
      EXPECT_EQ(node.splitFeature, c.feature) << c.minLeafSize;
    else
      EXPECT_EQ(node.gain, 0.0);
  }
}

TEST(CategoricalFindBestSplit, EmptySideIsAllowedWithMinimumLeafSizeZero) {
  // Every sample has category 0: the only split leaves the rest side empty, a gain of 0.
  const ClassificationData data({{1, 1, 1}}, {0, 1, 1});
  auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(allSamples(3), {0});
  EXPECT_FALSE(splitter.findBestSplit(node, 1));
  ASSERT_TRUE(splitter.findBestSplit(node, 0));
  EXPECT_NEAR(node.gain, 0.0, 1e-15);
  EXPECT_EQ(node.restSamples.size(), 0u);
  EXPECT_EQ(node.categorySamples.size(), 3u);
}

TEST(CategoricalFindBestSplit, NodesWithoutSamplesWeightOrFeaturesFail) {
  const ClassificationData zeroWeights({{1, 0}}, {0, 1}, {0, 0});
  const ClassificationData data({{1, 0}}, {0, 1});
  struct Case {
    const char* name;
    const ClassificationData* data;
    std::vector<size_t> samples;
    std::vector<size_t> features;
  };
  const Case cases[] = {{"no samples", &data, {}, {0}},
                        {"zero weight", &zeroWeights, {0, 1}, {0}},
                        {"no features", &data, {0, 1}, {}}};
  for (const Case& c : cases) {
    auto splitter = c.data->splitter();
    CategoricalSplitCandidate node = nodeOf(c.samples, c.features);
    node.gain = 0.3;
    node.splitFeature = 5;
    EXPECT_FALSE(splitter.findBestSplit(node, 1)) << c.name;
    EXPECT_EQ(node.gain, 0.0) << c.name;
    EXPECT_EQ(node.splitFeature, 5u) << c.name;  // the other split fields are not touched
  }
}

TEST(CategoricalFindBestSplit, TerminalNodeIsNotSearched) {
  const ClassificationData data({{1, 1, 0, 0}}, {0, 0, 1, 1});
  auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(allSamples(4), {0});
  node.terminal = true;
  node.gain = 0.25;
  EXPECT_FALSE(splitter.findBestSplit(node, 1));
  EXPECT_EQ(node.gain, 0.25);
  EXPECT_TRUE(node.categorySamples.empty());
}

TEST(CategoricalFindBestSplit, NegativeGainIsAccepted) {
  // A negative weight makes the parent pure ({2, 0}) but one child mixed ({1, 1}): the search
  // still returns the split and leaves the minimum gain to the growth loop.
  const ClassificationData data({{1, 0, 1, 0}}, {0, 0, 1, 1}, {1, 1, 1, -1});
  auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(allSamples(4), {0});
  ASSERT_TRUE(splitter.findBestSplit(node, 1));
  EXPECT_DOUBLE_EQ(node.gain, -0.5);
}

TEST(CategoricalFindBestSplit, IndicesOutsideTheDataRaise) {
  const ClassificationData data({{1, 1, 0, 0}}, {0, 0, 1, 1});
  auto splitter = data.splitter();
  CategoricalSplitCandidate badSample = nodeOf({0, 1, 4}, {0});
  EXPECT_THROW(splitter.findBestSplit(badSample, 1), std::out_of_range);
  CategoricalSplitCandidate badFeature = nodeOf(allSamples(4), {0, 1});
  EXPECT_THROW(splitter.findBestSplit(badFeature, 1), std::out_of_range);
  EXPECT_TRUE(badFeature.categorySamples.empty());
}

// The search gathers all features' statistics in one pass; it must pick the same feature with
// the bit-identical gain as scoring each partition's lists the plain way.
TEST(CategoricalFindBestSplit, MatchesBruteForceOverListScores) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 40; ++round) {
    const size_t n = 5 + rng() % 60;
    const size_t numFeatures = 1 + rng() % 6;
    arma::Mat<float> X(numFeatures, n);
    for (float& v : X) {
      const float u = unit(rng);
      v = u < 0.05f ? kNaN : (u < 0.45f ? 1.0f : (u < 0.5f ? 0.5f : 0.0f));
    }
    arma::Row<float> weights(n);
    for (float& w : weights) w = static_cast<float>(rng() % 4) * 0.75f;
    arma::Row<unsigned long> labels(n);
    arma::Row<float> targets(n);
    for (size_t s = 0; s < n; ++s) {
      labels[s] = rng() % 3;
      targets[s] = std::round(unit(rng) * 40.0f) / 4.0f;
    }
    std::vector<size_t> featureIndices;
    for (size_t f = 0; f < numFeatures; ++f) featureIndices.push_back(f);
    std::vector<size_t> features = featureIndices;
    if (round % 3 == 0) features.push_back(features[0]);  // a repeated entry
    std::vector<size_t> samples;
    for (size_t s = 0; s < n; ++s)
      if (rng() % 4 != 0) samples.push_back(s);
    const size_t minLeafSize = rng() % 4;

    const auto check = [&](auto& splitter, const char* name) {
      CategoricalSplitCandidate node = nodeOf(samples, features);
      const bool found = splitter.findBestSplit(node, minLeafSize);
      const ListSplit expected = bestListSplit(splitter, X, samples, features, minLeafSize);
      ASSERT_EQ(found, expected.found) << name << " round " << round;
      if (found) {
        EXPECT_EQ(node.gain, expected.gain) << name << " round " << round;
        EXPECT_EQ(node.splitFeature, expected.feature) << name << " round " << round;
      }
    };
    CategoricalClassificationSplitter gini(X, weights, featureIndices, labels, 3,
                                           CriterionType::Gini);
    CategoricalClassificationSplitter entropy(X, weights, featureIndices, labels, 3,
                                              CriterionType::Entropy);
    CategoricalRegressionSplitter squared(X, weights, featureIndices, targets,
                                          CriterionType::SquaredError);
    CategoricalRegressionSplitter absolute(X, weights, featureIndices, targets,
                                           CriterionType::AbsoluteError);
    check(gini, "gini");
    check(entropy, "entropy");
    check(squared, "squared_error");
    check(absolute, "absolute_error");
  }
}

TEST(CategoricalFindBestSplit, AbsoluteErrorSidesEqualTheListScores) {
  // Absolute error scores all features' sides in two passes; they must equal the list scores to
  // the last bit, also with more than 64 features, many samples, tiny and huge weights.
  std::mt19937 rng(23);
  for (const float scale : {1.0f, 1e-38f, 1e30f}) {
    for (const size_t numFeatures : {3, 70}) {
      const size_t n = 300;
      arma::Mat<float> X(numFeatures, n);
      for (float& v : X) v = rng() % 3 == 0 ? 1.0f : 0.0f;
      arma::Row<float> weights(n), targets(n);
      for (size_t s = 0; s < n; ++s) {
        weights[s] = static_cast<float>(rng() % 4) * scale;
        targets[s] = static_cast<float>(rng() % 9) - 4.0f;  // many ties, exact halves
      }
      std::vector<size_t> featureIndices(numFeatures);
      for (size_t f = 0; f < numFeatures; ++f) featureIndices[f] = f;
      CategoricalRegressionSplitter absolute(X, weights, featureIndices, targets,
                                             CriterionType::AbsoluteError);
      std::vector<size_t> samples;
      for (size_t s = 0; s < n; ++s)
        if (rng() % 5 != 0) samples.push_back(s);
      CategoricalSplitCandidate node = nodeOf(samples, featureIndices);
      ASSERT_TRUE(absolute.findBestSplit(node, 1));
      const double parent = absolute.score(samples);
      const double total = absolute.totalWeight(samples);
      double best = -std::numeric_limits<double>::infinity();
      for (const size_t f : featureIndices) {
        std::vector<size_t> category, rest;
        for (const size_t s : samples) (X(f, s) >= 0.5f ? category : rest).push_back(s);
        best = std::max(best, parent - (absolute.score(category) * absolute.totalWeight(category) +
                                        absolute.score(rest) * absolute.totalWeight(rest)) /
                                           total);
      }
      EXPECT_EQ(node.gain, best) << "scale " << scale << ", " << numFeatures << " features";
    }
  }
}

TEST(CategoricalFindBestSplit, PerCategorySumsGrowTheChainOfTheListScores) {
  // Samples of one category each (some of none, some of two) with many categories open: the
  // squared error takes the category sides from per-category sums and rules out features by a
  // bound on the rest sides' rounding; class weights whose sums are exact take them from
  // per-category sums too. Each node of a chain grown to its end must split as the
  // list scores split it, gain to the last bit. Targets on a coarse grid make categories tie;
  // targets of small effects on a large offset make the rest sides' sums cancel, so that node
  // less category differs from the rest summed sample by sample. The cases add huge and zero
  // weights, merged rows, a NaN target and a repeated feature.
  struct Case {
    const char* name;
    size_t numFeatures;
    size_t n;
    int targets;        // 0: 0 .. 2 in halves; 1: 1e4 + effect + noise; 2: near-ties
    float weightScale;  // weights are 0 .. 3 times this
    bool wideWeights;   // weights also span 24 orders of magnitude: their sums round
    bool mergedRows;    // samples stand for 1 .. 3 rows
    bool nanTarget;     // one target is NaN
    bool repeated;      // the root lists its first feature twice: the list scoring serves it
    size_t minLeafSize;
  };
  const Case cases[] = {
      {"ties", 40, 400, 0, 1.0f, false, false, false, false, 1},
      {"offset", 40, 400, 1, 1.0f, false, false, false, false, 1},
      {"offset, uneven weights", 50, 600, 1, 0.37f, false, false, false, false, 2},
      {"near-ties", 32, 640, 2, 1.0f, false, false, false, false, 1},
      {"offset, weights of many magnitudes", 40, 400, 1, 0.37f, true, false, false, false, 1},
      {"huge weights", 40, 400, 1, 1e30f, false, false, false, false, 1},
      {"tiny weights", 24, 300, 0, 1e-30f, false, false, false, false, 0},
      {"merged rows", 60, 500, 1, 1.0f, false, true, false, false, 3},
      {"NaN target", 20, 200, 1, 1.0f, false, false, true, false, 1},
      {"repeated feature", 30, 300, 0, 1.0f, false, false, false, true, 1},
  };
  std::mt19937 rng(31);
  std::normal_distribution<float> normal;
  for (const Case& c : cases) {
    arma::Mat<float> X(c.numFeatures, c.n, arma::fill::zeros);
    arma::Row<float> weights(c.n), targets(c.n);
    std::vector<float> effects(c.numFeatures);
    for (float& effect : effects) effect = normal(rng);
    std::vector<size_t> rowCounts;
    // Near-ties: every category holds the same targets on a large offset, one of them a few
    // units in the last place apart, in samples that take turns between the categories.
    std::vector<float> pattern(c.n / c.numFeatures);
    for (float& target : pattern) target = 1e4f + normal(rng);
    for (size_t s = 0; s < c.n; ++s) {
      const size_t kind = c.targets == 2 ? 2 : rng() % 20;
      const size_t f = c.targets == 2 ? s % c.numFeatures : rng() % c.numFeatures;
      if (kind > 0) X(f, s) = 1.0f;                       // one in 20 holds no category
      if (kind == 1) X(rng() % c.numFeatures, s) = 1.0f;  // one in 20 may hold two
      weights[s] = c.targets == 2 ? 1.0f : static_cast<float>(rng() % 4) * c.weightScale;
      if (c.wideWeights)
        weights[s] *= std::pow(10.0f, 3.0f * static_cast<float>(rng() % 9) - 12.0f);
      if (c.targets == 0) targets[s] = static_cast<float>(rng() % 5) * 0.5f;
      if (c.targets == 1) targets[s] = 1e4f + effects[f] + 0.01f * normal(rng);
      if (c.targets == 2) {
        targets[s] = pattern[s / c.numFeatures];
        if (s / c.numFeatures == 0)
          for (size_t ulp = rng() % 4; ulp > 0; --ulp)
            targets[s] = std::nextafter(targets[s], 2e4f);
      }
      if (c.mergedRows) rowCounts.push_back(1 + rng() % 3);
    }
    if (c.nanTarget) targets[c.n / 2] = kNaN;
    // Labels from the targets' grid, three classes.
    arma::Row<unsigned long> labels(c.n);
    for (size_t s = 0; s < c.n; ++s)
      labels[s] = std::isnan(targets[s]) ? 0 : static_cast<unsigned long>(targets[s] * 2.0f) % 3;
    std::vector<size_t> featureIndices(c.numFeatures);
    for (size_t f = 0; f < c.numFeatures; ++f) featureIndices[f] = f;
    std::vector<size_t> features = featureIndices;
    if (c.repeated) features.push_back(features[0]);

    const auto growChain = [&](auto& splitter, const char* criterion) {
      splitter.sampleRowCounts = rowCounts;
      CategoricalSplitCandidate node = nodeOf(allSamples(c.n), features);
      for (size_t step = 0;; ++step) {
        const std::vector<size_t> samples = node.samples;
        const ListSplit expected =
            bestListSplit(splitter, X, samples, node.features, c.minLeafSize);
        const bool found = splitter.findBestSplit(node, c.minLeafSize);
        ASSERT_EQ(found, expected.found) << c.name << ", " << criterion << ", step " << step;
        if (!found) break;
        // A NaN gain never wins, so a found split's gain is a number or -inf.
        EXPECT_EQ(node.gain, expected.gain) << c.name << ", " << criterion << ", step " << step;
        EXPECT_EQ(node.splitFeature, expected.feature)
            << c.name << ", " << criterion << ", step " << step;
        std::vector<size_t> category, rest;
        for (const size_t s : samples)
          (X(expected.feature, s) >= 0.5f ? category : rest).push_back(s);
        EXPECT_EQ(node.categorySamples, category) << c.name << ", " << criterion;
        EXPECT_EQ(node.restSamples, rest) << c.name << ", " << criterion;
        node = splitter.makeChildren(node)[0];
      }
    };
    CategoricalRegressionSplitter squared(X, weights, featureIndices, targets,
                                          CriterionType::SquaredError);
    growChain(squared, "squared_error");
    // Class weights: exact sums take the category sides' sums (whole weights, and fractional ones
    // of a narrow range), others the list scoring.
    for (const CriterionType criterion : {CriterionType::Gini, CriterionType::Entropy}) {
      CategoricalClassificationSplitter classes(X, weights, featureIndices, labels, 3, criterion);
      growChain(classes, criterion == CriterionType::Gini ? "gini" : "entropy");
    }
  }
}

TEST(CategoricalFindBestSplit, ClassWeightsWhoseSumsRoundKeepTheListScores) {
  // A heavy first sample, then light ones with their last bit set, then many of weight 1. Summed
  // in sample order past the heavy weight, the node's sums have no room for the light weights'
  // last bits, while the rest of the heavy sample's category adds them up before anything else.
  // Node less category then differs from the rest summed sample by sample; such weights (2^31
  // times the least of them, 2^54 of its units) must keep the list scoring, bit for bit.
  constexpr size_t numFeatures = 16;
  constexpr size_t numLight = 64;
  const size_t n = 1 + numLight + 2 * (numFeatures - 1);
  arma::Mat<float> X(numFeatures, n, arma::fill::zeros);
  arma::Row<float> weights(n);
  arma::Row<unsigned long> labels(n);
  X(0, 0) = 1.0f;
  weights[0] = std::ldexp(1.0f, 31);
  labels[0] = 0;
  for (size_t s = 1; s <= numLight; ++s) {
    weights[s] = std::nextafter(1.0f, 2.0f);
    labels[s] = 1;
  }
  for (size_t s = numLight + 1; s < n; ++s) {
    const size_t f = 1 + (s - numLight - 1) / 2;
    X(f, s) = 1.0f;
    weights[s] = 1.0f;
    labels[s] = (s + f) % 3 == 0 ? 1 : 0;
  }
  std::vector<size_t> featureIndices(numFeatures);
  for (size_t f = 0; f < numFeatures; ++f) featureIndices[f] = f;
  for (const CriterionType criterion : {CriterionType::Gini, CriterionType::Entropy}) {
    CategoricalClassificationSplitter splitter(X, weights, featureIndices, labels, 2, criterion);
    CategoricalSplitCandidate node = nodeOf(allSamples(n), featureIndices);
    const ListSplit expected = bestListSplit(splitter, X, node.samples, node.features, 1);
    ASSERT_TRUE(splitter.findBestSplit(node, 1));
    EXPECT_EQ(node.splitFeature, expected.feature);
    EXPECT_EQ(node.gain, expected.gain);
  }
}

TEST(CategoricalFindBestSplit, ManyClassesGiveTheSameSplit) {
  // Classes that never occur change neither Gini nor entropy. With this many classes the search
  // scores partitions list by list instead of gathering a table for all features at once.
  const ClassificationData data({{1, 1, 0, 0, 0}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1}},
                                {0, 1, 1, 3, 3}, {1, 2, 1, 1, 2});
  for (const CriterionType criterion : {CriterionType::Gini, CriterionType::Entropy}) {
    auto few = data.splitter(criterion, 4);
    auto many = data.splitter(criterion, size_t{1} << 19);
    CategoricalSplitCandidate a = nodeOf(allSamples(5), {0, 1, 2});
    CategoricalSplitCandidate b = a;
    ASSERT_TRUE(few.findBestSplit(a, 1));
    ASSERT_TRUE(many.findBestSplit(b, 1));
    EXPECT_EQ(a.splitFeature, b.splitFeature);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.categorySamples, b.categorySamples);
  }
}

// ---------------------------------------------------------------------------------------------
// Child construction

TEST(CategoricalMakeChildren, RestChildKeepsOtherFeaturesAndCategoryChildIsTerminal) {
  const ClassificationData data({{1, 1, 0, 0}}, {0, 0, 1, 1}, {1, 2, 3, 4});
  auto splitter = data.splitter();
  struct Case {
    std::vector<size_t> features;
    size_t splitFeature;
    std::vector<size_t> restFeatures;
  };
  const Case cases[] = {{{4, 7, 9}, 7, {4, 9}}, {{3, 5, 3}, 3, {5}}, {{2}, 2, {}}};
  for (const Case& c : cases) {
    CategoricalSplitCandidate node = nodeOf(allSamples(4), c.features);
    node.depth = 2;
    node.nodeIndex = 3;
    node.gain = 0.5;
    node.splitFeature = c.splitFeature;
    node.categorySamples = {0, 1};
    node.restSamples = {2, 3};
    const CategoricalSplitCandidate before = node;

    const std::vector<CategoricalSplitCandidate> children = splitter.makeChildren(node);
    ASSERT_EQ(children.size(), 2u);
    const CategoricalSplitCandidate& rest = children[0];
    const CategoricalSplitCandidate& category = children[1];
    EXPECT_EQ(rest.features, c.restFeatures);
    EXPECT_EQ(rest.samples, (std::vector<size_t>{2, 3}));
    EXPECT_EQ(rest.numSamples, 2u);
    EXPECT_EQ(rest.weight, 7.0);
    EXPECT_EQ(rest.impurity, 0.0);
    EXPECT_FALSE(rest.terminal);
    EXPECT_TRUE(category.features.empty());
    EXPECT_EQ(category.samples, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(category.weight, 3.0);
    EXPECT_TRUE(category.terminal);
    for (const CategoricalSplitCandidate& child : children) {
      EXPECT_EQ(child.depth, 3u);
      EXPECT_EQ(child.nodeIndex, 0u);
      EXPECT_EQ(child.gain, 0.0);
      EXPECT_TRUE(child.categorySamples.empty());
      EXPECT_TRUE(child.restSamples.empty());
    }
    EXPECT_EQ(node.samples, before.samples);  // node is not modified
    EXPECT_EQ(node.restSamples, before.restSamples);
  }
}

TEST(CategoricalMakeChildren, SplitWithEveryoneInTheCategoryLeavesAnEmptyRestChild) {
  const ClassificationData data({{1, 1, 1}}, {0, 1, 1});
  auto splitter = data.splitter();
  CategoricalSplitCandidate node = nodeOf(allSamples(3), {0});
  ASSERT_TRUE(splitter.findBestSplit(node, 0));
  const auto children = splitter.makeChildren(node);
  EXPECT_TRUE(children[0].samples.empty());
  EXPECT_EQ(children[0].weight, 0.0);
  EXPECT_EQ(children[0].impurity, 0.0);
  EXPECT_NEAR(children[1].impurity, 4.0 / 9.0, 1e-15);
}

// ---------------------------------------------------------------------------------------------
// Scoring, predictions and statistics of sample lists

TEST(CategoricalClassificationSplitter, PredictionFollowsWeightsAndPrefersSmallerClass) {
  const ClassificationData data({{0, 0, 0, 0}}, {0, 1, 1, 2}, {3, 1, 1, 2});
  auto splitter = data.splitter(CriterionType::Gini, 3);
  EXPECT_EQ(splitter.predict({0, 1, 2}), 0u);  // counts {3, 2}: weights decide, not counts
  EXPECT_EQ(splitter.predict({1, 2, 3}), 1u);  // {0, 2, 2}: tie to the smaller class
  EXPECT_EQ(splitter.predict({}), 0u);
  EXPECT_EQ(splitter.classCounts({0, 1, 2, 3}), (std::vector<double>{3, 2, 2}));
  EXPECT_EQ(splitter.statsForSamples({3}), (std::vector<double>{0, 0, 2}));
}

TEST(CategoricalClassificationSplitter, ScoresByCriterion) {
  const ClassificationData data({{0, 0, 0, 0}}, {0, 1, 0, 1}, {1, 1, 0, 0});
  auto gini = data.splitter(CriterionType::Gini);
  auto entropy = data.splitter(CriterionType::Entropy);
  EXPECT_DOUBLE_EQ(gini.score({0, 1}), 0.5);
  EXPECT_DOUBLE_EQ(entropy.score({0, 1}), 1.0);
  EXPECT_EQ(gini.score({0}), 0.0);

  // An empty or weightless list scores 0 before the criterion is looked at.
  gini.criterion = static_cast<CriterionType>(3);
  EXPECT_EQ(gini.score({}), 0.0);
  EXPECT_EQ(gini.score({2, 3}), 0.0);
  EXPECT_THROW(gini.score({0, 1}), std::invalid_argument);
}

TEST(CategoricalRegressionSplitter, SquaredErrorMomentsPredictionAndScore) {
  const RegressionData data({{0, 0, 0}}, {2, 4, 5}, {1, 3, 0});
  auto splitter = data.splitter(CriterionType::SquaredError);
  EXPECT_FLOAT_EQ(splitter.predict({0, 1}), 3.5f);
  EXPECT_EQ(splitter.predict({2}), 0.0f);  // no weight
  EXPECT_EQ(splitter.predict({}), 0.0f);

  const RegressionData unit({{0, 0}}, {2, 4});
  auto unitSplitter = unit.splitter(CriterionType::SquaredError);
  EXPECT_EQ(unitSplitter.statsForSamples({0, 1}), (std::vector<double>{6, 20}));
  EXPECT_DOUBLE_EQ(unitSplitter.score({0, 1}), 1.0);
}

TEST(CategoricalRegressionSplitter, AbsoluteErrorMedianAndScore) {
  const RegressionData data({{0, 0, 0}}, {1, 2, 10});
  auto splitter = data.splitter(CriterionType::AbsoluteError);
  EXPECT_TRUE(splitter.statsForSamples({0, 1, 2}).empty());
  EXPECT_DOUBLE_EQ(splitter.score({0, 1, 2}), 3.0);
  EXPECT_EQ(splitter.predict({0, 1, 2}), 2.0f);
  EXPECT_EQ(splitter.predict({}), 0.0f);
  EXPECT_EQ(splitter.ysForSamples({2, 0}), (std::vector<float>{10, 1}));
  EXPECT_EQ(splitter.wsForSamples({2, 0}), (std::vector<float>{1, 1}));
}

TEST(CategoricalSplitters, ConstructionRefusesWhatTheyCannotScore) {
  const ClassificationData classification({{0, 0}}, {0, 2});
  const RegressionData regression({{0, 0}}, {1, kNaN});
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string message;
  };
  const std::string classificationMessage =
      "CategoricalClassificationSplitter requires Gini or Entropy";
  const std::string regressionMessage =
      "CategoricalRegressionSplitter requires SquaredError or AbsoluteError";
  const Case cases[] = {
      {"classification with squared error",
       [&] { classification.splitter(CriterionType::SquaredError, 3); }, classificationMessage},
      {"classification with a label beyond numClasses",
       [&] { classification.splitter(CriterionType::Gini, 2); },
       "y contains the label 2, but labels must be < numClasses (2)"},
      {"regression with gini", [&] { regression.splitter(CriterionType::Gini); },
       regressionMessage},
      {"regression with criterion value 3",
       [&] { regression.splitter(static_cast<CriterionType>(3)); }, regressionMessage},
      {"absolute error with a NaN target",
       [&] { regression.splitter(CriterionType::AbsoluteError); },
       "y must be finite for the absolute_error criterion"},
  };
  for (const Case& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
  // Squared error takes a NaN target as it is.
  EXPECT_NO_THROW(regression.splitter(CriterionType::SquaredError));
}

TEST(CategoricalSplitters, ListReadsAreBoundsChecked) {
  const ClassificationData classification({{0, 0}}, {0, 1});
  auto gini = classification.splitter();
  EXPECT_THROW(gini.score({0, 2}), std::out_of_range);
  EXPECT_THROW(gini.predict({2}), std::out_of_range);
  const RegressionData regression({{0, 0}}, {1, 2});
  auto squared = regression.splitter(CriterionType::SquaredError);
  EXPECT_THROW(squared.statsForSamples({5}), std::out_of_range);
  EXPECT_THROW(squared.totalWeight({5}), std::out_of_range);
}

}  // namespace
