// Categorical discretizers: the chain and its routing nodes under each growth limit, leaf
// processing with the NaN bin for every criterion, routing of new samples, and training's
// argument checks and failure guarantee.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "categorical/categorical_classification_discretizer.hpp"
#include "categorical/categorical_classification_splitter.hpp"
#include "categorical/categorical_regression_discretizer.hpp"

namespace {

// Trains categorical discretizers on small one-hot matrices and compares chains, bins and routes
// with fixed expected values. Train grows a chain that splits off one category at a time,
// expectChain checks its structure, and binsOf sends samples through transform. The tests share
// one numbering: L leaves take bins 0 to L - 1, and index L is the NaN bin. Training leaves a
// sample without a category in the last leaf bin, while transform and routeToBin send it to the
// NaN bin. The failure tests compare a Snapshot of a good fit with one taken after each refused
// call.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string kUntrained = "Cannot use discretizer outputs without first training it";

// A feature-major matrix of one-hot samples: category[s] is the row set to 1 for sample s, or -1
// for a sample without any category.
arma::Mat<float> oneHot(const std::vector<int>& category, size_t numRows) {
  arma::Mat<float> X(numRows, category.size(), arma::fill::zeros);
  for (size_t s = 0; s < category.size(); ++s)
    if (category[s] >= 0) X(category[s], s) = 1.0f;
  return X;
}

// The list holds values, not a size: rows({9}) has the single entry 9, where arma::Col(9) would
// have nine entries.
arma::Col<unsigned long long> rows(std::initializer_list<unsigned long long> values) {
  return arma::Col<unsigned long long>(std::vector<unsigned long long>(values));
}

template <typename D>
std::vector<size_t> binsOf(const D& d, const arma::Mat<float>& X) {
  // out starts empty and relies on transform to size it, so a matrix without columns must give an
  // empty vector.
  arma::Row<unsigned long> out;
  d.transform(X, out);
  return std::vector<size_t>(out.begin(), out.end());
}

// The chain invariants: routing node k < L-1 is inner with categoryBin k and restNode k+1 and
// tests chain[k]; node L-1 is the leaf of bin L-1; the leaf bins partition the samples; every
// per-bin member has L+1 entries.
template <typename D>
void expectChain(const D& d, const std::vector<size_t>& chain, size_t numSamples) {
  const size_t numLeaves = chain.size() + 1;
  // The size checks are fatal because the lines below index routingNodes and call back() on it. A
  // failure returns from expectChain only; the calling test goes on.
  ASSERT_EQ(d.numLeaves, numLeaves);
  ASSERT_EQ(d.routingNodes.size(), numLeaves);
  ASSERT_EQ(d.leafSamples.size(), numLeaves);
  for (size_t k = 0; k + 1 < numLeaves; ++k) {
    const CategoricalRoutingNode& node = d.routingNodes[k];
    EXPECT_FALSE(node.isLeaf) << k;
    EXPECT_EQ(node.feature, chain[k]) << k;
    EXPECT_EQ(node.categoryBin, k) << k;
    EXPECT_EQ(node.restNode, k + 1) << k;
  }
  EXPECT_TRUE(d.routingNodes.back().isLeaf);
  EXPECT_EQ(d.routingNodes.back().bin, numLeaves - 1);

  // Counts how often each sample is listed. A lost sample (0) and one listed twice (2) both fail,
  // and at() throws for an index outside the training set.
  std::vector<int> seen(numSamples, 0);
  for (const auto& bin : d.leafSamples)
    for (const size_t s : bin) ++seen.at(s);
  EXPECT_EQ(seen, std::vector<int>(numSamples, 1));

  EXPECT_EQ(d.trained, 1);
  EXPECT_EQ(d.treeState, 2);
  // leafSamples has one list per leaf, but these vectors have one entry more for the NaN bin:
  // chain {0, 1, 3} gives 4 leaves and 5 entries.
  EXPECT_EQ(d.inSampleDiscretizations.size(), numLeaves + 1);
  EXPECT_EQ(d.binPredictions.size(), numLeaves + 1);
  EXPECT_EQ(d.binStats.size(), numLeaves + 1);
  EXPECT_EQ(d.binSampleCounts.size(), numLeaves + 1);
  EXPECT_EQ(d.leafNodeWeights.size(), numLeaves + 1);
}

// Eighteen samples in four categories (rows 0-3) and two without any. Squared error peels off
// row 0 (gain 1122.03), row 1 (169.27) and row 3 (0.96); the last possible split, row 2 against
// the two samples without a category, has a gain of exactly 0.
struct ChainData {
  std::vector<int> category{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, -1, -1};
  arma::Mat<float> X = oneHot(category, 4);
  // The gains are differences of variances. The root's is 1277.33; splitting off row 0, whose
  // targets are all 100, leaves 14 samples with variance 199.67, so the gain is 1277.33 - 14/18 *
  // 199.67 = 1122.03. Row 2 and the samples without a category both have mean 12, so separating
  // them gains 0. A changed target shifts the gains that the growth-limit cases rely on.
  arma::Row<float> y{100, 100, 100, 100, 40, 40, 40, 40, 10, 10, 14, 14, 0, 0, 20, 20, 12, 12};
  arma::Col<unsigned long long> features = rows({0, 1, 2, 3});

