/*
 * Checks merged rows in input order and appends each as one sample, or as two adjacent ones, to
 * vectors that stay parallel. The result's target is a view of those vectors, not of the caller's
 * arrays.
 */
#include "python/engine/merged_rows.hpp"

#include <cmath>
#include <stdexcept>

namespace binora_engine {
namespace {

// W rounded towards zero to single precision, so that W - hi is not negative.
float lowerPart(double w) {
  float hi = static_cast<float>(w);
  // The cast rounds to nearest and may land above w: 0.1 becomes about 0.1000000015, and one step
  // down gives about 0.0999999940.
  if (static_cast<double>(hi) > w) hi = std::nextafter(hi, 0.0f);
  return hi;
}

}  // namespace

template <typename V>
SplitRows<V> splitMergedRows(const V* values, size_t numRows, const Target& target,
                             const double* weights, const int64_t* counts) {
  SplitRows<V> rows;
  const bool classes = target.labels != nullptr;
  auto push = [&](size_t i, float weight, size_t count) {
    rows.values.push_back(values[i]);
    if (classes) {
      rows.labels.push_back(target.labels[i]);
    } else {
      rows.values32.push_back(target.values32[i]);
      rows.values64.push_back(target.values64[i]);
    }
    rows.weights.push_back(weight);
    rows.counts.push_back(count);
  };
  for (size_t i = 0; i < numRows; ++i) {
    const double w = weights[i];
    // The negated test also rejects NaN; the cap is below the largest float, about 3.4e38, so the
    // cast stays finite.
    if (!(w >= 0.0) || !std::isfinite(w) || w > 3.0e38)
      throw std::invalid_argument("merged weights must be finite and not negative");
    if (counts[i] < 1) throw std::invalid_argument("merged row counts must be positive");
    const float hi = lowerPart(w);
    push(i, hi, static_cast<size_t>(counts[i]));
    const float lo = static_cast<float>(w - static_cast<double>(hi));
    // 16777217 splits into 16777216 and 1; 0.5 is exact and gives one sample.
    if (lo != 0.0f) push(i, lo, 0);
  }
  rows.target.numClasses = target.numClasses;
  // Pointers are taken after the last push, since a growing vector moves its data. A copy of the
  // result would still point into the original's vectors.
  if (classes) {
    rows.target.labels = rows.labels.data();
  } else {
    rows.target.values32 = rows.values32.data();
    rows.target.values64 = rows.values64.data();
  }
  return rows;
}

template SplitRows<float> splitMergedRows(const float*, size_t, const Target&, const double*,
                                          const int64_t*);
template SplitRows<int64_t> splitMergedRows(const int64_t*, size_t, const Target&, const double*,
                                            const int64_t*);

}  // namespace binora_engine
