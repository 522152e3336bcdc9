// The node record of a categorical chain.
#pragma once

#include <cstddef>
#include <vector>

#include "core/gain_order.hpp"

// One node of a categorical chain: a set of training samples and the indicator rows it may still
// split on. A split separates the samples that have one category (the category child, a bin at
// once) from all others (the rest child, which may be split again). The record owns its vectors,
// so copies made by the frontiers and the growth loop are deep.
struct CategoricalSplitCandidate {
  size_t depth = 0;              // root 0, each child its parent's depth + 1
  size_t nodeIndex = 0;          // index of the node's routing record; 0 until the tree numbers it
  std::vector<size_t> samples;   // training samples (columns of X), in the order of the parent
  std::vector<size_t> features;  // indicator rows still open, in training order
  size_t numSamples = 0;         // rows the samples stand for (samples.size() unless merged)
  double weight = 0.0;           // total weight of the samples
  double impurity = 0.0;         // the splitter's score of the samples
  // Split fields, written by a successful findBestSplit:
  double gain = 0.0;                    // gain of the best split; 0 when a search found none
  size_t splitFeature = 0;              // indicator row of the best split
  std::vector<size_t> categorySamples;  // samples with value >= 0.5 in splitFeature, node order
  std::vector<size_t> restSamples;      // the other samples (value < 0.5 or NaN), node order
  bool terminal = false;                // a category child: never searched or split

  // Best-first order: by gain alone.
  bool operator<(const CategoricalSplitCandidate& other) const {
    return frontiers::gainLess(gain, other.gain);
  }
};