  // The leaf bin of every training sample for a chain: its category's position in the chain,
  // or the last bin.
  std::vector<size_t> trainingBins(const std::vector<size_t>& chain) const {
    std::vector<size_t> bins;
    for (const int c : category) {
      // For chain {0, 1, 3}, category 3 gets bin 2, while category 2 and the samples marked -1
      // keep this initial 3.
      size_t bin = chain.size();
      for (size_t k = 0; k < chain.size(); ++k)
        if (static_cast<int>(chain[k]) == c) bin = k;
      bins.push_back(bin);
    }
    return bins;
  }
};

// ---------------------------------------------------------------------------------------------
// Tree building

TEST(CategoricalBuildTree, ChainUnderEachGrowthLimit) {
  struct Case {
    const char* name;
    size_t minLeafSize;
    double minGainSplit;
    size_t maxDepth;
    size_t maxLeafNodes;
    std::vector<size_t> chain;
  };
  // A maxDepth or maxLeafNodes of 0 sets no limit. A gain equal to minGainSplit is enough, so 0.0
  // admits the zero-gain split, and the literal 169.27... must not exceed the computed gain. With
  // minLeafSize 3 the last split fails because its rest has only 2 samples; with 5 no category's 4
  // samples are enough. A chain of k splits has k + 1 leaves, so maxLeafNodes 3 stops after two.
  const Case cases[] = {
      {"defaults: the zero-gain split is dropped", 1, 1e-7, 0, 0, {0, 1, 3}},
      {"minGainSplit 0 takes the zero-gain split", 1, 0.0, 0, 0, {0, 1, 3, 2}},
      {"minLeafSize 3 finds no last split", 3, 0.0, 0, 0, {0, 1, 3}},
      {"minLeafSize 5 finds no split", 5, 0.0, 0, 0, {}},
      {"minGainSplit 100", 1, 100.0, 0, 0, {0, 1}},
      {"minGainSplit 200", 1, 200.0, 0, 0, {0}},
      {"minGainSplit above the root's gain", 1, 2000.0, 0, 0, {}},
      {"minGainSplit equal to a gain", 1, 169.2734693877551, 0, 0, {0, 1}},
      {"maxDepth 1", 1, 0.0, 1, 0, {0}},
      {"maxDepth 2", 1, 0.0, 2, 0, {0, 1}},
      {"maxDepth 4", 1, 0.0, 4, 0, {0, 1, 3, 2}},
      {"maxLeafNodes 1", 1, 0.0, 0, 1, {}},
      {"maxLeafNodes 2", 1, 0.0, 0, 2, {0}},
      {"maxLeafNodes 3", 1, 0.0, 0, 3, {0, 1}},
      {"maxLeafNodes 9", 1, 0.0, 0, 9, {0, 1, 3, 2}},
  };
  const ChainData data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CategoricalRegressionDiscretizer d(CriterionType::SquaredError);
    arma::Col<unsigned long long> features = data.features;
    d.Train(data.X, features, data.y, c.minLeafSize, c.minGainSplit, c.maxDepth, c.maxLeafNodes,
            {});
    expectChain(d, c.chain, data.y.n_elem);
    // Splits keep the node order, so every bin lists its samples in ascending order.
    std::vector<std::vector<size_t>> expected(c.chain.size() + 2);
    // expected has a list for each leaf bin and a final one for the NaN bin. That one stays empty,
    // because trainingBins returns at most chain.size(), the last leaf.
    const std::vector<size_t> bins = data.trainingBins(c.chain);
    for (size_t s = 0; s < bins.size(); ++s) expected[bins[s]].push_back(s);
    EXPECT_EQ(d.inSampleDiscretizations, expected);
  }
}

