#include "univariate/missing_values.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/block_cache.hpp"

namespace missing_values {
namespace {

// Maps the bits of a finite float to an unsigned key with the same order: the sign bit is set
// for positive values and every bit flipped for negative ones. -0 and +0 get the same key.
// Without branches (the signs of a feature's values are often as unpredictable as a coin), and
// in integers, which the compiler vectorises on any x86-64.
inline uint32_t keyOfBits(uint32_t valueBits) {
  const uint32_t bits = valueBits == 0x80000000u ? 0u : valueBits;
  return bits ^ (static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31) | 0x80000000u);
}

// Whether the float of these bits is finite: its exponent is not all ones.
inline uint32_t isFiniteBits(uint32_t valueBits) { return (valueBits & 0x7fffffffu) < 0x7f800000u; }

// The inverse of keyOfBits, up to the sign of zero.
inline float valueOfKey(uint32_t key) {
  const uint32_t flipped = ~key;
  return std::bit_cast<float>(
      key ^ (static_cast<uint32_t>(static_cast<int32_t>(flipped) >> 31) | 0x80000000u));
}

using DigitHistograms = std::array<std::array<uint32_t, 2048>, 3>;

// The digits a radix sort of count keys must pass over, in order: those that not every key
// shares. Returns their number.
size_t digitsToSort(const DigitHistograms& histograms, size_t count,
                    std::array<size_t, 3>& digits) {
  size_t numPasses = 0;
  for (size_t d = 0; d < histograms.size(); ++d)
    if (std::none_of(histograms[d].begin(), histograms[d].end(),
                     [&](uint32_t bucketSize) { return bucketSize == count; }))
      digits[numPasses++] = d;
  return numPasses;
}

// Stable least-significant-digit radix sort of items (key << 32 | index) by key: three passes of
// 11, 11 and 10 bits, over the digits of digitsToSort. Equal keys keep ascending index order.
// The items start in `items`; every pass but the last scatters them between items and spare,
// and the last hands each item to place(position, item) instead. Without passes nothing is
// placed: the items are already in order where they started.
template <typename Place>
void radixSortByKey(unsigned long long* items, unsigned long long* spare, size_t count,
                    DigitHistograms& histograms, const std::array<size_t, 3>& digits,
                    size_t numPasses, Place place) {
  constexpr std::array<int, 3> kShift = {32, 43, 54};
  constexpr size_t kBuckets = 2048;
  for (size_t p = 0; p < numPasses; ++p) {
    const size_t d = digits[p];
    auto& histogram = histograms[d];
    uint32_t offset = 0;
    for (uint32_t& bucket : histogram) {
      const uint32_t bucketSize = bucket;
      bucket = offset;
      offset += bucketSize;
    }
    if (p + 1 < numPasses) {
      for (size_t k = 0; k < count; ++k) {
        const unsigned long long item = items[k];
        spare[histogram[(item >> kShift[d]) & (kBuckets - 1)]++] = item;
      }
      std::swap(items, spare);
    } else {
      for (size_t k = 0; k < count; ++k) {
        const unsigned long long item = items[k];
        place(histogram[(item >> kShift[d]) & (kBuckets - 1)]++, item);
      }
    }
  }
}

}  // namespace

