// The plain scan: every cut the scan may take is scored exactly. It serves every splitter and
// every node; the other scans find the same cut with fewer exact scores.
#pragma once

#include <cstddef>

#include "univariate/node_scan.hpp"

// Weighs every cut of the node, scoring both sides of each with self.score.
template <typename Self, typename StatT, typename Stats, typename Mover>
void scanPlain(Self& self, const NodeCuts<StatT>& cuts, const Mover& moveSample, Stats& left,
               Stats& right, BestCut<StatT, Stats>& best) {
  forEachCut(cuts, moveSample, left, right,
             [&](size_t j, StatsArg<Stats> cutLeft, StatsArg<Stats> cutRight) {
               best.consider(j, cuts.leftWeight(j), cuts.rightWeight(j),
                             self.score(cutLeft, cuts.first, j - 1),
                             self.score(cutRight, j, cuts.last), cutLeft, cutRight);
             });
}

// Weighs the count cuts from cutsFirst on, which lie between cutFirst() and cutLast() of a node
// whose values are all finite; left and right hold the statistics before the first of them.
template <typename Self, typename StatT, typename Stats, typename Mover>
void scanPlainCuts(Self& self, const NodeCuts<StatT>& cuts, const Mover& moveSample,
                   size_t cutsFirst, size_t count, Stats& left, Stats& right,
                   BestCut<StatT, Stats>& best) {
  for (size_t j = cutsFirst; j < cutsFirst + count; ++j) {
    moveSample(right, left, j - 1);
    if (!mayCutBetween(cuts.values[j - 1], cuts.values[j])) continue;
    best.consider(j, cuts.leftWeight(j), cuts.rightWeight(j), self.score(left, cuts.first, j - 1),
                  self.score(right, j, cuts.last), left, right);
  }
}
