// Weighted wavelet tree and the weighted-median queries built on it: worked examples, the
// zero results of queries without an answer, and every query against brute-force loops over
// random runs drawn from a fixed seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/criterion.hpp"
#include "mae/w_node.hpp"
#include "mae/wavelet_tree_mae.hpp"

namespace {

// Takes parallel arrays: rank, weight and weight times value of each position. The node receives
// just the start of w and wy, so both must be at least as long as ranks. The interval lo .. hi is
// inclusive.
WNode buildNode(const std::vector<int>& ranks, const std::vector<double>& w,
                const std::vector<double>& wy, int lo, int hi) {
  return WNode(ranks.cbegin(), ranks.cend(), w.cbegin(), wy.cbegin(), lo, hi);
}

// The count is checked too because a median of 0.0 alone could be a real answer; a count of 0
// marks the result as having none.
void expectAllZero(const MedianQuantileStats& s) {
  EXPECT_EQ(s.median, 0.0);
  EXPECT_EQ(s.sumWyBelow, 0.0);
  EXPECT_EQ(s.sumWy, 0.0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.meanAbsoluteError, 0.0);
}

// Here k must be 0 even when the caller asked for another order, so a refused query does not echo
// its argument.
void expectAllZero(const QuantileStats& s) {
  EXPECT_EQ(s.value, 0.0);
  EXPECT_EQ(s.sumWyAtOrBelow, 0.0);
  EXPECT_EQ(s.k, 0);
  EXPECT_EQ(s.count, 0);
}

// ---------------------------------------------------------------------------------------------
// WNode

TEST(WNodeTest, WorkedExample) {
  // Ranks {2, 0, 1, 0}; target values {5, -1, 2, -1}.
  const WNode node = buildNode({2, 0, 1, 0}, {1, 2, 3, 4}, {5, -2, 6, -4}, 0, 2);
  // Rank 0 sits at positions 1 and 3, which gives the count 2, the weight 2 + 4 = 6 and the
  // weighted sum -2 - 4 = -6 below. Both ends of a range are included.
  EXPECT_EQ(node.countLE(0, 3, 0), 2);
  EXPECT_EQ(node.sumWLE(0, 3, 0), 6.0);
  EXPECT_EQ(node.sumWLE(1, 2, 1), 5.0);
  EXPECT_EQ(node.sumWLE(0, 3, -1), 0.0);
  EXPECT_EQ(node.sumWyLE(0, 3, 0), -6.0);
  // Positions 0 .. 2 hold ranks 2, 0 and 1. The bound 1 leaves out the first, so the sum is -2 + 6
  // = 4.
  EXPECT_EQ(node.sumWyLE(0, 2, 1), 4.0);
  // A bound equal to the top of the interval takes in the whole range.
  EXPECT_EQ(node.countLE(0, 3, 2), 4);
  // An empty range far outside the node: returns 0 without reading any vector (the sanitizers
  // would report a read).
  EXPECT_EQ(node.countLE(1000, 999, 1), 0);
  EXPECT_EQ(node.sumWLE(1000, 999, 1), 0.0);
  EXPECT_EQ(node.sumWyLE(1000, 999, 1), 0.0);
}

TEST(WNodeTest, SingleRankIsOneLeaf) {
  const WNode node = buildNode({0, 0, 0}, {1, 2, 4}, {3, 6, 12}, 0, 0);
  // An interval of one rank has nothing to divide, so there are no children and no tables that say
  // how many elements went left.
  EXPECT_FALSE(node.left);
  EXPECT_FALSE(node.right);
  EXPECT_TRUE(node.leftCounts.empty());
  EXPECT_TRUE(node.leftPrefixW.empty());
  // Prefix arrays have one entry more than there are elements and start at 0, so a range sum is
  // prefix[r + 1] - prefix[l]. For positions 1 .. 2 that is 7 - 1 = 6.
  EXPECT_EQ(node.prefixW, (std::pmr::vector<double>{0, 1, 3, 7}));
  EXPECT_EQ(node.prefixWy, (std::pmr::vector<double>{0, 3, 9, 21}));
  EXPECT_EQ(node.countLE(1, 2, 0), 2);
  // A bound above the interval acts like its top, and a bound below it, as in the last check,
  // gives 0.
  EXPECT_EQ(node.sumWLE(1, 2, 5), 6.0);
  EXPECT_EQ(node.sumWyLE(0, 1, 0), 9.0);
  EXPECT_EQ(node.sumWLE(0, 2, -1), 0.0);
}

TEST(WNodeTest, SideWithoutElementsIsAnEmptyChild) {
  // Interval 0 .. 3, mid 1: every element goes right.
  const WNode node = buildNode({3, 2, 3}, {1, 2, 4}, {1, 2, 4}, 0, 3);
  // The left child is created although it receives nothing. It knows its interval 0 .. 1, but its
  // tables are empty, so a query must not read them.
  ASSERT_TRUE(node.left);
  ASSERT_TRUE(node.right);
  EXPECT_EQ(node.left->lo, 0);
  EXPECT_EQ(node.left->hi, 1);
  EXPECT_TRUE(node.left->prefixW.empty());
  EXPECT_TRUE(node.left->leftCounts.empty());
  EXPECT_FALSE(node.left->left);
  // Entry i tells how many of the first i elements went left. That needs n + 1 entries, here four
  // zeros for three elements.
  EXPECT_EQ(node.leftCounts, (std::pmr::vector<int>{0, 0, 0, 0}));
  // The right child receives all three elements in their original order, so its prefix sums follow
  // the weights 1, 2, 4.
  EXPECT_EQ(node.right->prefixW, (std::pmr::vector<double>{0, 1, 3, 7}));
  EXPECT_EQ(node.countLE(0, 2, 1), 0);
  // Just position 1 has rank 2, with weight 2. Raising the bound to 3 over positions 1 .. 2 adds
  // the last element: 2 + 4 = 6.
  EXPECT_EQ(node.countLE(0, 2, 2), 1);
  EXPECT_EQ(node.sumWLE(0, 2, 2), 2.0);
  EXPECT_EQ(node.sumWyLE(1, 2, 3), 6.0);
}

TEST(WNodeTest, NodeWithoutElementsKeepsOnlyItsInterval) {
  // Two ways to get a node without tables: no input at all, and an interval whose low end exceeds
  // its high end. In the second case the one element supplied is dropped.
  const WNode empty = buildNode({}, {}, {}, 0, 5);
  const WNode reversed = buildNode({1}, {1}, {1}, 3, 2);
  for (const WNode* node : {&empty, &reversed}) {
    EXPECT_TRUE(node->prefixW.empty());
    EXPECT_TRUE(node->prefixWy.empty());
    EXPECT_TRUE(node->leftCounts.empty());
    EXPECT_TRUE(node->leftPrefixW.empty());
    EXPECT_FALSE(node->left);
    EXPECT_FALSE(node->right);
    // The range 0 .. -1 is empty, so the answer has to come without touching the empty prefix
    // arrays.
    EXPECT_EQ(node->countLE(0, -1, 4), 0);
  }
  EXPECT_EQ(reversed.lo, 3);
  EXPECT_EQ(reversed.hi, 2);
}

// ---------------------------------------------------------------------------------------------
// WaveletTreeMAE: worked examples and zero results

struct MedianCase {
  const char* name;
  // Values and weights are parallel, one entry for each position, and need not be sorted. The run
  // l .. r includes both ends.
  std::vector<float> values;
  std::vector<float> weights;
  int l;
  int r;
  // Kept in double because the midpoint of two floats may not be a float.
  double median;
  double meanAbsoluteError;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name of a failing
// case instead of the raw bytes of the struct.
void PrintTo(const MedianCase& c, std::ostream* os) { *os << c.name; }

class MedianExampleTest : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianExampleTest, MedianAndDeviation) {
  const MedianCase& c = GetParam();
  const WaveletTreeMAE tree(arma::Row<float>(c.values), arma::Row<float>(c.weights));
  const MedianQuantileStats s = tree.quantileStatsForMedian(c.l, c.r);
  // The median is a stored value or the midpoint of two, so it is compared exactly. The deviation
  // comes from a division, so it may differ by a few units in the last place.
  EXPECT_EQ(s.median, c.median);
  EXPECT_DOUBLE_EQ(s.meanAbsoluteError, c.meanAbsoluteError);
  EXPECT_EQ(s.count, c.r - c.l + 1);
}

const float justAboveOne = std::nextafter(1.0f, 2.0f);
// Two weights one float step apart: the weight below the larger value misses half the total by
// half a step, about 6e-14 at 1e-6 (inside the tolerance, 2^-24 of the weight there) and 6e-11
// at 1e-3 (outside the tolerance's cap of 1e-12).
const float tiny = 1e-6f;
const float tinyNext = std::nextafter(tiny, 1.0f);
const float small = 1e-3f;
// The lighter weight belongs to the smaller value. The weight up to that value therefore stays
// short of half, and the search moves on to the larger value before the tolerance decides whether
// to average.
const float smallNext = std::nextafter(small, 1.0f);

// Three cases traced. HeavyLargest: half of 7 is 3.5, the cumulative weights are 1, 2, 7, so the
// median is 10 and the deviation (9 + 8) / 7. ZeroWeightNeighbour: half is 1 and is first exceeded
// at 3 with exactly 1 below it, so 3 is averaged with 2, the nearest smaller value, and not with
// 1. LeadingZeroWeights: half is 1.5 and is exceeded at 3, but the weight below is 0, so there is
// no averaging.
INSTANTIATE_TEST_SUITE_P(
    WaveletTreeMAETest, MedianExampleTest,
    ::testing::Values(
        // Exactly half of the weight below 3: midpoint of 1 and 3.
        MedianCase{"ExactHalf", {1, 3}, {1, 1}, 0, 1, 2.0, 1.0},
        MedianCase{"OddCount", {5, 1, 3}, {1, 1, 1}, 0, 2, 3.0, 4.0 / 3.0},
        MedianCase{"SubRunExactHalf", {5, 1, 3}, {1, 1, 1}, 1, 2, 2.0, 1.0},
        MedianCase{"HeavyLargest", {1, 2, 10}, {1, 1, 5}, 0, 2, 10.0, 17.0 / 7.0},
        MedianCase{"UnitWeights", {1, 2, 10}, {1, 1, 1}, 0, 2, 2.0, 3.0},
        MedianCase{"RepeatedValues", {3, 3, 1, 1}, {1, 1, 1, 1}, 0, 3, 2.0, 1.0},
        // The next smaller value present counts even when its weight is 0.
        MedianCase{"ZeroWeightNeighbour", {1, 2, 3}, {1, 0, 1}, 0, 2, 2.5, 1.0},
        MedianCase{"LeadingZeroWeights", {1, 2, 3, 4}, {0, 0, 2, 1}, 0, 3, 3.0, 1.0 / 3.0},
        // The midpoint of two adjacent floats needs double precision.
        MedianCase{"AdjacentFloats",
                   {1.0f, justAboveOne},
                   {1, 1},
                   0,
                   1,
                   (1.0 + static_cast<double>(justAboveOne)) * 0.5,
                   (static_cast<double>(justAboveOne) - 1.0) * 0.5},
        MedianCase{"HalfWithinTolerance", {1, 2}, {tiny, tinyNext}, 0, 1, 1.5, 0.5},
        MedianCase{"HalfOutsideTolerance",
                   {1, 2},
                   {small, smallNext},
                   0,
                   1,
                   2.0,
                   static_cast<double>(small) / (static_cast<double>(small) + smallNext)}),
    [](const ::testing::TestParamInfo<MedianCase>& info) { return std::string(info.param.name); });

TEST(WaveletTreeMAETest, ZeroWeightRunHasNoMedian) {
  const WaveletTreeMAE tree(arma::Row<float>{4, 1, 7, 2}, arma::Row<float>{1, 0, 0, 1});
  // Positions 1 .. 2 hold two elements of weight 0. The result is all zero, count included,
  // although the run itself is valid.
  expectAllZero(tree.quantileStatsForMedian(1, 2));
  // Without weight the mean would be 0 / 0; the query answers 0 instead of NaN.
  EXPECT_EQ(tree.mean_abs_error(1, 2, 3.0), 0.0);
  // Value 4 carries all the weight of this run. Value 1 is smaller and present, but the weight
  // below 4 is 0 and not half, so no midpoint is taken.
  EXPECT_EQ(tree.quantileStatsForMedian(0, 2).median, 4.0);
}

// Weights near the float maximum make the prefix differences round by far more than the small
// weights beside them, which once sent the descent to a side holding none of the run: a run of
// positive weight answered "no median" (runs 30 .. 45 and others here, found by fuzzing). Every
// run of positive weight, as the tree sums it, has a median among or between its own values.
// (Some runs after the huge weights do sum to 0: their small weights vanish in the prefix sums.)
TEST(WaveletTreeMAETest, WeightsNearFloatMaxStillHaveAMedian) {
  const float big = std::numeric_limits<float>::max();
  const std::vector<float> values{-0.0f,
                                  -2,
                                  5,
                                  -2,
                                  2.00000024f,
                                  -1.5f,
                                  -1,
                                  2.5f,
                                  0,
                                  2,
                                  2,
                                  3.39999995e+38f,
                                  2,
                                  2,
                                  -2.50451951e+33f,
                                  2,
                                  2,
                                  2,
                                  2.50413376e-33f,
                                  1.58846719e-33f,
                                  -0.5f,
                                  1.45727852e-38f,
                                  5,
                                  4,
                                  4,
                                  4,
                                  4,
                                  4.5f,
                                  4.5f,
                                  4.5f,
                                  2,
                                  2.5f,
                                  9.19628288e+09f,
                                  1.45152871e-36f,
                                  -1,
                                  1.17549435e-38f,
                                  -2,
                                  5,
                                  4,
                                  4,
                                  4,
                                  4,
                                  4.5f,
                                  4.5f,
                                  4.5f,
                                  4.5f,
                                  4.5f,
                                  4.5f};
  const std::vector<float> weights{big,
                                   big,
                                   big,
                                   3,
                                   3,
                                   3,
                                   3,
                                   3,
                                   3,
                                   3,
                                   3,
                                   1,
                                   3,
                                   3,
                                   3,
                                   3,
                                   3,
                                   9.99999968e-21f,
                                   3,
                                   1.00000002e+30f,
                                   1.00000002e+30f,
                                   1.00000002e+30f,
                                   1.17549435e-38f,
                                   3,
                                   0,
                                   0,
                                   3,
                                   9.99999935e-39f,
                                   2,
                                   2,
                                   2,
                                   2,
                                   2,
                                   big,
                                   big,
                                   big,
                                   big,
                                   big,
                                   big,
                                   big,
                                   big,
                                   1.17549435e-38f,
                                   3,
                                   3,
                                   3,
                                   3,
                                   3,
                                   3};
  // Braces are needed here. With parentheses, arma::Row<float>(values) would read as a parameter
  // named values and the line would declare a function.
  const WaveletTreeMAE tree{arma::Row<float>(values), arma::Row<float>(weights)};
  const int n = static_cast<int>(values.size());
  // Goes through all 48 * 49 / 2 = 1176 runs, so a run that fails does not depend on a random
  // draw.
  for (int l = 0; l < n; ++l) {
    for (int r = l; r < n; ++r) {
      if (!(tree.sumW(l, r) > 0.0)) continue;
      SCOPED_TRACE(::testing::Message() << "run " << l << ".." << r);
      const MedianQuantileStats median = tree.quantileStatsForMedian(l, r);
      EXPECT_EQ(median.count, r - l + 1);
      // The bounds hold for a single value as well as for the midpoint of two values of the run.
      // The end iterator is r + 1 because r is included.
      EXPECT_GE(median.median, *std::min_element(values.begin() + l, values.begin() + r + 1));
      EXPECT_LE(median.median, *std::max_element(values.begin() + l, values.begin() + r + 1));
    }
  }
}

TEST(WaveletTreeMAETest, InvalidRangesGiveZeroResults) {
  const WaveletTreeMAE tree(arma::Row<float>{5, 1, 3}, arma::Row<float>{1, 2, 3});
  EXPECT_TRUE(tree.range_ok(0, 2));
  EXPECT_TRUE(tree.range_ok(1, 1));
  // With three elements these are a reversed range, one that starts before the array, one that
  // ends past it, one wholly past it, and a reversed one with negative ends.
  const std::vector<std::pair<int, int>> invalid = {{2, 1}, {-1, 0}, {0, 3}, {3, 3}, {-3, -4}};
  for (const auto& [l, r] : invalid) {
    SCOPED_TRACE(::testing::Message() << "range " << l << ".." << r);
    EXPECT_FALSE(tree.range_ok(l, r));
    EXPECT_EQ(tree.sumW(l, r), 0.0);
    EXPECT_EQ(tree.sum_all(l, r), 0.0);
    EXPECT_EQ(tree.sumWLE(l, r, 2), 0.0);
    EXPECT_EQ(tree.sumWyLE(l, r, 2), 0.0);
    // The answer is -1 and not 0, because 0 is the rank of the smallest value.
    EXPECT_EQ(tree.weightedMedianRank(l, r, 0.0), -1);
    EXPECT_EQ(tree.mean_abs_error(l, r, 2.0), 0.0);
    expectAllZero(tree.quantile(l, r, 0));
    EXPECT_EQ(tree.mae_from_quantile(l, r, 0), 0.0);
    expectAllZero(tree.quantileStatsForMedian(l, r));
  }
  // Orders outside the run.
  expectAllZero(tree.quantile(0, 2, 3));
  // Three elements have the orders 0 .. 2, so 3 and -1 are both outside.
  expectAllZero(tree.quantile(0, 2, -1));
  // Orders count within the run and not within the array: the run 1 .. 2 has orders 0 and 1.
  EXPECT_EQ(tree.mae_from_quantile(1, 2, 2), 0.0);
}

TEST(WaveletTreeMAETest, EmptyInputAnswersEveryQueryWithZero) {
  // Braces again, since with parentheses this would declare a function taking two function types.
  const WaveletTreeMAE tree{arma::Row<float>(), arma::Row<float>()};
  EXPECT_FALSE(tree.range_ok(0, 0));
  // This search gives the place where a value would be inserted, hence 0 in an empty tree. The two
  // below give the last matching rank, hence -1 when there is none.
  EXPECT_EQ(tree.get_compressed_rank(1.0f), 0);
  EXPECT_EQ(tree.last_rank_strict_lt(1.0), -1);
  EXPECT_EQ(tree.last_rank_le(1.0), -1);
  EXPECT_EQ(tree.sumW(0, 0), 0.0);
  EXPECT_EQ(tree.sumWLE(0, 0, 0), 0.0);
  EXPECT_EQ(tree.weightedMedianRank(0, 0, 0.0), -1);
  EXPECT_EQ(tree.mean_abs_error(0, 0, 1.0), 0.0);
  expectAllZero(tree.quantile(0, 0, 0));
  expectAllZero(tree.quantileStatsForMedian(0, 0));
}

TEST(WaveletTreeMAETest, WeightsOfAnotherLengthAreRefused) {
  const std::vector<std::pair<arma::Row<float>, arma::Row<float>>> cases = {
      {arma::Row<float>{1, 2, 3}, arma::Row<float>{1, 1}},
      {arma::Row<float>{1, 2}, arma::Row<float>{1, 1, 1}},
      {arma::Row<float>{1, 2}, arma::Row<float>()},
  };
  // Covers weights that are too few, too many and absent.
  for (const auto& [values, weights] : cases) {
    SCOPED_TRACE(::testing::Message()
                 << values.n_elem << " values, " << weights.n_elem << " weights");
    try {
      WaveletTreeMAE tree(values, weights);
      // Reached if the constructor returns normally. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The text is compared in full, so rewording the message in the constructor means changing
      // this line too.
      EXPECT_STREQ(e.what(), "WaveletTreeMAE: weights length must match arr length");
    }
  }
}

TEST(WaveletTreeMAETest, DoesNotDependOnTheInputArrays) {
  arma::Row<float> values{1, 3};
  arma::Row<float> weights{1, 1};
  const WaveletTreeMAE tree(values, weights);
  // Overwrites both inputs after the build. A tree that still read them would now answer with a
  // median of 100 or a weight of 0.
  values.fill(100.0f);
  weights.fill(0.0f);
  EXPECT_EQ(tree.quantileStatsForMedian(0, 1).median, 2.0);
  EXPECT_EQ(tree.sumW(0, 1), 2.0);
}

// ---------------------------------------------------------------------------------------------
// Every query against brute force over random runs

struct DataCase {
  const char* name;
  int n;
  // The generator is passed by reference so that its state advances from one element to the next;
  // a copy would repeat the same draw.
  std::function<float(std::mt19937&)> value;
  std::function<float(std::mt19937&)> weight;
  bool exactSums;  // values and weights are small dyadic numbers: every sum is exact in double
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

// Both ends are included. The distribution is created anew for each call, so the draw depends on
// nothing but the generator's state.
int uniformInt(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

float uniformFloat(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// Holds one random data set twice: inside the tree, and as plain arrays that the helper methods
// loop over to get the expected answers. GoogleTest creates a fresh object for each test, so the
// vectors start empty and the fixed seeds give the same data every time.
class OracleTest : public ::testing::TestWithParam<DataCase> {
 protected:
  void SetUp() override {
    const DataCase& c = GetParam();
    std::mt19937 valueRng(20240611);
    // Weights have a generator of their own because a weight function may draw once or twice for
    // an element; with a shared generator that would shift the values.
    std::mt19937 weightRng(977);
    values.set_size(c.n);
    weights.set_size(c.n);
    for (int i = 0; i < c.n; ++i) {
      values[i] = c.value(valueRng);
      weights[i] = c.weight(weightRng);
    }
    tree = std::make_unique<WaveletTreeMAE>(values, weights);

    // The set sorts the values and removes duplicates, so the index in distinctValues is the rank
    // the tree is expected to use.
    const std::set<float> distinct(values.begin(), values.end());
    distinctValues.assign(distinct.begin(), distinct.end());
    sigma = static_cast<int>(distinctValues.size());
    for (int i = 0; i < c.n; ++i) {
      // Every value is present in distinctValues, so the lower bound lands on the value itself and
      // its offset is the rank.
      ranks.push_back(static_cast<int>(
          std::lower_bound(distinctValues.begin(), distinctValues.end(), values[i]) -
          distinctValues.begin()));
      ws.push_back(weights[i]);
      // Both factors are widened before they are multiplied. The product of two 24-bit
      // significands fits in a double's 53 bits, while a float product would round.
      wys.push_back(static_cast<double>(weights[i]) * static_cast<double>(values[i]));
    }

    std::mt19937 rangeRng(12345);
    // The whole array and its first and last element are queried in every case, since random ends
    // could miss them. With one element all runs are 0 .. 0.
    runs = {{0, c.n - 1}, {0, 0}, {c.n - 1, c.n - 1}};
    for (int i = 0; i < 300; ++i) {
      int l = uniformInt(rangeRng, 0, c.n - 1);
      int r = uniformInt(rangeRng, 0, c.n - 1);
      // The two ends are drawn independently, so they are swapped when needed to keep l <= r.
      if (l > r) std::swap(l, r);
      runs.emplace_back(l, r);
    }
  }

  // Equal when every sum is exact, else within 1e-9 relative to the magnitude of the terms.
  void expectSum(double expected, double actual, double magnitude) const {
    // The tolerance follows the size of the terms and not that of the result, because positive and
    // negative products can cancel. Terms of +1000 and -1000 may leave a sum near 0 that still
    // carries the rounding of the large ones. A magnitude of 0 demands an exact match.
    if (GetParam().exactSums)
      EXPECT_EQ(actual, expected);
    else
      EXPECT_NEAR(actual, expected, 1e-9 * magnitude);
  }

  // Brute-force aggregates over positions l .. r with rank <= k.
  int countLE(int l, int r, int k) const {
    int count = 0;
    for (int i = l; i <= r; ++i) count += ranks[i] <= k ? 1 : 0;
    return count;
  }
  // Passing sigma as k gives the weight of the whole run, since ranks end at sigma - 1; passing -1
  // gives 0. Several tests rely on both.
  double weightLE(int l, int r, int k) const {
    double sum = 0.0;
    for (int i = l; i <= r; ++i)
      if (ranks[i] <= k) sum += ws[i];
    return sum;
  }
  double weightedValueLE(int l, int r, int k) const {
    double sum = 0.0;
    for (int i = l; i <= r; ++i)
      if (ranks[i] <= k) sum += wys[i];
    return sum;
  }
  // Adds the weights to the absolute products, so one figure bounds the terms of weight sums and
  // of weighted value sums alike.
  double magnitude(int l, int r) const {
    double sum = 0.0;
    for (int i = l; i <= r; ++i) sum += std::abs(wys[i]) + ws[i];
    return sum;
  }
  double meanAbsError(int l, int r, double m) const {
    double deviation = 0.0;
    double total = 0.0;
    for (int i = l; i <= r; ++i) {
      deviation += ws[i] * std::abs(static_cast<double>(values[i]) - m);
      total += ws[i];
    }
    return total > 0.0 ? deviation / total : 0.0;
  }
  // Since |v - m| is at most |v| + |m|, the weighted deviations sum to no more than the absolute
  // products plus |m| times the total weight. Dividing by that weight gives the scale of the mean.
  double meanAbsErrorMagnitude(int l, int r, double m) const {
    const double total = weightLE(l, r, sigma);
    return total > 0.0 ? (magnitude(l, r) + std::abs(m) * total) / total : 0.0;
  }
  // Smallest rank whose cumulative weight over l .. r exceeds target, -1 if none.
  int medianRank(int l, int r, double target) const {
    std::vector<double> weightAt(sigma, 0.0);
    for (int i = l; i <= r; ++i) weightAt[ranks[i]] += ws[i];
    double cumulative = 0.0;
    for (int k = 0; k < sigma; ++k) {
      // The comparison is strict. With weights 1 and 1 and target 1, rank 0 reaches the target
      // without exceeding it, so the answer is rank 1. For targets of 0 or more, a rank without
      // weight is never returned, as an earlier one would have exceeded the target already.
      cumulative += weightAt[k];
      if (cumulative > target) return k;
    }
    return -1;
  }
  // First value at which the cumulative weight exceeds half the total, averaged with the next
  // smaller value present when exactly half the weight lies below it.
  double median(int l, int r) const {
    // The run must have positive weight. Otherwise no rank exceeds half, k is -1, and the lookup
    // in distinctValues would be out of bounds. The caller checks this first.
    const double half = 0.5 * weightLE(l, r, sigma);
    const int k = medianRank(l, r, half);
    const double weightBelow = weightLE(l, r, k - 1);
    int lower = -1;
    // Looks for the largest smaller rank present in the run, whatever its weight. Taking k - 1
    // would be wrong, because that value may occur only outside the run.
    for (int i = l; i <= r; ++i)
      if (ranks[i] < k) lower = std::max(lower, ranks[i]);
    // Doubling half gives back the total that the tolerance is computed from. When no smaller
    // value is present, lower stays -1 and the median is not averaged.
    if (lower >= 0 && std::abs(weightBelow - half) <= Criterion::exactHalfTolerance(2.0 * half))
      return (static_cast<double>(distinctValues[k]) + distinctValues[lower]) * 0.5;
    return distinctValues[k];
  }

  arma::Row<float> values;
  arma::Row<float> weights;
  // A pointer, because the tree can be built only after SetUp has filled the arrays.
  std::unique_ptr<WaveletTreeMAE> tree;
  std::vector<float> distinctValues;  // ascending
  // The number of distinct values: valid ranks are 0 .. sigma - 1.
  int sigma = 0;
  std::vector<int> ranks;                 // rank of each position's value
  std::vector<double> ws;                 // weights widened
  std::vector<double> wys;                // weight x value
  std::vector<std::pair<int, int>> runs;  // valid runs l .. r to query
};

// The trace lasts until the end of the enclosing block, so it belongs in the loop body, where it
// names the current run in any failure message.
#define TRACE_RUN(l, r) SCOPED_TRACE(::testing::Message() << "range " << (l) << ".." << (r))

TEST_P(OracleTest, NodeAggregatesMatch) {
  // Builds the node from the test's own ranks and products, so an error here lies in the node and
  // not in the tree's ranking of values.
  const WNode node(ranks.cbegin(), ranks.cend(), ws.cbegin(), wys.cbegin(), 0, sigma - 1);
  std::mt19937 rng(7);
  for (const auto& [l, r] : runs) {
    // The bounds -1 and sigma lie just outside the root's interval and must give nothing and
    // everything.
    for (int k : {-1, 0, sigma - 1, sigma, uniformInt(rng, 0, sigma - 1)}) {
      SCOPED_TRACE(::testing::Message() << "range " << l << ".." << r << ", k " << k);
      EXPECT_EQ(node.countLE(l, r, k), countLE(l, r, k));
      expectSum(weightLE(l, r, k), node.sumWLE(l, r, k), magnitude(l, r));
      expectSum(weightedValueLE(l, r, k), node.sumWyLE(l, r, k), magnitude(l, r));
    }
  }
}

TEST_P(OracleTest, RangeSumsMatch) {
  std::mt19937 rng(8);
  for (const auto& [l, r] : runs) {
    TRACE_RUN(l, r);
    EXPECT_TRUE(tree->range_ok(l, r));
    // The tree's sums without a rank bound must equal the brute-force sums with a bound above all
    // ranks.
    expectSum(weightLE(l, r, sigma), tree->sumW(l, r), magnitude(l, r));
    expectSum(weightedValueLE(l, r, sigma), tree->sum_all(l, r), magnitude(l, r));
    for (int k : {-1, 0, sigma - 1, uniformInt(rng, 0, sigma - 1)}) {
      SCOPED_TRACE(::testing::Message() << "k " << k);
      expectSum(weightLE(l, r, k), tree->sumWLE(l, r, k), magnitude(l, r));
      expectSum(weightedValueLE(l, r, k), tree->sumWyLE(l, r, k), magnitude(l, r));
    }
  }
}

TEST_P(OracleTest, RankSearchesMatch) {
  // Every distinct value, its float neighbours, the double midpoints between neighbours (which
  // tell double from float comparison) and values outside the range.
  std::vector<double> probes = {distinctValues.front() - 1.0, distinctValues.back() + 1.0};
  for (float v : distinctValues) {
    const float below = std::nextafter(v, -INFINITY);
    const float above = std::nextafter(v, INFINITY);
    // A midpoint between neighbouring floats is a double that no float can hold. Just below v it
    // is smaller than v, yet rounding it to float may give v itself.
    probes.insert(probes.end(), {v, below, above, (static_cast<double>(v) + below) * 0.5,
                                 (static_cast<double>(v) + above) * 0.5});
  }
  for (double x : probes) {
    SCOPED_TRACE(::testing::Message() << "probe " << x);
    // The float search sees the rounded probe and the double searches the original, so their
    // expected counts are kept apart and can differ for the same probe.
    const float xf = static_cast<float>(x);
    int below = 0;
    int belowF = 0;
    int atOrBelow = 0;
    for (float v : distinctValues) {
      below += static_cast<double>(v) < x ? 1 : 0;
      belowF += v < xf ? 1 : 0;
      atOrBelow += static_cast<double>(v) <= x ? 1 : 0;
    }
    // The number of smaller values is itself the insertion rank, and equals sigma if all are
    // smaller. The other two searches return the last such rank, one less than the count, so -1
    // means none.
    EXPECT_EQ(tree->get_compressed_rank(xf), belowF);
    EXPECT_EQ(tree->last_rank_strict_lt(x), below - 1);
    EXPECT_EQ(tree->last_rank_le(x), atOrBelow - 1);
  }
}

TEST_P(OracleTest, WeightedMedianRankMatches) {
  std::mt19937 rng(9);
  for (const auto& [l, r] : runs) {
    const double total = weightLE(l, r, sigma);
    if (!(total > 0.0)) continue;
    // A target of 0 asks for the first rank that has any weight, and half the total for the
    // median's rank.
    std::vector<double> targets = {0.0, 0.5 * total,
                                   total * std::uniform_real_distribution<double>(0, 1)(rng)};
    // The cumulative weight of a rank itself must not count as exceeding it; only exact sums
    // make such a boundary comparable.
    if (GetParam().exactSums) targets.push_back(weightLE(l, r, uniformInt(rng, 0, sigma - 1)));
    for (double target : targets) {
      // No cumulative weight exceeds a target equal to the total, which the boundary targets reach
      // when the drawn rank includes all the weight.
      if (target >= total) continue;
      SCOPED_TRACE(::testing::Message() << "range " << l << ".." << r << ", target " << target);
      EXPECT_EQ(tree->weightedMedianRank(l, r, target), medianRank(l, r, target));
    }
  }
}

TEST_P(OracleTest, MeanAbsErrorMatches) {
  std::mt19937 rng(10);
  for (const auto& [l, r] : runs) {
    const float some = distinctValues[uniformInt(rng, 0, sigma - 1)];
    const float other = distinctValues[uniformInt(rng, 0, sigma - 1)];
    // The centres are a stored value, a midpoint that need not be stored, and one point beyond
    // each end, where all deviations have the same sign. In a run without weight both the expected
    // mean and the tolerance are 0.
    for (double m : {static_cast<double>(some), (static_cast<double>(some) + other) * 0.5,
                     distinctValues.front() - 2.0, distinctValues.back() + 2.0}) {
      SCOPED_TRACE(::testing::Message() << "range " << l << ".." << r << ", m " << m);
      expectSum(meanAbsError(l, r, m), tree->mean_abs_error(l, r, m),
                meanAbsErrorMagnitude(l, r, m));
    }
  }
}

TEST_P(OracleTest, QuantilesMatch) {
  std::mt19937 rng(11);
  for (const auto& [l, r] : runs) {
    const int count = r - l + 1;
    // Orders count elements, with duplicates and whatever their weights, so a sorted copy of the
    // run gives the expected value by plain indexing.
    std::vector<float> sorted(values.begin() + l, values.begin() + r + 1);
    std::sort(sorted.begin(), sorted.end());
    for (int k : {0, count - 1, uniformInt(rng, 0, count - 1)}) {
      SCOPED_TRACE(::testing::Message() << "range " << l << ".." << r << ", k " << k);
      const QuantileStats q = tree->quantile(l, r, k);
      const float value = sorted[k];
      const int rank =
          static_cast<int>(std::lower_bound(distinctValues.begin(), distinctValues.end(), value) -
                           distinctValues.begin());
      EXPECT_EQ(q.value, value);
      // The sum takes in all elements equal to the quantile, even those of a higher order. In the
      // sorted run {1, 3, 3}, order 1 already includes both threes.
      expectSum(weightedValueLE(l, r, rank), q.sumWyAtOrBelow, magnitude(l, r));
      EXPECT_EQ(q.k, k);
      EXPECT_EQ(q.count, count);
      expectSum(meanAbsError(l, r, value), tree->mae_from_quantile(l, r, k),
                meanAbsErrorMagnitude(l, r, value));
    }
    // The number of elements is the first order past the end.
    expectAllZero(tree->quantile(l, r, count));
  }
}

TEST_P(OracleTest, MedianStatsMatch) {
  for (const auto& [l, r] : runs) {
    TRACE_RUN(l, r);
    const MedianQuantileStats s = tree->quantileStatsForMedian(l, r);
    // Runs without weight are checked for the all-zero answer and skipped, since the brute-force
    // median has no rank to return for them.
    if (!(weightLE(l, r, sigma) > 0.0)) {
      expectAllZero(s);
      continue;
    }
    const double m = median(l, r);
    // Finds the last rank strictly below the median. For a midpoint this takes in the lower of the
    // two averaged values; for a stored value it stops before it. If nothing is smaller it stays
    // -1 and the expected sum is 0.
    int belowMedian = -1;
    for (int k = 0; k < sigma; ++k)
      if (static_cast<double>(distinctValues[k]) < m) belowMedian = k;
    // Exact even where the sums are not: rounding may shift a sum, but it must not change which
    // values are picked or averaged.
    EXPECT_EQ(s.median, m);
    expectSum(meanAbsError(l, r, m), s.meanAbsoluteError, meanAbsErrorMagnitude(l, r, m));
    expectSum(weightedValueLE(l, r, belowMedian), s.sumWyBelow, magnitude(l, r));
    expectSum(weightedValueLE(l, r, sigma), s.sumWy, magnitude(l, r));
    EXPECT_EQ(s.count, r - l + 1);
  }
}

// The cases vary the shape of the tree as well as the data. OneDistinctValue has a single rank, so
// the root is a leaf. LargeOffset draws near 10000, where floats are 2^-10 apart, so close values
// can coincide. AllWeightsZero leads to the zero answers in every run. The last argument may be
// true only if all sums are exact, as with small integers or multiples of 0.25.
INSTANTIATE_TEST_SUITE_P(
    WaveletTreeMAETest, OracleTest,
    ::testing::Values(
        DataCase{"RepeatedIntegers", 300,
                 [](std::mt19937& g) { return float(uniformInt(g, -5, 5)); },
                 [](std::mt19937& g) { return float(uniformInt(g, 0, 3)); }, true},
        DataCase{
            "ContinuousWithZeroWeights", 400,
            [](std::mt19937& g) { return uniformFloat(g, -100, 100); },
            [](std::mt19937& g) { return uniformInt(g, 0, 3) == 0 ? 0.0f : uniformFloat(g, 0, 2); },
            false},
        DataCase{"OneDistinctValue", 60, [](std::mt19937&) { return 4.5f; },
                 [](std::mt19937& g) { return float(uniformInt(g, 0, 3)); }, true},
        DataCase{"TwoValuesUnitOrZeroWeights", 64,
                 [](std::mt19937& g) { return uniformInt(g, 0, 1) == 0 ? 1.0f : 3.0f; },
                 [](std::mt19937& g) { return float(uniformInt(g, 0, 1)); }, true},
        DataCase{"SixteenDyadicValues", 256,
                 [](std::mt19937& g) { return uniformInt(g, 0, 15) * 0.25f; },
                 [](std::mt19937& g) { return uniformInt(g, 0, 8) * 0.25f; }, true},
        DataCase{"LargeOffset", 300, [](std::mt19937& g) { return 1e4f + uniformFloat(g, 0, 1); },
                 [](std::mt19937& g) { return uniformFloat(g, 0.5f, 1.5f); }, false},
        DataCase{"AllWeightsZero", 40, [](std::mt19937& g) { return float(uniformInt(g, 0, 9)); },
                 [](std::mt19937&) { return 0.0f; }, true},
        DataCase{"SingleElement", 1, [](std::mt19937&) { return 7.0f; },
                 [](std::mt19937&) { return 2.0f; }, true}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

}  // namespace