TEST(CategoricalBuildTree, EqualCategoriesAreTakenInFeatureOrder) {
  // Three equally large, pure categories: every first split gains 1/3 under Gini, so the tie
  // goes to the earlier feature, and the last category is the pure end of the chain.
  const arma::Mat<float> X = oneHot({2, 0, 1, 2, 0, 1}, 3);
  // The root's Gini impurity is 1 - 3 * 1/9 = 2/3. Splitting off a category leaves 4 of 6 samples
  // in two equal classes, impurity 1/2, so the gain is 2/3 - 4/6 * 1/2 = 1/3 whichever goes first.
  const arma::Row<unsigned long> y{2, 0, 1, 2, 0, 1};
  for (const std::vector<unsigned long long>& order :
       {std::vector<unsigned long long>{0, 1, 2}, {2, 1, 0}, {1, 2, 0}}) {
    CategoricalClassificationDiscretizer d;
    arma::Col<unsigned long long> features(order);
    d.Train(X, features, y, 3, 1, 1e-7, 0, 0, {});
    // After two splits the rest holds a single class, so the third feature gets no node and its
    // category fills the last leaf bin.
    expectChain(d, {order[0], order[1]}, 6);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(d.binPredictions[k], order[k]);
      const std::vector<size_t> expected = order[k] == 0   ? std::vector<size_t>{1, 4}
                                           : order[k] == 1 ? std::vector<size_t>{2, 5}
                                                           : std::vector<size_t>{0, 3};
      EXPECT_EQ(d.inSampleDiscretizations[k], expected);
    }
  }
}

