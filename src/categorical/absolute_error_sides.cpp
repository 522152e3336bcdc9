#include "categorical/absolute_error_sides.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/criterion.hpp"

AbsoluteErrorSides::AbsoluteErrorSides(const arma::Mat<float>& X, const arma::Row<float>& y,
                                       const arma::Row<float>& weights)
    : X(X), y(y), weights(weights) {
  for (const float w : weights) ordinaryWeights &= w >= 0.0f && std::isfinite(w);
  // The order holds int positions.
  ordinaryWeights &= y.n_elem < static_cast<size_t>(INT_MAX) && y.n_elem == weights.n_elem;
}

bool AbsoluteErrorSides::applies(const std::vector<size_t>& samples) const {
  if (!ordinaryWeights) return false;
  return std::adjacent_find(samples.begin(), samples.end(),
                            [](size_t a, size_t b) { return a >= b; }) == samples.end();
}

double AbsoluteErrorSides::finish(const Walk& walk, double total) {
  // Criterion::absoluteError from here on, with the same operations.
  if (walk.seen == 0 || total <= 0.0) return 0.0;
  double cum = walk.cum;
  double sumBelow = walk.sumBelow;
  double median = walk.median;
  bool first = walk.medianFirst;
  double before = walk.belowMedian;
  if (!walk.found) {  // only reachable through rounding: the last sample
    cum = total - walk.lastWeight;
    sumBelow = walk.sumAll - walk.last * walk.lastWeight;
    median = walk.last;
    first = walk.seen == 1;
    before = walk.beforeLast;
  }
  if (!first && std::abs(cum - walk.half) <= Criterion::exactHalfTolerance(total))
    median = (before + median) * 0.5;
  return ((walk.sumAll - sumBelow) - (total - cum) * median + (cum * median - sumBelow)) / total;
}

void AbsoluteErrorSides::score(const std::vector<size_t>& samples,
                               const std::vector<size_t>& features, size_t minLeafSize,
                               std::vector<AbsoluteErrorSide>& sides) {
  const size_t numFeatures = features.size();
  const size_t sideWords = (numFeatures + 63) / 64;
  sides.assign(2 * numFeatures, AbsoluteErrorSide{});
  const float* data = X.memptr();
  const size_t rows = X.n_rows;
  const float* targets = y.memptr();
  const float* sampleWeights = weights.memptr();

  // Pass 1, list order: counts, weights and every sample's sides.
  sideBits.assign(samples.size() * sideWords, 0);
  if (listPlace.size() != y.n_elem) listPlace.assign(y.n_elem, -1);
  for (size_t place = 0; place < samples.size(); ++place) {
    const size_t s = samples[place];
    listPlace[s] = static_cast<int>(place);
    const float* column = data + s * rows;
    const double w = sampleWeights[s];
    std::uint64_t* bits = sideBits.data() + place * sideWords;
    for (size_t j = 0; j < numFeatures; ++j) {
      const size_t category = column[features[j]] >= 0.5f ? 1 : 0;
      bits[j / 64] |= std::uint64_t{category} << (j % 64);
      AbsoluteErrorSide& side = sides[2 * j + category];
      ++side.count;
      side.weight += w;
    }
  }

  // Pass 2, ascending (target, index) order, for the features whose sides both count.
  walks.assign(2 * numFeatures, Walk{});
  std::vector<size_t> scored;
  for (size_t j = 0; j < numFeatures; ++j) {
    if (sides[2 * j].count < minLeafSize || sides[2 * j + 1].count < minLeafSize) continue;
    scored.push_back(j);
    walks[2 * j].half = sides[2 * j].weight * 0.5;
    walks[2 * j + 1].half = sides[2 * j + 1].weight * 0.5;
  }
  if (!scored.empty()) {
    if (!order) order.emplace(y);
    const int* byTarget = order->run(0, y.n_elem - 1);
    for (size_t k = 0; k < y.n_elem; ++k) {
      const int place = listPlace[byTarget[k]];
      if (place < 0) continue;
      const double value = targets[byTarget[k]];
      const double w = sampleWeights[byTarget[k]];
      const double wy = value * w;
      const std::uint64_t* bits = sideBits.data() + static_cast<size_t>(place) * sideWords;
      for (const size_t j : scored) {
        Walk& walk = walks[2 * j + ((bits[j / 64] >> (j % 64)) & 1)];
        if (!walk.found) {
          if (walk.cum + w > walk.half) {
            walk.found = true;
            walk.median = value;
            walk.belowMedian = walk.last;
            walk.medianFirst = walk.seen == 0;
          } else {
            walk.cum += w;
            walk.sumBelow += wy;
          }
        }
        walk.sumAll += wy;
        walk.beforeLast = walk.last;
        walk.last = value;
        walk.lastWeight = w;
        ++walk.seen;
      }
    }
    for (const size_t j : scored) {
      sides[2 * j].score = finish(walks[2 * j], sides[2 * j].weight);
      sides[2 * j + 1].score = finish(walks[2 * j + 1], sides[2 * j + 1].weight);
    }
  }
  for (const size_t s : samples) listPlace[s] = -1;
}
