// The block estimates bound the criterion value of every cut the scan may take, and the run
// bounds that of every cut of a run; the scan drops cuts on their word alone, so a bound that
// misses the exact value can change the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/criterion.hpp"
#include "univariate/cut_block.hpp"

namespace {

// Checks bound estimates for split cuts against exact criterion values. makeNode draws sorted
// random samples, moves them one by one from the right side to the left, and records the running
// statistics and the exact criterion at each cut of interest. The first test feeds those
// statistics to the block estimators cut by cut; the second hands the run estimators just the two
// ends of each run. Both compare the returned bounds with the recorded values, for twenty seeds
// and both lane settings.
enum class Kind { kGini, kEntropy, kSquaredError };

struct BlockCase {
  std::string name;
  Kind kind;
  size_t count;
  int weights;  // 0: unit, 1: uniform, 2: a tenth zero, 3: wildly scaled
};

// One node of sorted samples, scanned as the splitter does, and its cuts blockFirst ..
// blockFirst + count - 1: the statistics of both sides and the exact criterion value of each.
struct Node {
  static constexpr size_t kBlockFirst = 20;  // earlier cuts move samples but are not bounded
  std::vector<float> values;
  // prefix[j] is the weight of samples 0 .. j - 1, so it holds one entry more than there are
  // samples, and cut j has prefix[j] to its left.
  std::vector<double> prefix;
  // Indexed by k, where entry k belongs to cut j = kBlockFirst + k, which lies between samples j -
  // 1 and j.
  std::vector<double> left0, left1, right0, right1;
  std::vector<double> exact;
  double nodeStats0 = 0.0, nodeStats1 = 0.0;  // the right side before the first move
};

// The same case and seed give the same node, so both lane settings are tested on identical data.
// The order of the random draws is part of that data: adding or moving one changes every later
// sample.
Node makeNode(const BlockCase& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  // 20 samples precede the first recorded cut and 20 follow the last, so neither side is ever
  // empty. With count 1, n is 41 and the one recorded cut is 20.
  const size_t n = c.count + 40;
  const size_t blockFirst = Node::kBlockFirst;
  Node node;
  node.values.resize(n);
  std::vector<float> weights(n), targets(n);
  std::vector<int> labels(n);
  float value = -1.0f;
  for (size_t p = 0; p < n; ++p) {
    // Runs of equal and nearly equal values, which the scan may not separate.
    const unsigned step = rng() % 4;
    // A step of 5e-8 is under the 1e-7 gap that a cut needs, so about half of the cuts are barred.
    value += step == 0 ? 0.0f : step == 1 ? 5e-8f : 0.01f * uniform(rng);
    node.values[p] = value;
    // The last kind scales by 2^-30 to 2^29, which is where the 18 decades come from.
    weights[p] = c.weights == 0   ? 1.0f
                 : c.weights == 1 ? uniform(rng)
                 : c.weights == 2 ? (rng() % 10 == 0 ? 0.0f : uniform(rng))
                                  : std::ldexp(uniform(rng), static_cast<int>(rng() % 60) - 30);
    labels[p] = uniform(rng) < 0.3f + 0.4f * static_cast<float>(p) / n ? 1 : 0;
    // About one target in fifty is shifted by 1000, so its square adds about a million times its
    // weight to the second sum.
    targets[p] = std::sin(3.0f * value) + 0.2f * normal(rng) + (rng() % 50 == 0 ? 1e3f : 0.0f);
  }
  node.prefix.assign(n + 1, 0.0);
  for (size_t p = 0; p < n; ++p) node.prefix[p + 1] = node.prefix[p] + weights[p];

  // Statistics of both sides, moved one sample at a time in scan order.
  std::vector<double> left(2, 0.0), right(2, 0.0);
  for (size_t p = 0; p < n; ++p) {
    const double w = weights[p];
    if (c.kind != Kind::kSquaredError) {
      right[labels[p]] += w;
    } else {
      right[0] += w * targets[p];
      // Multiplied in the same order as d2 below, so the term later subtracted is the very double
      // that was added here.
      right[1] += (targets[p] * w) * targets[p];
    }
  }
  node.nodeStats0 = right[0];
  node.nodeStats1 = right[1];
  for (size_t j = 1; j < blockFirst + c.count; ++j) {
    const size_t i = j - 1;
    const double w = weights[i];
    if (c.kind != Kind::kSquaredError) {
      left[labels[i]] += w;
      // The right side is reached by subtraction and not summed afresh, so it carries the rounding
      // of a running scan.
      right[labels[i]] -= w;
    } else {
      const double d = w * targets[i];
      right[0] -= d;
      left[0] += d;
      const double d2 = d * targets[i];
      right[1] -= d2;
      left[1] += d2;
    }
    // The skip comes after the move, since the statistics at cut 20 must already contain samples 0
    // .. 19.
    if (j < blockFirst) continue;
    node.left0.push_back(left[0]);
    node.left1.push_back(left[1]);
    node.right0.push_back(right[0]);
    node.right1.push_back(right[1]);
    const double leftWeight = node.prefix[j];
    const double rightWeight = node.prefix[n] - node.prefix[j];
    // Class impurities are normalised by the sum of their own running statistics, squared error by
    // the weight from the prefix sums. The two totals can round differently.
    const auto impurity = [&](const std::vector<double>& stats, double weight) {
      switch (c.kind) {
        case Kind::kGini:
          return Criterion::gini(stats, stats[0] + stats[1]);
        case Kind::kEntropy:
          return Criterion::entropy(stats, stats[0] + stats[1]);
        case Kind::kSquaredError:
          break;
      }
      return Criterion::squaredError(stats, weight);
    };
    const double leftImpurity = impurity(left, leftWeight);
    const double rightImpurity = impurity(right, rightWeight);
    // Greater is better: a left side of weight 4 and impurity 0.5 beside a pure right side scores
    // -2.
    node.exact.push_back((-rightWeight) * rightImpurity - leftImpurity * leftWeight);
  }
  return node;
}

TEST(CutBlock, BoundsHoldTheExactValueOfEveryCutTheScanMayTake) {
  // Apart from the full blocks, the counts leave remainders of 1, 2 and 3 when divided by four,
  // and one block has a single cut. Entropy is left out because the choice of estimator below
  // sends every kind but Gini to squared error.
  const std::vector<BlockCase> cases = {
      {"gini, unit weights, full block", Kind::kGini, CutBlock::kCapacity, 0},
      {"gini, uniform weights, ragged tail", Kind::kGini, 253, 1},
      {"gini, zero weights", Kind::kGini, 130, 2},
      {"gini, weights over 18 decades", Kind::kGini, 255, 3},
      {"squared error, unit weights, full block", Kind::kSquaredError, CutBlock::kCapacity, 0},
      {"squared error, uniform weights, ragged tail", Kind::kSquaredError, 1, 1},
      {"squared error, zero weights", Kind::kSquaredError, 131, 2},
      {"squared error, weights over 18 decades", Kind::kSquaredError, 254, 3},
  };
  for (const BlockCase& c : cases) {
    for (const CutBlockLanes lanes : {CutBlockLanes::kWidest, CutBlockLanes::kTwo}) {
      for (unsigned seed = 1; seed <= 20; ++seed) {
        const Node node = makeNode(c, seed);
        const size_t blockFirst = Node::kBlockFirst;
        CutBlock block;
        for (size_t k = 0; k < c.count; ++k) {
          block.left0[k] = node.left0[k];
          block.left1[k] = node.left1[k];
          block.right0[k] = node.right0[k];
          block.right1[k] = node.right1[k];
        }
        // The values pointer starts one sample before the block, so entries k and k + 1 are the
        // neighbours of cut k, while prefix entry k is the weight to its left.
        const CutBlockFrame frame{node.prefix.data() + blockFirst, node.prefix[0],
                                  node.prefix.back(), node.values.data() + blockFirst - 1, c.count};
        const double greatest = c.kind == Kind::kGini
                                    ? estimateGiniCutBlock(block, frame, lanes)
                                    : estimateSquaredErrorCutBlock(block, frame, lanes);
        const std::string where = c.name + (lanes == CutBlockLanes::kTwo ? ", two lanes" : "") +
                                  ", seed " + std::to_string(seed);
        // Stays at minus infinity if no cut is allowed, which the single-cut case meets when its
        // one cut is barred.
        double expectedGreatest = -std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < c.count; ++k) {
          const size_t j = blockFirst + k;
          // The sum is rounded to float before comparing, because excess precision could change
          // the answer for nearly equal values.
          const bool mayTake = node.values[j] > static_cast<float>(node.values[j - 1] + 1e-7f);
          if (!mayTake) {
            // A barred cut is marked by NaN, which fails every ordered comparison with a best
            // value.
            EXPECT_TRUE(std::isnan(block.upper[k])) << where << ", cut " << k;
            continue;
          }
          EXPECT_LE(block.lower[k], node.exact[k]) << where << ", cut " << k;
          EXPECT_GE(block.upper[k], node.exact[k]) << where << ", cut " << k;
          if (block.lower[k] > expectedGreatest) expectedGreatest = block.lower[k];
        }
        EXPECT_EQ(greatest, expectedGreatest) << where;
      }
    }
  }
}

