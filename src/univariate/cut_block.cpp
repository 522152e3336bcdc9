#include "univariate/cut_block.hpp"

#include <cfloat>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && !defined(__clang__)
// GCC notes that 32-byte vectors cross calls differently with and without AVX; that cannot happen
// here, since every function taking or returning them is inlined.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// kWidth doubles side by side, and the lane masks their comparisons give (all bits set for true).
// The estimates are built twice: two lanes for any processor, four for x86-64 processors with
// AVX2 and FMA, picked at the first call. Their results are bounds with margins, so a fused
// multiply-add in one build and not in another changes which cuts are scored exactly, never
// which cut wins.
template <size_t kWidth>
struct VectorTypes;
template <>
struct VectorTypes<2> {
  using Doubles = double __attribute__((vector_size(16)));
  using Masks = long long __attribute__((vector_size(16)));
};
template <>
struct VectorTypes<4> {
  using Doubles = double __attribute__((vector_size(32)));
  using Masks = long long __attribute__((vector_size(32)));
};

template <size_t kWidth>
struct Lanes {
  using Doubles = typename VectorTypes<kWidth>::Doubles;
  using Masks = typename VectorTypes<kWidth>::Masks;
  static_assert(CutBlock::kCapacity % kWidth == 0);

  // Everything that takes or returns these vectors is inlined into the estimate functions, so
  // no vector crosses a call between code built for different processors.
  [[gnu::always_inline]] static Doubles splat(double x) {
    Doubles v;
    for (size_t lane = 0; lane < kWidth; ++lane) v[lane] = x;
    return v;
  }
  template <typename Vector, typename Element>
  [[gnu::always_inline]] static Vector load(const Element* p) {
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static void store(double* p, const Doubles& v) {
    std::memcpy(p, &v, sizeof v);
  }
  [[gnu::always_inline]] static Doubles absolute(const Doubles& x) {
    return x < splat(0.0) ? -x : x;
  }

  // The estimate of a cut's criterion value and the margin within which the exact value lies,
  // lane by lane; hasEstimate is false in the lanes where the identity behind the estimate does
  // not hold. The arithmetic is that of the scalar estimates, so their rounding bounds carry over.
  struct Estimate {
    Doubles value;
    Doubles margin;
    Masks hasEstimate;
  };

  // With T the sum and S the sum of squares of a side's class weights, gini = 1 - S / T^2, so the
  // criterion value equals wL * rL + wR * rR - (wL + wR) with r = S / T^2. Both ratios share one
  // division by TL^2 * TR^2, which sums of float weights keep far from overflow and underflow; it
  // adds four roundings to each ratio (the computed TR^2 in rL = SL * TR^2 / (TL^2 * TR^2) cancels
  // exactly). For two classes the estimate is then within 19 rounding errors of the exact value
  // relative to (1 + rL)|wL| + (1 + rR)|wR|; the margin of 64 is more than three times that. A
  // side of total <= 0 scores 0, which the identity does not cover.
  [[gnu::always_inline]] static Estimate gini(const Doubles& left0, const Doubles& left1,
                                              const Doubles& right0, const Doubles& right1,
                                              const Doubles& leftWeight,
                                              const Doubles& rightWeight) {
    const Doubles leftTotal = left0 + left1;
    const Doubles rightTotal = right0 + right1;
    const Doubles leftScale = leftTotal * leftTotal;
    const Doubles rightScale = rightTotal * rightTotal;
    const Doubles inverse = splat(1.0) / (leftScale * rightScale);
    const Doubles leftRatio = (left0 * left0 + left1 * left1) * rightScale * inverse;
    const Doubles rightRatio = (right0 * right0 + right1 * right1) * leftScale * inverse;
    const Doubles one = splat(1.0);
    return {leftWeight * leftRatio + rightWeight * rightRatio - (leftWeight + rightWeight),
            splat(64.0 * (DBL_EPSILON / 2)) * ((one + leftRatio) * absolute(leftWeight) +
                                               (one + rightRatio) * absolute(rightWeight)),
            (leftTotal > splat(0.0)) & (rightTotal > splat(0.0))};
  }

  // With the moments a and b of a side and its weight w > 0, w * squaredError = b - a^2 / w, so
  // the criterion value equals (aL^2 / wL + aR^2 / wR) - (bL + bR). It is within about 24
  // rounding errors of the exact value relative to |bL| + |bR| + aL^2 / wL + aR^2 / wR; the
  // margin is more than twice that. A side of weight <= 0 scores 0, which the identity does not
  // cover.
  [[gnu::always_inline]] static Estimate squaredError(const Doubles& left0, const Doubles& left1,
                                                      const Doubles& right0, const Doubles& right1,
                                                      const Doubles& leftWeight,
                                                      const Doubles& rightWeight) {
    const Doubles leftQuotient = left0 * left0 / leftWeight;
    const Doubles rightQuotient = right0 * right0 / rightWeight;
    return {(leftQuotient + rightQuotient) - (left1 + right1),
            splat(64.0 * DBL_EPSILON) *
                (leftQuotient + rightQuotient + absolute(left1) + absolute(right1)),
            (leftWeight > splat(0.0)) & (rightWeight > splat(0.0))};
  }

  // Fills the estimate part of block with the estimate estimateOf and returns the greatest lower
  // bound of the block.
  template <typename EstimateOf>
  [[gnu::always_inline]] static double bound(CutBlock& block, const CutBlockFrame& frame,
                                             EstimateOf estimateOf) {
    const size_t count = frame.count < CutBlock::kCapacity ? frame.count : CutBlock::kCapacity;
    // Nearly equal neighbours are never separated. The tolerance is added in float, so it spans
    // the full 1e-7 near zero and vanishes (only equal values are skipped) for |value| >= 2.
    for (size_t k = 0; k < count; ++k) {
      block.leftWeight[k] = frame.prefix[k] - frame.firstPrefix;
      block.rightWeight[k] = frame.endPrefix - frame.prefix[k];
      const float before = frame.values[k];
      block.allowed[k] = frame.values[k + 1] <= static_cast<float>(before + 1e-7f) ? 0 : -1;
    }
    const size_t padded = (count + kWidth - 1) / kWidth * kWidth;
    for (size_t k = count; k < padded; ++k) {
      block.leftWeight[k] = 0.0;
      block.rightWeight[k] = 0.0;
      block.allowed[k] = 0;
    }

    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    Doubles greatest = splat(-kInfinity);
    for (size_t k = 0; k < padded; k += kWidth) {
      const Estimate estimate = estimateOf(
          load<Doubles>(block.left0 + k), load<Doubles>(block.left1 + k),
          load<Doubles>(block.right0 + k), load<Doubles>(block.right1 + k),
          load<Doubles>(block.leftWeight + k), load<Doubles>(block.rightWeight + k));
      const Doubles lower = estimate.value - estimate.margin;
      const Doubles upper = estimate.value + estimate.margin;
      const Masks allowed = load<Masks>(block.allowed + k);
      // A NaN bound (from a NaN estimate) counts as no estimate: such a cut is always kept.
      const Masks bounded = estimate.hasEstimate & (lower == lower) & (upper == upper);
      const Doubles keptLower = (bounded & allowed) != 0 ? lower : splat(-kInfinity);
      const Doubles keptUpper = bounded != 0 ? upper : splat(kInfinity);
      store(block.lower + k, keptLower);
      store(block.upper + k,
            allowed != 0 ? keptUpper : splat(std::numeric_limits<double>::quiet_NaN()));
      greatest = keptLower > greatest ? keptLower : greatest;
    }
    double result = greatest[0];
    for (size_t lane = 1; lane < kWidth; ++lane)
      if (greatest[lane] > result) result = greatest[lane];
    return result;
  }
};

using Narrow = Lanes<2>;
using Wide = Lanes<4>;

double giniNarrow(CutBlock& block, const CutBlockFrame& frame) {
  return Narrow::bound(block, frame, Narrow::gini);
}
double squaredErrorNarrow(CutBlock& block, const CutBlockFrame& frame) {
  return Narrow::bound(block, frame, Narrow::squaredError);
}

#if defined(__x86_64__)
bool wideLanesRun(CutBlockLanes lanes) {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return lanes == CutBlockLanes::kWidest && supported;
}
[[gnu::target("arch=x86-64-v3")]] double giniWide(CutBlock& block, const CutBlockFrame& frame) {
  return Wide::bound(block, frame, Wide::gini);
}
[[gnu::target("arch=x86-64-v3")]] double squaredErrorWide(CutBlock& block,
                                                            const CutBlockFrame& frame) {
  return Wide::bound(block, frame, Wide::squaredError);
}
#else
// Elsewhere the two-lane build is the only one.
bool wideLanesRun(CutBlockLanes) { return false; }
double giniWide(CutBlock& block, const CutBlockFrame& frame) { return giniNarrow(block, frame); }
double squaredErrorWide(CutBlock& block, const CutBlockFrame& frame) {
  return squaredErrorNarrow(block, frame);
}
#endif

}  // namespace

double estimateGiniCutBlock(CutBlock& block, const CutBlockFrame& frame, CutBlockLanes lanes) {
  return wideLanesRun(lanes) ? giniWide(block, frame) : giniNarrow(block, frame);
}

double estimateSquaredErrorCutBlock(CutBlock& block, const CutBlockFrame& frame,
                                    CutBlockLanes lanes) {
  return wideLanesRun(lanes) ? squaredErrorWide(block, frame) : squaredErrorNarrow(block, frame);
}
