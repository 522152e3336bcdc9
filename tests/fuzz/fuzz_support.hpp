// What the fuzz targets share: turning the fuzzer's bytes into training arguments that reach the
// corners (non-finite values, weights across the whole float range, limits near 2^64), and the
// invariants every fitted discretizer must satisfy. A broken invariant prints what broke and
// aborts, which libFuzzer reports as a finding with the input that caused it.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/armadillo.hpp"
#include "core/criterion.hpp"
#include "core/discretizer.hpp"

namespace fuzz {

// Stops the run with a message naming the broken invariant.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}
#define FUZZ_CHECK(condition)                                       \
  do {                                                              \
    if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (0)

// A size argument: mostly small, sometimes at the edges of size_t where doubled or incremented
// values wrap.
inline size_t pickSize(FuzzedDataProvider& in, size_t smallLimit) {
  static constexpr size_t kEdges[] = {0,
                                      1,
                                      2,
                                      3,
                                      (size_t{1} << 31),
                                      (size_t{1} << 32) + 1,
                                      (size_t{1} << 63) - 1,
                                      size_t{1} << 63,
                                      (size_t{1} << 63) + 1,
                                      std::numeric_limits<size_t>::max() - 1,
                                      std::numeric_limits<size_t>::max()};
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.PickValueInArray(kEdges);
  return in.ConsumeIntegralInRange<size_t>(0, smallLimit);
}

// A float: a raw bit pattern, or one of the values that tend to break arithmetic.
inline float pickFloat(FuzzedDataProvider& in) {
  static constexpr float kSpecial[] = {0.0f,
                                       -0.0f,
                                       1.0f,
                                       -1.0f,
                                       0.5f,
                                       0.49999997f,
                                       2.0f,
                                       1e-7f,
                                       5e-8f,
                                       1.0000001f,
                                       2.0000002f,
                                       FLT_MIN,
                                       1e-45f,
                                       1e-38f,
                                       1e30f,
                                       3.4e38f,
                                       FLT_MAX,
                                       -FLT_MAX,
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN()};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.PickValueInArray(kSpecial);
    case 1: {
      const uint32_t bits = in.ConsumeIntegral<uint32_t>();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    default:
      return static_cast<float>(in.ConsumeIntegralInRange<int>(-4, 12)) * 0.5f;
  }
}

// A non-negative finite weight of any float magnitude.
inline float pickWeight(FuzzedDataProvider& in) {
  static constexpr float kWeights[] = {0.0f, 1e-45f, 1e-38f, FLT_MIN, 1e-20f,  0.25f,
                                       1.0f, 3.0f,   1e10f,  1e30f,   3.4e38f, FLT_MAX};
  if (in.ConsumeBool()) return in.PickValueInArray(kWeights);
  return std::abs(static_cast<float>(in.ConsumeIntegralInRange<int>(0, 8)));
}

// Sample weights: empty, all ones, non-negative finite of any magnitude, or hostile (negative,
// NaN, infinite). goodWeights tells whether every weight is finite and non-negative, the case
// for which the results have invariants.
inline arma::Row<float> pickWeights(FuzzedDataProvider& in, size_t n, bool& goodWeights) {
  goodWeights = true;
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return arma::Row<float>();
    case 1:
      return arma::Row<float>(n, arma::fill::ones);
    case 2: {
      arma::Row<float> weights(n);
      for (size_t i = 0; i < n; ++i) {
        weights[i] = pickFloat(in);
        goodWeights = goodWeights && std::isfinite(weights[i]) && weights[i] >= 0.0f;
      }
      return weights;
    }
    default: {
      arma::Row<float> weights(n);
      for (size_t i = 0; i < n; ++i) weights[i] = pickWeight(in);
      return weights;
    }
  }
}

// The weight of sample i as training sees it.
inline double weightOf(const arma::Row<float>& weights, size_t i) {
  return weights.is_empty() ? 1.0 : static_cast<double>(weights[i]);
}

// The growth limits of one training.
struct Limits {
  size_t minLeafSize;
  double minGainSplit;
  size_t maxDepth;
  size_t maxLeafNodes;
};

inline Limits pickLimits(FuzzedDataProvider& in) {
  static constexpr double kGains[] = {0.0,
                                      1e-7,
                                      -1.0,
                                      0.1,
                                      1e300,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::infinity()};
  Limits limits;
  limits.minLeafSize = pickSize(in, 6);
  limits.minGainSplit = in.ConsumeBool() ? 1e-7 : in.PickValueInArray(kGains);
  limits.maxDepth = pickSize(in, 5);
  limits.maxLeafNodes = pickSize(in, 8);
  return limits;
}

// One training's arguments; Target is unsigned long (labels) or float (values).
template <typename Target>
struct TrainingInput {
  arma::Mat<float> X;
  arma::Col<unsigned long long> features;
  arma::Row<Target> y;
  size_t numClasses = 0;  // classification only
  arma::Row<float> weights;
  bool goodWeights = true;
  Limits limits{};
  // Categorical only: the rows each sample stands for (merged rows), or empty for one each.
  std::vector<size_t> rowCounts;
};

// Targets, weights and limits for n samples: labels below a class count that is sometimes
// too small for them (which training must refuse), or values of any float.
template <typename Target>
void pickTargetsWeightsAndLimits(FuzzedDataProvider& in, TrainingInput<Target>& input, size_t n) {
  input.y.set_size(n);
  if constexpr (std::is_same_v<Target, unsigned long>) {
    static constexpr size_t kClassCounts[] = {0, 1, 2, 2, 2, 3, 4, 7, 1000};
    input.numClasses = in.PickValueInArray(kClassCounts);
    const size_t labelLimit = input.numClasses < 8 ? input.numClasses : 8;
    for (auto& label : input.y) label = in.ConsumeIntegralInRange<size_t>(0, labelLimit);
  } else {
    for (auto& value : input.y) value = pickFloat(in);
  }
  input.weights = pickWeights(in, n, input.goodWeights);
  input.limits = pickLimits(in);
}

// Whether some label is not below the class count.
template <typename Target>
bool hasBadLabel(const TrainingInput<Target>& input) {
  if constexpr (std::is_same_v<Target, unsigned long>)
    for (const auto label : input.y)
      if (label >= input.numClasses) return true;
  return false;
}

// The fitted state of a discretizer, to check that a failed training leaves it as it was.
struct Snapshot {
  std::vector<std::vector<size_t>> bins;
  std::vector<double> weights;
  size_t numLeaves = 0;
  int trained = 0;
  explicit Snapshot(const InnerDiscretizerBase<double>& d)
      : bins(d.inSampleDiscretizations),
        weights(d.leafNodeWeights),
        numLeaves(d.numLeaves),
        trained(d.trained) {}
  bool operator==(const Snapshot& other) const {
    return bins == other.bins && numLeaves == other.numLeaves && trained == other.trained &&
           weights.size() == other.weights.size() &&
           std::equal(weights.begin(), weights.end(), other.weights.begin(),
                      [](double a, double b) { return a == b || (a != a && b != b); });
  }
};

// Trains d on input. On failure the exception must be one the input allows (an argument error,
// or isAllowed) and the earlier fit must be unchanged; on success checkFit checks the new fit.
template <typename D, typename Input, typename Train, typename HasArgumentError, typename IsAllowed,
          typename CheckFit>
void trainAndCheck(D& d, const Input& input, Train train, HasArgumentError hasArgumentError,
                   IsAllowed isAllowed, CheckFit checkFit) {
  const Snapshot before(d);
  try {
    train(d, input);
  } catch (const std::exception& error) {
    if (!hasArgumentError(input) && !isAllowed(input, error)) {
      std::fprintf(stderr, "unexpected exception: %s\n", error.what());
      FUZZ_CHECK(!"an input without argument errors raised an exception");
    }
    FUZZ_CHECK(Snapshot(d) == before);
    return;
  }
  FUZZ_CHECK(!hasArgumentError(input));
  checkFit(d, before);
}

// For trainings that refuse nothing but their arguments: hostile weights (negative, NaN,
// infinite) may be refused, valid ones never are.
template <typename Input>
bool refusedOnlyForBadWeights(const Input& input, const std::exception&) {
  return !input.goodWeights;
}

// The total weight of the training samples, which bounds the rounding of every weight sum.
template <typename Input>
double weightScale(const Input& input) {
  double scale = 0.0;
  for (size_t i = 0; i < input.X.n_cols; ++i) scale += std::abs(weightOf(input.weights, i));
  return scale;
}

// A bound on the rounding of sums of n weights whose absolute values add up to scale, compared
// with a sum taken in another order or as a difference of running sums.
inline double roundingBound(size_t n, double scale) {
  return 4.0 * static_cast<double>(n + 2) * DBL_EPSILON * scale;
}

// The fitted state every discretizer reports in the same form: the bins partition the training
// samples, the counts match the lists (the rows they stand for, with rowCounts), and (for good
// weights) each bin's weight is its samples' weight, 0 exactly when they all weigh 0. The NaN bin
// is the last; its samples are checked by the tree kind.
inline void checkFittedState(const InnerDiscretizerBase<double>& d, size_t n,
                             const arma::Row<float>& weights, bool goodWeights,
                             const std::vector<size_t>& rowCounts = {}) {
  FUZZ_CHECK(d.trained == 1);
  const size_t bins = d.numLeaves + 1;
  FUZZ_CHECK(d.numLeaves >= 1);
  FUZZ_CHECK(d.inSampleDiscretizations.size() == bins);
  FUZZ_CHECK(d.binSampleCounts.size() == bins);
  FUZZ_CHECK(d.leafNodeWeights.size() == bins);
  FUZZ_CHECK(d.binStats.size() == bins);
  std::vector<int> seen(n, 0);
  double scale = 0.0;
  for (size_t i = 0; i < n; ++i) scale += std::abs(weightOf(weights, i));
  for (size_t b = 0; b < bins; ++b) {
    const std::vector<size_t>& samples = d.inSampleDiscretizations[b];
    size_t rows = 0;  // wraps as the discretizer's sums do
    double weight = 0.0;
    bool allZero = true;
    for (const size_t s : samples) {
      FUZZ_CHECK(s < n);
      rows += rowCounts.empty() ? 1 : rowCounts[s];
      FUZZ_CHECK(seen[s] == 0);
      seen[s] = 1;
      weight += weightOf(weights, s);
      allZero = allZero && weightOf(weights, s) == 0.0;
    }
    FUZZ_CHECK(d.binSampleCounts[b] == rows);
    if (goodWeights) {
      FUZZ_CHECK(std::abs(d.leafNodeWeights[b] - weight) <= roundingBound(n, scale));
      FUZZ_CHECK((d.leafNodeWeights[b] == 0.0) == allZero);
    }
  }
  for (size_t i = 0; i < n; ++i) FUZZ_CHECK(seen[i] == 1);
}

// Class weights of a list of samples, summed directly.
inline std::vector<double> classWeights(const std::vector<size_t>& samples,
                                        const arma::Row<unsigned long>& y,
                                        const arma::Row<float>& weights, size_t numClasses) {
  std::vector<double> counts(numClasses, 0.0);
  for (const size_t s : samples) counts[y[s]] += weightOf(weights, s);
  return counts;
}

// A class prediction for a bin of positive weight is a class present in the bin whose weight is,
// up to rounding, the greatest.
inline void checkClassPrediction(unsigned long prediction, const std::vector<size_t>& samples,
                                 const arma::Row<unsigned long>& y, const arma::Row<float>& weights,
                                 size_t numClasses, double scale) {
  const std::vector<double> counts = classWeights(samples, y, weights, numClasses);
  double total = 0.0;
  for (const double c : counts) total += c;
  if (!(total > 0.0)) return;
  FUZZ_CHECK(prediction < numClasses);
  bool present = false;
  for (const size_t s : samples) present = present || y[s] == prediction;
  FUZZ_CHECK(present);
  const double greatest = *std::max_element(counts.begin(), counts.end());
  FUZZ_CHECK(counts[prediction] >= greatest - roundingBound(samples.size(), scale));
}

// The weighted medians count a weight below the median within Criterion::exactHalfTolerance of
// half as exactly half, an allowance for rounding scaled to the weights: the median is then
// averaged with its upper neighbour, and up to that allowance more than half of the weight may
// lie above the prediction. The median checks leave exactly this case to the median's own tests.
inline bool withinHalfAllowance(double below, double total) {
  return below != 0.5 * total &&
         std::abs(below - 0.5 * total) <= Criterion::exactHalfTolerance(total);
}

// A regression prediction lies within the range of its bin's targets (for a bin of positive
// weight and finite targets). For a median, the weight strictly below and strictly above the
// prediction is each at most half of the bin's weight, up to rounding.
inline void checkValuePrediction(float prediction, const std::vector<size_t>& samples,
                                 const arma::Row<float>& y, const arma::Row<float>& weights,
                                 bool isMedian, double scale) {
  double total = 0.0;
  float least = std::numeric_limits<float>::infinity();
  float greatest = -std::numeric_limits<float>::infinity();
  for (const size_t s : samples) {
    if (!std::isfinite(y[s])) return;
    total += weightOf(weights, s);
    if (weightOf(weights, s) > 0.0) {
      least = std::min(least, y[s]);
      greatest = std::max(greatest, y[s]);
    }
  }
  if (!(total > 0.0)) return;
  double below = 0.0;
  double above = 0.0;
  for (const size_t s : samples) {
    if (y[s] < prediction) below += weightOf(weights, s);
    if (y[s] > prediction) above += weightOf(weights, s);
  }
  if (isMedian && withinHalfAllowance(below, total)) return;
  if (!(prediction >= least && prediction <= greatest)) {
    std::fprintf(stderr, "prediction %.9g outside [%.9g, %.9g]; bin (target, weight):", prediction,
                 least, greatest);
    for (const size_t s : samples)
      std::fprintf(stderr, " (%.9g, %.9g)", y[s], weightOf(weights, s));
    std::fprintf(stderr, "\n");
  }
  FUZZ_CHECK(prediction >= least && prediction <= greatest);
  if (!isMedian) return;
  // The median's own allowance for "exactly half" comes on top of the sums' rounding: a median
  // averaged within it may round to its lower neighbour, leaving up to the allowance above half.
  const double slack = roundingBound(samples.size(), scale) + Criterion::exactHalfTolerance(total);
  if (!(below <= 0.5 * total + slack && above <= 0.5 * total + slack)) {
    std::fprintf(stderr,
                 "median %.9g has weight %.9g below and %.9g above of %.9g; bin:", prediction,
                 below, above, total);
    for (const size_t s : samples)
      std::fprintf(stderr, " (%.9g, %.9g)", y[s], weightOf(weights, s));
    std::fprintf(stderr, "\n");
  }
  FUZZ_CHECK(below <= 0.5 * total + slack);
  FUZZ_CHECK(above <= 0.5 * total + slack);
}

}  // namespace fuzz
