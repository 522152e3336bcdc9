/*
 * Computes six weighted summary figures for one group of rows. Rows without positive weight are
 * dropped first, so they touch neither the extremes nor the median; the rest are sorted by value,
 * after which the minimum, median and maximum can be read off in order.
 */
#include "python/engine/bin_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace binora_engine {

std::array<double, 6> valueStatistics(const std::vector<size_t>& rows, const double* values,
                                      const float* weights) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // (value, weight) of the rows that carry weight, sorted by value for the median.
  std::vector<std::pair<double, double>> weighted;
  weighted.reserve(rows.size());
  double total = 0.0;
  double weightedSum = 0.0;
  for (const size_t row : rows) {
    const double w = weights == nullptr ? 1.0 : static_cast<double>(weights[row]);
    // The negated comparison also skips a NaN weight.
    if (!(w > 0.0)) continue;
    weighted.emplace_back(values[row], w);
    total += w;
    weightedSum += w * values[row];
  }
  if (weighted.empty()) return {nan, nan, nan, nan, nan, nan};
  const double mean = weightedSum / total;
  // Second pass about the mean: the one-pass moment formula loses digits when the mean is large.
  double squares = 0.0;
  for (const auto& [value, w] : weighted) squares += w * (value - mean) * (value - mean);

  std::sort(weighted.begin(), weighted.end());
  const double half = total / 2.0;
  double cumulative = 0.0;
  double median = weighted.back().first;
  for (size_t k = 0; k < weighted.size(); ++k) {
    cumulative += weighted[k].second;
    if (cumulative >= half) {
      // Unit weights on 1, 2, 3, 4 give half = 2, reached exactly at value 2, so the median is (2
      // + 3) / 2 = 2.5. On 1, 2, 3 half is 1.5, which is passed at 2, the median.
      const bool exactlyHalf = cumulative == half && k + 1 < weighted.size();
      median = exactlyHalf ? (weighted[k].first + weighted[k + 1].first) / 2.0 : weighted[k].first;
      break;
    }
  }
  double deviations = 0.0;
  for (const auto& [value, w] : weighted) deviations += w * std::abs(value - median);
  return {mean,   std::sqrt(squares / total), weighted.front().first,
          median, weighted.back().first,      deviations / total};
}

}  // namespace binora_engine
