// Key codes held to a plain oracle: a std::unordered_map numbering keys as they first appear.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "python/engine/key_codes.hpp"

namespace {

using namespace binora_engine;

// Codes are dense and follow first appearance: keys {0, 5, 0, 0, 5} must give codes {0, 1, 0, 0,
// 1} and distinct keys {0, 5}. Comparing both vectors also pins the order of the distinct keys,
// not just their set.
template <typename K>
void expectOracleCodes(const std::vector<K>& keys, const std::string& name) {
  std::unordered_map<K, int64_t> seen;
  std::vector<int64_t> expectedCodes;
  std::vector<K> expectedDistinct;
  for (K key : keys) {
    // The size is read before push_back, so a new key's code is its index in expectedDistinct; for
    // a repeated key try_emplace leaves the first code in place.
    auto [it, inserted] = seen.try_emplace(key, static_cast<int64_t>(expectedDistinct.size()));
    if (inserted) expectedDistinct.push_back(key);
    expectedCodes.push_back(it->second);
  }
  // No code is negative, so a row that codeKeys failed to write would still hold -1 and fail the
  // comparison.
  std::vector<int64_t> codes(keys.size(), -1);
  const KeyCodes<K> found = codeKeys(keys.data(), keys.size(), codes.data());
  EXPECT_EQ(codes, expectedCodes) << name;
  EXPECT_EQ(found.distinct, expectedDistinct) << name;
}

template <typename K>
std::vector<K> drawn(size_t n, K low, K high, unsigned seed) {
  // The fixed seed makes a failing case repeat with the same keys on the next run.
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<K> draw(low, high);
  std::vector<K> keys(n);
  for (K& key : keys) key = draw(rng);
  return keys;
}

// Keys that agree in their low bits (the bits of float32 whole numbers), which a hash of the
// low bits alone would crowd into one slot.
template <typename K>
std::vector<K> sharingLowBits(size_t n, int shift) {
  std::vector<K> keys;
  // The modulus leaves 977 distinct keys, each repeated about 20 times in 20'000 rows. It also
  // bounds the shift: 976 is below 2^10, so shifted by 20 it stays below 2^30 and by 52 below
  // 2^62, inside int32_t and int64_t.
  for (size_t i = 0; i < n; ++i) keys.push_back(static_cast<K>((i % 977) << shift));
  return keys;
}

TEST(KeyCodes, MatchOracle) {
  constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  const std::vector<std::pair<std::string, std::vector<int32_t>>> cases32 = {
      {"empty", {}},
      {"one key", {7}},
      {"zero, the empty slot's key, first and later", {0, 5, 0, 0, 5}},
      {"extremes", {kMax32, kMin32, -1, 0, kMin32, kMax32}},
      {"few keys, many rows", drawn<int32_t>(50'000, -3, 3, 1)},
      {"every key distinct, through many doublings", drawn<int32_t>(200'000, kMin32, kMax32, 2)},
      {"keys sharing their low 20 bits", sharingLowBits<int32_t>(20'000, 20)},
  };
  for (const auto& [name, keys] : cases32) expectOracleCodes(keys, name);
  const std::vector<std::pair<std::string, std::vector<int64_t>>> cases64 = {
      {"empty", {}},
      {"extremes", {kMax64, kMin64, 0, -1, kMin64}},
      {"few keys, many rows", drawn<int64_t>(50'000, 0, 40, 3)},
      {"every key distinct, through many doublings", drawn<int64_t>(200'000, kMin64, kMax64, 4)},
      {"keys sharing their low 52 bits", sharingLowBits<int64_t>(20'000, 52)},
  };
  for (const auto& [name, keys] : cases64) expectOracleCodes(keys, name);
}

}  // namespace
