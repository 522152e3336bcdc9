// The bounds that moment blocks give a squared-error node's runs hold the exact criterion value
// of every cut of the run, as the scan scores it from its own running sums, and the lower bound
// returned lies below the best cut the scan may take. The scan drops runs on their word alone,
// so a bound that misses changes the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/criterion.hpp"
#include "univariate/moment_blocks.hpp"
#include "univariate/target_range.hpp"

namespace {

enum class Weights { kUnit, kUniform, kTenthZero, kDecades };
enum class Targets { kSmooth, kOffset, kHugeSigns, kTiny, kFlat, kSpikes };

struct MomentCase {
  std::string name;
  size_t n;
  Weights weights;
  Targets targets;
  double leastRuledOut;  // the share of runs the bounds must rule out, over all nodes
};

// Sorted samples of one training with the prefix and blocks the splitter keeps.
struct Training {
  std::vector<float> values, weights, targets;
  std::vector<double> prefix;
  RunStarts starts;
  MomentBlocks blocks;
};

Training makeTraining(const MomentCase& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  Training t;
  t.values.resize(c.n);
  t.weights.resize(c.n);
  t.targets.resize(c.n);
  float value = -1.0f;
  for (size_t p = 0; p < c.n; ++p) {
    // Runs of equal and nearly equal values, which the scan may not separate.
    const unsigned step = rng() % 4;
    value += step == 0 ? 0.0f : step == 1 ? 5e-8f : 0.003f * uniform(rng);
    t.values[p] = value;
    t.weights[p] = c.weights == Weights::kUnit      ? 1.0f
                   : c.weights == Weights::kUniform ? uniform(rng)
                   : c.weights == Weights::kTenthZero
                       ? (rng() % 10 == 0 ? 0.0f : uniform(rng))
                       : std::ldexp(uniform(rng), static_cast<int>(rng() % 60) - 30);
    const float smooth = std::sin(3.0f * value) + 0.3f * normal(rng);
    switch (c.targets) {
      case Targets::kSmooth:
        t.targets[p] = smooth;
        break;
      case Targets::kOffset:
        t.targets[p] = 1e4f + smooth;
        break;
      case Targets::kHugeSigns:
        t.targets[p] = (rng() % 2 == 0 ? 1e20f : -1e20f) * (1.0f + 0.1f * smooth);
        break;
      case Targets::kTiny:
        t.targets[p] = 1e-30f * smooth;
        break;
      case Targets::kFlat:
        t.targets[p] = 2.5f + 1e-3f * normal(rng);
        break;
      case Targets::kSpikes:
        t.targets[p] = smooth + (rng() % 50 == 0 ? 1e3f : 0.0f);
        break;
    }
  }
  t.prefix.assign(c.n + 1, 0.0);
  for (size_t p = 0; p < c.n; ++p) t.prefix[p + 1] = t.prefix[p] + t.weights[p];
  t.starts.build(t.prefix.data(), t.values.data(), c.n, c.weights == Weights::kUnit);
  t.blocks.build(t.targets.data(), t.weights.data(), t.prefix[c.n], c.n,
                 c.weights == Weights::kUnit);
  return t;
}

TEST(MomentRuns, BoundsHoldEveryCutOfTheirRun) {
  const std::vector<MomentCase> cases = {
      {"smooth targets, unit weights", 5000, Weights::kUnit, Targets::kSmooth, 0.8},
      {"smooth targets, uniform weights", 4003, Weights::kUniform, Targets::kSmooth, 0.75},
      {"smooth targets, a tenth of weights zero", 3001, Weights::kTenthZero, Targets::kSmooth, 0.7},
      {"smooth targets, weights over 18 decades", 4000, Weights::kDecades, Targets::kSmooth, 0.7},
      {"targets far from zero", 4097, Weights::kUnit, Targets::kOffset, 0.7},
      {"huge targets of both signs", 3000, Weights::kUniform, Targets::kHugeSigns, 0.7},
      {"tiny targets", 3000, Weights::kUnit, Targets::kTiny, 0.7},
      {"flat targets", 3500, Weights::kUnit, Targets::kFlat, 0.25},
      {"spikes", 4000, Weights::kUniform, Targets::kSpikes, 0.7},
  };
  constexpr size_t kLength = MomentBlocks::kLength;
  for (const MomentCase& c : cases) {
    size_t runs = 0, ruledOut = 0, boundedNodes = 0, nodes = 0;
    for (const CutBlockLanes lanes : {CutBlockLanes::kWidest, CutBlockLanes::kTwo}) {
      for (unsigned seed = 1; seed <= 6; ++seed) {
        const Training t = makeTraining(c, seed);
        ASSERT_TRUE(t.blocks.ready()) << c.name;
        std::mt19937 rng(seed * 77);
        for (int draw = 0; draw < 12; ++draw) {
          // Nodes of every alignment, the whole training and short nodes of a few runs among
          // them.
          const size_t first = draw == 0 ? 0 : rng() % (c.n / 3);
          const size_t last = draw == 0       ? c.n - 1
                              : draw % 3 == 1 ? first + 210 + rng() % 200
                                              : c.n - 1 - rng() % (c.n / 3);
          const size_t minLeafSize = std::vector<size_t>{1, 7, 100}[rng() % 3];
          const size_t cutFirst = first + minLeafSize;
          const size_t cutLast = last + 1 - minLeafSize;
          // The node's moments as a scan of its parent leaves them: running sums.
          std::vector<double> left(2, 0.0), right(2, 0.0);
          for (size_t p = first; p <= last; ++p) {
            const double d = static_cast<double>(t.weights[p]) * t.targets[p];
            right[0] += d;
            right[1] += d * t.targets[p];
          }
          const MomentRunsNode node{first,           last,     cutFirst, cutLast,
                                    t.prefix.data(), right[0], right[1]};
          MomentRuns table;
          const double lower = boundSquaredErrorMomentRuns(t.blocks, t.starts, node, table, lanes);
          const std::string where = c.name + (lanes == CutBlockLanes::kTwo ? ", two lanes" : "") +
                                    ", seed " + std::to_string(seed) + ", node " +
                                    std::to_string(first) + ".." + std::to_string(last);
          double best = -std::numeric_limits<double>::infinity();
          const double* upper = table.column(MomentRuns::kUpper);
          for (size_t j = first + 1; j <= cutLast; ++j) {
            const size_t i = j - 1;
            const double d = static_cast<double>(t.weights[i]) * t.targets[i];
            right[0] -= d;
            left[0] += d;
            const double d2 = d * t.targets[i];
            right[1] -= d2;
            left[1] += d2;
            if (j < cutFirst) continue;
            const double leftWeight = t.prefix[j] - t.prefix[first];
            const double rightWeight = t.prefix[last + 1] - t.prefix[j];
            const double exact = (-rightWeight) * Criterion::squaredError(right, rightWeight) -
                                 Criterion::squaredError(left, leftWeight) * leftWeight;
            const size_t run = j / kLength - cutFirst / kLength;
            EXPECT_GE(upper[run], exact) << where << ", cut " << j;
            if (mayCutBetween(t.values[i], t.values[j])) best = std::max(best, exact);
          }
          EXPECT_LE(lower, best) << where;
          boundedNodes += lower > -std::numeric_limits<double>::infinity();
          ++nodes;
          const size_t numRuns = cutLast / kLength + 1 - cutFirst / kLength;
          runs += numRuns;
          for (size_t r = 0; r < numRuns; ++r) ruledOut += upper[r] < lower;
        }
      }
    }
    // The lower bounds were put to the test, and the bounds do the work they are for.
    EXPECT_GT(boundedNodes, nodes / 2) << c.name;
    EXPECT_GE(static_cast<double>(ruledOut), c.leastRuledOut * static_cast<double>(runs)) << c.name;
  }
}

// A mean that the blocks within a node admit lies within the range of the node's own targets
// that carry weight, so the node's targets need not be read; and the blocks admit most means.
TEST(MomentRuns, BlocksAdmitOnlyValuesWithinTheNodesTargets) {
  const std::vector<MomentCase> cases = {
      {"unit weights", 3000, Weights::kUnit, Targets::kSmooth, 0.0},
      {"a tenth of weights zero", 2999, Weights::kTenthZero, Targets::kSpikes, 0.0},
      {"weights over 18 decades", 3001, Weights::kDecades, Targets::kOffset, 0.0},
  };
  for (const MomentCase& c : cases) {
    size_t admitted = 0, middles = 0;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      const Training t = makeTraining(c, seed);
      std::mt19937 rng(seed);
      for (int draw = 0; draw < 200; ++draw) {
        const size_t first = rng() % c.n;
        const size_t last = first + rng() % (c.n - first);
        const TargetRange range(t.targets.data(), t.weights.data(), first, last);
        const float middle = 0.5f * range.least + 0.5f * range.greatest;
        // Values at, just inside and just outside the node's range, and between its ends.
        for (const float value :
             {range.least, range.greatest, std::nextafter(range.least, -INFINITY),
              std::nextafter(range.greatest, INFINITY), std::nextafter(range.least, INFINITY),
              middle}) {
          if (!t.blocks.targetsAdmit(first, last, value)) continue;
          EXPECT_TRUE(range.least <= value && value <= range.greatest)
              << c.name << ", seed " << seed << ", node " << first << ".." << last << ", value "
              << value;
        }
        if (last - first >= 3 * MomentBlocks::kLength) {
          ++middles;
          admitted += t.blocks.targetsAdmit(first, last, middle);
        }
      }
    }
    EXPECT_GT(admitted, middles * 9 / 10) << c.name;
  }
}

}  // namespace
