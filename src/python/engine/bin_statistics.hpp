// Weighted statistics of the targets of a group of rows, for the regression binning tables.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace binora_engine {

// {mean, std, min, median, max, mad} of values[rows] under weights[rows] (weight 1 each when
// weights is null): the weighted mean, the weighted population standard deviation, the smallest
// and largest value of a row with positive weight, the weighted median and the weighted mean
// absolute deviation from it. The median is the value where the cumulative weight in ascending
// order reaches half the total; when it reaches exactly half at one value, the midpoint to the
// next value (the usual median for unit weights). A group without positive weight gives NaN
// everywhere. O(n log n) for n rows.
std::array<double, 6> valueStatistics(const std::vector<size_t>& rows, const double* values,
                                      const float* weights);

}  // namespace binora_engine