// Each case ends in one leaf although minGainSplit is 0, which would admit a split without gain.
// The fit still completes: trained is set and a NaN bin follows the only leaf, even without
// samples.
TEST(CategoricalBuildTree, SingleLeafCases) {
  struct Case {
    const char* name;
    std::function<void(CategoricalRegressionDiscretizer&)> train;
    size_t numSamples;
  };
  const ChainData data;
  const Case cases[] = {
      {"all targets equal",
       [&](auto& d) {
         arma::Col<unsigned long long> f = data.features;
         // The root is pure here, so it is not split at all. The zero-gain split of the
         // growth-limit test differs: its node still has a variance of 2.67.
         d.Train(data.X, f, arma::Row<float>(18, arma::fill::value(3.0f)), 1, 0.0, 0, 0, {});
       },
       18},
      {"no features",
       [&](auto& d) {
         arma::Col<unsigned long long> f;
         d.Train(data.X, f, data.y, 1, 0.0, 0, 0, {});
       },
       18},
      {"a NaN target makes the root impurity NaN",
       [&](auto& d) {
         arma::Col<unsigned long long> f = data.features;
         arma::Row<float> y = data.y;
         // The default criterion accepts a NaN target; absolute error refuses it, as the
         // regression training test shows.
         y[5] = kNaN;
         d.Train(data.X, f, y, 1, 0.0, 0, 0, {});
       },
       18},
      {"no samples",
       [&](auto& d) {
         arma::Col<unsigned long long> f = rows({0});
         d.Train(arma::Mat<float>(2, 0), f, arma::Row<float>(), 1, 0.0, 0, 0, {});
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CategoricalRegressionDiscretizer d;
    c.train(d);
    expectChain(d, {}, c.numSamples);
    EXPECT_EQ(d.binSampleCounts, (std::vector<size_t>{c.numSamples, 0}));
  }
}

// treeState guards a fixed sequence: processLeaves needs the 1 that buildTree sets and leaves 2
// behind, so a repeated call throws. trained turns 1 only in the second step, which keeps a grown
// but unprocessed tree from counting as fitted.
TEST(CategoricalBuildTree, LeavesAreProcessedOnlyAfterATreeWasGrown) {
  CategoricalClassificationDiscretizer d;
  const arma::Mat<float> X = oneHot({0, 1}, 2);
  const arma::Row<float> weights(2, arma::fill::ones);
  const arma::Row<unsigned long> y{0, 1};
  const std::vector<size_t> featureIndices{0, 1};
  CategoricalClassificationSplitter splitter(X, weights, featureIndices, y, 2, CriterionType::Gini);
  try {
    d.processLeaves(splitter);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tree must be fit before leaves are processed");
  }
  d.buildTree(X, splitter, 1, 0.0, 0, 0);
  EXPECT_EQ(d.treeState, 1);
  EXPECT_EQ(d.trained, 0);
  d.processLeaves(splitter);
  EXPECT_EQ(d.trained, 1);
  EXPECT_THROW(d.processLeaves(splitter), std::runtime_error);  // treeState is 2 now
}

// ---------------------------------------------------------------------------------------------
// Leaf processing and the NaN bin

TEST(CategoricalProcessLeaves, BinsForEachCriterion) {
  // Rows 0 and 1, one split (maxDepth 1); sample 4 has no category and ends in the last leaf bin.
  const arma::Mat<float> X = oneHot({0, 0, 1, 1, -1}, 2);
  const arma::Row<float> weights{1, 3, 2, 2, 1};
  const arma::Row<unsigned long> labels{0, 0, 1, 2, 1};
  const arma::Row<float> targets{1, 5, 10, 20, 10};

  {
    SCOPED_TRACE("gini and entropy");
    for (const CriterionType criterion : {CriterionType::Gini, CriterionType::Entropy}) {
      CategoricalClassificationDiscretizer d(criterion);
      arma::Col<unsigned long long> features = rows({0, 1});
      d.Train(X, features, labels, 3, 1, 1e-7, 1, 0, weights);
      expectChain(d, {0}, 5);
      EXPECT_EQ(d.inSampleDiscretizations,
                (std::vector<std::vector<size_t>>{{0, 1}, {2, 3, 4}, {}}));
      // Class weights per bin: bin 1 holds class 1 with 2 + 1 = 3 and class 2 with 2, hence its
      // prediction 1. The NaN bin has zero weight for every class and predicts class 0.
      EXPECT_EQ(d.binStats, (std::vector<std::vector<double>>{{4, 0, 0}, {0, 3, 2}, {0, 0, 0}}));
      EXPECT_EQ(d.binPredictions, (std::vector<unsigned long>{0, 1, 0}));
      EXPECT_EQ(d.binSampleCounts, (std::vector<size_t>{2, 3, 0}));
      EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{4, 5, 0}));
    }
  }
  {
    SCOPED_TRACE("squared error");
    CategoricalRegressionDiscretizer d(CriterionType::SquaredError);
    arma::Col<unsigned long long> features = rows({0, 1});
    d.Train(X, features, targets, 1, 1e-7, 1, 0, weights);
    expectChain(d, {0}, 5);
    // Each entry is {sum w*y, sum w*y^2}. Bin 0 has 1*1 + 3*5 = 16 and 1*1 + 3*25 = 76; bin 1 has
    // 20 + 40 + 10 = 70 and 200 + 800 + 100 = 1100. The predictions are the weighted means 16/4 =
    // 4 and 70/5 = 14.
    EXPECT_EQ(d.binStats, (std::vector<std::vector<double>>{{16, 76}, {70, 1100}, {0, 0}}));
    EXPECT_EQ(d.binPredictions, (std::vector<float>{4, 14, 0}));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{4, 5, 0}));
  }
  {
    SCOPED_TRACE("absolute error");
    CategoricalRegressionDiscretizer d(CriterionType::AbsoluteError);
    arma::Col<unsigned long long> features = rows({0, 1});
    d.Train(X, features, targets, 1, 1e-7, 1, 0, weights);
    expectChain(d, {0}, 5);
    // This criterion stores no statistics, but binStats keeps an empty entry per bin, so its
    // indices still match the bin numbers.
    EXPECT_EQ(d.binStats, (std::vector<std::vector<double>>{{}, {}, {}}));
    // Weighted medians: in bin 0 the target 5 holds 3 of the weight 4, and in bin 1 the target 10
    // holds 3 of 5.
    EXPECT_EQ(d.binPredictions, (std::vector<float>{5, 10, 0}));
    EXPECT_EQ(d.binSampleCounts, (std::vector<size_t>{2, 3, 0}));
  }
}

