#include "mae/wavelet_tree_mae.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/criterion.hpp"

int WaveletTreeMAE::checkedLength(const arma::Row<float>& values, const arma::Row<float>& weights) {
  // Positions are int and the prefix sums need n + 1 entries addressable by int.
  if (values.n_elem > static_cast<arma::uword>(INT_MAX - 1))
    throw std::invalid_argument("WaveletTreeMAE: at most 2147483646 values are supported");
  if (weights.n_elem != values.n_elem)
    throw std::invalid_argument("WaveletTreeMAE: weights length must match arr length");
  return static_cast<int>(values.n_elem);
}

WaveletTreeMAE::WaveletTreeMAE(const arma::Row<float>& values, const arma::Row<float>& weights)
    : sigma(0), n(checkedLength(values, weights)), arr(values) {
  const size_t count = static_cast<size_t>(n);
  const float* valueData = arr.memptr();
  const float* weightData = weights.memptr();

  ys.assign(valueData, valueData + count);
  ws.assign(weightData, weightData + count);

  // One sort of (value, position) pairs yields both the distinct values and every position's
  // rank; this equals get_compressed_rank of each value (already within 0 .. sigma - 1) without
  // n random-access bisections. Equal means equal under <, which for finite floats is ==, so
  // -0.0 and 0.0 share one rank.
  std::vector<int> ranks(count);
  {
    std::vector<std::pair<float, int>> byValue(count);
    for (size_t i = 0; i < count; ++i) byValue[i] = {valueData[i], static_cast<int>(i)};
    std::sort(byValue.begin(), byValue.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t distinctCount = 0;
    for (size_t j = 0; j < count; ++j)
      if (j == 0 || byValue[j - 1].first < byValue[j].first) ++distinctCount;
    distinctValues.reserve(distinctCount);
    for (size_t j = 0; j < count; ++j) {
      if (j == 0 || byValue[j - 1].first < byValue[j].first)
        distinctValues.push_back(byValue[j].first);
      ranks[byValue[j].second] = static_cast<int>(distinctValues.size()) - 1;
    }
  }
  sigma = static_cast<int>(distinctValues.size());

  prefixWy.resize(count + 1);
  prefixW.resize(count + 1);
  prefixWy[0] = 0.0;
  prefixW[0] = 0.0;
  for (size_t i = 0; i < count; ++i) {
    prefixWy[i + 1] = prefixWy[i] + ws[i] * ys[i];
    prefixW[i + 1] = prefixW[i] + ws[i];
  }

  if (n > 0 && sigma > 0) {
    std::vector<double> wys(count);
    int maxRank = 0;
    for (size_t i = 0; i < count; ++i) {
      assert(ranks[i] == get_compressed_rank(valueData[i]));
      maxRank = std::max(maxRank, ranks[i]);
      wys[i] = ws[i] * ys[i];
    }
    auto tree = std::make_unique<WaveletRangeAgg>();
    tree->maxRank = maxRank;
    tree->root = std::make_unique<WNode>(ranks.cbegin(), ranks.cend(), ws.cbegin(), wys.cbegin(), 0,
                                         maxRank, &tree->memory);
    agg = std::move(tree);
  }
}

int WaveletTreeMAE::get_compressed_rank(float x) const {
  return static_cast<int>(std::lower_bound(distinctValues.begin(), distinctValues.end(), x) -
                          distinctValues.begin());
}

int WaveletTreeMAE::last_rank_strict_lt(double x) const {
  const auto firstNotBelow = std::lower_bound(
      distinctValues.begin(), distinctValues.end(), x,
      [](float value, double bound) { return static_cast<double>(value) < bound; });
  return static_cast<int>(firstNotBelow - distinctValues.begin()) - 1;
}

int WaveletTreeMAE::last_rank_le(double x) const {
  const auto firstAbove = std::upper_bound(
      distinctValues.begin(), distinctValues.end(), x,
      [](double bound, float value) { return bound < static_cast<double>(value); });
  return static_cast<int>(firstAbove - distinctValues.begin()) - 1;
}

double WaveletTreeMAE::sumWLE(int l, int r, int k) const {
  if (!agg || !range_ok(l, r)) return 0.0;
  return agg->root->sumWLE(l, r, k);
}

double WaveletTreeMAE::sumWyLE(int l, int r, int k) const {
  if (!agg || !range_ok(l, r)) return 0.0;
  return agg->root->sumWyLE(l, r, k);
}

int WaveletTreeMAE::weightedMedianRank(int l, int r, double target) const {
  if (!agg || !range_ok(l, r)) return -1;
  const WNode* node = agg->root.get();
  // Invariant: `target` is what remains of the original target after subtracting the weight of
  // the run's elements ranked below node->lo.
  while (node->lo != node->hi) {
    const double leftWeight = node->leftPrefixW[r + 1] - node->leftPrefixW[l];
    const bool goLeft = leftWeight > target;
    const WNode::Run next = goLeft ? node->leftRun(l, r) : node->rightRun(l, r);
    if (!goLeft) target -= leftWeight;
    node = goLeft ? node->left.get() : node->right.get();
    l = next.l;
    r = next.r;
    if (next.empty()) return -1;
  }
  return node->lo;
}

int WaveletTreeMAE::rankOfNthSmallest(int l, int r, int need) const {
  assert(agg && range_ok(l, r) && 1 <= need && need <= r - l + 1);
  const WNode* node = agg->root.get();
  // Invariant: the answer is the need-th smallest element of `node`'s slice l .. r.
  while (node->lo != node->hi) {
    const int leftCount = node->leftRun(l, r).size();
    const bool goLeft = leftCount >= need;
    const WNode::Run next = goLeft ? node->leftRun(l, r) : node->rightRun(l, r);
    if (!goLeft) need -= leftCount;
    node = goLeft ? node->left.get() : node->right.get();
    l = next.l;
    r = next.r;
    if (next.empty()) return -1;
  }
  return node->lo;
}

double WaveletTreeMAE::mean_abs_error(int l, int r, double m) const {
  if (!agg || !range_ok(l, r)) return 0.0;
  const double total = sumW(l, r);
  if (total <= 0.0) return 0.0;

  const int belowRank = last_rank_strict_lt(m);
  const double wLess = belowRank >= 0 ? sumWLE(l, r, belowRank) : 0.0;
  const double wyLess = belowRank >= 0 ? sumWyLE(l, r, belowRank) : 0.0;

  const int atOrBelowRank = last_rank_le(m);
  const double wyLE = atOrBelowRank >= 0 ? sumWyLE(l, r, atOrBelowRank) : 0.0;
  const double wGreater = atOrBelowRank >= 0 ? total - sumWLE(l, r, atOrBelowRank) : total;

  const double sumWy = sum_all(l, r);
  // Elements above m contribute w*y - w*m, elements below w*m - w*y, elements equal to m nothing.
  return ((sumWy - wyLE) + (wLess * m - wyLess) - m * wGreater) / total;
}

QuantileStats WaveletTreeMAE::quantile(int l, int r, int k) const {
  if (!agg || !range_ok(l, r) || k < 0 || k >= r - l + 1) return {};
  const int rank = rankOfNthSmallest(l, r, k + 1);
  if (rank < 0 || rank >= sigma) return {};
  QuantileStats result;
  result.value = distinctValues[rank];
  result.sumWyAtOrBelow = agg->root->sumWyLE(l, r, rank);
  result.k = k;
  result.count = r - l + 1;
  return result;
}

double WaveletTreeMAE::mae_from_quantile(int l, int r, int k) const {
  const QuantileStats q = quantile(l, r, k);
  if (q.count <= 0) return 0.0;
  return mean_abs_error(l, r, q.value);
}

void WaveletTreeMAE::aggregatesAlongPath(const PathStep* path, int depth,
                                         WNode::RangeAggregate& below,
                                         WNode::RangeAggregate& atOrBelow) {
  // Follows the recursion of WNode::aggregateLE from the root for k = rank and k = rank - 1 at
  // once. Both go the way of the recorded path, adding per level 0 where it turns left and the
  // run's part of the left child where it turns right; k = rank ends at the first node whose
  // interval ends at rank, and k = rank - 1 at the node where rank - 1 and rank part, on its
  // left child. The terms are folded from the bottom so the sums round exactly like the
  // separate queries.
  const int rank = path[depth - 1].node->lo;
  int endAt = -1;     // the step at which k = rank ends
  int endBelow = -1;  // the step at which k = rank - 1 parts from the path
  atOrBelow = {};
  below = {};
  double sumW = 0.0;
  double sumWy = 0.0;
  int count = 0;  // elements of the terms before the current step
  for (int step = 0; step < depth && (endAt < 0 || endBelow < 0); ++step) {
    const PathStep& at = path[step];
    if (endAt < 0 && rank >= at.node->hi) {
      sumW = at.node->prefixW[at.run.r + 1] - at.node->prefixW[at.run.l];
      sumWy = at.node->prefixWy[at.run.r + 1] - at.node->prefixWy[at.run.l];
      atOrBelow.count = count + at.run.size();
      endAt = step;
    }
    if (at.turnedRight && at.node->left->hi == rank - 1) {
      below.count = count + at.leftCount;  // nothing of the right child, all of the left one
      endBelow = step;
    }
    count += at.leftCount;
  }

  for (int step = endAt - 1; step >= 0; --step) {
    sumW = path[step].leftW + sumW;
    sumWy = path[step].leftWy + sumWy;
  }
  atOrBelow.sumW = sumW;
  atOrBelow.sumWy = sumWy;

  if (endBelow < 0) return;  // rank is 0: nothing lies below it
  sumW = 0.0 + path[endBelow].leftW;
  sumWy = 0.0 + path[endBelow].leftWy;
  for (int step = endBelow - 1; step >= 0; --step) {
    sumW = path[step].leftW + sumW;
    sumWy = path[step].leftWy + sumWy;
  }
  below.sumW = sumW;
  below.sumWy = sumWy;
}

WNode::RangeAggregate WaveletTreeMAE::aggregateBelowPath(const PathStep* path, int depth, int k) {
  // WNode::aggregateLE from the root, for a k below the path's rank: it follows the path while
  // k lies on the same side, adding the same terms, then leaves it into the left child of the
  // node where k and the path part, and goes on there on its own.
  double termsW[WNode::kMaxDepth];
  double termsWy[WNode::kMaxDepth];
  int count = 0;
  int step = 0;
  WNode::RangeAggregate rest;
  for (; step < depth - 1; ++step) {
    const PathStep& at = path[step];
    if (at.turnedRight && k <= at.node->left->hi) {
      // Nothing of the right child is <= k; the left child takes over.
      termsW[step] = 0.0;
      termsWy[step] = 0.0;
      if (!at.inLeft.empty()) rest = at.node->left->aggregateLE(at.inLeft.l, at.inLeft.r, k);
      ++step;
      break;
    }
    termsW[step] = at.leftW;
    termsWy[step] = at.leftWy;
    count += at.leftCount;
  }
  assert(step <= depth);
  double sumW = rest.sumW;
  double sumWy = rest.sumWy;
  while (step > 0) {
    --step;
    sumW = termsW[step] + sumW;
    sumWy = termsWy[step] + sumWy;
  }
  return {count + rest.count, sumW, sumWy};
}

int WaveletTreeMAE::largestRankBelow(const PathStep* path, int depth) {
  // The ranks below the path's leaf that the run holds sit in the left children of the nodes
  // where the path turned right; the deepest non-empty one holds the largest of them.
  for (int step = depth - 2; step >= 0; --step) {
    const PathStep& at = path[step];
    if (!at.turnedRight || at.leftCount == 0) continue;
    WNode::Run run = at.inLeft;
    const WNode* child = at.node->left.get();
    while (child->lo != child->hi) {
      const WNode::Run inRight = child->rightRun(run.l, run.r);
      const bool goRight = !inRight.empty();  // the right child holds some of the run
      run = goRight ? inRight : child->leftRun(run.l, run.r);
      child = goRight ? child->right.get() : child->left.get();
    }
    return child->lo;
  }
  return -1;
}

bool WaveletTreeMAE::DescentState::step() {
  const WNode* const at = node;
  PathStep& record = path[depth++];
  if (at->lo == at->hi) {
    record = {.node = at,
              .run = {a, b},
              .turnedRight = false,
              .inLeft = {0, -1},
              .leftCount = 0,
              .leftW = 0.0,
              .leftWy = 0.0};
    return false;
  }
  const WNode::Run inLeft = at->leftRun(a, b);
  const WNode::Run inRight = at->rightRun(a, b);
  const double leftWeight = at->leftPrefixW[b + 1] - at->leftPrefixW[a];
  // Selects rather than branches: the direction is data-dependent and unpredictable. The run's
  // weight is positive, so a median exists; rounding of the prefix differences can still leave
  // the target just past one side's weight, and the descent must then not turn to a side that
  // holds none of the run.
  const bool goLeft = !inLeft.empty() && (inRight.empty() || leftWeight > target);
  const double targetRight = target - leftWeight;
  target = goLeft ? target : targetRight;
  node = goLeft ? at->left.get() : at->right.get();
  const int nextA = goLeft ? inLeft.l : inRight.l;
  const int nextB = goLeft ? inLeft.r : inRight.r;
  // The left child's weight is the parent's leftPrefixW difference, which accumulates the same
  // weights in the same order as the child's own prefixW.
  const bool countsLeft = !goLeft && !inLeft.empty();
  const double leftWy =
      countsLeft ? at->left->prefixWy[inLeft.r + 1] - at->left->prefixWy[inLeft.l] : 0.0;
  record = {.node = at,
            .run = {a, b},
            .turnedRight = !goLeft,
            .inLeft = inLeft,
            .leftCount = countsLeft ? inLeft.size() : 0,
            .leftW = countsLeft ? leftWeight : 0.0,
            .leftWy = leftWy};
  a = nextA;
  b = nextB;
  if (b < a) {
    node = nullptr;  // cannot happen for a run of positive weight; kept as a guard
    return false;
  }
  return true;
}

bool WaveletTreeMAE::startDescent(int l, int r, DescentState& state) const {
  state.node = nullptr;
  state.depth = 0;
  if (!agg || !range_ok(l, r) || sigma <= 0) return false;
  state.total = sumW(l, r);
  if (!(state.total > 0.0)) return false;
  state.node = agg->root.get();
  state.target = 0.5 * state.total;
  state.a = l;
  state.b = r;
  return true;
}

MedianQuantileStats WaveletTreeMAE::quantileStatsForMedian(int l, int r) const {
  DescentState state;
  if (startDescent(l, r, state))
    while (state.step()) {
    }
  return finishMedian(l, r, state);
}

void WaveletTreeMAE::quantileStatsForMedianBatch(const int* l, const int* r, int count,
                                                 MedianQuantileStats* out) const {
  assert(0 <= count && count <= kMaxBatch);
  DescentState states[kMaxBatch];
  bool more[kMaxBatch];
  int active = 0;
  for (int q = 0; q < count; ++q) {
    more[q] = startDescent(l[q], r[q], states[q]);
    active += more[q];
  }
  // Each descent is a chain of dependent loads; stepping them side by side lets the processor
  // overlap their memory latencies.
  while (active > 0) {
    for (int q = 0; q < count; ++q) {
      if (!more[q]) continue;
      more[q] = states[q].step();
      active -= !more[q];
    }
  }
  for (int q = 0; q < count; ++q) out[q] = finishMedian(l[q], r[q], states[q]);
}

MedianQuantileStats WaveletTreeMAE::finishMedian(int l, int r, const DescentState& state) const {
  // This is the hot path of the absolute-error split search. It answers what
  // weightedMedianRank, countLE, sumWLE, sumWyLE, rankOfNthSmallest and mean_abs_error would
  // answer, with the same rounding, from one recorded descent to the median's rank instead of
  // a dozen separate descents and bisections.
  if (state.node == nullptr) return {};
  const PathStep* path = state.path;
  const int depth = state.depth;
  const double total = state.total;
  const double half = 0.5 * total;
  const int rank = path[depth - 1].node->lo;
  if (rank < 0 || rank >= sigma) return {};

  WNode::RangeAggregate below;   // the run's values of rank - 1 and below
  WNode::RangeAggregate atRank;  // the run's values of rank and below
  aggregatesAlongPath(path, depth, below, atRank);
  MedianQuantileStats result;
  result.sumWy = sum_all(l, r);
  result.count = r - l + 1;

  double median = distinctValues[rank];
  WNode::RangeAggregate less = below;        // the run's values below the median
  WNode::RangeAggregate atOrBelow = atRank;  // the run's values at or below the median
  // Exactly half of the weight lies below the median value: take the midpoint with the next
  // smaller value present in the run (present even if its weight is 0). The sum is taken in
  // double so that the midpoint of two adjacent floats is not rounded back to one of them.
  const int lowerRank =
      rank > 0 && std::abs(below.sumW - half) <= Criterion::exactHalfTolerance(total) &&
              below.count > 0
          ? largestRankBelow(path, depth)
          : -1;
  if (lowerRank >= 0) {
    median = (static_cast<double>(distinctValues[rank]) +
              static_cast<double>(distinctValues[lowerRank])) *
             0.5;
    // distinctValues[lowerRank] < median < distinctValues[rank], so the bisections of
    // last_rank_strict_lt and last_rank_le only need the ranks in between.
    const auto begin = distinctValues.begin() + lowerRank;
    const auto end = distinctValues.begin() + rank;
    const int lessRank =
        static_cast<int>(std::lower_bound(begin, end, median,
                                          [](float value, double bound) { return value < bound; }) -
                         distinctValues.begin()) -
        1;
    const int atOrBelowRank =
        static_cast<int>(std::upper_bound(begin, end, median,
                                          [](double bound, float value) { return bound < value; }) -
                         distinctValues.begin()) -
        1;
    if (lessRank != rank - 1) less = aggregateBelowPath(path, depth, lessRank);
    atOrBelow = atOrBelowRank == lessRank ? less : aggregateBelowPath(path, depth, atOrBelowRank);
  }

  result.median = median;
  result.sumWyBelow = less.sumWy;
  result.meanAbsoluteError = ((result.sumWy - atOrBelow.sumWy) + (less.sumW * median - less.sumWy) -
                              median * (total - atOrBelow.sumW)) /
                             total;
  return result;
}
