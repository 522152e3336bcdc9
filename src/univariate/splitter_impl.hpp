// Template bodies of Splitter.
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

template <typename StatT, typename T>
void Splitter<StatT, T>::buildWeightPrefix() {
  weightPrefix.resize(weights.n_elem + 1);
  // The running sum is a local, so it stays in a register.
  StatT* prefix = weightPrefix.data();
  const float* weight = weights.memptr();
  StatT sum = 0.0;
  prefix[0] = sum;
  size_t negative = 0;
  for (size_t k = 0; k < weights.n_elem; ++k) {
    sum += static_cast<StatT>(weight[k]);
    prefix[k + 1] = sum;
    negative += !(weight[k] >= 0.0f);
  }
  nonnegativeWeights = negative == 0;
}

template <typename StatT, typename T>
template <bool kTrackExtremes, typename Mover>
void Splitter<StatT, T>::passOverRuns(const Mover& moveSample, CutRuns& runs, size_t cutFirst,
                                      size_t numCuts, const StatT* prefix, const float* values,
                                      TwoStats& left, TwoStats& right) {
  // Local copies stay in registers; so would not the caller's.
  TwoStats from = right;
  TwoStats to = left;
  double* firstLeft0 = runs.column(CutRuns::kFirstLeft0);
  double* firstLeft1 = runs.column(CutRuns::kFirstLeft1);
  double* firstRight0 = runs.column(CutRuns::kFirstRight0);
  double* firstRight1 = runs.column(CutRuns::kFirstRight1);
  double* lastLeft0 = runs.column(CutRuns::kLastLeft0);
  double* lastLeft1 = runs.column(CutRuns::kLastLeft1);
  double* lastRight0 = runs.column(CutRuns::kLastRight0);
  double* lastRight1 = runs.column(CutRuns::kLastRight1);
  double* leastLeft0 = runs.column(CutRuns::kLeastLeft0);
  double* greatestLeft0 = runs.column(CutRuns::kGreatestLeft0);
  double* leastRight0 = runs.column(CutRuns::kLeastRight0);
  double* greatestRight0 = runs.column(CutRuns::kGreatestRight0);
  double* firstPrefix = runs.column(CutRuns::kFirstPrefix);
  double* lastPrefix = runs.column(CutRuns::kLastPrefix);
  const size_t end = cutFirst + numCuts;
  for (size_t r = 0, runFirst = cutFirst; runFirst < end; ++r, runFirst += CutRuns::kLength) {
    const size_t runEnd = runFirst + CutRuns::kLength < end ? runFirst + CutRuns::kLength : end;
    moveSample(from, to, runFirst - 1);
    firstLeft0[r] = to[0];
    firstLeft1[r] = to[1];
    firstRight0[r] = from[0];
    firstRight1[r] = from[1];
    double leastLeft = to[0], greatestLeft = to[0], leastRight = from[0], greatestRight = from[0];
    for (size_t j = runFirst + 1; j < runEnd; ++j) {
      moveSample(from, to, j - 1);
      if constexpr (kTrackExtremes) {
        leastLeft = to[0] < leastLeft ? to[0] : leastLeft;
        greatestLeft = to[0] > greatestLeft ? to[0] : greatestLeft;
        leastRight = from[0] < leastRight ? from[0] : leastRight;
        greatestRight = from[0] > greatestRight ? from[0] : greatestRight;
      }
    }
    lastLeft0[r] = to[0];
    lastLeft1[r] = to[1];
    lastRight0[r] = from[0];
    lastRight1[r] = from[1];
    leastLeft0[r] = leastLeft;
    greatestLeft0[r] = greatestLeft;
    leastRight0[r] = leastRight;
    greatestRight0[r] = greatestRight;
    firstPrefix[r] = prefix[runFirst];
    lastPrefix[r] = prefix[runEnd - 1];
    runs.firstAllowed[r] = mayCutBetween(values[runFirst - 1], values[runFirst]) ? -1 : 0;
  }
  left = to;
  right = from;
}

