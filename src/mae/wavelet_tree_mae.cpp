#include "mae/wavelet_tree_mae.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <stdexcept>

int WaveletTreeMAE::checkedLength(const arma::Row<float>& values, const arma::Row<float>& weights) {
  // Positions are int and the prefix sums need n + 1 entries addressable by int.
  if (values.n_elem > static_cast<arma::uword>(INT_MAX - 1))
    throw std::invalid_argument("WaveletTreeMAE: at most 2147483646 values are supported");
  if (weights.n_elem != values.n_elem)
    throw std::invalid_argument("WaveletTreeMAE: weights length must match arr length");
  return static_cast<int>(values.n_elem);
}

WaveletTreeMAE::WaveletTreeMAE(const arma::Row<float>& values, const arma::Row<float>& weights)
    : sigma(0), n(checkedLength(values, weights)), arr(values) {
  const size_t count = static_cast<size_t>(n);
  const float* valueData = arr.memptr();
  const float* weightData = weights.memptr();

  ys.assign(valueData, valueData + count);
  ws.assign(weightData, weightData + count);

  distinctValues.assign(valueData, valueData + count);
  std::sort(distinctValues.begin(), distinctValues.end());
  // Equal under <, which for finite floats is ==; -0.0 and 0.0 share one rank.
  distinctValues.erase(std::unique(distinctValues.begin(), distinctValues.end(),
                                   [](float a, float b) { return !(a < b) && !(b < a); }),
                       distinctValues.end());
  distinctValues.shrink_to_fit();
  sigma = static_cast<int>(distinctValues.size());

  prefixWy.resize(count + 1);
  prefixW.resize(count + 1);
  prefixWy[0] = 0.0;
  prefixW[0] = 0.0;
  for (size_t i = 0; i < count; ++i) {
    prefixWy[i + 1] = prefixWy[i] + ws[i] * ys[i];
    prefixW[i + 1] = prefixW[i] + ws[i];
  }

  if (n > 0 && sigma > 0) {
    std::vector<int> ranks(count);
    std::vector<double> wys(count);
    int maxRank = 0;
    for (size_t i = 0; i < count; ++i) {
      ranks[i] = std::clamp(get_compressed_rank(valueData[i]), 0, sigma - 1);
      maxRank = std::max(maxRank, ranks[i]);
      wys[i] = ws[i] * ys[i];
    }
    auto tree = std::make_unique<WaveletRangeAgg>();
    tree->maxRank = maxRank;
    tree->root = std::make_unique<WNode>(ranks.cbegin(), ranks.cend(), ws.cbegin(), wys.cbegin(),
                                         0, maxRank);
    agg = std::move(tree);
  }
}

int WaveletTreeMAE::get_compressed_rank(float x) const {
  return static_cast<int>(std::lower_bound(distinctValues.begin(), distinctValues.end(), x) -
                          distinctValues.begin());
}

int WaveletTreeMAE::last_rank_strict_lt(double x) const {
  const auto firstNotBelow =
      std::lower_bound(distinctValues.begin(), distinctValues.end(), x,
                       [](float value, double bound) { return static_cast<double>(value) < bound; });
  return static_cast<int>(firstNotBelow - distinctValues.begin()) - 1;
}

int WaveletTreeMAE::last_rank_le(double x) const {
  const auto firstAbove =
      std::upper_bound(distinctValues.begin(), distinctValues.end(), x,
                       [](double bound, float value) { return bound < static_cast<double>(value); });
  return static_cast<int>(firstAbove - distinctValues.begin()) - 1;
}

double WaveletTreeMAE::sumWLE(int l, int r, int k) const {
  if (!agg || !range_ok(l, r)) return 0.0;
  return agg->root->sumWLE(l, r, k);
}

double WaveletTreeMAE::sumWyLE(int l, int r, int k) const {
  if (!agg || !range_ok(l, r)) return 0.0;
  return agg->root->sumWyLE(l, r, k);
}

int WaveletTreeMAE::weightedMedianRank(int l, int r, double target) const {
  if (!agg || !range_ok(l, r)) return -1;
  const WNode* node = agg->root.get();
  // Invariant: `target` is what remains of the original target after subtracting the weight of
  // the run's elements ranked below node->lo.
  while (node->lo != node->hi) {
    const int leftBefore = node->leftCounts[l];
    const int leftThrough = node->leftCounts[r + 1];
    const double leftWeight = node->leftPrefixW[r + 1] - node->leftPrefixW[l];
    if (leftWeight > target) {
      node = node->left.get();
      l = leftBefore;
      r = leftThrough - 1;
    } else {
      target -= leftWeight;
      node = node->right.get();
      l -= leftBefore;
      r -= leftThrough;
    }
    if (r < l) return -1;
  }
  return node->lo;
}

