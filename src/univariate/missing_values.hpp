// Ordering of a feature's samples for univariate training: finite values first, ascending.
#pragma once

#include <cstddef>
#include <utility>

#include "core/armadillo.hpp"

namespace missing_values {

// The samples of one feature in training order.
struct SortedFeature {
  // A permutation of 0 .. n-1 that lists the samples whose value is finite first, ascending by
  // value, then the others (NaN, +-infinity) in ascending index order. Equal values (including -0
  // and +0) are listed in ascending index order, so the result is deterministic.
  arma::Col<unsigned long long> order;
  size_t numFinite = 0;
  // The values of the finite samples in that order: sortedValues[k] = value of sample order[k].
  arma::Row<float> sortedValues;
};

// Sorts the samples by their values in row `row` of X (one column per sample); row < X.n_rows.
SortedFeature sortFiniteFirst(const arma::Mat<float>& X, size_t row);

// Returns (order, numFinite) of sortFiniteFirst for the values of one row.
std::pair<arma::Col<unsigned long long>, size_t> sort_index_finite_first(
    const arma::Row<float>& values);

}  // namespace missing_values