SortedFeature sortFiniteFirst(const arma::Mat<float>& X, size_t row) {
  if (row >= X.n_rows) throw std::out_of_range("sortFiniteFirst(): row out of bounds");
  const size_t n = X.n_cols;
  const size_t stride = X.n_rows;
  // Value of sample i: data[i * stride]. A matrix without columns may have no memory at all.
  const float* data = n == 0 ? nullptr : X.memptr() + row;
  SortedFeature sorted;
  sorted.order.set_size(n);
  unsigned long long* out = sorted.order.memptr();
  std::vector<size_t> nonFinite;

  // Small inputs and inputs too large for 32-bit indices use a comparison sort with the same
  // result: by value, ties by index.
  constexpr size_t kRadixMinimum = 512;
  if (n >= kRadixMinimum && n <= std::numeric_limits<uint32_t>::max()) {
    // One pass reads the values into (key, index) items and counts the digits of every pass.
    // The last pass writes the sorted order and values straight from the items, so the items
    // must then lie outside the order's memory: they start in spare, where an odd number of
    // passes leaves them for the last one.
    auto histograms = std::make_unique<DigitHistograms>();
    auto& counts = *histograms;
    std::vector<unsigned long long, block_cache::Allocator<unsigned long long>> spare(n);
    unsigned long long* items = spare.data();
    // A block at a time: the values are read, tested and keyed in loops without branches,
    // which the compiler vectorises; only the histograms are counted one key at a time.
    size_t numFinite = 0;
    constexpr size_t kBlock = 512;
    std::array<uint32_t, kBlock> keys;
    const auto countDigits = [&counts](uint32_t key) {
      ++counts[0][key & 2047];
      ++counts[1][(key >> 11) & 2047];
      ++counts[2][key >> 22];
    };
    for (size_t start = 0; start < n; start += kBlock) {
      const size_t count = std::min(kBlock, n - start);
      const float* block = data + start * stride;
      for (size_t k = 0; k < count; ++k) keys[k] = std::bit_cast<uint32_t>(block[k * stride]);
      uint32_t allFinite = 1;
      for (size_t k = 0; k < count; ++k) allFinite &= isFiniteBits(keys[k]);
      if (allFinite) {
        unsigned long long* blockItems = items + numFinite;
        for (size_t k = 0; k < count; ++k) keys[k] = keyOfBits(keys[k]);
        for (size_t k = 0; k < count; ++k)
          blockItems[k] = static_cast<unsigned long long>(keys[k]) << 32 | (start + k);
        for (size_t k = 0; k < count; ++k) countDigits(keys[k]);
        numFinite += count;
        continue;
      }
      for (size_t k = 0; k < count; ++k) {
        if (!isFiniteBits(keys[k])) {
          nonFinite.push_back(start + k);
          continue;
        }
        const uint32_t key = keyOfBits(keys[k]);
        countDigits(key);
        items[numFinite++] = static_cast<unsigned long long>(key) << 32 | (start + k);
      }
    }
    sorted.numFinite = numFinite;
    sorted.sortedValues.set_size(numFinite);
    float* values = sorted.sortedValues.memptr();
    const auto place = [&](size_t k, unsigned long long item) {
      const size_t index = static_cast<uint32_t>(item);
      out[k] = index;
      const uint32_t key = static_cast<uint32_t>(item >> 32);
      // The key of both zeros is that of +0; the sample's own value keeps the sign of a -0.
      values[k] = key == 0x80000000u ? data[index * stride] : valueOfKey(key);
    };
    std::array<size_t, 3> digits{};
    const size_t numPasses = digitsToSort(counts, numFinite, digits);
    if (numPasses == 0) {
      for (size_t k = 0; k < numFinite; ++k) place(k, items[k]);  // every key is equal
    } else if (numPasses % 2 == 1) {
      radixSortByKey(items, out, numFinite, counts, digits, numPasses, place);
    } else {
      // An even number of passes would end where the items start: they move to the order's
      // memory first.
      std::copy(items, items + numFinite, out);
      radixSortByKey(out, items, numFinite, counts, digits, numPasses, place);
    }
  } else {
    std::vector<size_t> finite;
    for (size_t i = 0; i < n; ++i)
      (isFiniteBits(std::bit_cast<uint32_t>(data[i * stride])) ? finite : nonFinite).push_back(i);
    std::sort(finite.begin(), finite.end(), [&](size_t a, size_t b) {
      const float valueA = data[a * stride];
      const float valueB = data[b * stride];
      return valueA < valueB || (!(valueB < valueA) && a < b);
    });
    sorted.numFinite = finite.size();
    sorted.sortedValues.set_size(finite.size());
    for (size_t k = 0; k < finite.size(); ++k) {
      out[k] = finite[k];
      sorted.sortedValues[k] = data[finite[k] * stride];
    }
  }
  std::copy(nonFinite.begin(), nonFinite.end(), out + sorted.numFinite);
  return sorted;
}

std::pair<arma::Col<unsigned long long>, size_t> sort_index_finite_first(
    const arma::Row<float>& values) {
  SortedFeature sorted = sortFiniteFirst(values, 0);
  return {std::move(sorted.order), sorted.numFinite};
}

}  // namespace missing_values