TEST(CategoricalProcessLeaves, WithoutWeightsLeafWeightsAreSampleCounts) {
  const ChainData data;
  CategoricalRegressionDiscretizer d;
  arma::Col<unsigned long long> features = data.features;
  d.Train(data.X, features, data.y, 1, 1e-7, 0, 0, {});
  ASSERT_EQ(d.leafNodeWeights.size(), d.binSampleCounts.size());
  for (size_t k = 0; k < d.binSampleCounts.size(); ++k)
    EXPECT_EQ(d.leafNodeWeights[k], static_cast<double>(d.binSampleCounts[k]));
}

// ---------------------------------------------------------------------------------------------
// Routing

TEST(CategoricalRouting, TransformWalksTheChain) {
  const ChainData data;
  CategoricalRegressionDiscretizer d;
  arma::Col<unsigned long long> features = data.features;
  d.Train(data.X, features, data.y, 1, 1e-7, 0, 0, {});
  ASSERT_EQ(d.numLeaves, 4u);  // chain rows 0, 1, 3; row 2 ends in bin 3

  // The training matrix: every sample with an active indicator gets its training bin, the two
  // samples without one the NaN bin instead of the last leaf bin.
  std::vector<size_t> expected = data.trainingBins({0, 1, 3});
  expected[16] = expected[17] = 4;
  EXPECT_EQ(binsOf(d, data.X), expected);

  // New samples: several active indicators go to the first along the chain, an indicator the
  // chain never tests to the last leaf bin, 0.5 counts and NaN does not.
  const arma::Mat<float> X{{0, 1, 0, 0.5f, 0.49999997f, kNaN, 0},
                           {0, 1, 0, 0, 0, kNaN, 0},
                           {1, 1, 0, 0, 0, kNaN, 0},
                           {0, 1, 1, 0, 0, kNaN, kNaN}};
  // The inner lists of X are rows, so samples are columns. Column 0 has only row 2 set, which no
  // node tests: bin 3. Column 1 has every row set and stops at row 0: bin 0. Column 2 has row 3,
  // third in the chain: bin 2. The 0.5 in column 3 is active, but the next smaller float in column
  // 4 is not, so that column joins the NaN columns in bin 4.
  EXPECT_EQ(binsOf(d, X), (std::vector<size_t>{3, 0, 2, 0, 4, 4, 4}));

  EXPECT_EQ(binsOf(d, arma::Mat<float>(4, 0)).size(), 0u);
}

TEST(CategoricalRouting, RouteToBinAgreesWithTransform) {
  const ChainData data;
  CategoricalRegressionDiscretizer d;
  // routeToBin expects values in the order of features, so each vector below starts with row 3.
  // The chain is still 0, 1, 3, because feature order only decides between equal gains.
  arma::Col<unsigned long long> features = rows({3, 0, 1, 2});  // positions differ from rows
  d.Train(data.X, features, data.y, 1, 1e-7, 0, 0, {});
  const std::vector<size_t> bins = binsOf(d, data.X);
  for (size_t s = 0; s < data.X.n_cols; ++s) {
    const std::vector<float> values{data.X(3, s), data.X(0, s), data.X(1, s), data.X(2, s)};
    EXPECT_EQ(d.routeToBin(values), bins[s]) << s;
  }
  EXPECT_EQ(d.routeToBin({0, 0, 0, 0}), 4u);
  EXPECT_EQ(d.routeToBin({kNaN, kNaN, kNaN, kNaN}), 4u);
  // Position 1 stands for row 0, so this 0.5 gives bin 0; taken as a row number it would give bin
  // 1.
  EXPECT_EQ(d.routeToBin({0, 0.5f, 0, 0}), 0u);
}

