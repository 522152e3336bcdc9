/*
 * Finds weighted medians and mean absolute deviations of sample lists without sorting each list.
 * The targets are ranked once, in prepareRanks. After that, score and median mark the listed
 * samples as bits in inList and sum their terms in list order, and walkInTargetOrder reads the
 * bits back in rank order, feeding step until each walk that can pass half its weight has done so.
 * medianOf and finish turn a walk into results. Both entry points share inList, which has to be
 * all zero when they start, and neither checks its list, so the list must pass applies first.
 */
#include "categorical/absolute_error_sides.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "core/criterion.hpp"

AbsoluteErrorSides::AbsoluteErrorSides(const arma::Mat<float>& X, const arma::Row<float>& y,
                                       const arma::Row<float>& weights)
    : X(X), y(y), weights(weights) {
  // NaN fails the first comparison; infinity passes it and needs the second.
  for (const float w : weights) ordinaryWeights &= w >= 0.0f && std::isfinite(w);
  // The order holds int positions.
  ordinaryWeights &= y.n_elem < static_cast<size_t>(INT_MAX) && y.n_elem == weights.n_elem;
}

bool AbsoluteErrorSides::applies(const std::vector<size_t>& samples) const {
  // Only the last index is compared with the sample count, because the strict ascent tested next
  // makes it the largest.
  if (!ordinaryWeights || (!samples.empty() && samples.back() >= y.n_elem)) return false;
  // Equal neighbours fail too: a repeated sample would add its weight twice but have only one bit
  // in inList.
  return std::adjacent_find(samples.begin(), samples.end(),
                            [](size_t a, size_t b) { return a >= b; }) == samples.end();
}

double AbsoluteErrorSides::medianOf(const Walk& walk, double total) {
  double cum = walk.cum;
  double median = walk.median;
  bool first = walk.medianFirst;
  double before = walk.belowMedian;
  if (!walk.found) {  // only reachable through rounding: the last sample
    cum = total - walk.lastWeight;
    median = walk.last;
    first = walk.seen == 1;
    before = walk.beforeLast;
  }
  // When the weight before the median sample is half the total, the median is the midpoint of two
  // targets. Targets 1, 2, 3, 4 of weight 1 stop at 3 with cum 2 of 4, which gives (2 + 3) / 2 =
  // 2.5.
  if (!first && std::abs(cum - 0.5 * total) <= Criterion::exactHalfTolerance(total))
    median = (before + median) * 0.5;
  return median;
}

double AbsoluteErrorSides::finish(const Walk& walk, double total) {
  // Criterion::absoluteError from here on, with the same operations (an empty side weighs 0).
  if (total <= 0.0) return 0.0;
  const double cum = walk.found ? walk.cum : total - walk.lastWeight;
  // Without a found sample, the walk's sums already include the last sample, so its term is taken
  // out again.
  const double sumBelow = walk.found ? walk.sumBelow : walk.sumAll - walk.last * walk.lastWeight;
  const double median = medianOf(walk, total);
  // Deviations above the median sum to weight x target less weight x median, those below to the
  // reverse, so no sample is visited again. For targets 1, 2, 3, 4 of weight 1: (10 - 3) - 2 x 2.5
  // + (2 x 2.5 - 3) = 4, and 4 / 4 = 1.
  return ((walk.sumAll - sumBelow) - (total - cum) * median + (cum * median - sumBelow)) / total;
}

void AbsoluteErrorSides::prepareRanks() {
  // A filled rankOf marks the work as done, so later changes to y or weights would not reach these
  // arrays. Without targets, n - 1 below would wrap around.
  if (!rankOf.empty() || y.n_elem == 0) return;
  const size_t n = y.n_elem;
  TargetOrder order(y);
  const int* byTarget = order.run(0, n - 1);
  rankOf.resize(n);
  targetByRank.resize(n);
  weightByRank.resize(n);
  for (size_t k = 0; k < n; ++k) {
    rankOf[byTarget[k]] = static_cast<int>(k);
    targetByRank[k] = y[byTarget[k]];
    weightByRank[k] = weights[byTarget[k]];
  }
  // Rounded up to whole words: 65 samples take 2.
  inList.assign((n + 63) / 64, 0);
}

