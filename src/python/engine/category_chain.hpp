// The chain of category bins that the core's categorical regression discretizer grows with the
// squared error, grown from per-category statistics instead of a dense indicator matrix.
//
// The core's list scoring adds each of a node's samples to one side of every open category:
// O(samples x categories) per node, and a chain of one node per category, so
// O(rows x categories^2) in all. The core's splitter takes its category sides from per-category
// sums instead when samples hold one category each (squared_error_category_sides.hpp), but still
// reads a categories x rows matrix. Here the rows carry their category code. A category's side sums
// its own rows, which are the same in every node it is open in: summed once, in row order as the
// core sums them, they are the core's sums bit for bit. The rest side is the node's sums minus the
// category's, which differ from the core's sums in row order by rounding only; each candidate's
// gain is bounded by how far that rounding can move it, and every candidate that may be the core's
// best is then scored again as the core scores it (one pass over the node's samples). The choice,
// the gain and so the chain are the core's, at O(samples) per node plus O(samples) per candidate
// that rounding cannot rule out: O(rows x categories + categories^2) in all when gains do not tie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/engine/column_fit.hpp"

namespace binora_engine {

// The category bins of the chain: bin of every category, and the number of bins.
struct CategoryChain {
  std::vector<int64_t> categoryBins;
  size_t numLeaves = 0;
};

// The chain the core grows on the samples (rows with a category): codes[i] in
// 0 .. numCategories - 1, targets[i] finite, weights[i] finite and >= 0 (null: 1 each),
// rowCounts[i] the rows sample i stands for (null: 1 each), with the core's growth limits.
CategoryChain squaredErrorChain(const int64_t* codes, size_t numSamples, size_t numCategories,
                                const float* targets, const float* weights, const size_t* rowCounts,
                                const GrowthLimits& limits);

}  // namespace binora_engine
