// One node of the routing chain that maps a sample to its categorical bin.
#pragma once

#include <cstddef>

// A leaf sends every sample to bin; an inner node sends the samples whose value in feature is
// >= 0.5 to categoryBin and the others on to routing node restNode.
struct CategoricalRoutingNode {
  bool isLeaf = true;      // true: the node is a leaf
  size_t bin = 0;          // leaf: the bin of its samples
  size_t feature = 0;      // inner: the indicator row tested
  size_t restNode = 0;     // inner: routing node of the samples without the category
  size_t categoryBin = 0;  // inner: bin of the samples with the category
};