TEST(CategoricalRouting, Errors) {
  const ChainData data;
  CategoricalRegressionDiscretizer d;
  // The second argument only supplies the type to catch; its text is not used. An exception
  // outside that type escapes and fails the test, which tells runtime_error from invalid_argument.
  const auto expectThrow = [](auto call, auto exception, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected " << message;
    } catch (const decltype(exception)& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  // Untrained: no feature indices, so any non-empty vector fails the length test first.
  expectThrow([&] { d.routeToBin({}); }, std::runtime_error(""), kUntrained);
  expectThrow([&] { d.routeToBin({1}); }, std::invalid_argument(""),
              "featureValues length must match trained featureIndices count");
  expectThrow([&] { binsOf(d, data.X); }, std::runtime_error(""), kUntrained);

  arma::Col<unsigned long long> features = data.features;
  d.Train(data.X, features, data.y, 1, 1e-7, 0, 0, {});
  expectThrow(
      [&] {
        d.routeToBin({1, 0, 0});
      },
      std::invalid_argument(""), "featureValues length must match trained featureIndices count");

  // A matrix with too few rows: the scan raises when it reaches a missing row, after writing
  // the bins of the samples it could route.
  arma::Mat<float> narrow = data.X.rows(0, 1);
  arma::Row<unsigned long> out;
  EXPECT_THROW(d.transform(narrow, out), std::out_of_range);
  EXPECT_EQ(out.n_elem, data.X.n_cols);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[4], 1u);

  // A chain feature missing from featureIndices (only reachable by changing the fitted state).
  d.featureIndices = {0, 5, 6, 7};
  expectThrow(
      [&] {
        d.routeToBin({0, 1, 0, 0});
      },
      std::runtime_error(""), "routing split feature not in featureIndices");
}

// ---------------------------------------------------------------------------------------------
// Training

// Everything a training leaves readable, for comparing a fit before and after a failed training.
template <typename D>
struct Snapshot {
  std::vector<size_t> featureIndices;
  std::vector<std::vector<size_t>> inSample;
  std::vector<double> weights;
  std::vector<std::vector<double>> stats;
  size_t numLeaves;
  std::vector<size_t> routingFeatures;
  std::vector<size_t> bins;

  // bins comes from running transform on X, so a comparison covers routing as well as stored
  // members. criterion is not captured, which lets the tests change it between two snapshots.
  Snapshot(const D& d, const arma::Mat<float>& X)
      : featureIndices(d.featureIndices),
        inSample(d.inSampleDiscretizations),
        weights(d.leafNodeWeights),
        stats(d.binStats),
        numLeaves(d.numLeaves),
        bins(binsOf(d, X)) {
    for (const auto& node : d.routingNodes) routingFeatures.push_back(node.feature);
  }
  // Compares member by member. A NaN in weights or stats would make a snapshot unequal even to its
  // own copy, so the compared fits must have none.
  bool operator==(const Snapshot&) const = default;
};

