/*
 * Trains single-feature classification discretizers on small hand-made data and compares their
 * public state with values that can be worked out by hand. A training splits the finite values
 * into leaves bounded by increasing thresholds, the last of them infinite, and puts samples with
 * NaN or infinite values in one further bin after the leaves. The tests then follow that state
 * through routing, refused trainings, retraining and the lower-level steps of building a tree and
 * processing its leaves. Where two ways of training should agree, both are run on the same samples
 * and their bins compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "univariate/univariate_classification_discretizer.hpp"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const double kInfD = std::numeric_limits<double>::infinity();

using GiniDiscretizer = UnivariateClassificationDiscretizer<GiniSplitter>;

// One-feature training data.
struct Data {
  // Samples are columns: the values form a single row, so X is 1 x n and the only valid feature
  // index is 0.
  arma::Mat<float> X;
  arma::Row<unsigned long> y;
  arma::Row<float> weights;
  arma::Col<unsigned long long> features = {0};

  // Leaving out w keeps weights empty, which training accepts as a weight of 1 for each sample.
  Data(std::vector<float> values, std::vector<unsigned long> labels, std::vector<float> w = {})
      : X(arma::Row<float>(values)), y(labels), weights(w) {}

  // A limit of 0 means no limit. The class count comes last here but fourth in Train; the
  // arguments are all integers, so swapping them would compile without complaint.
  void train(ClassificationDiscretizer& d, size_t maxDepth = 0, size_t maxLeafNodes = 0,
             size_t numClasses = 2) {
    d.Train(X, features, y, numClasses, 1, 0.0, maxDepth, maxLeafNodes, weights);
  }
};

// Turns an exception into its text so that a test can compare it with EXPECT_EQ. A call that
// returns normally gives "no exception", which then shows up in the failure output instead of
// passing unnoticed.
template <typename Call>
std::string messageOf(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(UnivariateDiscretizer, NewDiscretizerHasNoOutputs) {
  GiniDiscretizer d;
  EXPECT_EQ(d.getNumLeaves(), 0u);
  const std::string untrained = "Cannot use discretizer outputs without first training it";
  arma::Row<unsigned long> out;
  EXPECT_EQ(messageOf([&] { d.transform(arma::Mat<float>(1, 3), out); }), untrained);
  // An empty argument is an error of its own, but the untrained state is reported first;
  // RoutingByThresholds gets the other message from the same call once trained.
  EXPECT_EQ(messageOf([&] { d.routeToBin({}); }), untrained);
  EXPECT_EQ(messageOf([&] { d.checkTrained(); }), untrained);
}

TEST(UnivariateDiscretizer, WithoutSampleListsTheBinsAreTheSame) {
  Data data({5, 1, 2, 3, 10, 11, 12, kNan, 4, 13}, {0, 0, 0, 1, 1, 1, 1, 0, 1, 0});
  GiniDiscretizer listed;
  GiniDiscretizer unlisted;
  // The switch has to be set before training, since it governs what training stores.
  unlisted.listsSamples = false;
  data.train(listed);
  data.train(unlisted);
  EXPECT_EQ(unlisted.thresholds, listed.thresholds);
  EXPECT_EQ(unlisted.binStats, listed.binStats);
  EXPECT_EQ(unlisted.binSampleCounts, listed.binSampleCounts);
  EXPECT_EQ(unlisted.leafNodeWeights, listed.leafNodeWeights);
  // The outer list keeps one entry for each leaf plus the NaN bin, so bin indices stay valid
  // although the leaf entries are empty.
  ASSERT_EQ(unlisted.inSampleDiscretizations.size(), listed.numLeaves + 1);
  for (size_t bin = 0; bin < listed.numLeaves; ++bin)
    EXPECT_TRUE(unlisted.inSampleDiscretizations[bin].empty()) << bin;
  // The missing sample, index 7, is still listed: only the leaves lose their lists.
  EXPECT_EQ(unlisted.inSampleDiscretizations.back(), listed.inSampleDiscretizations.back());
}

TEST(UnivariateDiscretizer, TwoGroupsAndAMissingValue) {
  Data data({1, 2, 3, 10, 11, 12, kNan}, {0, 0, 0, 1, 1, 1, 1});
  GiniDiscretizer d;
  data.train(d);
  EXPECT_EQ(d.trained, 1);
  EXPECT_EQ(d.numLeaves, 2u);
  // The boundary is the midpoint between the neighbouring values of the two groups, (3 + 10) / 2 =
  // 6.5.
  EXPECT_EQ(d.thresholds, (std::vector<double>{6.5, kInfD}));
  EXPECT_EQ(d.inSampleDiscretizations,
            (std::vector<std::vector<size_t>>{{0, 1, 2}, {3, 4, 5}, {6}}));
  EXPECT_EQ(d.binSampleCounts, (std::vector<size_t>{3, 3, 1}));
  EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{3, 3, 1}));
  // Predictions cover the leaves only, so there are two here against three entries in the counts,
  // weights and statistics.
  EXPECT_EQ(d.binPredictions, (std::vector<unsigned long>{0, 1}));
  // Each row holds a bin's weight per class. The last row is the missing sample, whose label is 1.
  EXPECT_EQ(d.binStats, (std::vector<std::vector<double>>{{3, 0}, {0, 3}, {0, 1}}));

  GiniDiscretizer limited;
  data.train(limited, 0, 1);  // a single leaf
  EXPECT_EQ(limited.thresholds, (std::vector<double>{kInfD}));
  // The tie shows that the missing sample has no say in the leaf's prediction: with its label
  // counted the weights would be {3, 4} and the class 1.
  EXPECT_EQ(limited.binPredictions, (std::vector<unsigned long>{0}));  // tie {3, 3}: class 0
}

// Labels of many samples are gathered from one-byte copies when they all fit a byte. Three classes
// given other label values, some of which do not fit a byte (and would collide with another
// label there), grow the same tree with the same per-class sums, read at those labels.
TEST(UnivariateDiscretizer, LabelsOfAnyValueGiveTheSameBins) {
  const size_t n = 70000;
  std::vector<float> values(n);
  std::vector<unsigned long> classes(n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = static_cast<float>(i % 1000);
    const unsigned long plain = values[i] < 300 ? 0 : values[i] < 700 ? 1 : 2;
    // Every seventh sample moves to the next class, so no value is pure: each of the 1000 values
    // has 70 samples, 10 of them moved. Sample 7, for instance, has value 7 and goes from class 0
    // to class 1.
    classes[i] = i % 7 == 0 ? (plain + 1) % 3 : plain;
  }
  Data plain(values, classes);
  GiniDiscretizer expected;
  plain.train(expected, 0, 8, 3);
  // At least three bins are needed, or the comparisons below would hold for trees that hardly
  // split.
  ASSERT_GT(expected.thresholds.size(), 2u);
  // The first set fits a byte up to its limit of 255. Cut to a byte, 256 would become 0 and merge
  // with the label 0 in the second and third sets, while 511 would become 255.
  const std::vector<std::array<unsigned long, 3>> labelSets = {
      {0, 255, 2}, {0, 1, 256}, {256, 0, 1}, {0, 1, 511}};
  for (const auto& labels : labelSets) {
    std::vector<unsigned long> relabelled(n);
    for (size_t i = 0; i < n; ++i) relabelled[i] = labels[classes[i]];
    // The count must exceed the greatest label, so {0, 1, 256} trains with 257 classes, and the
    // statistics have columns for labels that no sample carries. Only the three columns in use are
    // compared.
    const size_t numClasses = *std::max_element(labels.begin(), labels.end()) + 1;
    Data data(values, relabelled);
    GiniDiscretizer d;
    data.train(d, 0, 8, numClasses);
    const std::string which = std::to_string(labels[0]) + "," + std::to_string(labels[1]) + "," +
                              std::to_string(labels[2]);
    EXPECT_EQ(d.thresholds, expected.thresholds) << which;
    // This must stop the test on a mismatch, because the loop below indexes both lists by the same
    // bin.
    ASSERT_EQ(d.binStats.size(), expected.binStats.size()) << which;
    for (size_t bin = 0; bin < d.binStats.size(); ++bin)
      for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(d.binStats[bin][labels[c]], expected.binStats[bin][c]) << which << " bin " << bin;
  }
}

TEST(UnivariateDiscretizer, NanBinIsAlwaysThere) {
  Data data({3, 1, 2}, {0, 1, 0});
  GiniDiscretizer d;
  data.train(d, 0, 0, 3);
  ASSERT_EQ(d.inSampleDiscretizations.size(), d.numLeaves + 1);
  EXPECT_TRUE(d.inSampleDiscretizations.back().empty());
  EXPECT_EQ(d.binSampleCounts.back(), 0u);
  EXPECT_EQ(d.leafNodeWeights.back(), 0.0);
  // The zeros have one entry per declared class, three here, although the labels use only 0 and 1.
  EXPECT_EQ(d.binStats.back(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(d.binPredictions.size(), d.numLeaves);
  // Each leaf's samples are listed in ascending value order.
  EXPECT_EQ(d.inSampleDiscretizations[0], (std::vector<size_t>{1}));
}

// Missing samples keep their weight apart from the leaves: the weight of 5 goes to the NaN totals
// under label 1, and the leaf counts add up to the three finite samples, whatever they weigh.
TEST(UnivariateDiscretizer, WeightsOfMissingAndFiniteSamples) {
  Data data({1, 2, kNan, 3}, {0, 1, 1, 0}, {1, 1, 5, 1});
  GiniDiscretizer d;
  data.train(d);
  EXPECT_EQ(d.nanSamples, (std::vector<size_t>{2}));
  EXPECT_EQ(d.nanWeight, 5.0);
  EXPECT_EQ(d.nanStats, (std::vector<double>{0, 5}));
  size_t finiteCount = 0;
  for (size_t k = 0; k < d.numLeaves; ++k) finiteCount += d.binSampleCounts[k];
  EXPECT_EQ(finiteCount, 3u);

  Data zeroWeights({1, 2, 3, 4}, {1, 0, 1, 0}, {0, 0, 0, 0});
  GiniDiscretizer z;
  zeroWeights.train(z);
  // With no weight anywhere no split is made, and the class weights tie at 0, which again gives
  // class 0.
  EXPECT_EQ(z.numLeaves, 1u);
  EXPECT_EQ(z.binPredictions, (std::vector<unsigned long>{0}));
}

TEST(UnivariateDiscretizer, DepthLimitKeepsThresholdsIncreasing) {
  std::vector<float> values;
  std::vector<unsigned long> labels;
  for (int i = 0; i < 16; ++i) {
    values.push_back(static_cast<float>(i));
    // Pairs of samples alternate between the classes, giving eight runs over the 16 values.
    // Separating them takes eight leaves, twice what depth 2 allows.
    labels.push_back(static_cast<unsigned long>((i / 2) % 2));  // needs three levels and more
  }
  Data data(values, labels);
  GiniDiscretizer d;
  data.train(d, 2);
  // A binary tree of depth 2 has at most 2 * 2 = 4 leaves.
  EXPECT_LE(d.numLeaves, 4u);
  for (size_t k = 1; k < d.thresholds.size(); ++k) EXPECT_LT(d.thresholds[k - 1], d.thresholds[k]);
  EXPECT_EQ(d.thresholds.back(), kInfD);
}

TEST(UnivariateDiscretizer, RoutingByThresholds) {
  Data data({1, 2, 3, 10, 11, 12}, {0, 0, 0, 1, 1, 1});
  GiniDiscretizer d;
  data.train(d);
  ASSERT_EQ(d.thresholds, (std::vector<double>{6.5, kInfD}));

  struct Case {
    float value;
    size_t bin;
  };
  // A value equal to a threshold belongs to the bin on its left, and the next float above 6.5 is
  // already in bin 1. Infinities go to the NaN bin, even +infinity, which an infinite last
  // threshold would otherwise admit to the last leaf; huge finite values stay in the outer leaves.
  const std::vector<Case> cases = {{3.0f, 0},  {6.5f, 0},  {std::nextafter(6.5f, 7.0f), 1},
                                   {1e30f, 1}, {kNan, 2},  {kInf, 2},
                                   {-kInf, 2}, {-1e30f, 0}};
  arma::Mat<float> X(1, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) X(0, i) = cases[i].value;
  // The wrong size and the sevens check that transform resizes its output and overwrites what was
  // there.
  arma::Row<unsigned long> out = {7, 7};
  d.transform(X, out);
  ASSERT_EQ(out.n_elem, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(out[i], cases[i].bin) << "value " << cases[i].value;
    // The NaN in second place must not matter, as routing reads the trained feature's value from
    // the front of the list.
    EXPECT_EQ(d.routeToBin({cases[i].value, kNan}), cases[i].bin) << "value " << cases[i].value;
  }

  d.transform(arma::Mat<float>(1, 0), out);
  EXPECT_EQ(out.n_elem, 0u);
  EXPECT_EQ(messageOf([&] { d.routeToBin({}); }), "featureValues is empty");

  // Writing the leaf count changes nothing else: the NaN bin comes from the bin statistics.
  d.numLeaves = 7;
  // There are three rows of statistics, so the NaN bin stays 2 rather than moving to 7.
  EXPECT_EQ(d.routeToBin({kNan}), 2u);
}

TEST(UnivariateDiscretizer, TrainsOnFirstListedFeatureOnly) {
  arma::Mat<float> X = {{5, 5, 5, 5}, {0, 0, 0, 0}, {1, 2, 10, 11}};
  arma::Row<unsigned long> y = {0, 0, 1, 1};
  // Row 2 is listed first and is the only row that can be split; a training on row 0, which is
  // constant, would end with one leaf.
  arma::Col<unsigned long long> features = {2, 0};
  GiniDiscretizer d;
  d.Train(X, features, y, 2, 1, 0.0, 0, 0, arma::Row<float>());
  EXPECT_EQ(d.trainedFeature, 2u);
  EXPECT_EQ(d.numLeaves, 2u);
  // Training must leave the caller's feature list as it was.
  EXPECT_TRUE(arma::all(features == arma::Col<unsigned long long>{2, 0}));

  arma::Row<unsigned long> out;
  // The trained feature is row 2, so a matrix with a single row cannot be routed.
  EXPECT_EQ(messageOf([&] { d.transform(arma::Mat<float>(1, 3), out); }),
            "Trained feature must be an index < X.n_rows");
}

// Every refused training leaves the earlier fit exactly as it was.
TEST(UnivariateDiscretizer, FailedTrainingKeepsEarlierFit) {
  Data good({1, 2, 3, 10, 11, 12, kNan}, {0, 0, 0, 1, 1, 1, 1});
  GiniDiscretizer d;
  good.train(d);
  // These are copies, taken before the first refused call, so later changes to d cannot reach
  // them.
  const auto thresholds = d.thresholds;
  const auto bins = d.inSampleDiscretizations;
  const auto nanStats = d.nanStats;

  arma::Col<unsigned long long> noFeatures;
  arma::Col<unsigned long long> farFeature = {3};
  const arma::Row<float> noWeights;
  const arma::Row<float> shortWeights = {1, 1};
  const arma::Row<unsigned long> shortY = {0, 1};
  const arma::Row<unsigned long> badLabel = {0, 0, 0, 1, 1, 5, 1};
  // The label 9 belongs to the sample with the missing value: labels are checked for samples that
  // never enter the tree too.
  const arma::Row<unsigned long> badNanLabel = {0, 0, 0, 1, 1, 1, 9};
  // Labels whose bits or-ed together equal the count of classes, valid or not.
  const arma::Row<unsigned long> labelAtCount = {0, 0, 0, 2, 2, 2, 2};
  // Here 0 | 1 | 2 = 3 equals the class count although the greatest label is 2. In the row above,
  // 0 | 2 = 2 equals a count of 2 and the label is indeed too large, so the or-ed bits alone
  // cannot decide.
  const arma::Row<unsigned long> threeClasses = {0, 0, 1, 2, 2, 1, 2};

  struct Case {
    std::string expected;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"y length must equal X.n_cols",
       [&] { d.Train(good.X, good.features, shortY, 2, 1, 0, 0, 0, noWeights); }},
      {"Mat::operator(): index out of bounds",
       [&] { d.Train(good.X, noFeatures, good.y, 2, 1, 0, 0, 0, noWeights); }},
      {"features(0) must be < X.n_rows",
       [&] { d.Train(good.X, farFeature, good.y, 2, 1, 0, 0, 0, noWeights); }},
      {"y contains the label 5, but labels must be < numClasses (2)",
       [&] { d.Train(good.X, good.features, badLabel, 2, 1, 0, 0, 0, noWeights); }},
      {"y contains the label 9, but labels must be < numClasses (2)",
       [&] { d.Train(good.X, good.features, badNanLabel, 2, 1, 0, 0, 0, noWeights); }},
      {"y contains the label 2, but labels must be < numClasses (2)",
       [&] { d.Train(good.X, good.features, labelAtCount, 2, 1, 0, 0, 0, noWeights); }},
      {"y contains the label 0, but labels must be < numClasses (0)",
       [&] { d.Train(good.X, good.features, good.y, 0, 1, 0, 0, 0, noWeights); }},
      {"Mat::operator(): index out of bounds",  // too short for the missing sample
       [&] { d.Train(good.X, good.features, good.y, 2, 1, 0, 0, 0, shortWeights); }},
  };
  // One discretizer serves all the cases, which works only because each refusal leaves it as it
  // was; a case that changed it would also upset those after it.
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf(c.call), c.expected);
    EXPECT_EQ(d.trained, 1) << c.expected;
    EXPECT_EQ(d.thresholds, thresholds) << c.expected;
    EXPECT_EQ(d.inSampleDiscretizations, bins) << c.expected;
    EXPECT_EQ(d.nanStats, nanStats) << c.expected;
    EXPECT_EQ(d.trainedFeature, 0u) << c.expected;
  }

  // Without a missing sample the short weights are caught at a different step, while the finite
  // samples are put in order, hence the other message.
  Data noMissing({1, 2, 3, 10}, {0, 0, 1, 1});
  GiniDiscretizer e;
  EXPECT_EQ(messageOf([&] {
              e.Train(noMissing.X, noMissing.features, noMissing.y, 2, 1, 0, 0, 0, shortWeights);
            }),
            "sample_weights index out of range for training sample order");
  EXPECT_EQ(e.trained, 0);

  // Valid labels may have the count of classes as their bits or-ed together.
  GiniDiscretizer three;
  EXPECT_NO_THROW(three.Train(good.X, good.features, threeClasses, 3, 1, 0, 0, 0, noWeights));
  EXPECT_EQ(three.trained, 1);
}

TEST(UnivariateDiscretizer, TrainingWithoutFiniteValuesFitsNoTree) {
  Data allMissing({kNan, kInf, kNan}, {0, 1, 1});
  GiniDiscretizer fresh;
  allMissing.train(fresh);
  // Having no finite value is not an error: the call returns normally, fills the NaN totals and
  // leaves trained at 0. The infinite value counts as missing like the two NaNs.
  EXPECT_EQ(fresh.trained, 0);
  EXPECT_EQ(fresh.nanSamples, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(fresh.nanStats, (std::vector<double>{1, 2}));

  // A discretizer trained before must not keep routing with thresholds learnt on other data.
  Data good({1, 2, 10, 11}, {0, 0, 1, 1});
  Data missingOnly({kNan, kNan, kNan, kNan}, {0, 0, 1, 1});
  GiniDiscretizer retrained;
  good.train(retrained);
  // Unlike a refused training, this one is accepted and replaces the earlier fit, so the old
  // thresholds must go and routing must throw.
  missingOnly.train(retrained);
  EXPECT_EQ(retrained.trained, 0);
  EXPECT_EQ(retrained.getNumLeaves(), 0u);
  EXPECT_TRUE(retrained.thresholds.empty());
  EXPECT_THROW(retrained.routeToBin({1.0f}), std::runtime_error);

  Data empty({}, {});
  GiniDiscretizer none;
  empty.train(none);
  EXPECT_EQ(none.trained, 0);
}

// Leaves can be processed only after buildTree, and once per tree. The first call comes too early
// and the last repeats one that succeeded; both are refused with the same message.
TEST(UnivariateDiscretizer, LeavesAreProcessedOnce) {
  arma::Row<float> values = {1, 2};
  arma::Row<float> weights = {1, 1};
  arma::Row<unsigned long> labels = {0, 1};
  GiniSplitter splitter(values, weights, labels, 2);
  GiniDiscretizer d;
  EXPECT_EQ(messageOf([&] {
              d.processLeaves({0, 1}, splitter);
            }),
            "tree must be fit before leaves are processed");
  d.buildTree(splitter, 1, 0.0, 0, 0);
  d.processLeaves({0, 1}, splitter);
  EXPECT_EQ(d.trained, 1);
  EXPECT_EQ(messageOf([&] {
              d.processLeaves({0, 1}, splitter);
            }),
            "tree must be fit before leaves are processed");
}

// Labels checked once serve the trainings of every feature: each is the fit that Train makes of
// that feature. Two classes labelled 0 and 1 or 255 are read as bytes, labelled 0 and 256 in
// their own width; the trees are the same.
TEST(UnivariateDiscretizer, LabelsCheckedOnceTrainEveryFeatureAsTrainDoes) {
  const size_t n = 3000;
  arma::Mat<float> X(3, n);
  for (size_t i = 0; i < n; ++i) {
    X(0, i) = static_cast<float>(i % 97);
    // Every eleventh value is missing. The others are scattered instead of rising with the
    // position: sample 1 gets 828 and sample 2 gets 643.
    X(1, i) = i % 11 == 0 ? kNan : static_cast<float>((i * 7919) % 1013);
    X(2, i) = static_cast<float>(i % 5);
  }
  const auto labelled = [&](unsigned long high) {
    arma::Row<unsigned long> y(n);
    // The label follows from the value in row 0, except that every thirteenth sample is forced to
    // 0. Sample 5 gives 15 % 7 = 1 and label 0; sample 13 gives 39 % 7 = 4, which would be high,
    // but is forced to 0.
    for (size_t i = 0; i < n; ++i) y[i] = (i % 97) * 3 % 7 < 3 || i % 13 == 0 ? 0 : high;
    return y;
  };
  const arma::Row<unsigned long> wideY = labelled(256);
  const CheckedLabels wide(wideY, 257);
  // The label 256 does not fit a byte, so there are no byte copies to read.
  EXPECT_EQ(wide.codes(), nullptr);
  for (const unsigned long high : {1ul, 255ul}) {
    const arma::Row<unsigned long> y = labelled(high);
    const CheckedLabels labels(y, high + 1);
    // Byte copies must exist for both label sets, 255 being the greatest value a byte holds; the
    // loop below reads through this pointer.
    ASSERT_NE(labels.codes(), nullptr);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(labels.codes()[i], y[i]) << i;
    for (unsigned long long row = 0; row < X.n_rows; ++row) {
      arma::Col<unsigned long long> features = {row};
      GiniDiscretizer trained;
      trained.Train(X, features, y, high + 1, 20, 0.0, 0, 6, arma::Row<float>());
      GiniDiscretizer checked;
      checked.TrainChecked(X, features, labels, 20, 0.0, 0, 6, arma::Row<float>());
      GiniDiscretizer wideFit;
      wideFit.TrainChecked(X, features, wide, 20, 0.0, 0, 6, arma::Row<float>());
      const std::string which = "label " + std::to_string(high) + ", row " + std::to_string(row);
      EXPECT_EQ(checked.thresholds, trained.thresholds) << which;
      EXPECT_EQ(checked.binStats, trained.binStats) << which;
      EXPECT_EQ(checked.inSampleDiscretizations, trained.inSampleDiscretizations) << which;
      EXPECT_EQ(checked.nanStats, trained.nanStats) << which;
      EXPECT_EQ(checked.thresholds, wideFit.thresholds) << which;
      EXPECT_EQ(checked.inSampleDiscretizations, wideFit.inSampleDiscretizations) << which;
      ASSERT_EQ(checked.binStats.size(), wideFit.binStats.size()) << which;
      // The statistics cannot be compared whole: a row has high + 1 entries in one fit and 257 in
      // the other. The upper class sits in column high here and in column 256 there.
      for (size_t bin = 0; bin < checked.binStats.size(); ++bin) {
        EXPECT_EQ(checked.binStats[bin][0], wideFit.binStats[bin][0]) << which << " bin " << bin;
        EXPECT_EQ(checked.binStats[bin][high], wideFit.binStats[bin][256])
            << which << " bin " << bin;
      }
    }
  }
}

TEST(UnivariateDiscretizer, EntropyCriterionTrainsThroughTheInterface) {
  Data data({1, 2, 3, 4, 5, 6}, {0, 0, 1, 1, 1, 1});
  UnivariateClassificationDiscretizer<EntropySplitter> d;
  // Training goes through the base class, while the results are read from the concrete type.
  ClassificationDiscretizer& trainer = d;
  data.train(trainer);
  // The split between 2 and 3 leaves both sides pure, so nothing further is divided.
  EXPECT_EQ(d.thresholds, (std::vector<double>{2.5, kInfD}));
}

}  // namespace
