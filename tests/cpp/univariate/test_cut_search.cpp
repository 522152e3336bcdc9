// The cut search against the plain rule it replaces: a value's bin is the number of cuts c (in
// double) with double(x) > c. Cut sets of every size around the switch between the two
// strategies, with cuts that float32 holds and cuts it does not, and values on, just below and
// just above every cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "univariate/cut_search.hpp"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();

int32_t plainBin(const std::vector<double>& cuts, float x) {
  int32_t below = 0;
  for (const double c : cuts) below += static_cast<double>(x) > c;
  return below;
}

// Values that probe every cut: the float32 nearest each cut and its two neighbours, the cut
// rounded down and up, and the extremes.
std::vector<float> probesOf(const std::vector<double>& cuts, std::mt19937_64& rng) {
  std::vector<float> probes = {
      0.0f, -0.0f, kLargest, -kLargest, std::numeric_limits<float>::denorm_min(), 1e-38f, -1e-38f};
  for (const double c : cuts) {
    const float nearest = static_cast<float>(c);
    for (const float f : {nearest, CutSearch::roundedDown(c)}) {
      probes.push_back(f);
      probes.push_back(std::nextafter(f, kInf));
      probes.push_back(std::nextafter(f, -kInf));
    }
  }
  std::uniform_int_distribution<size_t> pick(0, cuts.empty() ? 0 : cuts.size() - 1);
  std::normal_distribution<double> jitter(0.0, 1.0);
  for (size_t i = 0; i < 200; ++i)
    probes.push_back(static_cast<float>((cuts.empty() ? 0.0 : cuts[pick(rng)]) + jitter(rng)));
  return probes;
}

// Ascending cuts of one kind: spread doubles that float32 does not hold, float32 values, and
// doubles packed so closely that several round down to one float32.
std::vector<double> cutsOf(int kind, size_t n, std::mt19937_64& rng) {
  std::vector<double> cuts;
  std::uniform_real_distribution<double> step(1e-3, 2.0);
  double c = -static_cast<double>(n) * 0.5;
  for (size_t k = 0; k < n; ++k) {
    if (kind == 0) c += step(rng);
    if (kind == 1) c = static_cast<double>(std::nextafter(static_cast<float>(c) + 0.75f, kInf));
    if (kind == 2) c = 1.0 + static_cast<double>(k) * 1e-9;
    cuts.push_back(c);
  }
  return cuts;
}

TEST(CutSearch, CountsTheCutsBelowEveryValueAsTheDoubleComparisonDoes) {
  std::mt19937_64 rng(20);
  const size_t sizes[] = {0,  1,  2,  3,  7,  8,   15,  16,  17,   18,  31,
                          32, 33, 63, 64, 65, 100, 255, 256, 1000, 4097};
  for (int kind = 0; kind < 3; ++kind) {
    for (const size_t n : sizes) {
      const std::vector<double> cuts = cutsOf(kind, n, rng);
      const CutSearch search(cuts);
      const std::vector<float> probes = probesOf(cuts, rng);
      std::vector<int32_t> bins(probes.size(), -1);
      search.countBelow(probes.data(), probes.size(), bins.data());
      for (size_t i = 0; i < probes.size(); ++i)
        ASSERT_EQ(bins[i], plainBin(cuts, probes[i]))
            << "kind " << kind << ", " << n << " cuts, value " << probes[i] << " (probe " << i
            << ")";
    }
  }
}

TEST(CutSearch, NonFiniteValuesCountAsTheirComparisonsSay) {
  // NaN is below no cut; the infinities below none and all. Callers send all three to the
  // missing bin; the search only must not read outside its cuts for them.
  std::mt19937_64 rng(1);
  for (const size_t n : {size_t{3}, size_t{40}}) {
    const std::vector<double> cuts = cutsOf(0, n, rng);
    const CutSearch search(cuts);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), -kInf, kInf};
    int32_t bins[3];
    search.countBelow(values, 3, bins);
    EXPECT_EQ(bins[0], 0);
    EXPECT_EQ(bins[1], 0);
    EXPECT_EQ(bins[2], static_cast<int32_t>(n));
  }
}

TEST(CutSearch, RoundsCutsDownToFloat32) {
  struct Case {
    double cut;
    float expected;
  };
  const Case cases[] = {
      {1.0, 1.0f},
      {0.1, std::nextafter(0.1f, -kInf)},  // 0.1f is 0.100000001...
      {1e300, kLargest},
      {-1e300, -kInf},
      {static_cast<double>(kLargest), kLargest},
      {-static_cast<double>(kLargest), -kLargest},
      {1e-50, 0.0f},
      {-1e-50, -std::numeric_limits<float>::denorm_min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutSearch::roundedDown(c.cut), c.expected) << c.cut;
    EXPECT_LE(static_cast<double>(CutSearch::roundedDown(c.cut)), c.cut) << c.cut;
  }
}

TEST(CutSearch, RefusesCutsOutOfOrderOrNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::vector<double>& cuts :
       {std::vector<double>{2.0, 1.0}, std::vector<double>{1.0, nan}, std::vector<double>{nan}})
    EXPECT_THROW(CutSearch{cuts}, std::invalid_argument);
}

}  // namespace
