#include "univariate/missing_values.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace missing_values {
namespace {

// Maps a finite float to an unsigned key with the same order; -0 and +0 get the same key.
inline uint32_t sortKey(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value == 0.0f ? 0.0f : value);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

struct KeyedIndex {
  uint32_t key;
  uint32_t index;
};

// Stable least-significant-digit radix sort by key: three passes of 11, 11 and 10 bits, each
// skipped when every key has the same digit. Equal keys keep ascending index order.
void radixSortByKey(std::vector<KeyedIndex>& items) {
  constexpr int kDigits = 3;
  constexpr std::array<int, kDigits> kShift = {0, 11, 22};
  constexpr size_t kBuckets = 2048;
  std::vector<std::array<size_t, kBuckets>> histograms(kDigits);
  for (auto& histogram : histograms) histogram.fill(0);
  for (const KeyedIndex& item : items)
    for (int d = 0; d < kDigits; ++d) ++histograms[d][(item.key >> kShift[d]) & (kBuckets - 1)];

  std::vector<KeyedIndex> buffer(items.size());
  for (int d = 0; d < kDigits; ++d) {
    auto& histogram = histograms[d];
    if (std::any_of(histogram.begin(), histogram.end(),
                    [&](size_t count) { return count == items.size(); }))
      continue;  // all keys share this digit
    size_t offset = 0;
    for (size_t& count : histogram) {
      const size_t bucketSize = count;
      count = offset;
      offset += bucketSize;
    }
    for (const KeyedIndex& item : items)
      buffer[histogram[(item.key >> kShift[d]) & (kBuckets - 1)]++] = item;
    items.swap(buffer);
  }
}

}  // namespace

std::pair<arma::Col<unsigned long long>, size_t> sort_index_finite_first(
    const arma::Row<float>& values) {
  const size_t n = values.n_elem;
  if (n == 0) return {arma::Col<unsigned long long>(), 0};

  const float* data = values.memptr();
  std::vector<size_t> nonFinite;
  size_t numFinite = 0;
  for (size_t i = 0; i < n; ++i)
    if (std::abs(static_cast<double>(data[i])) <= DBL_MAX) ++numFinite;
  nonFinite.reserve(n - numFinite);

  arma::Col<unsigned long long> order(n);
  unsigned long long* out = order.memptr();

  // Small inputs and inputs too large for 32-bit indices use a comparison sort with the same
  // result: by value, ties by index.
  constexpr size_t kRadixMinimum = 512;
  if (numFinite < kRadixMinimum || n > std::numeric_limits<uint32_t>::max()) {
    std::vector<size_t> finite;
    finite.reserve(numFinite);
    for (size_t i = 0; i < n; ++i) {
      if (std::abs(static_cast<double>(data[i])) <= DBL_MAX)
        finite.push_back(i);
      else
        nonFinite.push_back(i);
    }
    std::sort(finite.begin(), finite.end(), [&](size_t a, size_t b) {
      return data[a] < data[b] || (!(data[b] < data[a]) && a < b);
    });
    std::copy(finite.begin(), finite.end(), out);
  } else {
    std::vector<KeyedIndex> finite;
    finite.reserve(numFinite);
    for (size_t i = 0; i < n; ++i) {
      if (std::abs(static_cast<double>(data[i])) <= DBL_MAX)
        finite.push_back({sortKey(data[i]), static_cast<uint32_t>(i)});
      else
        nonFinite.push_back(i);
    }
    radixSortByKey(finite);
    for (size_t k = 0; k < numFinite; ++k) out[k] = finite[k].index;
  }
  std::copy(nonFinite.begin(), nonFinite.end(), out + numFinite);
  return {std::move(order), numFinite};
}

}  // namespace missing_values
