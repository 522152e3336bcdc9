#include "core/criterion.hpp"

#include <algorithm>
#include <utility>

AbsoluteErrorResult Criterion::absoluteError(const std::vector<float>& y,
                                             const std::vector<float>& w) {
  AbsoluteErrorResult result;
  if (y.empty() || w.size() != y.size()) return result;

  std::vector<std::pair<double, double>> pairs;  // (value, weight)
  pairs.reserve(y.size());
  double sumAll = 0.0;  // in list order, like the total weight
  for (size_t i = 0; i < y.size(); ++i) {
    const double weight = w[i];
    result.totalWeight += weight;
    if (weight < 0.0) return {0.0, 0.0, result.totalWeight};
    pairs.emplace_back(y[i], weight);
    sumAll += pairs.back().first * weight;
  }
  if (result.totalWeight <= 0.0) return {0.0, 0.0, result.totalWeight};

  // Stable: equal values keep list order, so the sums below add their terms in a defined order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const double half = result.totalWeight * 0.5;

  // Find the first pair at which the cumulative weight passes half the total.
  size_t j = 0;
  double cum = 0.0;       // weight of the pairs before j
  double sumBelow = 0.0;  // sum value*weight of the pairs before j
  bool found = false;
  for (; j < pairs.size(); ++j) {
    if (cum + pairs[j].second > half) {
      found = true;
      break;
    }
    cum += pairs[j].second;
    sumBelow += pairs[j].first * pairs[j].second;
  }
  if (!found) {  // only reachable through rounding: fall back to the last pair
    j = pairs.size() - 1;
    cum = result.totalWeight - pairs[j].second;
    sumBelow = sumAll - pairs[j].first * pairs[j].second;
  }

  double median = pairs[j].first;
  // Exactly half of the weight lies below: the median is the midpoint of the two middle values.
  if (j > 0 && std::abs(cum - half) <= exactHalfTolerance(result.totalWeight))
    median = (pairs[j - 1].first + pairs[j].first) * 0.5;

  result.median = median;
  result.meanAbsoluteError =
      ((sumAll - sumBelow) - (result.totalWeight - cum) * median + (cum * median - sumBelow)) /
      result.totalWeight;
  return result;
}

double Criterion::gainAndHessian(const std::vector<float>& gh, double lambda) {
  const double g = gh[0];
  const double h = gh[1];
  return g * g / (h + lambda);
}
