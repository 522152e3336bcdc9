#include "univariate/cut_block.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/criterion.hpp"
#include "univariate/gini_margins.hpp"
#include "univariate/moment_blocks.hpp"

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
  // exactly), which the margin of gini_margins.hpp covers. A side of total <= 0 scores 0, which
  // the identity does not cover.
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
            splat(giniEstimateMargin(2)) * ((one + leftRatio) * absolute(leftWeight) +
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
    for (size_t k = 0; k < count; ++k) {
      block.leftWeight[k] = frame.prefix[k] - frame.firstPrefix;
      block.rightWeight[k] = frame.endPrefix - frame.prefix[k];
      block.allowed[k] = mayCutBetween(frame.values[k], frame.values[k + 1]) ? -1 : 0;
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
      const Estimate estimate =
          estimateOf(load<Doubles>(block.left0 + k), load<Doubles>(block.left1 + k),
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

  // Upper bounds on the criterion value of every cut of a run, from the statistics at its ends
  // (see CutRuns). Lanes where the bound does not hold get +infinity.
  //
  // Gini: with f(c0, c1) = (c0^2 + c1^2) / (c0 + c1) for class weights of total > 0, a cut's
  // criterion value is about f(left) + f(node - left) - nodeWeight. That function of the left
  // class weights is convex (each c^2 / T is the perspective of a square), and along a run every
  // left class weight grows from its value at the first cut to that at the last, so every cut of
  // the run lies in the box with those corners, where the function is greatest at a corner. The
  // estimate differs from it only through the rounding of the sums, which giniRunSlack covers.
  [[gnu::always_inline]] static Doubles purity(const Doubles& c0, const Doubles& c1) {
    return (c0 * c0 + c1 * c1) / (c0 + c1);
  }
  [[gnu::always_inline]] static Doubles corner(const Doubles& left0, const Doubles& left1,
                                               const Doubles& node0, const Doubles& node1) {
    return purity(left0, left1) + purity(node0 - left0, node1 - left1);
  }
  [[gnu::always_inline]] static Doubles giniRunUpper(const CutRuns& runs, size_t r, const Doubles&,
                                                     const Doubles&, const Doubles&, const Doubles&,
                                                     const CutRunsFrame& frame) {
    const Doubles node0 = splat(frame.nodeStats0);
    const Doubles node1 = splat(frame.nodeStats1);
    const Doubles first0 = column(runs, CutRuns::kFirstLeft0, r);
    const Doubles first1 = column(runs, CutRuns::kFirstLeft1, r);
    const Doubles last0 = column(runs, CutRuns::kLastLeft0, r);
    const Doubles last1 = column(runs, CutRuns::kLastLeft1, r);
    const Doubles greatest =
        larger(larger(corner(first0, first1, node0, node1), corner(last0, last1, node0, node1)),
               larger(corner(last0, first1, node0, node1), corner(first0, last1, node0, node1)));
    const double totalWeight = frame.totalWeight;
    const Doubles upper = greatest - splat(frame.endPrefix - frame.firstPrefix) +
                          splat(giniRunSlack(frame.numPositions, totalWeight));
    // The box must keep both totals positive: the left one is least at the first corner, the
    // right one at the last.
    const Masks holds = (first0 + first1 > splat(0.0)) &
                        ((node0 - last0) + (node1 - last1) >
                         splat(kGiniRunRightTotalErrors * kRoundingError * totalWeight)) &
                        (upper == upper);
    return holds != 0 ? upper : splat(std::numeric_limits<double>::infinity());
  }

  // Squared error over the runs of moment blocks. With the moments a, b of a side and its weight
  // w > 0, a cut's criterion value is E = aL^2 / wL + aR^2 / wR - (bL + bR) within the
  // estimate's margin, E computed exactly from the scan's sums. For any c, with v = aL - c wL and
  // r = aL + aR - c (wL + wR), an identity gives E = v^2 / wL + (r - v)^2 / wR + 2 c r +
  // c^2 (wL + wR) - (bL + bR). With c the node's mean target A / W, r is A - c W, which is about
  // 0, give or take the drift of the sums and the rounding of the weights (rightSlack), and bL +
  // bR is the node's B within the drift d1; so E is (convex in v) at most the greater of its
  // values at the ends of the range of v over the run, with wL least at the run's first cut and
  // wR at its last, plus c^2 W - B and their slack. v over the run of block k lies within the
  // block's centred bounds plus (c_k - c) times the weight summed within the block, less
  // s(first) + c (P(block) - P(first)), widened by the drift d0 and the rounding of all that
  // (MomentBlocks::centringSlack). The margin adds the estimate's own, taken at its greatest:
  // aL^2 / wL + aR^2 / wR = E + bL + bR, and |bL| + |bR| <= |B| + 3 d1; and 8 epsilons more of
  // every term for the bound's own arithmetic. At a block's first cut the blocks give aL within
  // d0, so the same terms bound the value from below.
  [[gnu::always_inline]] static double boundMomentRuns(const MomentBlocks& blocks,
                                                       const RunStarts& starts,
                                                       const MomentRunsNode& node,
                                                       MomentRuns& runs) {
    constexpr size_t kBlockLength = MomentBlocks::kLength;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const size_t firstBlock = node.cutFirst / kBlockLength;
    const size_t count = AlignedRuns{node.cutFirst, node.cutLast, kBlockLength}.count();
    runs.reserve(count);
    const double firstPrefix = node.prefix[node.first];
    const double endPrefix = node.prefix[node.last + 1];
    const double nodeWeight = endPrefix - firstPrefix;
    if (!(nodeWeight > 0.0)) {
      std::fill(runs.column(MomentRuns::kUpper), runs.column(MomentRuns::kUpper) + count,
                kInfinity);
      return -kInfinity;
    }
    const std::array<double, 2> drift = blocks.drift(node.moment0, node.moment1);
    const double c = node.moment0 / nodeWeight;
    const double spread = drift[0] + blocks.centringSlack(c);
    const double r = node.moment0 - c * nodeWeight;
    const double rightSlack =
        drift[0] + 4.0 * DBL_EPSILON * (std::abs(node.moment0) + std::abs(c) * endPrefix);
    const double square = c * c * nodeWeight;
    const double constant = square - node.moment1;
    const double constantSlack = 4.0 * DBL_EPSILON * (square + std::abs(node.moment1)) +
                                 2.0 * std::abs(c) * (std::abs(r) + rightSlack) +
                                 2.0 * DBL_EPSILON * c * c * endPrefix + drift[1];
    const double moments =
        2.0 * std::abs(node.moment1) + 4.0 * drift[1] + std::abs(constant) + constantSlack;
    const double origin = blocks.at(node.first);
    const double cutFirstPrefix = node.prefix[node.cutFirst];
    const double cutLastPrefix = node.prefix[node.cutLast];

    const Doubles zero = splat(0.0);
    const Doubles spreads = splat(spread);
    const Doubles nodeR = splat(r);
    const Doubles rightSlacks = splat(rightSlack);
    const Doubles margins = splat(72.0 * DBL_EPSILON);
    // E at v with the given weights, and its greatest value within v's slack: (r - v)^2 / wR
    // with |r - v| widened by the right slack.
    const auto sides = [&](const Doubles& v, const Doubles& leftWeight, const Doubles& rightWeight,
                           const Doubles& widen) {
      const Doubles left = absolute(v) + widen;
      const Doubles right = absolute(nodeR - v) + widen + rightSlacks;
      return left * left / leftWeight + right * right / rightWeight;
    };
    Doubles greatest = splat(-kInfinity);
    const size_t padded = (count + kWidth - 1) / kWidth * kWidth;  // within the capacity
    for (size_t r0 = 0; r0 < padded; r0 += kWidth) {
      // Whole vectors of the tables where the lanes' blocks are the node's; lanes past the node's
      // last run repeat its last block, and give no lower bound.
      Doubles blockPrefix, nextPrefix, blockMean, least, greatestCentred, blockStart;
      Masks blockAllowed;
      const size_t k0 = firstBlock + r0;
      if (r0 + kWidth <= count) {
        blockPrefix = load<Doubles>(starts.weight.data() + k0);
        nextPrefix = load<Doubles>(starts.weight.data() + k0 + 1);
        blockMean = load<Doubles>(blocks.mean.data() + k0);
        least = load<Doubles>(blocks.leastCentred.data() + k0);
        greatestCentred = load<Doubles>(blocks.greatestCentred.data() + k0);
        blockStart = load<Doubles>(blocks.start.data() + k0);
        blockAllowed = load<Masks>(starts.allowed.data() + k0);
      } else {
        for (size_t lane = 0; lane < kWidth; ++lane) {
          const size_t k = firstBlock + std::min(r0 + lane, count - 1);
          blockPrefix[lane] = starts.weight[k];
          nextPrefix[lane] = starts.weight[k + 1];
          blockMean[lane] = blocks.mean[k];
          least[lane] = blocks.leastCentred[k];
          greatestCentred[lane] = blocks.greatestCentred[k];
          blockStart[lane] = blocks.start[k];
          blockAllowed[lane] = r0 + lane < count ? starts.allowed[k] : 0;
        }
      }
      // Only the first run may start after its block's first cut.
      if (r0 == 0 && firstBlock * kBlockLength < node.cutFirst) blockAllowed[0] = 0;
      const Doubles runFirstPrefix = larger(blockPrefix, splat(cutFirstPrefix));
      const Doubles runLastPrefix = smaller(nextPrefix, splat(cutLastPrefix));
      const Doubles leftWeight = runFirstPrefix - splat(firstPrefix);
      const Doubles lastRightWeight = splat(endPrefix) - runLastPrefix;
      // v = centred + (c_k - c) * (weight within the block) + base.
      const Doubles base = -splat(origin) - splat(c) * (blockPrefix - splat(firstPrefix));
      const Doubles meanGap = blockMean - splat(c);
      const Doubles gapFirst = meanGap * (runFirstPrefix - blockPrefix);
      const Doubles gapLast = meanGap * (runLastPrefix - blockPrefix);
      const Doubles low = least + smaller(gapFirst, gapLast) + base;
      const Doubles high = greatestCentred + larger(gapFirst, gapLast) + base;
      const Doubles corners = larger(sides(low, leftWeight, lastRightWeight, spreads),
                                     sides(high, leftWeight, lastRightWeight, spreads));
      const Doubles value = corners + splat(constant + constantSlack);
      const Doubles upper = value + margins * (larger(value, zero) + corners + splat(moments));
      const Masks holds = (leftWeight > zero) & (lastRightWeight > zero) & (upper == upper);
      store(runs.column(MomentRuns::kUpper) + r0, holds != 0 ? upper : splat(kInfinity));

      // At the block's first cut: aL = s(block) - s(first) within d0.
      const Doubles firstLeftWeight = blockPrefix - splat(firstPrefix);
      const Doubles firstRightWeight = splat(endPrefix) - blockPrefix;
      const Doubles v = (blockStart - splat(origin)) - splat(c) * firstLeftWeight;
      const Doubles nearLeft = larger(absolute(v) - spreads, zero);
      const Doubles nearRight = larger(absolute(nodeR - v) - spreads - rightSlacks, zero);
      const Doubles far = sides(v, firstLeftWeight, firstRightWeight, spreads);
      const Doubles lower =
          (nearLeft * nearLeft / firstLeftWeight + nearRight * nearRight / firstRightWeight) +
          splat(constant - constantSlack) -
          margins * (larger(far + splat(constant + constantSlack), zero) + far + splat(moments));
      const Masks bounded =
          (firstLeftWeight > zero) & (firstRightWeight > zero) & (lower == lower) & blockAllowed;
      greatest = (bounded & (lower > greatest)) != 0 ? lower : greatest;
    }
    double result = greatest[0];
    for (size_t lane = 1; lane < kWidth; ++lane)
      if (greatest[lane] > result) result = greatest[lane];
    return result;
  }

  // Bounds the first count runs (see boundGiniCutRuns) with the estimate estimateOf at their
  // first cuts and the run bound runUpperOf.
  template <auto estimateOf, auto runUpperOf>
  [[gnu::always_inline]] static double boundRuns(CutRuns& runs, size_t count,
                                                 const CutRunsFrame& frame) {
    const double firstPrefix = frame.firstPrefix;
    const double endPrefix = frame.endPrefix;
    const size_t padded = (count + kWidth - 1) / kWidth * kWidth;  // within the capacity
    for (size_t r = count; r < padded; ++r) runs.firstAllowed[r] = 0;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    Doubles greatest = splat(-kInfinity);
    for (size_t r = 0; r < padded; r += kWidth) {
      const Doubles firstPrefixes = column(runs, CutRuns::kFirstPrefix, r);
      const Doubles lastPrefixes = column(runs, CutRuns::kLastPrefix, r);
      const Doubles firstLeftWeight = firstPrefixes - splat(firstPrefix);
      const Doubles firstRightWeight = splat(endPrefix) - firstPrefixes;
      const Doubles lastLeftWeight = lastPrefixes - splat(firstPrefix);
      const Doubles lastRightWeight = splat(endPrefix) - lastPrefixes;
      const Estimate estimate =
          estimateOf(column(runs, CutRuns::kFirstLeft0, r), column(runs, CutRuns::kFirstLeft1, r),
                     column(runs, CutRuns::kFirstRight0, r), column(runs, CutRuns::kFirstRight1, r),
                     firstLeftWeight, firstRightWeight);
      const Doubles lower = estimate.value - estimate.margin;
      const Doubles upper = estimate.value + estimate.margin;
      const Masks bounded = estimate.hasEstimate & (lower == lower) & (upper == upper) &
                            load<Masks>(runs.firstAllowed.data() + r);
      const Doubles keptLower = bounded != 0 ? lower : splat(-kInfinity);
      greatest = keptLower > greatest ? keptLower : greatest;
      store(runs.column(CutRuns::kUpper) + r, runUpperOf(runs, r, firstLeftWeight, firstRightWeight,
                                                         lastLeftWeight, lastRightWeight, frame));
    }
    double result = greatest[0];
    for (size_t lane = 1; lane < kWidth; ++lane)
      if (greatest[lane] > result) result = greatest[lane];
    return result;
  }

  [[gnu::always_inline]] static Doubles column(const CutRuns& runs, CutRuns::Column c, size_t r) {
    return load<Doubles>(runs.column(c) + r);
  }
  [[gnu::always_inline]] static Doubles larger(const Doubles& a, const Doubles& b) {
    return a > b ? a : b;
  }
  [[gnu::always_inline]] static Doubles smaller(const Doubles& a, const Doubles& b) {
    return a < b ? a : b;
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

double giniRunsNarrow(CutRuns& runs, size_t count, const CutRunsFrame& frame) {
  return Narrow::boundRuns<Narrow::gini, Narrow::giniRunUpper>(runs, count, frame);
}
double squaredErrorMomentRunsNarrow(const MomentBlocks& blocks, const RunStarts& starts,
                                    const MomentRunsNode& node, MomentRuns& runs) {
  return Narrow::boundMomentRuns(blocks, starts, node, runs);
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
[[gnu::target("arch=x86-64-v3")]] double giniRunsWide(CutRuns& runs, size_t count,
                                                      const CutRunsFrame& frame) {
  return Wide::boundRuns<Wide::gini, Wide::giniRunUpper>(runs, count, frame);
}
[[gnu::target("arch=x86-64-v3")]] double squaredErrorMomentRunsWide(const MomentBlocks& blocks,
                                                                    const RunStarts& starts,
                                                                    const MomentRunsNode& node,
                                                                    MomentRuns& runs) {
  return Wide::boundMomentRuns(blocks, starts, node, runs);
}
#else
// Elsewhere the two-lane build is the only one.
double giniRunsWide(CutRuns& runs, size_t count, const CutRunsFrame& frame) {
  return giniRunsNarrow(runs, count, frame);
}
double squaredErrorMomentRunsWide(const MomentBlocks& blocks, const RunStarts& starts,
                                  const MomentRunsNode& node, MomentRuns& runs) {
  return squaredErrorMomentRunsNarrow(blocks, starts, node, runs);
}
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

double boundGiniCutRuns(CutRuns& runs, size_t count, const CutRunsFrame& frame,
                        CutBlockLanes lanes) {
  return wideLanesRun(lanes) ? giniRunsWide(runs, count, frame)
                             : giniRunsNarrow(runs, count, frame);
}

double boundSquaredErrorMomentRuns(const MomentBlocks& blocks, const RunStarts& starts,
                                   const MomentRunsNode& node, MomentRuns& runs,
                                   CutBlockLanes lanes) {
  return wideLanesRun(lanes) ? squaredErrorMomentRunsWide(blocks, starts, node, runs)
                             : squaredErrorMomentRunsNarrow(blocks, starts, node, runs);
}

namespace {

// T * entropy in bits of class weights c0, c1 with T = c0 + c1 > 0.
double weightedEntropy(double c0, double c1) {
  return (c0 + c1) * Criterion::entropy(std::array<double, 2>{c0, c1}, c0 + c1);
}

}  // namespace

// -T * entropy(c / T) is convex in the class weights c (the perspective of the convex negative
// entropy), so, as for Gini, a cut's criterion value is about -h(left) - h(node - left) with
// h = T * entropy, convex in the left class weights and greatest at a corner of a run's box. The
// value the scan scores differs from it through the rounding of the entropies and products (a few
// rounding errors of the node weight) and through the rounding of the sums: each of weight and
// class totals is within d = 40 (N + 1) rounding errors of the total weight W of its exact value,
// and h = f(c0) + f(c1) - f(c0 + c1) with f(x) = -x log2 x changes by at most
// 16 d (max(|log2 d|, |log2 W|) + 4.5) when its inputs move by d (f changes by at most
// 4 e (|log2 e| + 2.5) when x moves by e within [0, W], near 0 as well), and the entropies are at
// most 1 bit. The box must keep the right class weights positive, where h is defined.
double boundEntropyCutRuns(CutRuns& runs, size_t count, const CutRunsFrame& frame) {
  const double totalWeight = frame.totalWeight;
  const double drift =
      40.0 * (static_cast<double>(frame.numPositions) + 1.0) * kRoundingError * totalWeight;
  const double logScale =
      drift > 0.0 && totalWeight > 0.0
          ? std::max(std::abs(std::log2(drift)), std::abs(std::log2(totalWeight)))
          : 0.0;
  const double slack = 16.0 * drift * (logScale + 5.0) + 64.0 * kRoundingError * totalWeight;
  const double node0 = frame.nodeStats0;
  const double node1 = frame.nodeStats1;

  double greatest = -std::numeric_limits<double>::infinity();
  for (size_t r = 0; r < count; ++r) {
    const double first0 = runs.column(CutRuns::kFirstLeft0)[r];
    const double first1 = runs.column(CutRuns::kFirstLeft1)[r];
    const double last0 = runs.column(CutRuns::kLastLeft0)[r];
    const double last1 = runs.column(CutRuns::kLastLeft1)[r];
    if (runs.firstAllowed[r] != 0) {
      // The exact value of the run's first cut, as the scan scores it.
      const double leftWeight = runs.column(CutRuns::kFirstPrefix)[r] - frame.firstPrefix;
      const double rightWeight = frame.endPrefix - runs.column(CutRuns::kFirstPrefix)[r];
      const double rightStats0 = runs.column(CutRuns::kFirstRight0)[r];
      const double rightStats1 = runs.column(CutRuns::kFirstRight1)[r];
      const double leftImpurity =
          Criterion::entropy(std::array<double, 2>{first0, first1}, first0 + first1);
      const double rightImpurity = Criterion::entropy(
          std::array<double, 2>{rightStats0, rightStats1}, rightStats0 + rightStats1);
      const double value = (-rightWeight) * rightImpurity - leftImpurity * leftWeight;
      if (value > greatest) greatest = value;
    }
    double upper = std::numeric_limits<double>::infinity();
    // The box must keep the left total and both right class weights positive: they are least
    // at the first corner and at the last.
    if (first0 + first1 > 0.0 && node0 - last0 > 4.0 * kRoundingError * totalWeight &&
        node1 - last1 > 4.0 * kRoundingError * totalWeight) {
      const auto corner = [&](double left0, double left1) {
        return -weightedEntropy(left0, left1) - weightedEntropy(node0 - left0, node1 - left1);
      };
      const double best = std::max(std::max(corner(first0, first1), corner(last0, last1)),
                                   std::max(corner(last0, first1), corner(first0, last1)));
      const double bound = best + slack;
      if (bound == bound) upper = bound;
    }
    runs.column(CutRuns::kUpper)[r] = upper;
  }
  return greatest;
}
