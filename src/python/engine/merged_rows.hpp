// Merged rows as the core trains on them. A merged row stands for `count` rows of the raw data
// that share its feature value or category and its class (or target value) and whose weights
// sum, in double precision, to its weight. The core reads weights in single precision, so a
// merged weight W travels as two training samples with the same value and target: hi, W rounded
// towards zero to single precision, and lo = W - hi rounded (present only when not zero). The
// core sums weights in double precision, so hi + lo gives W to about 2^-48 relative, far inside
// the 1e-9 to which a fit of merged rows must agree with the fit of the raw rows; both parts are
// positive for a positive W, so the scans that need non-negative weights stay available. The two
// samples share their value, and the core never cuts between equal values nor separates rows of
// one category, so they always fall in one bin; lo carries a row count of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/engine/column_fit.hpp"

namespace binora_engine {

// V is the feature's type: float values of a numeric column, int64_t codes of a categorical one.
template <typename V>
struct SplitRows {
  std::vector<V> values;
  std::vector<unsigned long> labels;  // classification
  std::vector<float> values32;        // regression
  std::vector<double> values64;       // regression, full precision
  std::vector<float> weights;         // hi or lo part of the merged row's weight
  std::vector<size_t> counts;         // rows each sample stands for (0 for a lo part)
  Target target;                      // over the vectors above
};

// The training samples of numRows merged rows. weights[i] (finite, not negative) and counts[i]
// (positive) belong to merged row i; std::invalid_argument otherwise.
template <typename V>
SplitRows<V> splitMergedRows(const V* values, size_t numRows, const Target& target,
                             const double* weights, const int64_t* counts);

extern template SplitRows<float> splitMergedRows(const float*, size_t, const Target&, const double*,
                                                 const int64_t*);
extern template SplitRows<int64_t> splitMergedRows(const int64_t*, size_t, const Target&,
                                                   const double*, const int64_t*);

}  // namespace binora_engine
