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

// A key's digits, least significant first, as the radix sort passes over them: Bits each (the
// last digit takes what is left of the 32). Wide digits take fewer passes, but each pass then
// scatters its items to as many places as a digit has values.
template <int Bits>
struct Digits {
  static constexpr size_t kCount = (32 + Bits - 1) / Bits;
  static constexpr size_t kBuckets = size_t{1} << Bits;
  using Histograms = std::array<std::array<uint32_t, kBuckets>, kCount>;
  static uint32_t of(uint32_t key, size_t d) { return (key >> (d * Bits)) & (kBuckets - 1); }
};

// Below this many keys, three passes of 11-bit digits sort faster, by a fifth at 250,000 keys;
// from here on four passes of 8-bit digits do, twice as fast from 2 million keys. Their 256
// places per pass stay within the first-level cache where 2048 do not, and the sort of wide
// digits slows by up to half again when another core sorts beside it (both measured on one
// Zen 5 machine).
constexpr size_t kNarrowDigitsFrom = 850'000;

// The digits a radix sort of count keys must pass over, in order: those that not every key
// shares. Returns their number.
template <typename D>
size_t digitsToSort(const typename D::Histograms& histograms, size_t count,
                    std::array<size_t, D::kCount>& digits) {
  size_t numPasses = 0;
  for (size_t d = 0; d < histograms.size(); ++d)
    if (std::none_of(histograms[d].begin(), histograms[d].end(),
                     [&](uint32_t bucketSize) { return bucketSize == count; }))
      digits[numPasses++] = d;
  return numPasses;
}

// Stable least-significant-digit radix sort of items (key << 32 | index) by key: a pass for each
// digit of digitsToSort. Equal keys keep ascending index order.
// The items start in `items`; every pass but the last scatters them between items and spare,
// and the last hands each item to place(position, item) instead. Without passes nothing is
// placed: the items are already in order where they started.
template <typename D, typename Place>
void radixSortByKey(unsigned long long* items, unsigned long long* spare, size_t count,
                    typename D::Histograms& histograms, const std::array<size_t, D::kCount>& digits,
                    size_t numPasses, Place place) {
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
        spare[histogram[D::of(static_cast<uint32_t>(item >> 32), d)]++] = item;
      }
      std::swap(items, spare);
    } else {
      for (size_t k = 0; k < count; ++k) {
        const unsigned long long item = items[k];
        place(histogram[D::of(static_cast<uint32_t>(item >> 32), d)]++, item);
      }
    }
  }
}

// The radix path of sortFiniteFirst over the n values data[i * stride] (n >= 1, n < 2^32): the
// finite samples' order and values into sorted, the others' indices, ascending, into nonFinite.
template <typename D>
void radixSortFinite(const float* data, size_t stride, size_t n, SortedFeature& sorted,
                     std::vector<size_t>& nonFinite) {
  unsigned long long* out = sorted.order.memptr();
  // One pass reads the values into (key, index) items and counts the digits of every pass.
  // The passes scatter the items between two arrays, spare and the order's; the last one
  // writes the sorted order and values straight from the items into the array they are not
  // in, which is the order's after an odd number of passes and spare after an even one (the
  // two then trade places).
  auto histograms = std::make_unique<typename D::Histograms>();
  auto& counts = *histograms;
  arma::Col<unsigned long long> spare;
  spare.set_size(n);
  unsigned long long* items = spare.memptr();
  // A block at a time: the values are read, tested and keyed in loops without branches,
  // which the compiler vectorises; only the histograms are counted one key at a time.
  size_t numFinite = 0;
  constexpr size_t kBlock = 512;
  std::array<uint32_t, kBlock> keys;
  const auto countDigits = [&counts](uint32_t key) {
    for (size_t d = 0; d < D::kCount; ++d) ++counts[d][D::of(key, d)];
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
  std::array<size_t, D::kCount> digits{};
  const size_t numPasses = digitsToSort<D>(counts, numFinite, digits);
  const bool intoSpare = numPasses > 0 && numPasses % 2 == 0;
  unsigned long long* order = intoSpare ? items : out;
  const auto place = [&](size_t k, unsigned long long item) {
    const size_t index = static_cast<uint32_t>(item);
    order[k] = index;
    const uint32_t key = static_cast<uint32_t>(item >> 32);
    // The key of both zeros is that of +0; the sample's own value keeps the sign of a -0.
    values[k] = key == 0x80000000u ? data[index * stride] : valueOfKey(key);
  };
  if (numPasses == 0) {
    for (size_t k = 0; k < numFinite; ++k) place(k, items[k]);  // every key is equal
  } else {
    radixSortByKey<D>(items, out, numFinite, counts, digits, numPasses, place);
  }
  if (intoSpare) sorted.order.swap(spare);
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
  std::vector<size_t> nonFinite;

  // Small inputs and inputs too large for 32-bit indices use a comparison sort with the same
  // result: by value, ties by index.
  constexpr size_t kRadixMinimum = 512;
  if (n >= kRadixMinimum && n <= std::numeric_limits<uint32_t>::max()) {
    if (n < kNarrowDigitsFrom)
      radixSortFinite<Digits<11>>(data, stride, n, sorted, nonFinite);
    else
      radixSortFinite<Digits<8>>(data, stride, n, sorted, nonFinite);
  } else {
    unsigned long long* out = sorted.order.memptr();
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
  std::copy(nonFinite.begin(), nonFinite.end(), sorted.order.memptr() + sorted.numFinite);
  return sorted;
}

std::pair<arma::Col<unsigned long long>, size_t> sort_index_finite_first(
    const arma::Row<float>& values) {
  SortedFeature sorted = sortFiniteFirst(values, 0);
  return {std::move(sorted.order), sorted.numFinite};
}

}  // namespace missing_values
