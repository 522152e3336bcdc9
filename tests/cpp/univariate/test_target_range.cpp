// The range of weighted targets, taken several lanes at a time, against one running extreme
// over the positions in order: nodes of every length around the lanes' width and starting at
// every offset, with weights of zero (whose targets are left out), NaN targets (never kept) and
// zeros of both signs (either may bound; no comparison tells them apart).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>

#include "univariate/target_range.hpp"

namespace {

struct PlainRange {
  float least = std::numeric_limits<float>::infinity();
  float greatest = -std::numeric_limits<float>::infinity();
};

PlainRange plainRange(const arma::Row<float>& targets, const arma::Row<float>& weights,
                      size_t first, size_t last) {
  PlainRange range;
  for (size_t p = first; p <= last; ++p) {
    if (!(weights[p] > 0.0f)) continue;
    if (targets[p] < range.least) range.least = targets[p];
    if (targets[p] > range.greatest) range.greatest = targets[p];
  }
  return range;
}

struct Case {
  const char* name;
  float zeroWeightShare;  // share of positions of weight 0
  float nanShare;         // share of NaN targets
  bool signedZeros;       // targets are +0 and -0 only, bar NaN
};

}  // namespace

TEST(TargetRange, EqualsOneRunningExtremeInPositionOrder) {
  const Case cases[] = {
      {"every position weighs", 0.0f, 0.0f, false}, {"some weigh nothing", 0.4f, 0.0f, false},
      {"none weighs", 1.0f, 0.0f, false},           {"NaN targets", 0.2f, 0.3f, false},
      {"zeros of both signs", 0.2f, 0.1f, true},
  };
  constexpr size_t kSize = 64;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::normal_distribution<float> normal(0.0f, 10.0f);
  for (const Case& c : cases) {
    arma::Row<float> targets(kSize);
    arma::Row<float> weights(kSize);
    for (size_t p = 0; p < kSize; ++p) {
      targets[p] = c.signedZeros ? (uniform(rng) < 0.5f ? 0.0f : -0.0f) : normal(rng);
      if (uniform(rng) < c.nanShare) targets[p] = std::numeric_limits<float>::quiet_NaN();
      weights[p] = uniform(rng) < c.zeroWeightShare ? 0.0f : 0.5f + uniform(rng);
    }
    for (size_t first = 0; first < 12; ++first) {
      for (size_t last = first; last < kSize; ++last) {
        SCOPED_TRACE(::testing::Message() << c.name << ": positions " << first << " .. " << last);
        const TargetRange range(targets, weights, first, last);
        const PlainRange plain = plainRange(targets, weights, first, last);
        EXPECT_EQ(range.least, plain.least);  // == leaves the sign of a zero free
        EXPECT_EQ(range.greatest, plain.greatest);
        for (const float probe : {plain.least, plain.greatest, 0.0f, -0.0f, 5.0f, -5.0f})
          EXPECT_EQ(range.admits(probe), !(plain.least <= plain.greatest) ||
                                             (probe >= plain.least && probe <= plain.greatest));
      }
    }
  }
}

TEST(TargetRange, RefusesPositionsOutOfBounds) {
  const arma::Row<float> targets(5, arma::fill::zeros);
  const arma::Row<float> weights(4, arma::fill::ones);
  EXPECT_THROW(TargetRange(targets, weights, 0, 4), std::out_of_range);
}