TEST(CategoricalTrain, ClassificationChecksInOrderAndKeepsTheEarlierFit) {
  const ChainData data;
  const arma::Row<unsigned long> labels{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1};
  CategoricalClassificationDiscretizer d;
  arma::Col<unsigned long long> features = data.features;
  d.Train(data.X, features, labels, 2, 1, 1e-7, 0, 0, {});
  const Snapshot<CategoricalClassificationDiscretizer> before(d, data.X);
  // With a single leaf there would be no chain for a failed call to damage.
  ASSERT_GT(before.numLeaves, 1u);

  struct Case {
    const char* name;
    arma::Row<unsigned long> y;
    size_t numClasses;
    arma::Col<unsigned long long> features;
    arma::Row<float> weights;
    CriterionType criterion;
    std::string message;
  };
  const arma::Row<unsigned long> shortY = labels.head(17);
  const arma::Row<unsigned long> bigLabel =
      arma::join_horiz(labels.head(17), arma::Row<unsigned long>{7});
  // The early cases are wrong in several ways at once, and the message shows which fault is
  // checked first. The first combines a short y, numClasses 1, row 9 and 3 weights; the next ones
  // mend one fault at a time. This fixes the order y length, numClasses, features, weights.
  const Case cases[] = {
      {"short y, even with numClasses 1", shortY, 1, rows({9}), arma::Row<float>(3),
       CriterionType::Gini, "y length must equal X.n_cols"},
      {"numClasses 1 before the features", labels, 1, rows({9}), arma::Row<float>(3),
       CriterionType::Gini, "numClasses must be >= 2"},
      {"feature row beyond X", labels, 2, rows({0, 4}), arma::Row<float>(3), CriterionType::Gini,
       "feature index out of range for X"},
      {"weights of the wrong length", labels, 2, rows({0, 1}), arma::Row<float>(3),
       CriterionType::Gini, "sample_weights length must match X.n_cols"},
      {"criterion the splitter cannot score",
       labels,
       2,
       rows({0, 1}),
       {},
       CriterionType::SquaredError,
       "CategoricalClassificationSplitter requires Gini or Entropy"},
      {"label beyond numClasses",
       bigLabel,
       2,
       rows({0, 1}),
       {},
       CriterionType::Gini,
       "y contains the label 7, but labels must be < numClasses (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The criterion is a member of d, not an argument of Train, so it keeps the last case's value
    // and each case must set its own.
    d.criterion = c.criterion;
    arma::Col<unsigned long long> f = c.features;
    try {
      d.Train(data.X, f, c.y, c.numClasses, 1, 1e-7, 0, 0, c.weights);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(d.trained, 1);
    EXPECT_TRUE(Snapshot<CategoricalClassificationDiscretizer>(d, data.X) == before);
  }
}

TEST(CategoricalTrain, RegressionChecksInOrderAndKeepsTheEarlierFit) {
  const ChainData data;
  CategoricalRegressionDiscretizer d(CriterionType::AbsoluteError);
  arma::Col<unsigned long long> features = data.features;
  d.Train(data.X, features, data.y, 1, 1e-7, 0, 0, {});
  const Snapshot<CategoricalRegressionDiscretizer> before(d, data.X);

  arma::Row<float> nanTarget = data.y;
  nanTarget[3] = kNaN;
  arma::Row<float> infiniteTarget = data.y;
  infiniteTarget[0] = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    arma::Row<float> y;
    arma::Col<unsigned long long> features;
    arma::Row<float> weights;
    CriterionType criterion;
    std::string message;
  };
  // nanTarget in the weight and criterion cases shows that both are checked before the values of
  // y. In the same way the bad rows and the 2 weights in the first cases put y length before
  // features and features before weights.
  const Case cases[] = {
      {"short y", data.y.head(3), rows({9}), arma::Row<float>(2), CriterionType::AbsoluteError,
       "y length must equal X.n_cols"},
      {"feature row beyond X", data.y, rows({1, 4, 9}), arma::Row<float>(2),
       CriterionType::AbsoluteError, "feature index out of range for X"},
      {"weights of the wrong length", nanTarget, rows({1}), arma::Row<float>(2),
       CriterionType::AbsoluteError, "sample_weights length must match X.n_cols"},
      {"criterion the splitter cannot score",
       nanTarget,
       rows({1}),
       {},
       CriterionType::Entropy,
       "CategoricalRegressionSplitter requires SquaredError or AbsoluteError"},
      {"NaN target under absolute error",
       nanTarget,
       rows({1}),
       {},
       CriterionType::AbsoluteError,
       "y must be finite for the absolute_error criterion"},
      {"infinite target under absolute error",
       infiniteTarget,
       rows({1}),
       {},
       CriterionType::AbsoluteError,
       "y must be finite for the absolute_error criterion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.criterion = c.criterion;
    arma::Col<unsigned long long> f = c.features;
    try {
      d.Train(data.X, f, c.y, 1, 1e-7, 0, 0, c.weights);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_TRUE(Snapshot<CategoricalRegressionDiscretizer>(d, data.X) == before);
  }
}

TEST(CategoricalTrain, RetrainingReplacesTheWholeFit) {
  const ChainData data;
  CategoricalRegressionDiscretizer d;
  arma::Col<unsigned long long> features = data.features;
  d.Train(data.X, features, data.y, 1, 1e-7, 0, 0, {});
  ASSERT_EQ(d.numLeaves, 4u);

  arma::Col<unsigned long long> fewer = rows({2, 2});  // repeated entries are allowed
  // Row 2 is listed twice but gives one split: once its 4 samples are split off, the second entry
  // finds none in the rest, even with minGainSplit 0.
  d.Train(data.X, fewer, data.y, 1, 0.0, 0, 0, arma::Row<float>(18, arma::fill::value(2.0f)));
  EXPECT_EQ(d.featureIndices, (std::vector<size_t>{2, 2}));
  expectChain(d, {2}, 18);
  // The weight of 2 per sample gives 4 * 2 = 8 and 14 * 2 = 28. The NaN bin has moved from index 4
  // to index 2 with the shorter chain.
  EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{8, 28, 0}));
  EXPECT_EQ(fewer[0], 2u);  // features is not modified
  EXPECT_EQ(d.routeToBin({1, 0}), 0u);
  EXPECT_EQ(d.routeToBin({0, 0}), 2u);
}

}  // namespace
