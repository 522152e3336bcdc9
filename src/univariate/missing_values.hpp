// Ordering of a feature's samples for univariate training: finite values first, ascending.
#pragma once

#include <cstddef>
#include <utility>

#include "core/armadillo.hpp"

namespace missing_values {

// Returns (order, numFinite): a permutation of 0 .. n-1 that lists the samples whose value is
// finite first, ascending by value, then the others (NaN, +-infinity) in ascending index order.
// Equal values (including -0 and +0) are listed in ascending index order, so the result is
// deterministic.
std::pair<arma::Col<unsigned long long>, size_t> sort_index_finite_first(
    const arma::Row<float>& values);

}  // namespace missing_values