int WaveletTreeMAE::rankOfNthSmallest(int l, int r, int need) const {
  assert(agg && range_ok(l, r) && 1 <= need && need <= r - l + 1);
  const WNode* node = agg->root.get();
  // Invariant: the answer is the need-th smallest element of `node`'s slice l .. r.
  while (node->lo != node->hi) {
    const int leftBefore = node->leftCounts[l];
    const int leftThrough = node->leftCounts[r + 1];
    const int leftCount = leftThrough - leftBefore;
    if (leftCount >= need) {
      node = node->left.get();
      l = leftBefore;
      r = leftThrough - 1;
    } else {
      need -= leftCount;
      node = node->right.get();
      l -= leftBefore;
      r -= leftThrough;
    }
    if (r < l) return -1;
  }
  return node->lo;
}

double WaveletTreeMAE::mean_abs_error(int l, int r, double m) const {
  if (!agg || !range_ok(l, r)) return 0.0;
  const double total = sumW(l, r);
  if (total <= 0.0) return 0.0;

  const int belowRank = last_rank_strict_lt(m);
  const double wLess = belowRank >= 0 ? sumWLE(l, r, belowRank) : 0.0;
  const double wyLess = belowRank >= 0 ? sumWyLE(l, r, belowRank) : 0.0;

  const int atOrBelowRank = last_rank_le(m);
  const double wyLE = atOrBelowRank >= 0 ? sumWyLE(l, r, atOrBelowRank) : 0.0;
  const double wGreater = atOrBelowRank >= 0 ? total - sumWLE(l, r, atOrBelowRank) : total;

  const double sumWy = sum_all(l, r);
  // Elements above m contribute w*y - w*m, elements below w*m - w*y, elements equal to m nothing.
  return ((sumWy - wyLE) + (wLess * m - wyLess) - m * wGreater) / total;
}

QuantileStats WaveletTreeMAE::quantile(int l, int r, int k) const {
  if (!agg || !range_ok(l, r) || k < 0 || k >= r - l + 1) return {};
  const int rank = rankOfNthSmallest(l, r, k + 1);
  if (rank < 0 || rank >= sigma) return {};
  QuantileStats result;
  result.value = distinctValues[rank];
  result.sumWyAtOrBelow = agg->root->sumWyLE(l, r, rank);
  result.k = k;
  result.count = r - l + 1;
  return result;
}

double WaveletTreeMAE::mae_from_quantile(int l, int r, int k) const {
  const QuantileStats q = quantile(l, r, k);
  if (q.count <= 0) return 0.0;
  return mean_abs_error(l, r, q.value);
}

MedianQuantileStats WaveletTreeMAE::quantileStatsForMedian(int l, int r) const {
  if (!agg || !range_ok(l, r) || sigma <= 0) return {};
  const double total = sumW(l, r);
  if (!(total > 0.0)) return {};
  const double half = 0.5 * total;
  const int rank = weightedMedianRank(l, r, half);
  if (rank < 0 || rank >= sigma) return {};

  double median = distinctValues[rank];
  if (rank > 0) {
    const double weightBelow = sumWLE(l, r, rank - 1);
    const int countBelow = agg->root->countLE(l, r, rank - 1);
    // Exactly half of the weight lies below the median value: take the midpoint with the next
    // smaller value present in the run (present even if its weight is 0). The sum is taken in
    // double so that the midpoint of two adjacent floats is not rounded back to one of them.
    if (std::abs(weightBelow - half) <= 1e-12 && countBelow > 0) {
      const int lowerRank = rankOfNthSmallest(l, r, countBelow);
      if (lowerRank >= 0 && lowerRank < sigma)
        median = (static_cast<double>(distinctValues[rank]) +
                  static_cast<double>(distinctValues[lowerRank])) *
                 0.5;
    }
  }

  MedianQuantileStats result;
  result.median = median;
  const int belowMedianRank = last_rank_strict_lt(median);
  result.sumWyBelow = belowMedianRank >= 0 ? sumWyLE(l, r, belowMedianRank) : 0.0;
  result.meanAbsoluteError = mean_abs_error(l, r, median);
  result.sumWy = sum_all(l, r);
  result.count = r - l + 1;
  return result;
}
