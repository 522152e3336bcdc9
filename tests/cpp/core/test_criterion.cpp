#include <gtest/gtest.h>

#include <vector>

#include "core/criterion.hpp"

namespace {

struct ImpurityCase {
  std::vector<double> counts;
  double total;
  double gini;
  double entropy;
};

TEST(Criterion, GiniAndEntropyOfClassWeights) {
  const std::vector<ImpurityCase> cases = {
      {{2, 2}, 4, 0.5, 1.0},         // even two-class node
      {{4, 0}, 4, 0.0, 0.0},         // pure node; zero entries are skipped by entropy
      {{1, 1, 1, 1}, 4, 0.75, 2.0},  // four even classes
      {{3, 1}, 4, 0.375, 0.8112781244591328},
      {{2, 2}, 0, 0.0, 0.0},   // no weight
      {{2, 2}, -1, 0.0, 0.0},  // negative total
      {{}, 3, 1.0, 0.0},       // no classes
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Criterion::gini(c.counts, c.total), c.gini) << "total " << c.total;
    EXPECT_DOUBLE_EQ(Criterion::entropy(c.counts, c.total), c.entropy) << "total " << c.total;
  }
}

TEST(Criterion, SquaredErrorIsWeightedVarianceFromMoments) {
  // values 2 and 4, weight 1 each: mean 3, variance 1
  EXPECT_DOUBLE_EQ(Criterion::squaredError({6, 20}, 2), 1.0);
  // values 2 (weight 3) and 4 (weight 1): mean 2.5, variance 0.75
  EXPECT_DOUBLE_EQ(Criterion::squaredError({10, 28}, 4), 0.75);
  EXPECT_DOUBLE_EQ(Criterion::squaredError({6, 20}, 0), 0.0);
}

struct AbsoluteErrorCase {
  std::vector<float> y;
  std::vector<float> w;
  double median;
  double meanAbsoluteError;
};

TEST(Criterion, AbsoluteErrorAboutTheWeightedMedian) {
  const std::vector<AbsoluteErrorCase> cases = {
      {{1, 3}, {1, 1}, 2.0, 1.0},  // exactly half below the second value: midpoint
      {{1, 2, 10}, {1, 1, 1}, 2.0, 3.0},
      {{10, 1, 2}, {1, 1, 1}, 2.0, 3.0},  // order of the input does not matter
      {{1, 2, 10}, {1, 1, 5}, 10.0, 17.0 / 7.0},
      {{5}, {2}, 5.0, 0.0},
      {{1, 3}, {1, -1}, 0.0, 0.0},  // negative weight
      {{1, 3}, {0, 0}, 0.0, 0.0},   // no weight
      {{1, 3}, {1}, 0.0, 0.0},      // lengths differ
      {{}, {}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const AbsoluteErrorResult r = Criterion::absoluteError(c.y, c.w);
    EXPECT_DOUBLE_EQ(r.median, c.median) << "n " << c.y.size();
    EXPECT_DOUBLE_EQ(r.meanAbsoluteError, c.meanAbsoluteError) << "n " << c.y.size();
  }
}

TEST(Criterion, GainAndHessian) {
  EXPECT_DOUBLE_EQ(Criterion::gainAndHessian({3.0f, 1.0f}, 2.0), 3.0);
}

}  // namespace