template <typename StatT, typename T>
std::vector<StatT>& Splitter<StatT, T>::getStats(const UnivariateSplitCandidate& node) {
  const auto outer = nodeStats.find(node.first);
  if (outer != nodeStats.end()) {
    const auto inner = outer->second.find(node.last);
    if (inner != outer->second.end()) return inner->second;
  }
  throw std::runtime_error("stats for the given split partition does not exist");
}

template <typename StatT, typename T>
template <typename Self, typename Stats>
bool Splitter<StatT, T>::findBestSplitWith(Self& self, UnivariateSplitCandidate& node,
                                           size_t minLeafSize) {
  // throws for an unknown node, before any test
  const std::vector<StatT>& nodeStatistics = self.getStats(node);
  Stats left{};
  Stats right{};
  if constexpr (std::is_same_v<Stats, std::vector<StatT>>) {
    left.assign(self.statsLength, 0.0);
    right = nodeStatistics;
  } else {
    if (nodeStatistics.size() != right.size())
      throw std::logic_error("node statistics do not have the length the scan expects");
    // Element by element, without taking the array's address, which would keep it in memory.
    for (size_t k = 0; k < right.size(); ++k) right[k] = nodeStatistics[k];
  }

  if (node.numSamples < 2 * minLeafSize || node.weight <= 0.0 || node.last < node.first + 1)
    return false;
  // Every position the scan reads must exist; past this check the reads are unchecked.
  if (node.last >= self.values.n_elem || node.last >= self.weights.n_elem ||
      self.weightPrefix.size() < node.last + 2)
    throw std::out_of_range("Mat::operator(): index out of bounds");

  const float* values = self.values.memptr();
  const StatT* prefix = self.weightPrefix.data();
  const size_t first = node.first;
  const size_t last = node.last;
  // The gain is scaled by the node's share of the total weight (of the sample count when the
  // total weight is not positive), so best-first growth compares gains across nodes.
  const StatT totalWeight = self.weightPrefix.back();
  const StatT shareFactor = totalWeight > 0.0 ? node.weight / totalWeight
                                              : static_cast<StatT>(node.numSamples) /
                                                    static_cast<StatT>(self.values.n_elem);

  StatT best = -std::numeric_limits<StatT>::infinity();
  bool found = false;
  Stats bestLeft{};
  Stats bestRight{};

  // Moves the sample at a position from one side's statistics to the other's.
  const auto moveSample = [&self]() {
    if constexpr (std::is_same_v<Stats, TwoStats>)
      return self.twoStatsMover();
    else
      return [&self](Stats& from, Stats& to, size_t position) {
        self.moveSample(from, to, position);
      };
  }();

  // Records the cut before position j, whose sides have the statistics cutLeft and cutRight, as
  // the best so far. Kept out of line: the scan loop keeps more in registers without it. Two
  // entries are passed by value, so the scan's running statistics need no address.
  using StatsArgument = std::conditional_t<std::is_same_v<Stats, TwoStats>, Stats, const Stats&>;
  const auto take = [&](size_t j, StatT leftWeight, StatT rightWeight, double leftImpurity,
                        double rightImpurity, double crit, StatsArgument cutLeft,
                        StatsArgument cutRight) __attribute__((noinline)) {
    const size_t i = j - 1;
    // The midpoint can round up to values[j]; then the lower value keeps values[j] on the right.
    double threshold = 0.5 * static_cast<double>(values[i]) + 0.5 * static_cast<double>(values[j]);
    if (threshold == static_cast<double>(values[j])) threshold = values[i];
    node.threshold = threshold;
    node.leftFirst = first;
    node.leftLast = i;
    node.leftNumSamples = j - first;
    node.leftWeight = leftWeight;
    node.leftImpurity = leftImpurity;
    node.rightFirst = j;
    node.rightLast = last;
    node.rightNumSamples = last + 1 - j;
    node.rightWeight = rightWeight;
    node.rightImpurity = rightImpurity;
    bestLeft = cutLeft;
    bestRight = cutRight;
    node.gain = shareFactor * (node.impurity - (leftWeight / node.weight * leftImpurity +
                                                rightWeight / node.weight * rightImpurity));
    best = crit;
    found = true;
  };
  // Weighs the cut before position j against the best so far.
  const auto consider = [&](size_t j, StatT leftWeight, StatT rightWeight, double leftImpurity,
                            double rightImpurity, StatsArgument cutLeft, StatsArgument cutRight) {
    const double crit = (-rightWeight) * rightImpurity - leftImpurity * leftWeight;
    if (best >= crit) return;  // only a strictly better cut wins: ties go to the leftmost cut
    take(j, leftWeight, rightWeight, leftImpurity, rightImpurity, crit, cutLeft, cutRight);
  };

  // Statistics of a cut scored after the scan has moved on. The lambdas below use these, never
  // left and right, whose addresses would otherwise keep them in memory throughout the scan.
  Stats cutLeft = left;
  Stats cutRight = right;

  // Splitters whose scores do not depend on the running statistics gather the cuts to score
  // and score them in batches, which lets their queries overlap. Their statistics are empty.
  constexpr size_t kBatch = Self::kScoresIndependentOfScan ? 4 : 1;
  size_t cuts[kBatch];
  size_t pending = 0;
  const auto scorePending = [&]() {
    double leftImpurities[kBatch];
    double rightImpurities[kBatch];
    Self::scoreCuts(self, first, last, cuts, pending, leftImpurities, rightImpurities);
    for (size_t c = 0; c < pending; ++c) {
      const size_t j = cuts[c];
      consider(j, prefix[j] - prefix[first], prefix[last + 1] - prefix[j], leftImpurities[c],
               rightImpurities[c], cutLeft, cutRight);
    }
    pending = 0;
  };

  // Splitters that estimate cuts keep the cuts that may be the best and score them exactly once
  // the scan has raised lowerBound, the greatest lower bound on the best cut's exact value seen
  // so far. A cut whose upper bound is below lowerBound, or below the exact value of a cut
  // already scored, cannot be the leftmost best cut; the best cut itself is always kept.
  constexpr bool kScansBlocks = Self::kEstimatesCutBlocks && std::is_same_v<Stats, TwoStats>;
  constexpr size_t kCandidateRoom = Self::kEstimatesCuts || kScansBlocks ? 1024 : 0;
  CutCandidates<StatT> candidates(self.statsLength, kCandidateRoom);
  StatT lowerBound = -std::numeric_limits<StatT>::infinity();
  const auto scoreCandidates = [&]() {
    candidates.prune(best > lowerBound ? best : lowerBound);
    for (size_t k = 0; k < candidates.size(); ++k) {
      const typename CutCandidates<StatT>::Cut& cut = candidates[k];
      candidates.sides(k, cutLeft, cutRight);
      consider(cut.position, cut.leftWeight, cut.rightWeight,
               self.score(cutLeft, first, cut.position - 1),
               self.score(cutRight, cut.position, last),
               cutLeft, cutRight);
    }
    candidates.clear();
  };
  const auto keep = [&](const typename CutCandidates<StatT>::Cut& cut, StatsArgument cutLeft,
                        StatsArgument cutRight) {
    candidates.add(cut, cutLeft, cutRight);
    if (candidates.full()) {
      // Keeping a long run of cuts of nearly equal value would cost memory without end: when
      // pruning does not free half the room, the kept cuts are scored now.
      candidates.prune(lowerBound);
      if (2 * candidates.size() > kCandidateRoom) scoreCandidates();
    }
  };

  size_t scanFrom = first + 1;  // the first cut the loop below weighs
  constexpr bool kScansRuns = Self::kBoundsCutRuns && std::is_same_v<Stats, TwoStats>;
  if constexpr (kScansBlocks || kScansRuns) {
    size_t nonFinite = 0;
    if (!self.allValuesFinite)
      for (size_t p = first; p <= last; ++p) nonFinite += !(std::abs(values[p]) <= FLT_MAX);
    // The cuts with at least minLeafSize positions on each side: cutFirst .. cutLast.
    const size_t cutFirst = first + (minLeafSize > 1 ? minLeafSize : 1);
    const size_t cutLast = minLeafSize > 1 ? last + 1 - minLeafSize : last;
    const size_t numCuts = cutFirst <= cutLast ? cutLast + 1 - cutFirst : 0;
    bool inRuns = false;
    if constexpr (kScansRuns)
      inRuns = self.nonnegativeWeights && numCuts >= 4 * CutRuns::kLength &&
               numCuts > self.cutRunsPayAbove;
    if (nonFinite == 0 && (kScansBlocks || inRuns)) {
      for (size_t i = first; i + 1 < cutFirst; ++i) moveSample(right, left, i);
      CutBlock block;
      // Weighs the count cuts from cutsFirst on, cutsLeft and cutsRight holding the statistics
      // before the first of them. With block estimates, records and bounds them and keeps those
      // that may be the best; without, scores every cut the scan may take.
      const auto scanCuts = [&](size_t cutsFirst, size_t count, Stats& cutsLeft,
                                Stats& cutsRight) {
        if constexpr (kScansBlocks) {
          recordCutBlock(moveSample, block, cutsFirst, count, cutsLeft, cutsRight);
          const double blockLower = Self::estimateCutBlock(
              block, {prefix + cutsFirst, prefix[first], prefix[last + 1],
                      values + cutsFirst - 1, count});
          if (blockLower > lowerBound) lowerBound = blockLower;
          for (size_t k = 0; k < count; ++k) {
            if (!(block.upper[k] >= lowerBound)) continue;
            const size_t j = cutsFirst + k;
            keep({j, prefix[j] - prefix[first], prefix[last + 1] - prefix[j], block.upper[k]},
                 Stats{block.left0[k], block.left1[k]}, Stats{block.right0[k], block.right1[k]});
          }
        } else {
          for (size_t j = cutsFirst; j < cutsFirst + count; ++j) {
            moveSample(cutsRight, cutsLeft, j - 1);
            if (!mayCutBetween(values[j - 1], values[j])) continue;
            consider(j, prefix[j] - prefix[first], prefix[last + 1] - prefix[j],
                     self.score(cutsLeft, first, j - 1), self.score(cutsRight, j, last),
                     cutsLeft, cutsRight);
          }
        }
      };
      if constexpr (kScansRuns) {
        if (inRuns) {
          // First pass over the runs of cuts without recording each cut; the bounds of the
          // runs leave only the runs that may hold the best cut to weigh cut by cut, from the
          // statistics before their first cut, which the runs table keeps (the last ones of the
          // run before).
          CutRuns& runs = self.cutRuns;
          const size_t numRuns = (numCuts + CutRuns::kLength - 1) / CutRuns::kLength;
          runs.reserve(numRuns);
          const Stats enteringLeft = left;
          const Stats enteringRight = right;
          passOverRuns<Self::kRunsTrackExtremes>(moveSample, runs, cutFirst, numCuts, prefix,
                                                 values, left, right);
          lowerBound = Self::boundCutRuns(
              runs, numRuns,
              {prefix[first], prefix[last + 1], nodeStatistics[0], nodeStatistics[1],
               self.values.n_elem, self.weightPrefix.back()});
          size_t keptRuns = 0;
          for (size_t r = 0; r < numRuns; ++r) {
            if (!(runs.column(CutRuns::kUpper)[r] >= lowerBound)) continue;
            ++keptRuns;
            Stats runLeft = enteringLeft;
            Stats runRight = enteringRight;
            if (r > 0) {
              runLeft = {runs.column(CutRuns::kLastLeft0)[r - 1],
                         runs.column(CutRuns::kLastLeft1)[r - 1]};
              runRight = {runs.column(CutRuns::kLastRight0)[r - 1],
                          runs.column(CutRuns::kLastRight1)[r - 1]};
            }
            const size_t runFirst = cutFirst + r * CutRuns::kLength;
            const size_t rest = cutLast + 1 - runFirst;
            scanCuts(runFirst, rest < CutRuns::kLength ? rest : CutRuns::kLength, runLeft,
                     runRight);
          }
          // The first pass costs about as much as recording every cut. It paid only if it left
          // fewer than half of the runs; nodes this long or shorter, whose criterion tends to
          // be flatter, are then weighed in one pass.
          if (2 * keptRuns > numRuns && numCuts > self.cutRunsPayAbove)
            self.cutRunsPayAbove = numCuts;
        }
      }
      if constexpr (kScansBlocks) {
        if (!inRuns) {
          for (size_t blockFirst = cutFirst; blockFirst <= cutLast;
               blockFirst += CutBlock::kCapacity) {
            const size_t rest = cutLast + 1 - blockFirst;
            scanCuts(blockFirst, rest < CutBlock::kCapacity ? rest : CutBlock::kCapacity, left,
                     right);
          }
        }
      }
      scanFrom = last + 1;
    }
  }

  // Invariant at cut j: left holds positions first .. j-1, right holds j .. last.
  for (size_t j = scanFrom; j <= last; ++j) {
    const size_t i = j - 1;
    const float valueJ = values[j];
    if (!std::isfinite(valueJ)) break;
    moveSample(right, left, i);
    if (j - first < minLeafSize) continue;  // left child too small
    if (last + 1 - j < minLeafSize) break;  // right child too small, and only shrinks from here
    const float valueI = values[i];
    if (!std::isfinite(valueI)) throw std::runtime_error("NaN value passed to findBestSplit");
    if (!mayCutBetween(valueI, valueJ)) continue;  // nearly equal neighbours stay together

    if constexpr (Self::kScoresIndependentOfScan) {
      cuts[pending++] = j;
      if (pending == kBatch) scorePending();
    } else if constexpr (Self::kEstimatesCuts) {
      const StatT leftWeight = prefix[j] - prefix[first];
      const StatT rightWeight = prefix[last + 1] - prefix[j];
      if (Self::certainlyBelow(left, right, leftWeight, rightWeight, lowerBound)) continue;
      const CutEstimate estimate = Self::estimateCut(left, right, leftWeight, rightWeight);
      const double lower = estimate.value - estimate.margin;
      const double upper = estimate.value + estimate.margin;
      if (lower > lowerBound) lowerBound = lower;  // a NaN estimate raises nothing
      if (upper < lowerBound) continue;            // and is always kept
      keep({j, leftWeight, rightWeight, upper}, left, right);
    } else {
      const StatT leftWeight = prefix[j] - prefix[first];
      const StatT rightWeight = prefix[last + 1] - prefix[j];
      consider(j, leftWeight, rightWeight, self.score(left, first, i), self.score(right, j, last),
               left, right);
    }
  }
  if constexpr (Self::kScoresIndependentOfScan) {
    if (pending > 0) scorePending();
  }
  if constexpr (kCandidateRoom > 0) scoreCandidates();

  if (found)
    self.splitStats[first][last] = {std::vector<StatT>(bestLeft.begin(), bestLeft.end()),
                                    std::vector<StatT>(bestRight.begin(), bestRight.end())};
  return found;
}

