// The scan by blocks of cuts, for two-entry statistics: the running statistics of a block of up
// to CutBlock::kCapacity cuts are recorded first, then the whole block is bounded at once, which
// the processor does several cuts at a time (see cut_block.cpp). Only the cuts whose bounds leave
// them a chance to be the best are kept and later scored exactly.
#pragma once

#include <array>
#include <cstddef>

#include "univariate/cut_block.hpp"
#include "univariate/node_scan.hpp"

// Self::estimateCutBlock(block, frame) fills the bounds of a recorded block and returns the
// greatest lower bound among them.
template <typename Self>
concept EstimatesCutBlocks = requires(CutBlock& block, const CutBlockFrame& frame) {
  { Self::estimateCutBlock(block, frame) } -> std::same_as<double>;
};

// Moves the sample before each of the count cuts from blockFirst on from right into left,
// recording both sides' statistics at every cut in block. Kept out of line: inside the scan the
// compiler holds some of the four sums in memory, which lengthens the latency of every move.
template <typename Mover, typename StatT>
[[gnu::noinline]] void recordCutBlock(const Mover& moveSample, CutBlock& block, size_t blockFirst,
                                      size_t count, std::array<StatT, 2>& left,
                                      std::array<StatT, 2>& right) {
  std::array<StatT, 2> from = right;
  std::array<StatT, 2> to = left;
  for (size_t k = 0; k < count; ++k) {
    moveSample(from, to, blockFirst + k - 1);
    block.left0[k] = to[0];
    block.left1[k] = to[1];
    block.right0[k] = from[0];
    block.right1[k] = from[1];
  }
  left = to;
  right = from;
}

// Records the count cuts from blockFirst on, which lie between cutFirst() and cutLast() of a node
// whose values are all finite, into block and bounds them; returns their greatest lower bound.
// left and right hold the statistics before the first of them, and after the last on return.
template <EstimatesCutBlocks Self, typename StatT, typename Mover>
double boundCutBlock(const NodeCuts<StatT>& cuts, const Mover& moveSample, CutBlock& block,
                     size_t blockFirst, size_t count, std::array<StatT, 2>& left,
                     std::array<StatT, 2>& right) {
  const StatT* prefix = cuts.prefix;
  recordCutBlock(moveSample, block, blockFirst, count, left, right);
  return Self::estimateCutBlock(block,
                                {prefix + blockFirst, prefix[cuts.first], prefix[cuts.last + 1],
                                 cuts.values + blockFirst - 1, count});
}

// Weighs the count cuts from blockFirst on, as boundCutBlock bounds them.
template <EstimatesCutBlocks Self, typename StatT, typename Mover>
void scanCutBlock(const NodeCuts<StatT>& cuts, const Mover& moveSample, CutBlock& block,
                  size_t blockFirst, size_t count, std::array<StatT, 2>& left,
                  std::array<StatT, 2>& right, KeptCuts<Self, StatT, std::array<StatT, 2>>& kept) {
  using Stats = std::array<StatT, 2>;
  kept.raiseLowerBound(
      boundCutBlock<Self>(cuts, moveSample, block, blockFirst, count, left, right));
  for (size_t k = 0; k < count; ++k) {
    if (!(block.upper[k] >= kept.lowerBound)) continue;
    const size_t j = blockFirst + k;
    kept.keep({j, cuts.leftWeight(j), cuts.rightWeight(j), block.upper[k]},
              Stats{block.left0[k], block.left1[k]}, Stats{block.right0[k], block.right1[k]});
  }
}

// Weighs every cut of a node whose values are all finite, block by block; left and right hold
// the statistics before cutFirst().
template <EstimatesCutBlocks Self, typename StatT, typename Mover>
void scanBlocks(const NodeCuts<StatT>& cuts, const Mover& moveSample, std::array<StatT, 2>& left,
                std::array<StatT, 2>& right, KeptCuts<Self, StatT, std::array<StatT, 2>>& kept) {
  CutBlock block;
  const size_t cutLast = cuts.cutLast();
  for (size_t blockFirst = cuts.cutFirst(); blockFirst <= cutLast;
       blockFirst += CutBlock::kCapacity) {
    const size_t rest = cutLast + 1 - blockFirst;
    scanCutBlock(cuts, moveSample, block, blockFirst,
                 rest < CutBlock::kCapacity ? rest : CutBlock::kCapacity, left, right, kept);
  }
}
