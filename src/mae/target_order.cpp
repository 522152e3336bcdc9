#include "mae/target_order.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <numeric>

TargetOrder::TargetOrder(const arma::Row<float>& targets) : targets(targets) {
  order.resize(targets.n_elem);
  std::iota(order.begin(), order.end(), 0);
  if (!order.empty()) {
    sortByTarget(order.data(), order.size());
    segmentLast[0] = order.size() - 1;
  }
}

unsigned int TargetOrder::sortKey(float value) {
  // Adding 0 turns -0.0 into 0.0. Flipping the sign bit of a positive float, and every bit of a
  // negative one, makes the unsigned order that of the floats.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value + 0.0f);
  return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

void TargetOrder::sortByTarget(int* positions, size_t count) {
  // Least significant digit first, 11 bits per pass: three stable counting passes.
  constexpr int kDigitBits = 11;
  constexpr std::uint32_t kDigits = 1u << kDigitBits;
  std::vector<std::uint32_t> keys(count), otherKeys(count);
  std::vector<int> otherPositions(count);
  for (size_t i = 0; i < count; ++i) keys[i] = sortKey(targets[positions[i]]);
  std::uint32_t* fromKeys = keys.data();
  std::uint32_t* toKeys = otherKeys.data();
  int* fromPositions = positions;
  int* toPositions = otherPositions.data();
  for (int shift = 0; shift < 32; shift += kDigitBits) {
    std::array<size_t, kDigits + 1> start{};
    for (size_t i = 0; i < count; ++i) ++start[((fromKeys[i] >> shift) & (kDigits - 1)) + 1];
    for (std::uint32_t d = 0; d < kDigits; ++d) start[d + 1] += start[d];
    for (size_t i = 0; i < count; ++i) {
      const size_t to = start[(fromKeys[i] >> shift) & (kDigits - 1)]++;
      toKeys[to] = fromKeys[i];
      toPositions[to] = fromPositions[i];
    }
    std::swap(fromKeys, toKeys);
    std::swap(fromPositions, toPositions);
  }
  // Three passes end in the other buffer.
  if (fromPositions != positions) std::copy(fromPositions, fromPositions + count, positions);
}

const int* TargetOrder::run(size_t first, size_t last) {
  auto segment = std::prev(segmentLast.upper_bound(first));
  const size_t segmentFirst = segment->first;
  const size_t segmentEnd = segment->second;
  if (last > segmentEnd) {
    scratch.resize(last - first + 1);
    std::iota(scratch.begin(), scratch.end(), static_cast<int>(first));
    sortByTarget(scratch.data(), scratch.size());
    return scratch.data();
  }
  if (segmentFirst < first || last < segmentEnd) {
    // Stable partition by position: before the run, the run, after it. Each part keeps the
    // target order it had.
    scratch.resize(segmentEnd - segmentFirst + 1);
    int* out = scratch.data();
    const int* begin = order.data() + segmentFirst;
    const int* end = order.data() + segmentEnd + 1;
    const int low = static_cast<int>(first);
    const int high = static_cast<int>(last);
    for (const int* p = begin; p != end; ++p)
      if (*p < low) *out++ = *p;
    for (const int* p = begin; p != end; ++p)
      if (low <= *p && *p <= high) *out++ = *p;
    for (const int* p = begin; p != end; ++p)
      if (*p > high) *out++ = *p;
    std::copy(scratch.begin(), scratch.end(), order.begin() + segmentFirst);
    segmentLast.erase(segment);
    if (segmentFirst < first) segmentLast[segmentFirst] = first - 1;
    segmentLast[first] = last;
    if (last < segmentEnd) segmentLast[last + 1] = segmentEnd;
  }
  return order.data() + first;
}
