#include "univariate/cut_search.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

float CutSearch::roundedDown(double c) {
  // Rounding to nearest lands on d or on the float32 above it; the check moves it back down.
  float f = static_cast<float>(c);
  if (static_cast<double>(f) > c) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

CutSearch::CutSearch(const std::vector<double>& cuts) : numCuts_(cuts.size()) {
  for (size_t k = 0; k < cuts.size(); ++k) {
    if (std::isnan(cuts[k]) || (k > 0 && !(cuts[k - 1] <= cuts[k])))
      throw std::invalid_argument("cut points must be ascending and not NaN");
    cuts_.push_back(roundedDown(cuts[k]));
  }
  // +inf is below no value, so padding changes no count.
  if (numCuts_ <= maxCountedCuts) {
    cuts_.resize((numCuts_ + 3) / 4 * 4, std::numeric_limits<float>::infinity());
    return;
  }
  size_t padded = 1;
  while (padded - 1 < numCuts_) padded *= 2;
  cuts_.resize(padded - 1, std::numeric_limits<float>::infinity());
  firstStep_ = padded / 2;
}

void CutSearch::countBelow(const float* values, size_t n, int32_t* bins) const {
  if (firstStep_ == 0) {
    for (size_t i = 0; i < n; ++i) bins[i] = 0;
    for (size_t k = 0; k < cuts_.size(); k += 4) {
      const float c0 = cuts_[k], c1 = cuts_[k + 1], c2 = cuts_[k + 2], c3 = cuts_[k + 3];
      for (size_t i = 0; i < n; ++i) {
        const float x = values[i];
        bins[i] += (x > c0) + (x > c1) + (x > c2) + (x > c3);
      }
    }
    return;
  }
  const float* cuts = cuts_.data();
  for (size_t i = 0; i < n; ++i) {
    const float x = values[i];
    // Invariant: the first `position` padded cuts are below x, and the ones at or after
    // position + 2 * step - 1 are not.
    size_t position = 0;
    for (size_t step = firstStep_; step > 0; step >>= 1)
      position += cuts[position + step - 1] < x ? step : 0;
    bins[i] = static_cast<int32_t>(position);
  }
}
