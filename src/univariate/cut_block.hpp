// Bounds on the criterion values of a block of consecutive cuts, computed several cuts at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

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

// A table of runs of consecutive cuts: kColumns columns of statistics, entry r of each belonging
// to run r, padded to a multiple of the vector width so that the bounds read whole vectors.
template <size_t kColumns>
class RunTable {
 public:
  // Makes room for count runs.
  void reserve(size_t count) {
    capacity = (count + 3) / 4 * 4;
    if (table.size() < kColumns * capacity) table.resize(kColumns * capacity);
    if (firstAllowed.size() < capacity) firstAllowed.resize(capacity);
  }
  double* column(size_t c) { return table.data() + c * capacity; }
  const double* column(size_t c) const { return table.data() + c * capacity; }
  // Per run: all bits set when the scan may take the run's first cut, else 0.
  std::vector<long long> firstAllowed;
  size_t capacity = 0;

 private:
  std::vector<double> table;
};

// Runs of consecutive cuts that a scan first passes over without recording each cut, to bound
// every cut of a run at once. Only the runs that can hold the best cut, usually a few, are then
// recorded and bounded cut by cut. The bounds rely on the running statistics being monotone along
// the scan, as they are when no weight is negative: the left side's class weights and weight only
// grow, the right side's only shrink.
struct CutRunsColumns {
  // Entry r of a column belongs to run r. "First" and "last" are the statistics at the run's
  // first and last cut, "prefix" the weight prefix at a cut's position.
  enum Column {
    kFirstLeft0,
    kFirstLeft1,
    kFirstRight0,
    kFirstRight1,
    kLastLeft0,
    kLastLeft1,
    kLastRight0,
    kLastRight1,
    kFirstPrefix,
    kLastPrefix,
    kUpper,  // filled by the bound: an upper bound on the criterion value of every cut of the run
    kColumns
  };
};
struct CutRuns : CutRunsColumns, RunTable<CutRunsColumns::kColumns> {
  static constexpr size_t kLength = 64;  // cuts per run; the last run of a scan may be shorter
};

// Whether a scan may cut between neighbouring values: nearly equal neighbours are never
// separated. The tolerance is added in float, so it spans the full 1e-7 near zero and vanishes
// (only equal values are kept together) for |value| >= 2.
inline bool mayCutBetween(float before, float after) {
  return !(after <= static_cast<float>(before + 1e-7f));
}

// What the scans by runs read at the first cut of every block of CutRuns::kLength cuts, the cuts
// k * kLength .. (k + 1) * kLength - 1 of a training: kept in a table of their own, which a
// node's runs, aligned on the blocks, read a line at a time, where the weight prefix and the
// values themselves lie a page apart.
struct RunStarts {
  static constexpr size_t kLength = CutRuns::kLength;
  std::vector<double> weight;      // the weight prefix at every block's first cut, and at N
  std::vector<long long> allowed;  // all bits set when the scan may take the block's first cut

  // The table of the n positions of a weight prefix and their values; with unit weights the
  // prefix at a position is the position itself, which need not be read.
  void build(const double* weightPrefix, const float* values, size_t n, bool unitWeights) {
    const size_t numBlocks = (n + kLength - 1) / kLength;
    weight.resize(numBlocks + 1);
    allowed.resize(numBlocks);
    for (size_t k = 0; k < numBlocks; ++k) {
      weight[k] = unitWeights ? static_cast<double>(k * kLength) : weightPrefix[k * kLength];
      allowed[k] = k > 0 && mayCutBetween(values[k * kLength - 1], values[k * kLength]) ? -1 : 0;
    }
    weight[numBlocks] = weightPrefix[n];
  }
};

// The runs of length cuts (a multiple of RunStarts::kLength) that cover the cuts cutFirst ..
// cutLast, aligned on the blocks of the training: run r holds the cuts of
// (cutFirst / length + r) * length .. + length - 1 that lie within the node's, so every run but
// the first starts at a block's first cut.
struct AlignedRuns {
  size_t cutFirst;
  size_t cutLast;
  size_t length;

  size_t count() const { return cutLast / length + 1 - cutFirst / length; }
  // Where run r would start if it were whole: a block's first cut, the first run's included.
  size_t alignedFirst(size_t r) const { return (cutFirst / length + r) * length; }
  size_t first(size_t r) const { return std::max(alignedFirst(r), cutFirst); }
  size_t size(size_t r) const { return std::min(alignedFirst(r) + length, cutLast + 1) - first(r); }
};

// The vector lanes the estimates run on: the widest this processor has, or the two that every
// processor has (tests hold both to the same bounds).
enum class CutBlockLanes { kWidest, kTwo };

// Fill the estimate part of block for its first frame.count cuts and return the greatest lower
// bound among them (-infinity when no cut has one). Gini impurity of two classes, with left0,
// left1 the class weights of the left side, and the same on the right:
double estimateGiniCutBlock(CutBlock& block, const CutBlockFrame& frame,
                            CutBlockLanes lanes = CutBlockLanes::kWidest);
// Squared error, with left0, left1 the moments {sum w*y, sum w*y^2} of the left side:
double estimateSquaredErrorCutBlock(CutBlock& block, const CutBlockFrame& frame,
                                    CutBlockLanes lanes = CutBlockLanes::kWidest);

// The node whose runs are bounded, and the splitter's totals, which bound the rounding of its sums.
struct CutRunsFrame {
  double firstPrefix;  // weightPrefix[first]
  double endPrefix;    // weightPrefix[last + 1]
  double nodeStats0;   // the node's statistics (the right side before the scan)
  double nodeStats1;
  size_t numPositions;  // positions of the splitter
  double totalWeight;   // weight of all of them
};

// Fill the upper column of the first count runs of the node of frame and return the greatest
// lower bound on the criterion value of the runs' first cuts (-infinity when none has one).
// Every cut of a run whose upper bound is below that cannot be the best cut. Weights must not be
// negative; an upper bound is +infinity where the bound does not hold.
double boundGiniCutRuns(CutRuns& runs, size_t count, const CutRunsFrame& frame,
                        CutBlockLanes lanes = CutBlockLanes::kWidest);
// Entropy in bits of two classes, in scalar code (a run costs a few logarithms): the
// lower bound is the greatest exact criterion value among the runs' first cuts, scored as the
// scan scores them.
double boundEntropyCutRuns(CutRuns& runs, size_t count, const CutRunsFrame& frame);
