// The batched scan, for splitters whose score of a side depends only on its run of positions,
// not on statistics accumulated by the scan: the cuts to score are gathered and scored a few at a
// time, which lets the splitter overlap their queries.
#pragma once

#include <cstddef>

#include "univariate/node_scan.hpp"

// Self::scoreCuts(self, first, last, cuts, count, leftImpurities, rightImpurities) scores the
// children of count (at most kCutBatch) cuts of the node first .. last at once.
inline constexpr size_t kCutBatch = 4;
template <typename Self>
concept ScoresCutsInBatches = requires(Self& self, size_t position, const size_t* cuts,
                                       double* impurities) {
  Self::scoreCuts(self, position, position, cuts, position, impurities, impurities);
};

// Weighs every cut of the node in batches of kCutBatch. The statistics of such splitters are
// empty; the best cut records those the scan started with.
template <ScoresCutsInBatches Self, typename StatT, typename Stats, typename Mover>
void scanBatched(Self& self, const NodeCuts<StatT>& cuts, const Mover& moveSample, Stats& left,
                 Stats& right, BestCut<StatT, Stats>& best) {
  const Stats cutLeft = left;
  const Stats cutRight = right;
  size_t batch[kCutBatch];
  size_t pending = 0;
  const auto scorePending = [&]() {
    double leftImpurities[kCutBatch];
    double rightImpurities[kCutBatch];
    Self::scoreCuts(self, cuts.first, cuts.last, batch, pending, leftImpurities, rightImpurities);
    for (size_t c = 0; c < pending; ++c) {
      const size_t j = batch[c];
      best.consider(j, cuts.leftWeight(j), cuts.rightWeight(j), leftImpurities[c],
                    rightImpurities[c], cutLeft, cutRight);
    }
    pending = 0;
  };
  forEachCut(cuts, moveSample, left, right, [&](size_t j, StatsArg<Stats>, StatsArg<Stats>) {
    batch[pending++] = j;
    if (pending == kCutBatch) scorePending();
  });
  if (pending > 0) scorePending();
}
