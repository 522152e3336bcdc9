// The absolute-error objective of the bin optimiser: for every run of adjacent candidates i .. j,
// minus the least weighted absolute deviation of its rows' targets from one value (their
// weighted median). It is not a function of per-candidate sums, so it is computed from the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binora_engine {

// The m x m row-major matrix whose entry (i, j), i <= j, is
//   -min_c sum over the rows r with i <= candidate[r] <= j of weights[r] * |y[r] - c|,
// 0 for a run without weight, and whose entries below the diagonal are -infinity (no run), so
// that an optimiser that read one would never choose it. Rows whose candidate is negative or at
// least m are left out; weights null means weight 1 for every row.
//
// Rows are sorted by target once and cut into about sqrt(n) blocks of consecutive targets, each
// holding every candidate's weight and weighted distance from the block's smallest target. A
// run's median is then found by scanning its blocks and the rows of one block, and its deviation
// is a sum of non-negative per-block terms (no difference of large sums, so the result is
// accurate relative to the deviation itself, not to the magnitude of y). O(n log n + m^2 sqrt(n))
// time and O(n + m sqrt(n)) memory.
//
// std::invalid_argument, before any work, when a kept row has a target that is not finite or a
// weight that is negative or not finite.
std::vector<double> absoluteErrorIntervalScores(const int64_t* candidate, const double* y,
                                                const double* weights, size_t n, size_t m);

}  // namespace binora_engine
