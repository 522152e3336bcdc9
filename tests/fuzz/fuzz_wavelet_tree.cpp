// Fuzz target: the weighted wavelet tree's queries against brute-force answers over the same
// run, for finite values and non-negative finite weights of any magnitude.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fuzz_support.hpp"
#include "mae/wavelet_tree_mae.hpp"

namespace {

struct Run {
  const std::vector<float>& values;
  const std::vector<float>& weights;
  int l;
  int r;
  double weight() const {
    double sum = 0.0;
    for (int i = l; i <= r; ++i) sum += weights[i];
    return sum;
  }
  // Total weight (or weight x value) of the run's elements whose value passes keep.
  template <typename Keep>
  double sumW(Keep keep) const {
    double sum = 0.0;
    for (int i = l; i <= r; ++i)
      if (keep(values[i])) sum += weights[i];
    return sum;
  }
  template <typename Keep>
  double sumWy(Keep keep) const {
    double sum = 0.0;
    for (int i = l; i <= r; ++i)
      if (keep(values[i])) sum += static_cast<double>(weights[i]) * values[i];
    return sum;
  }
};

void checkRun(const WaveletTreeMAE& tree, const Run& run, const std::vector<float>& distinct,
              double weightScale, double productScale) {
  const int n = static_cast<int>(run.values.size());
  const double weightSlack = fuzz::roundingBound(n, weightScale);
  const double productSlack = fuzz::roundingBound(n, productScale);
  const double total = run.weight();
  FUZZ_CHECK(std::abs(tree.sumW(run.l, run.r) - total) <= weightSlack);
  FUZZ_CHECK(std::abs(tree.sum_all(run.l, run.r) - run.sumWy([](float) { return true; })) <=
             productSlack);

  // Rank queries: every distinct value's rank, with its cumulative weight and weight x value.
  for (int k = 0; k < static_cast<int>(distinct.size()); ++k) {
    const float bound = distinct[k];
    const auto atOrBelow = [bound](float v) { return v <= bound; };
    FUZZ_CHECK(std::abs(tree.sumWLE(run.l, run.r, k) - run.sumW(atOrBelow)) <= weightSlack);
    FUZZ_CHECK(std::abs(tree.sumWyLE(run.l, run.r, k) - run.sumWy(atOrBelow)) <= productSlack);
  }

  // The k-th smallest value by count.
  std::vector<float> sorted(run.values.begin() + run.l, run.values.begin() + run.r + 1);
  std::sort(sorted.begin(), sorted.end());
  for (int k = 0; k < static_cast<int>(sorted.size()); ++k) {
    const QuantileStats q = tree.quantile(run.l, run.r, k);
    FUZZ_CHECK(q.value == sorted[k]);
    FUZZ_CHECK(q.count == run.r - run.l + 1);
  }

  // The weighted median: within the run's values of positive weight, with at most half of the
  // weight strictly below and strictly above it; the deviation from it against the brute sum.
  const MedianQuantileStats median = tree.quantileStatsForMedian(run.l, run.r);
  if (!(total > weightSlack)) return;
  const double m = median.median;
  const double below = run.sumW([m](float v) { return v < m; });
  const double above = run.sumW([m](float v) { return v > m; });
  // The tree counts a weight below within Criterion::exactHalfTolerance of half as exactly
  // half, judged on its own sums; the brute sums differ from those by rounding, so both margins
  // come on top of each other.
  const double halfSlack = weightSlack + Criterion::exactHalfTolerance(total);
  FUZZ_CHECK(below <= 0.5 * total + halfSlack);
  FUZZ_CHECK(above <= 0.5 * total + halfSlack);
  double deviation = 0.0;
  for (int i = run.l; i <= run.r; ++i)
    deviation += static_cast<double>(run.weights[i]) * std::abs(run.values[i] - m);
  // The tree weighs the run as a difference of prefix sums, within weightSlack of the total;
  // the mean deviation is divided by that weight.
  const double deviationSlack = fuzz::roundingBound(n, productScale + std::abs(m) * weightScale) +
                                deviation / total * weightSlack;
  if (!(std::abs(median.meanAbsoluteError * total - deviation) <= 2 * deviationSlack)) {
    std::fprintf(stderr, "median %.17g, deviation %.17g (brute %.17g, slack %.3g) of run:", m,
                 median.meanAbsoluteError * total, deviation, 2 * deviationSlack);
    for (int i = run.l; i <= run.r; ++i)
      std::fprintf(stderr, " (%.9g, %.9g)", run.values[i], run.weights[i]);
    std::fprintf(stderr, "\n");
  }
  FUZZ_CHECK(std::abs(median.meanAbsoluteError * total - deviation) <= 2 * deviationSlack);
  FUZZ_CHECK(std::abs(tree.mean_abs_error(run.l, run.r, m) * total - deviation) <=
             2 * deviationSlack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 48);
  std::vector<float> values(n);
  std::vector<float> weights(n);
  const bool fewValues = in.ConsumeBool();
  for (float& v : values) {
    v = fewValues ? static_cast<float>(in.ConsumeIntegralInRange<int>(-2, 3)) : fuzz::pickFloat(in);
    if (!std::isfinite(v)) v = 0.0f;  // the tree's contract: finite values
  }
  for (float& w : weights) w = fuzz::pickWeight(in);
  const arma::Row<float> valueRow(values);
  const arma::Row<float> weightRow(weights);
  const WaveletTreeMAE tree(valueRow, weightRow);

  std::vector<float> distinct = values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  double weightScale = 0.0;
  double productScale = 0.0;
  for (size_t i = 0; i < n; ++i) {
    weightScale += weights[i];
    productScale += static_cast<double>(weights[i]) * std::abs(values[i]);
  }

  // Runs outside the sequence answer zero; batches answer what single queries do.
  const MedianQuantileStats outside =
      tree.quantileStatsForMedian(static_cast<int>(n), static_cast<int>(n) + 3);
  FUZZ_CHECK(outside.median == 0.0 && outside.count == 0);
  int ls[WaveletTreeMAE::kMaxBatch];
  int rs[WaveletTreeMAE::kMaxBatch];
  int count = 0;
  while (count < WaveletTreeMAE::kMaxBatch && in.remaining_bytes() > 0 && n > 0) {
    int l = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(n));
    int r = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(n));
    ls[count] = l;
    rs[count] = r;
    ++count;
    if (0 <= l && l <= r && r < static_cast<int>(n))
      checkRun(tree, Run{values, weights, l, r}, distinct, weightScale, productScale);
  }
  MedianQuantileStats batch[WaveletTreeMAE::kMaxBatch];
  tree.quantileStatsForMedianBatch(ls, rs, count, batch);
  for (int q = 0; q < count; ++q) {
    const MedianQuantileStats single = tree.quantileStatsForMedian(ls[q], rs[q]);
    FUZZ_CHECK(batch[q].median == single.median);
    FUZZ_CHECK(batch[q].meanAbsoluteError == single.meanAbsoluteError);
  }
  return 0;
}
