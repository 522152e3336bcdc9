// The block estimates bound the criterion value of every cut the scan may take; the scan drops a
// cut on their word alone, so a bound that misses the exact value can change the tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/criterion.hpp"
#include "univariate/cut_block.hpp"

namespace {

enum class Kind { kGini, kSquaredError };

struct BlockCase {
  std::string name;
  Kind kind;
  size_t count;
  int weights;  // 0: unit, 1: uniform, 2: a tenth zero, 3: wildly scaled
};

// One node first .. last of sorted samples, scanned as the splitter does, holding the block of
// cuts blockFirst .. blockFirst + count - 1.
struct Node {
  std::vector<float> values;
  std::vector<double> prefix;
  CutBlock block;
  std::vector<double> exact;  // criterion value of each cut of the block
};

Node makeNode(const BlockCase& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  const size_t n = c.count + 40;
  const size_t blockFirst = 20;  // cuts before the block move samples but are not bounded
  Node node;
  node.values.resize(n);
  std::vector<float> weights(n), targets(n);
  std::vector<int> labels(n);
  float value = -1.0f;
  for (size_t p = 0; p < n; ++p) {
    // Runs of equal and nearly equal values, which the scan may not separate.
    const unsigned step = rng() % 4;
    value += step == 0 ? 0.0f : step == 1 ? 5e-8f : 0.01f * uniform(rng);
    node.values[p] = value;
    weights[p] = c.weights == 0   ? 1.0f
                 : c.weights == 1 ? uniform(rng)
                 : c.weights == 2 ? (rng() % 10 == 0 ? 0.0f : uniform(rng))
                                  : std::ldexp(uniform(rng), static_cast<int>(rng() % 60) - 30);
    labels[p] = uniform(rng) < 0.3f + 0.4f * static_cast<float>(p) / n ? 1 : 0;
    targets[p] = std::sin(3.0f * value) + 0.2f * normal(rng) + (rng() % 50 == 0 ? 1e3f : 0.0f);
  }
  node.prefix.assign(n + 1, 0.0);
  for (size_t p = 0; p < n; ++p) node.prefix[p + 1] = node.prefix[p] + weights[p];

  // Statistics of both sides, moved one sample at a time in scan order.
  std::vector<double> left(2, 0.0), right(2, 0.0);
  for (size_t p = 0; p < n; ++p) {
    const double w = weights[p];
    if (c.kind == Kind::kGini) {
      right[labels[p]] += w;
    } else {
      right[0] += w * targets[p];
      right[1] += (targets[p] * w) * targets[p];
    }
  }
  for (size_t j = 1; j < blockFirst + c.count; ++j) {
    const size_t i = j - 1;
    const double w = weights[i];
    if (c.kind == Kind::kGini) {
      left[labels[i]] += w;
      right[labels[i]] -= w;
    } else {
      const double d = w * targets[i];
      right[0] -= d;
      left[0] += d;
      const double d2 = d * targets[i];
      right[1] -= d2;
      left[1] += d2;
    }
    if (j < blockFirst) continue;
    const size_t k = j - blockFirst;
    node.block.left0[k] = left[0];
    node.block.left1[k] = left[1];
    node.block.right0[k] = right[0];
    node.block.right1[k] = right[1];
    const double leftWeight = node.prefix[j];
    const double rightWeight = node.prefix[n] - node.prefix[j];
    const double leftImpurity = c.kind == Kind::kGini
                                    ? Criterion::gini(left, left[0] + left[1])
                                    : Criterion::squaredError(left, leftWeight);
    const double rightImpurity = c.kind == Kind::kGini
                                     ? Criterion::gini(right, right[0] + right[1])
                                     : Criterion::squaredError(right, rightWeight);
    node.exact.push_back((-rightWeight) * rightImpurity - leftImpurity * leftWeight);
  }
  return node;
}

TEST(CutBlock, BoundsHoldTheExactValueOfEveryCutTheScanMayTake) {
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
        Node node = makeNode(c, seed);
        const size_t blockFirst = 20;
        const CutBlockFrame frame{node.prefix.data() + blockFirst, node.prefix[0],
                                  node.prefix.back(), node.values.data() + blockFirst - 1,
                                  c.count};
        const double greatest = c.kind == Kind::kGini
                                    ? estimateGiniCutBlock(node.block, frame, lanes)
                                    : estimateSquaredErrorCutBlock(node.block, frame, lanes);
        const std::string where = c.name + (lanes == CutBlockLanes::kTwo ? ", two lanes" : "") +
                                  ", seed " + std::to_string(seed);
        double expectedGreatest = -std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < c.count; ++k) {
          const size_t j = blockFirst + k;
          const bool mayTake = node.values[j] > static_cast<float>(node.values[j - 1] + 1e-7f);
          if (!mayTake) {
            EXPECT_TRUE(std::isnan(node.block.upper[k])) << where << ", cut " << k;
            continue;
          }
          EXPECT_LE(node.block.lower[k], node.exact[k]) << where << ", cut " << k;
          EXPECT_GE(node.block.upper[k], node.exact[k]) << where << ", cut " << k;
          if (node.block.lower[k] > expectedGreatest) expectedGreatest = node.block.lower[k];
        }
        EXPECT_EQ(greatest, expectedGreatest) << where;
      }
    }
  }
}

}  // namespace
