// The bins of many float32 values among a numeric feature's cut points, the inner loop of every
// transform of a univariate binning. Bin k holds the values x with cut[k-1] < x <= cut[k]: a value
// equal to a cut goes to the bin below, so a value's bin is the number of cuts strictly below it.
//
// Cut points are doubles, values float32 compared in double. The search compares in float32
// against each cut rounded down to float32, which orders every float32 value exactly as the
// double comparison does: for float32 x and double c, x > c if and only if x > d, d the greatest
// float32 <= c (when c is a float32, d = c; otherwise no float32 lies in (d, c]). Rounding down
// keeps the cuts in order, though two cuts may round to the same float32.
//
// Two strategies, chosen by the number of cuts:
//  - few cuts: four cuts at a time are compared with a block of values, the four comparisons'
//    results added to the block's counts; the loop over the block has no branch and the compiler
//    runs it on vector registers, so a value costs about (cuts / lanes) comparisons and one load
//    and store of its count per four cuts;
//  - more cuts: a branch-free binary search over the cuts padded with +inf to 2^L - 1 entries,
//    L steps of one comparison and one conditional add per value.
// NaN is below no cut and gets bin 0; callers send NaN and infinities to the missing bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CutSearch {
 public:
  // Up to this many cuts, the block-wise count; above, the binary search. On SSE2 the count
  // takes about 1 ns per value for 10 cuts and 4 ns for 64, the search 3 to 11 ns.
  static constexpr size_t maxCountedCuts = 64;

  // cuts: ascending, none NaN (they may be infinite); std::invalid_argument otherwise.
  explicit CutSearch(const std::vector<double>& cuts);

  size_t numCuts() const { return numCuts_; }

  // bins[i] = the number of cuts below values[i], for i < n. O(n * min(cuts, log2 cuts)).
  void countBelow(const float* values, size_t n, int32_t* bins) const;

  // The greatest float32 <= c (c not NaN): -inf below the float32 range, the greatest finite
  // float32 above it.
  static float roundedDown(double c);

 private:
  size_t numCuts_ = 0;
  std::vector<float> cuts_;  // the cuts rounded down to float32, padded with +inf: to a
                             // multiple of 4 entries when counted, to 2^L - 1 when searched
  size_t firstStep_ = 0;     // binary search: 2^(L-1), 0 for the count
};