template <typename StatT, typename T>
std::vector<UnivariateSplitCandidate> Splitter<StatT, T>::makeChildren(
    const UnivariateSplitCandidate& node) {
  const auto outer = splitStats.find(node.first);
  if (outer == splitStats.end())
    throw std::runtime_error("Cannot make children for a class that has not found a best split");
  const auto inner = outer->second.find(node.last);
  if (inner == outer->second.end())
    throw std::runtime_error("Cannot make children for a class that has not found a best split");
  std::vector<std::vector<StatT>>& stored = inner->second;

  UnivariateSplitCandidate left;
  left.depth = node.depth + 1;
  left.first = node.leftFirst;
  left.last = node.leftLast;
  left.numSamples = node.leftNumSamples;
  left.weight = node.leftWeight;
  left.impurity = node.leftImpurity;
  left.upperBound = node.threshold;
  nodeStats[left.first][left.last] = std::move(stored[0]);

  UnivariateSplitCandidate right;
  right.depth = node.depth + 1;
  right.first = node.rightFirst;
  right.last = node.rightLast;
  right.numSamples = node.rightNumSamples;
  right.weight = node.rightWeight;
  right.impurity = node.rightImpurity;
  right.upperBound = node.upperBound;
  nodeStats[right.first][right.last] = std::move(stored[1]);

  return {right, left};
}
