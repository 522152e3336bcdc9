#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "univariate/missing_values.hpp"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<unsigned long long> orderOf(const std::vector<float>& values, size_t* numFinite) {
  const auto [order, count] = missing_values::sort_index_finite_first(arma::Row<float>(values));
  *numFinite = count;
  return std::vector<unsigned long long>(order.begin(), order.end());
}

TEST(MissingValues, FiniteFirstAscendingThenMissingByIndex) {
  struct Case {
    std::vector<float> values;
    std::vector<unsigned long long> order;
    size_t numFinite;
  };
  const std::vector<Case> cases = {
      {{3, kNan, 1, 2}, {2, 3, 0, 1}, 3},
      {{kInf, 5, -kInf}, {1, 0, 2}, 1},
      {{kNan, kNan, kNan}, {0, 1, 2}, 0},
      {{}, {}, 0},
      {{2, 2, 1}, {2, 0, 1}, 3},             // equal values in ascending index order
      {{0.0f, -0.0f, -1.0f}, {2, 0, 1}, 3},  // -0 and +0 are equal values
  };
  for (const auto& c : cases) {
    size_t numFinite = 99;
    EXPECT_EQ(orderOf(c.values, &numFinite), c.order);
    EXPECT_EQ(numFinite, c.numFinite);
  }
}

// Large inputs take the radix path; it must agree with a comparison sort by (value, index).
// The values are keyed a block at a time, so non-finite values come in every block, in a few
// blocks only, or in none; zeros of both signs are equal values.
TEST(MissingValues, LargeInputsMatchComparisonSort) {
  struct Case {
    const char* name;
    int nonFinitePerMille;  // share of NaN and -infinity among the values
  };
  const std::vector<Case> cases = {{"in every block", 100}, {"in a few blocks", 1}, {"none", 0}};
  for (const Case& c : cases) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1e3f);
    std::uniform_int_distribution<int> pick(0, 1999);
    std::vector<float> values(5000);
    for (float& v : values) {
      const int kind = pick(rng);
      v = kind < c.nonFinitePerMille ? (kind % 2 == 0 ? kNan : -kInf)
          : kind < 200               ? (kind % 2 == 0 ? -0.0f : 0.0f)
          : kind < 800               ? std::round(normal(rng) / 100)
                                     : normal(rng);
    }
    std::vector<unsigned long long> expected;
    for (size_t i = 0; i < values.size(); ++i)
      if (std::isfinite(values[i])) expected.push_back(i);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](auto a, auto b) { return values[a] < values[b]; });
    const size_t expectedFinite = expected.size();
    for (size_t i = 0; i < values.size(); ++i)
      if (!std::isfinite(values[i])) expected.push_back(i);

    size_t numFinite = 0;
    EXPECT_EQ(orderOf(values, &numFinite), expected) << c.name;
    EXPECT_EQ(numFinite, expectedFinite) << c.name;
  }
}

// The values come back sorted with the order, bit for bit (a -0 stays -0), for a feature read
// from any row of a matrix with several, on both the comparison and the radix path.
TEST(MissingValues, SortedValuesFollowTheOrderFromAnyRow) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> pick(0, 9);
  for (const size_t n : {size_t{40}, size_t{3000}}) {
    arma::Mat<float> X(3, n);
    for (float& v : X) {
      const int kind = pick(rng);
      v = kind == 0 ? -0.0f : kind == 1 ? 0.0f : kind == 2 ? kNan : kind == 3 ? kInf : normal(rng);
    }
    const missing_values::SortedFeature sorted = missing_values::sortFiniteFirst(X, 1);
    ASSERT_EQ(sorted.order.n_elem, n);
    ASSERT_EQ(sorted.sortedValues.n_elem, sorted.numFinite);
    for (size_t k = 0; k < n; ++k) {
      const float value = X(1, sorted.order[k]);
      if (k >= sorted.numFinite) {
        EXPECT_FALSE(std::isfinite(value)) << "n " << n << ", position " << k;
        continue;
      }
      EXPECT_EQ(std::signbit(sorted.sortedValues[k]), std::signbit(value))
          << "n " << n << ", position " << k;
      EXPECT_EQ(sorted.sortedValues[k], value) << "n " << n << ", position " << k;
      if (k > 0) {
        EXPECT_LE(sorted.sortedValues[k - 1], sorted.sortedValues[k]);
      }
    }
  }
  EXPECT_THROW(missing_values::sortFiniteFirst(arma::Mat<float>(2, 5), 2), std::out_of_range);
}

}  // namespace
