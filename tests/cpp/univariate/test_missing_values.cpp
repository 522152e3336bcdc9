#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

// The order of a comparison sort: finite values ascending, ties by index, then the others by
// index; *numFinite is the number of finite values.
std::vector<unsigned long long> comparisonOrder(const std::vector<float>& values,
                                                size_t* numFinite) {
  std::vector<unsigned long long> order;
  for (size_t i = 0; i < values.size(); ++i)
    if (std::isfinite(values[i])) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return values[a] < values[b]; });
  *numFinite = order.size();
  for (size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i])) order.push_back(i);
  return order;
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
    size_t expectedFinite = 0;
    const std::vector<unsigned long long> expected = comparisonOrder(values, &expectedFinite);

    size_t numFinite = 0;
    EXPECT_EQ(orderOf(values, &numFinite), expected) << c.name;
    EXPECT_EQ(numFinite, expectedFinite) << c.name;
  }
}

// The radix sort passes only over the digits in which keys differ, and the number of passes
// decides which of its two arrays ends up holding the order: every count of passes, the sort
// of all-equal values among them, must give the comparison sort's order and values, with the
// wide digits of fewer keys and the narrow ones of a million. The values differ in the bits
// under the mask only (the mask's lowest bits are the key's lowest digits); NaN sit among them.
TEST(MissingValues, EveryCountOfRadixPassesMatchesComparisonSort) {
  struct Case {
    const char* name;      // the passes of 8-bit digits, then of 11-bit ones
    uint32_t varyingBits;  // bits of the float that differ between values
  };
  const std::vector<Case> cases = {{"0 and 0 passes", 0x00000000u},
                                   {"1 and 1", 0x000000ffu},
                                   {"2 and 3", 0x00ffff00u},
                                   {"3 and 2", 0x001fffffu},
                                   {"4 and 3, both signs", 0x803fffffu}};
  for (const size_t n : {size_t{4000}, size_t{1000000}})
    for (const Case& c : cases) {
      std::mt19937 rng(3);
      std::vector<float> values(n);
      for (size_t i = 0; i < values.size(); ++i)
        values[i] = i % 997 == 5
                        ? kNan
                        : std::bit_cast<float>(0x3f800000u ^
                                               (static_cast<uint32_t>(rng()) & c.varyingBits));
      size_t expectedFinite = 0;
      const std::vector<unsigned long long> expected = comparisonOrder(values, &expectedFinite);

      const missing_values::SortedFeature sorted =
          missing_values::sortFiniteFirst(arma::Row<float>(values), 0);
      ASSERT_EQ(sorted.numFinite, expectedFinite) << c.name << ", n " << n;
      EXPECT_EQ(std::vector<unsigned long long>(sorted.order.begin(), sorted.order.end()), expected)
          << c.name << ", n " << n;
      for (size_t k = 0; k < expectedFinite; ++k)
        ASSERT_EQ(sorted.sortedValues[k], values[expected[k]])
            << c.name << ", n " << n << ", position " << k;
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
