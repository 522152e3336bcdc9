// Holder of one weighted wavelet tree.
#pragma once

#include <memory>
#include <memory_resource>

#include "mae/w_node.hpp"

// Owns the root of a wavelet tree; destroying the holder destroys the whole tree.
struct WaveletRangeAgg {
  // Arena of the nodes' vectors, released at once with the tree (declared first, so it outlives
  // the nodes that use it).
  std::pmr::monotonic_buffer_resource memory;
  std::unique_ptr<WNode> root;  // tree over ranks 0 .. maxRank; absent when there are no elements
  int maxRank = 0;              // largest rank present, 0 when there are no elements
};