// With no negative weight, every cut of a run lies below the run's upper bound, and the greatest
// lower bound returned lies below the best cut.
TEST(CutBlock, RunBoundsHoldEveryCutOfTheirRun) {
  const std::vector<BlockCase> cases = {
      {"gini, unit weights", Kind::kGini, 700, 0},
      {"gini, uniform weights", Kind::kGini, 650, 1},
      {"gini, zero weights", Kind::kGini, 300, 2},
      {"gini, weights over 18 decades", Kind::kGini, 701, 3},
      {"entropy, unit weights", Kind::kEntropy, 700, 0},
      {"entropy, uniform weights", Kind::kEntropy, 650, 1},
      {"entropy, zero weights", Kind::kEntropy, 300, 2},
      {"entropy, weights over 18 decades", Kind::kEntropy, 701, 3},
  };
  for (const BlockCase& c : cases) {
    // Two lane settings times twenty seeds make 40 nodes per case, of which at least 31 must yield
    // a finite bound.
    int boundedNodes = 0;
    for (const CutBlockLanes lanes : {CutBlockLanes::kWidest, CutBlockLanes::kTwo}) {
      for (unsigned seed = 1; seed <= 20; ++seed) {
        const Node node = makeNode(c, seed);
        // Rounded up so that a short last run counts: at a length of 64, 700 cuts would make 11
        // runs, the last of 60.
        const size_t numRuns = (c.count + CutRuns::kLength - 1) / CutRuns::kLength;
        CutRuns runs;
        runs.reserve(numRuns);
        for (size_t r = 0; r < numRuns; ++r) {
          const size_t a = r * CutRuns::kLength;
          // b is the last cut of the run, inclusive. In a run of one cut a equals b, and both ends
          // hold the same statistics.
          const size_t b = std::min(a + CutRuns::kLength, c.count) - 1;
          // Cuts between a and b are not passed on. As no weight is negative, left statistics only
          // grow and right ones only shrink along the run, so the ends bracket them.
          runs.column(CutRuns::kFirstLeft0)[r] = node.left0[a];
          runs.column(CutRuns::kFirstLeft1)[r] = node.left1[a];
          runs.column(CutRuns::kFirstRight0)[r] = node.right0[a];
          runs.column(CutRuns::kFirstRight1)[r] = node.right1[a];
          runs.column(CutRuns::kLastLeft0)[r] = node.left0[b];
          runs.column(CutRuns::kLastLeft1)[r] = node.left1[b];
          runs.column(CutRuns::kLastRight0)[r] = node.right0[b];
          runs.column(CutRuns::kLastRight1)[r] = node.right1[b];
          runs.column(CutRuns::kFirstPrefix)[r] = node.prefix[Node::kBlockFirst + a];
          runs.column(CutRuns::kLastPrefix)[r] = node.prefix[Node::kBlockFirst + b];
          const size_t j = Node::kBlockFirst + a;
          // Tells only whether the run's first cut may be taken; a barred one must not supply the
          // lower bound, as it could exceed the best allowed cut.
          runs.firstAllowed[r] = mayCutBetween(node.values[j - 1], node.values[j]) ? -1 : 0;
        }
        const CutRunsFrame frame{node.prefix[0],  node.prefix.back(), node.nodeStats0,
                                 node.nodeStats1, node.values.size(), node.prefix.back()};
        // The entropy bound takes no lane setting, so its two passes do the same work and each
        // seed counts twice in boundedNodes.
        const double greatest = c.kind == Kind::kGini
                                    ? boundGiniCutRuns(runs, numRuns, frame, lanes)
                                    : boundEntropyCutRuns(runs, numRuns, frame);
        const std::string where = c.name + (lanes == CutBlockLanes::kTwo ? ", two lanes" : "") +
                                  ", seed " + std::to_string(seed);
        double best = -std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < c.count; ++k) {
          const size_t j = Node::kBlockFirst + k;
          if (mayCutBetween(node.values[j - 1], node.values[j]))
            best = std::max(best, node.exact[k]);
          // Checked for barred cuts as well, although only allowed ones enter best: the upper
          // bound has to cover the whole run.
          EXPECT_GE(runs.column(CutRuns::kUpper)[k / CutRuns::kLength], node.exact[k])
              << where << ", cut " << k;
        }
        // With no allowed cut, best is minus infinity and the returned bound must be too.
        EXPECT_LE(greatest, best) << where;
        boundedNodes += greatest > -std::numeric_limits<double>::infinity();
      }
    }
    // Most nodes have an allowed first cut in some run, so the lower bounds were put to the test.
    EXPECT_GT(boundedNodes, 30) << c.name;
  }
}

}  // namespace
