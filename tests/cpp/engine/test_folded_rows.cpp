// Rows folded in one pass held to a plain oracle: each value numbered as it first appears, the
// rows counted and summed per (value, target) pair in a std::map, the groups listed by
// (value number, target code).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/engine/folded_rows.hpp"

namespace {

using namespace binora_engine;

struct Rows {
  std::vector<int32_t> bits;
  std::vector<int64_t> targets;
  std::vector<float> weights;   // empty: none
  std::vector<int64_t> counts;  // empty: ones
};

FoldedRows oracle(const Rows& rows) {
  std::unordered_map<int32_t, size_t> number;
  std::vector<int32_t> byNumber;
  std::map<std::pair<size_t, int64_t>, std::pair<double, int64_t>> groups;
  for (size_t i = 0; i < rows.bits.size(); ++i) {
    const auto [it, added] = number.try_emplace(rows.bits[i], byNumber.size());
    if (added) byNumber.push_back(rows.bits[i]);
    auto& [weight, count] = groups[{it->second, rows.targets[i]}];
    weight += rows.weights.empty() ? 0.0 : static_cast<double>(rows.weights[i]);
    count += rows.counts.empty() ? 1 : rows.counts[i];
  }
  FoldedRows out;
  for (const auto& [key, sums] : groups) {
    out.valueBits.push_back(byNumber[key.first]);
    out.targetCodes.push_back(key.second);
    if (!rows.weights.empty()) out.weights.push_back(sums.first);
    out.counts.push_back(sums.second);
  }
  return out;
}

// Folds the rows as float values of their bits, or as the doubles `wide` when given.
Fold fold(const Rows& rows, size_t numTargets, double maxGroups, FoldedRows& out,
          const std::vector<double>* wide = nullptr) {
  std::vector<float> values;
  for (const int32_t bits : rows.bits) values.push_back(std::bit_cast<float>(bits));
  const auto run = [&](const auto* v) {
    return foldRows(v, rows.bits.size(), rows.targets.data(), numTargets,
                    rows.weights.empty() ? nullptr : rows.weights.data(),
                    rows.counts.empty() ? nullptr : rows.counts.data(), maxGroups, out);
  };
  return wide != nullptr ? run(wide->data()) : run(values.data());
}

Rows drawn(size_t n, int32_t values, int64_t targets, bool weighted, bool counted, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> value(0, values - 1);
  std::uniform_int_distribution<int64_t> target(0, targets - 1);
  std::uniform_real_distribution<float> weight(0.1f, 3.0f);
  std::uniform_int_distribution<int64_t> count(1, 40);
  Rows rows;
  for (size_t i = 0; i < n; ++i) {
    // Float bits of whole numbers, which share their low bits, and the two zeros' bits.
    rows.bits.push_back(value(rng) == 0 ? std::numeric_limits<int32_t>::min()
                                        : (value(rng) + 1) << 23);
    rows.targets.push_back(target(rng));
    if (weighted) rows.weights.push_back(weight(rng));
    if (counted) rows.counts.push_back(count(rng));
  }
  return rows;
}

TEST(FoldedRows, MatchOracle) {
  constexpr double kNoLimit = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    Rows rows;
    size_t numTargets;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, 2},
      {"one row", {{5}, {0}, {}, {}}, 1},
      {"a target code no row has", {{5, 5, 9, 9, 5, 9}, {0, 0, 0, 2, 0, 0}, {}, {}}, 3},
      {"few values, two classes", drawn(20'000, 60, 2, false, false, 1), 2},
      {"weights", drawn(20'000, 300, 3, true, false, 2), 3},
      {"counts", drawn(20'000, 300, 2, false, true, 3), 2},
      {"weights and counts", drawn(20'000, 40, 7, true, true, 4), 7},
  };
  for (const Case& c : cases) {
    FoldedRows got;
    const Fold outcome = fold(c.rows, c.numTargets, kNoLimit, got);
    const FoldedRows expected = oracle(c.rows);
    ASSERT_EQ(outcome, Fold::kFolded) << c.name;
    EXPECT_EQ(got.valueBits, expected.valueBits) << c.name;
    EXPECT_EQ(got.targetCodes, expected.targetCodes) << c.name;
    EXPECT_EQ(got.weights, expected.weights) << c.name;  // the same sums, in the same order
    EXPECT_EQ(got.counts, expected.counts) << c.name;
  }
}

TEST(FoldedRows, DoublesFoldAsTheFloatsTheyRoundTo) {
  // Doubles apart only below float precision or beyond its range, and NaNs whose payloads the
  // rounding keeps apart (the high bits) or not (the low ones).
  const std::vector<double> wide = {1.0,
                                    1.0 + 1e-12,
                                    0.1,
                                    0.1f,
                                    -0.0,
                                    0.0,
                                    1e300,
                                    std::numeric_limits<double>::infinity(),
                                    -1e300,
                                    std::bit_cast<double>(int64_t{0x7FF8000000000001}),
                                    std::bit_cast<double>(int64_t{0x7FF8000020000000}),
                                    std::nan("")};
  Rows rows;
  for (size_t i = 0; i < 3 * wide.size(); ++i) {
    rows.bits.push_back(std::bit_cast<int32_t>(static_cast<float>(wide[i % wide.size()])));
    rows.targets.push_back(static_cast<int64_t>(i % 2));
  }
  std::vector<double> values;
  for (size_t i = 0; i < rows.bits.size(); ++i) values.push_back(wide[i % wide.size()]);
  FoldedRows got;
  ASSERT_EQ(fold(rows, 2, 1e9, got, &values), Fold::kFolded);
  const FoldedRows expected = oracle(rows);
  EXPECT_EQ(got.valueBits, expected.valueBits);
  EXPECT_EQ(got.targetCodes, expected.targetCodes);
  EXPECT_EQ(got.counts, expected.counts);
}

TEST(FoldedRows, StopsAtTooManyGroupsOrASparseTable) {
  const Rows rows = drawn(1'000, 100, 2, false, false, 6);  // about 100 values, 200 groups
  FoldedRows out;
  EXPECT_EQ(fold(rows, 2, 50.0, out), Fold::kTooManyGroups) << "values alone reach the limit";
  EXPECT_EQ(fold(rows, 2, 150.0, out), Fold::kTooManyGroups) << "groups reach it at the end";
  EXPECT_EQ(fold(rows, 2, 1'000.0, out), Fold::kFolded);
  EXPECT_EQ(fold(rows, 20, 1e9, out), Fold::kSparse) << "100 values x 20 targets > 1,000 rows";
  // A fold that stopped leaves nothing behind for the next (each thread keeps its memory).
  ASSERT_EQ(fold(rows, 2, 1e9, out), Fold::kFolded);
  EXPECT_EQ(out.counts, oracle(rows).counts);
}

TEST(FoldedRows, RefusesTargetCodesOutOfRange) {
  for (const int64_t bad : {int64_t{2}, int64_t{-1}}) {
    const Rows rows{{1, 2, 3}, {0, bad, 1}, {}, {}};
    FoldedRows out;
    EXPECT_THROW(fold(rows, 2, 1e9, out), std::invalid_argument) << bad;
    const Rows good{{1, 2, 1, 2, 1, 2}, {0, 1, 1, 0, 0, 0}, {}, {}};
    ASSERT_EQ(fold(good, 2, 1e9, out), Fold::kFolded) << "after a refused fold";
    EXPECT_EQ(out.counts, oracle(good).counts);
  }
}

}  // namespace
