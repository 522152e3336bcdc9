// Bounds on the criterion values of a block of consecutive cuts, computed several cuts at a time.
#pragma once

#include <cstddef>

// The scans whose sides keep two statistics first record the running statistics of a block of
// cuts, in scan order, and then bound the criterion values of the whole block side by side. A
// cut's criterion value is -(rightWeight * rightImpurity) - leftImpurity * leftWeight.
struct CutBlock {
  static constexpr size_t kCapacity = 256;  // a multiple of the vector width
  // Filled by the scan: the statistics of both sides at cut k of the block.
  alignas(32) double left0[kCapacity] = {};
  alignas(32) double left1[kCapacity] = {};
  alignas(32) double right0[kCapacity] = {};
  alignas(32) double right1[kCapacity] = {};
  // Filled by the estimate: the side weights, a mask of the cuts the scan may take (neighbours not
  // nearly equal), and the bounds. The exact value of cut k lies in lower[k] .. upper[k]; lower is
  // -infinity and upper +infinity for a cut without an estimate, and upper is NaN for a cut the
  // scan may not take, so upper[k] >= bound holds exactly for the cuts to keep.
  alignas(32) double leftWeight[kCapacity] = {};
  alignas(32) double rightWeight[kCapacity] = {};
  alignas(32) long long allowed[kCapacity] = {};
  alignas(32) double lower[kCapacity] = {};
  alignas(32) double upper[kCapacity] = {};
};

// Where the block lies in the node first .. last whose cut at position j is the k-th of the block
// (j = blockFirst + k): the left side holds positions first .. j - 1, the right side j .. last.
struct CutBlockFrame {
  const double* prefix;  // weightPrefix + blockFirst
  double firstPrefix;    // weightPrefix[first]
  double endPrefix;      // weightPrefix[last + 1]
  const float* values;   // feature values from position blockFirst - 1 on, count + 1 of them
  size_t count;          // cuts in the block, at most CutBlock::kCapacity
};

// The vector lanes the estimates run on: the widest this processor has, or the two that every
// x86-64 processor has (tests hold both to the same bounds).
enum class CutBlockLanes { kWidest, kTwo };

// Fill the estimate part of block for its first frame.count cuts and return the greatest lower
// bound among them (-infinity when no cut has one). Gini impurity of two classes, with left0,
// left1 the class weights of the left side, and the same on the right:
double estimateGiniCutBlock(CutBlock& block, const CutBlockFrame& frame,
                            CutBlockLanes lanes = CutBlockLanes::kWidest);
// Squared error, with left0, left1 the moments {sum w*y, sum w*y^2} of the left side:
double estimateSquaredErrorCutBlock(CutBlock& block, const CutBlockFrame& frame,
                                    CutBlockLanes lanes = CutBlockLanes::kWidest);
