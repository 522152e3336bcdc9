// Whether every sum of some sample weights, in any order, is exact in double.
//
// Every finite float is a whole multiple of its unit in the last place, and the least such unit
// among the weights divides them all, so it divides every sum of some of them too. Such a sum is
// exact in double while its magnitude stays below 2^53 units, and the total of the weights'
// magnitudes bounds every one. The test takes half that bound, so that the total's own rounding
// cannot pass weights whose sums round. Whole weights below 2^52 in total pass, and so do
// fractional ones whose total stays below about 2^28 times the least of them: weights of 0.5 to
// 2 over a hundred million samples. Where sums are exact, a side taken as a node less its other
// side, or as a difference of prefix sums, is the side summed sample by sample, to the last bit.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The test over weights added one at a time, for a pass that has other work: its chains of
// dependent operations run beside that work's.
class ExactSumsTest {
 public:
  void add(float weight) {
    // The biased exponent of a nonzero weight's unit in the last place, 1 .. 254 above -150 (a
    // subnormal's unit is that of the least normal exponent; zeros count as the greatest), from
    // its bits; infinities and NaN fail the total.
    const uint32_t bits = std::bit_cast<uint32_t>(weight) & 0x7fffffffu;
    const uint32_t exponent = bits == 0 ? 0xffu : std::max(bits >> 23, 1u);
    leastExponent = std::min(leastExponent, exponent);
    magnitude += std::abs(static_cast<double>(weight));
  }
  bool passed() const {
    if (leastExponent == 0xff) return std::isfinite(magnitude);  // no nonzero finite weight
    return magnitude < std::ldexp(1.0, static_cast<int>(leastExponent) - 150 + 52);
  }

 private:
  uint32_t leastExponent = 0xff;
  double magnitude = 0.0;
};

inline bool sumsAreExact(const float* weights, size_t n) {
  ExactSumsTest test;
  for (size_t i = 0; i < n; ++i) test.add(weights[i]);
  return test.passed();
}