void AbsoluteErrorSides::score(const std::vector<size_t>& samples,
                               const std::vector<size_t>& features, size_t minLeafSize,
                               const std::vector<size_t>& rowCounts,
                               std::vector<AbsoluteErrorSide>& sides) {
  prepareRanks();
  const size_t numFeatures = features.size();
  const size_t sideWords = (numFeatures + 63) / 64;
  sides.assign(2 * numFeatures, AbsoluteErrorSide{});
  walks.assign(2 * numFeatures, Walk{});
  const float* data = X.memptr();
  const size_t rows = X.n_rows;
  const float* targets = y.memptr();
  const float* sampleWeights = weights.memptr();
  const size_t* sampleRowCounts = rowCounts.empty() ? nullptr : rowCounts.data();

  // Pass 1, list order: counts, weights, sums of weight x target and every sample's sides.
  if (sideBits.size() < y.n_elem * sideWords) sideBits.resize(y.n_elem * sideWords);
  for (const size_t s : samples) {
    const size_t rank = static_cast<size_t>(rankOf[s]);
    inList[rank / 64] |= std::uint64_t{1} << (rank % 64);
    const float* column = data + s * rows;
    const double w = sampleWeights[s];
    const double wy = static_cast<double>(targets[s]) * w;
    const size_t sampleRows = sampleRowCounts == nullptr ? 1 : sampleRowCounts[s];
    // The sides are gathered in a register and stored once per word: the row of a random rank
    // is not in cache, and a store need not wait for it the way an update would.
    std::uint64_t* bits = sideBits.data() + rank * sideWords;
    std::uint64_t word = 0;
    for (size_t j = 0; j < numFeatures; ++j) {
      // A NaN indicator fails the comparison and counts as the rest side.
      const size_t category = column[features[j]] >= 0.5f ? 1 : 0;
      word |= std::uint64_t{category} << (j % 64);
      // A word is stored when full or at the last feature: 70 features store at j = 63 and j = 69.
      if (j % 64 == 63 || j + 1 == numFeatures) {
        // sideBits is never cleared between nodes; plain assignment replaces whatever an earlier
        // node left in this sample's words.
        bits[j / 64] = word;
        word = 0;
      }
      AbsoluteErrorSide& side = sides[2 * j + category];
      side.count += sampleRows;
      side.weight += w;
      walks[2 * j + category].sumAll += wy;
    }
  }

  // Pass 2, ascending (target, index) order, for the features whose sides both count.
  std::vector<size_t>& scored = scoredFeatures;
  scored.clear();
  for (size_t j = 0; j < numFeatures; ++j)
    if (sides[2 * j].count >= minLeafSize && sides[2 * j + 1].count >= minLeafSize)
      scored.push_back(j);
  // Sides without weight never pass half; they only need their sums of pass 1.
  size_t unfinished = 0;
  for (const size_t j : scored)
    unfinished += (sides[2 * j].weight > 0.0) + (sides[2 * j + 1].weight > 0.0);
  walkInTargetOrder(unfinished, [&](size_t rank, double value, double w) {
    const std::uint64_t* bits = sideBits.data() + rank * sideWords;
    size_t finished = 0;
    for (const size_t j : scored) {
      // Bit 0 selects the rest side and bit 1 the category side, matching the index used in pass
      // 1. Feature 70 is bit 6 of word 1.
      const size_t side = 2 * j + ((bits[j / 64] >> (j % 64)) & 1);
      finished += step(walks[side], value, w, sides[side].weight);
    }
    return finished;
  });
  for (const size_t j : scored)
    for (const size_t side : {2 * j, 2 * j + 1})
      sides[side].score = finish(walks[side], sides[side].weight);
}

AbsoluteErrorSides::Median AbsoluteErrorSides::median(const std::vector<size_t>& samples) {
  prepareRanks();
  double total = 0.0;
  Walk walk;
  for (const size_t s : samples) {
    const size_t rank = static_cast<size_t>(rankOf[s]);
    inList[rank / 64] |= std::uint64_t{1} << (rank % 64);
    const double w = weights[s];
    total += w;
    walk.sumAll += static_cast<double>(y[s]) * w;
  }
  // A list without weight visits nothing here, but the call still has to clear inList, so the
  // early return comes after it.
  walkInTargetOrder(total > 0.0 ? 1 : 0, [&](size_t, double value, double w) {
    return static_cast<size_t>(step(walk, value, w, total));
  });
  if (samples.empty() || total <= 0.0) return {};
  return {medianOf(walk, total), finish(walk, total)};
}

bool AbsoluteErrorSides::step(Walk& walk, double value, double w, double total) {
  // The loop of Criterion::absoluteError that stops at the first sample j at which the weight
  // passes half; the samples after j are not needed.
  if (walk.found) return false;
  // The comparison is strict so that a weight of exactly half moves on to the next sample, leaving
  // cum at half for the midpoint rule in medianOf.
  if (walk.cum + w > 0.5 * total) {
    walk.found = true;
    walk.median = value;
    walk.belowMedian = walk.last;
    walk.medianFirst = walk.seen == 0;
    // Returned at most once per walk, since found stops later calls; otherwise walkInTargetOrder
    // would count a walk as finished twice.
    return true;
  }
  walk.cum += w;
  walk.sumBelow += value * w;
  // Must come before last is overwritten.
  walk.beforeLast = walk.last;
  walk.last = value;
  walk.lastWeight = w;
  ++walk.seen;
  return false;
}

template <typename Visit>
void AbsoluteErrorSides::walkInTargetOrder(size_t unfinished, Visit visit) {
  const size_t words = inList.size();
  for (size_t word = 0; word < words && unfinished > 0; ++word) {
    // Clearing the lowest set bit each round visits ranks in ascending order: 1100 in binary gives
    // positions 2, then 3.
    for (std::uint64_t bits = inList[word]; bits != 0 && unfinished > 0; bits &= bits - 1) {
      const size_t rank = word * 64 + static_cast<size_t>(std::countr_zero(bits));
      unfinished -= visit(rank, static_cast<double>(targetByRank[rank]),
                          static_cast<double>(weightByRank[rank]));
    }
  }
  // An early stop leaves bits unread, and they would join the next list if they stayed.
  std::fill(inList.begin(), inList.end(), 0);
}
