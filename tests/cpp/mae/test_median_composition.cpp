/*
 * Builds random weighted arrays, indexes them in a WaveletTreeMAE and asks for the median
 * statistics of many ranges in two ways. One is the single call quantileStatsForMedian; the other
 * is a helper that reaches the same figures through separate rank, sum and quantile queries on the
 * same tree. The results are compared with exact equality, so both routes must round alike. The
 * helper also needs the sorted distinct values, because the tree answers with ranks and not with
 * values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/criterion.hpp"
#include "mae/wavelet_tree_mae.hpp"

namespace {

// The weighted median and its deviation composed from the public range queries, step by step:
// what quantileStatsForMedian answers with fused descents must agree with it to the last bit.
MedianQuantileStats composed(const WaveletTreeMAE& tree, const std::vector<float>& distinct, int l,
                             int r) {
  const double total = tree.sumW(l, r);
  // The negated comparison also sends a NaN total down this exit, with the default result.
  if (!(total > 0.0)) return {};
  const int rank = tree.weightedMedianRank(l, r, 0.5 * total);
  // The rank is used as an index, so distinct must be ascending and free of duplicates, as the
  // tree's ranks are.
  double median = distinct[rank];
  if (rank > 0) {
    const double weightBelow = tree.sumWLE(l, r, rank - 1);
    int countBelow = 0;
    // Counts the range's elements smaller than the candidate, so countBelow - 1 is the order of
    // the largest of them. With values {1, 3} and candidate 3 the count is 1, and order 0 gives 1.
    for (int k = 0; k < tree.quantile(l, r, 0).count; ++k)
      if (tree.quantile(l, r, k).value < distinct[rank]) ++countBelow;
    if (std::abs(weightBelow - 0.5 * total) <= Criterion::exactHalfTolerance(total) &&
        countBelow > 0)
      median =
          (static_cast<double>(distinct[rank]) + tree.quantile(l, r, countBelow - 1).value) * 0.5;
  }
  MedianQuantileStats result;
  result.median = median;
  // If the median is a midpoint, the lower of the two averaged values counts as below it; if it is
  // a value of the array, that value itself is left out.
  const int belowRank = tree.last_rank_strict_lt(median);
  result.sumWyBelow = belowRank >= 0 ? tree.sumWyLE(l, r, belowRank) : 0.0;
  result.meanAbsoluteError = tree.mean_abs_error(l, r, median);
  result.sumWy = tree.sum_all(l, r);
  result.count = r - l + 1;
  return result;
}

TEST(WaveletTreeMAE, MedianStatisticsMatchTheComposedQueriesExactly) {
  std::mt19937 rng(11);
  int averagedMedians = 0;  // ranges whose weight splits exactly in half
  for (int dataSet = 0; dataSet < 6; ++dataSet) {
    const int n = 40 + 30 * dataSet;
    const int levels = dataSet % 2 == 0 ? 5 : 1000;  // many ties, or nearly continuous values
    std::uniform_int_distribution<int> level(0, levels - 1);
    std::uniform_int_distribution<int> weight(0, 3);  // small integers: exact halves occur
    arma::Row<float> values(n), weights(n);
    for (int i = 0; i < n; ++i) {
      values[i] = static_cast<float>(level(rng)) * 0.37f - 3.0f;
      // Data sets 4 and 5 draw weights from 1.0 to 1.3, most of them inexact in binary, so their
      // sums test that both routes round alike.
      weights[i] = dataSet >= 4 ? 1.0f + 0.1f * static_cast<float>(weight(rng))
                                : static_cast<float>(weight(rng));
    }
    std::vector<float> distinct(values.begin(), values.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    const WaveletTreeMAE tree(values, weights);
    for (int l = 0; l < n; l += 3) {
      for (int r = l; r < n; r += 2) {
        const MedianQuantileStats fast = tree.quantileStatsForMedian(l, r);
        const MedianQuantileStats slow = composed(tree, distinct, l, r);
        ASSERT_EQ(fast.median, slow.median)
            << "data set " << dataSet << " range " << l << ".." << r;
        ASSERT_EQ(fast.meanAbsoluteError, slow.meanAbsoluteError)
            << "data set " << dataSet << " range " << l << ".." << r;
        ASSERT_EQ(fast.sumWyBelow, slow.sumWyBelow)
            << "data set " << dataSet << " range " << l << ".." << r;
        ASSERT_EQ(fast.sumWy, slow.sumWy);
        ASSERT_EQ(fast.count, slow.count);
        if (!std::binary_search(distinct.begin(), distinct.end(),
                                static_cast<float>(fast.median)) ||
            static_cast<double>(static_cast<float>(fast.median)) != fast.median)
          ++averagedMedians;
      }
    }
  }
  EXPECT_GT(averagedMedians, 0);
}

}  // namespace
