#include "python/engine/absolute_error_interval_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace binora_engine {
namespace {

// A kept row, in target order.
struct Row {
  double y;
  double weight;
  size_t candidate;
};

// Rows in blocks of consecutive targets, with each candidate's part of each block.
struct Blocks {
  std::vector<Row> rows;      // sorted by target
  size_t size = 0;            // rows per block (the last may hold fewer)
  size_t count = 0;           // number of blocks
  std::vector<double> floor;  // count: smallest target of the block
  // m x count: weight of the candidate's rows in the block, and their weighted distance
  // sum w * (y - floor) from the block's smallest target.
  std::vector<double> weight;
  std::vector<double> distance;

  size_t begin(size_t block) const { return block * size; }
  size_t end(size_t block) const { return std::min(rows.size(), (block + 1) * size); }
};

std::vector<Row> keptRows(const int64_t* candidate, const double* y, const double* weights,
                          size_t n, size_t m) {
  std::vector<Row> rows;
  for (size_t r = 0; r < n; ++r) {
    if (candidate[r] < 0 || static_cast<uint64_t>(candidate[r]) >= m) continue;
    const double w = weights == nullptr ? 1.0 : weights[r];
    if (!std::isfinite(y[r])) throw std::invalid_argument("targets must be finite");
    if (!std::isfinite(w) || w < 0.0)
      throw std::invalid_argument("weights must be finite and not negative");
    rows.push_back({y[r], w, static_cast<size_t>(candidate[r])});
  }
  return rows;
}

Blocks blocks(std::vector<Row> rows, size_t m) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.y < b.y; });
  Blocks out;
  // sqrt(n) balances the scan over blocks against the scan within the median's block.
  out.size = std::max<size_t>(
      16, static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(rows.size())))));
  out.count = (rows.size() + out.size - 1) / out.size;
  out.rows = std::move(rows);
  out.floor.resize(out.count);
  out.weight.assign(m * out.count, 0.0);
  out.distance.assign(m * out.count, 0.0);
  for (size_t b = 0; b < out.count; ++b) {
    out.floor[b] = out.rows[out.begin(b)].y;
    for (size_t r = out.begin(b); r < out.end(b); ++r) {
      const Row& row = out.rows[r];
      out.weight[row.candidate * out.count + b] += row.weight;
      out.distance[row.candidate * out.count + b] += row.weight * (row.y - out.floor[b]);
    }
  }
  return out;
}

// The least weighted absolute deviation of the run whose per-block weights and distances are
// `weight` and `distance`, of total weight `total`, and whose candidates are first .. last.
double leastDeviation(const Blocks& blocks, const std::vector<double>& weight,
                      const std::vector<double>& distance, double total, size_t first,
                      size_t last) {
  if (!(total > 0.0)) return 0.0;
  // The median is the first row in target order at which the cumulative weight reaches half the
  // total: below it lies less than half, above it at most half, so it minimises the deviation.
  const double half = 0.5 * total;
  double below = 0.0;  // weight of the blocks before the median's block
  size_t block = 0;
  while (block + 1 < blocks.count && below + weight[block] < half) below += weight[block++];
  double median = blocks.floor[block];
  double within = 0.0;  // weighted distance of the median's block from the median
  double cumulative = below;
  bool found = false;
  for (size_t r = blocks.begin(block); r < blocks.end(block); ++r) {
    const Row& row = blocks.rows[r];
    if (row.candidate < first || row.candidate > last) continue;
    if (!found) {
      cumulative += row.weight;
      median = row.y;
      found = cumulative >= half;
    }
  }
  for (size_t r = blocks.begin(block); r < blocks.end(block); ++r) {
    const Row& row = blocks.rows[r];
    if (row.candidate >= first && row.candidate <= last)
      within += row.weight * std::abs(row.y - median);
  }
  // Blocks below the median lie wholly at or below it, blocks above wholly at or above it:
  // each contributes a sum of non-negative terms.
  double deviation = within;
  for (size_t b = 0; b < block; ++b)
    deviation += weight[b] * (median - blocks.floor[b]) - distance[b];
  for (size_t b = block + 1; b < blocks.count; ++b)
    deviation += distance[b] + weight[b] * (blocks.floor[b] - median);
  return deviation;
}

}  // namespace

std::vector<double> absoluteErrorIntervalScores(const int64_t* candidate, const double* y,
                                                const double* weights, size_t n, size_t m) {
  std::vector<Row> rows = keptRows(candidate, y, weights, n, m);
  std::vector<double> scores(m * m, -std::numeric_limits<double>::infinity());
  const Blocks table = blocks(std::move(rows), m);
  std::vector<double> weight(table.count), distance(table.count);
  for (size_t first = 0; first < m; ++first) {
    std::fill(weight.begin(), weight.end(), 0.0);
    std::fill(distance.begin(), distance.end(), 0.0);
    double total = 0.0;
    for (size_t last = first; last < m; ++last) {
      const double* addedWeight = table.weight.data() + last * table.count;
      const double* addedDistance = table.distance.data() + last * table.count;
      for (size_t b = 0; b < table.count; ++b) {
        weight[b] += addedWeight[b];
        distance[b] += addedDistance[b];
        total += addedWeight[b];
      }
      // 0 - d rather than -d: a run without spread scores +0.
      scores[first * m + last] = 0.0 - leastDeviation(table, weight, distance, total, first, last);
    }
  }
  return scores;
}

}  // namespace binora_engine
