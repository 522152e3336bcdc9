// The median sweep and the absolute-error split search built on it, against plain oracles: the
// weighted median of a sorted copy (Criterion::absoluteError) for every set the sweep passes
// through, and a search that scores every cut with it for whole nodes. Random inputs from fixed
// seeds cover ties in targets and feature values, zero weights, weights that split sets exactly
// in half, and tiny and huge weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/criterion.hpp"
#include "mae/absolute_error_splitter.hpp"
#include "mae/median_sweep.hpp"
#include "mae/target_order.hpp"
#include "mae/wavelet_tree_mae.hpp"

namespace {

struct Data {
  arma::Row<float> values;
  arma::Row<float> targets;
  arma::Row<float> weights;
};

enum class Weights { kUnit, kFloat, kSmallIntegers, kTiny, kHuge };

Data randomData(std::mt19937& rng, size_t n, int targetLevels, Weights weighting) {
  Data d{arma::Row<float>(n), arma::Row<float>(n), arma::Row<float>(n)};
  std::uniform_int_distribution<int> level(0, std::max(targetLevels, 1) - 1);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> small(0, 3);
  std::uniform_real_distribution<float> uniform(0.5f, 2.0f);
  for (size_t i = 0; i < n; ++i) {
    d.values[i] = static_cast<float>(i / 3);  // ascending, with ties
    d.targets[i] = targetLevels > 0 ? static_cast<float>(level(rng)) * 0.5f - 1.0f : normal(rng);
    switch (weighting) {
      case Weights::kUnit:
        d.weights[i] = 1.0f;
        break;
      case Weights::kFloat:
        d.weights[i] = uniform(rng);
        break;
      case Weights::kSmallIntegers:
        d.weights[i] = static_cast<float>(small(rng));
        break;
      case Weights::kTiny:
        d.weights[i] = static_cast<float>(small(rng)) * 1e-38f;
        break;
      case Weights::kHuge:
        d.weights[i] = static_cast<float>(small(rng)) * 1e30f;
        break;
    }
  }
  return d;
}

std::string describe(Weights weighting) {
  switch (weighting) {
    case Weights::kUnit:
      return "unit";
    case Weights::kFloat:
      return "float";
    case Weights::kSmallIntegers:
      return "small integers";
    case Weights::kTiny:
      return "tiny";
    case Weights::kHuge:
      return "huge";
  }
  return "";
}

// The weighted median of a set by a scan of its sorted copy, by distinct target: the first
// target at which the weight of the targets up to it exceeds half, averaged with the next
// smaller target present when the weight of the targets below it is half, within the tolerance.
// (Criterion::absoluteError differs when zero weights of the median's target come first in
// its sort: it then compares the weight before the first weighted one.)
AbsoluteErrorResult bruteForce(const Data& d, const std::vector<size_t>& positions) {
  std::vector<std::pair<double, double>> pairs;  // (target, weight)
  double total = 0.0;
  for (const size_t p : positions) {
    pairs.emplace_back(d.targets[p], d.weights[p]);
    total += d.weights[p];
  }
  if (!(total > 0.0)) return {};
  std::sort(pairs.begin(), pairs.end());
  const double half = 0.5 * total;
  double below = 0.0;  // weight of the targets before pairs[k]'s
  double median = pairs.back().first;
  for (size_t k = 0; k < pairs.size();) {
    size_t end = k;
    double weight = 0.0;
    for (; end < pairs.size() && pairs[end].first == pairs[k].first; ++end)
      weight += pairs[end].second;
    if (below + weight > half) {
      median = pairs[k].first;
      if (k > 0 && std::abs(below - half) <= Criterion::exactHalfTolerance(total))
        median = (pairs[k - 1].first + median) * 0.5;
      break;
    }
    below += weight;
    k = end;
  }
  double deviation = 0.0;
  for (const auto& [y, w] : pairs) deviation += w * std::abs(y - median);
  return {median, deviation / total, total};
}

const Weights kAllWeights[] = {Weights::kUnit, Weights::kFloat, Weights::kSmallIntegers,
                               Weights::kTiny, Weights::kHuge};

TEST(MedianSweep, BothSidesOfEveryCutMatchTheSortedScan) {
  std::mt19937 rng(5);
  int averaged = 0;  // sets whose weight splits exactly in half at the median
  for (const Weights weighting : kAllWeights) {
    for (const int targetLevels : {0, 3, 40}) {
      for (const size_t n : {1, 2, 7, 64, 300}) {
        const Data d = randomData(rng, n, targetLevels, weighting);
        TargetOrder order(d.targets);
        MedianSweep sweep;
        sweep.reset(d.targets, d.weights, order.run(0, n - 1), n);
        std::vector<size_t> placeOf(n);
        const int* byTarget = order.run(0, n - 1);
        for (size_t place = 0; place < n; ++place) placeOf[byTarget[place]] = place;
        for (size_t cut = 0; cut <= n; ++cut) {
          if (cut > 0) sweep.insert(placeOf[cut - 1]);
          std::vector<size_t> left(cut), right(n - cut);
          std::iota(left.begin(), left.end(), 0);
          std::iota(right.begin(), right.end(), cut);
          for (const auto& [side, positions] : {std::pair{MedianSweep::Side::kSet, left},
                                                std::pair{MedianSweep::Side::kRest, right}}) {
            const MedianDeviation fast = sweep.query(side);
            const AbsoluteErrorResult slow = bruteForce(d, positions);
            const std::string where = describe(weighting) + " weights, " +
                                      std::to_string(targetLevels) + " levels, n " +
                                      std::to_string(n) + ", cut " + std::to_string(cut);
            ASSERT_EQ(fast.median, slow.median) << where;
            ASSERT_NEAR(fast.meanAbsoluteError, slow.meanAbsoluteError,
                        1e-12 * (1.0 + std::abs(slow.meanAbsoluteError)))
                << where;
            // A set without weight has the all-zero answer.
            ASSERT_EQ(fast.count, slow.totalWeight > 0.0 ? positions.size() : 0) << where;
            averaged += std::find(d.targets.begin(), d.targets.end(),
                                  static_cast<float>(fast.median)) == d.targets.end();
          }
        }
      }
    }
  }
  EXPECT_GT(averaged, 0);
}

TEST(MedianSweep, TinyWeightsAreNotAllHalves) {
  // Weights of 1e-38 sum to about 1e-37: with a fixed tolerance of 1e-12 every set would count
  // as split in half, and every median would be a midpoint.
  const arma::Row<float> targets = {1, 2, 3};
  const arma::Row<float> weights = {1e-38f, 1e-38f, 1e-38f};
  const std::vector<float> y(targets.begin(), targets.end());
  const std::vector<float> w(weights.begin(), weights.end());
  EXPECT_EQ(Criterion::absoluteError(y, w).median, 2.0);
  const WaveletTreeMAE tree(targets, weights);
  EXPECT_EQ(tree.quantileStatsForMedian(0, 2).median, 2.0);
  EXPECT_EQ(tree.quantileStatsForMedian(0, 1).median, 1.5);  // exactly half below 2
  TargetOrder order(targets);
  MedianSweep sweep;
  sweep.reset(targets, weights, order.run(0, 2), 3);
  EXPECT_EQ(sweep.query(MedianSweep::Side::kRest).median, 2.0);
}

// The cut a plain search picks: every cut between distinct feature values with minLeafSize
// samples on each side, scored by the sorted scan, the leftmost best one.
struct ReferenceCut {
  size_t cut = 0;
  double crit = -std::numeric_limits<double>::infinity();
};

ReferenceCut referenceCut(const Data& d, size_t first, size_t last, size_t minLeafSize) {
  ReferenceCut best;
  for (size_t cut = first + std::max<size_t>(minLeafSize, 1); cut + minLeafSize <= last + 1;
       ++cut) {
    if (!mayCutBetween(d.values[cut - 1], d.values[cut])) continue;
    std::vector<size_t> left(cut - first), right(last + 1 - cut);
    std::iota(left.begin(), left.end(), first);
    std::iota(right.begin(), right.end(), cut);
    double leftWeight = 0.0, rightWeight = 0.0;
    for (const size_t p : left) leftWeight += d.weights[p];
    for (const size_t p : right) rightWeight += d.weights[p];
    const double crit = -rightWeight * bruteForce(d, right).meanAbsoluteError -
                        bruteForce(d, left).meanAbsoluteError * leftWeight;
    if (crit > best.crit) best = {cut, crit};
  }
  return best;
}

TEST(AbsoluteErrorSplitter, ChoosesTheCutOfAPlainSearch) {
  // Nodes long enough for runs of cuts to be ruled out by their bounds. Where the cut differs
  // from the plain search's (rounding decides a near tie), both must score the same to 1e-9.
  std::mt19937 rng(17);
  int differing = 0;
  int nodes = 0;
  for (const Weights weighting : kAllWeights) {
    for (const int targetLevels : {0, 4}) {
      for (const size_t n : {2, 50, 600}) {
        for (const size_t minLeafSize : {1, 20}) {
          Data d = randomData(rng, n, targetLevels, weighting);
          // A signal the cuts can follow, so that the best cut stands out.
          for (size_t i = 0; i < n; ++i)
            d.targets[i] += std::sin(6.0f * static_cast<float>(i) / static_cast<float>(n));
          AbsoluteErrorSplitter splitter(d.values, d.weights, d.targets);
          UnivariateSplitCandidate root = splitter.makeRoot();
          const bool found = splitter.findBestSplit(root, minLeafSize);
          const ReferenceCut reference = referenceCut(d, 0, n - 1, minLeafSize);
          const std::string where = describe(weighting) + " weights, " +
                                    std::to_string(targetLevels) + " levels, n " +
                                    std::to_string(n) + ", min leaf " + std::to_string(minLeafSize);
          ++nodes;
          if (!std::isfinite(reference.crit) || root.weight <= 0.0) continue;
          ASSERT_TRUE(found) << where;
          if (root.rightFirst == reference.cut) continue;
          ++differing;
          const double crit =
              -root.rightWeight * root.rightImpurity - root.leftImpurity * root.leftWeight;
          EXPECT_NEAR(crit, reference.crit, 1e-9 * std::abs(reference.crit)) << where;
        }
      }
    }
  }
  EXPECT_LT(differing, nodes / 4) << differing << " of " << nodes << " nodes differ";
}

}  // namespace
