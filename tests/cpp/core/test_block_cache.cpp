#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/armadillo.hpp"
#include "core/block_cache.hpp"

namespace {

constexpr size_t kLarge = size_t{8} << 20;  // the arrays of a million-row column

bool aligned(const void* block, size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

TEST(BlockCache, KeepsLargeBlocksOnlyWhileAScopeIsOpen) {
  void* outside = block_cache::acquire(kLarge);
  ASSERT_NE(outside, nullptr);
  block_cache::release(outside);
  EXPECT_EQ(block_cache::keptBlocks(), 0u);
  {
    block_cache::Scope scope;
    void* large = block_cache::acquire(kLarge);
    void* small = block_cache::acquire(1000);
    block_cache::release(small);  // small blocks are never kept
    block_cache::release(large);
    EXPECT_EQ(block_cache::keptBlocks(), 1u);
    // The next request it fits gets the same memory.
    void* again = block_cache::acquire(kLarge / 2);
    EXPECT_EQ(again, large);
    EXPECT_EQ(block_cache::keptBlocks(), 0u);
    block_cache::release(again);
  }
  EXPECT_EQ(block_cache::keptBlocks(), 0u);  // the scope's end frees what it kept
}

TEST(BlockCache, HandsOutTheSmallestKeptBlockThatFits) {
  block_cache::Scope scope;
  void* big = block_cache::acquire(4 * kLarge);
  void* medium = block_cache::acquire(2 * kLarge);
  void* least = block_cache::acquire(kLarge);
  for (void* block : {big, medium, least}) block_cache::release(block);
  EXPECT_EQ(block_cache::acquire(kLarge + 1), medium);
  EXPECT_EQ(block_cache::acquire(kLarge), least);
  void* fresh = block_cache::acquire(8 * kLarge);  // larger than any kept block
  EXPECT_NE(fresh, big);
  for (void* block : {medium, least, fresh}) block_cache::release(block);
}

// A training's arrays of n entries and its prefixes of n + 1 take each other's blocks.
TEST(BlockCache, ArraysAFewElementsApartShareBlocks) {
  block_cache::Scope scope;
  const size_t n = 1'000'003;
  void* order = block_cache::acquire(n * sizeof(double));
  block_cache::release(order);
  void* prefix = block_cache::acquire((n + 1) * sizeof(double));
  EXPECT_EQ(prefix, order);
  std::memset(prefix, 0, (n + 1) * sizeof(double));  // all of it is the caller's
  block_cache::release(prefix);
}

TEST(BlockCache, NestedAndConcurrentScopesFreeWithTheLast) {
  auto outer = std::make_unique<block_cache::Scope>();
  {
    block_cache::Scope inner;
    block_cache::release(block_cache::acquire(kLarge));
  }
  EXPECT_EQ(block_cache::keptBlocks(), 1u);  // the outer scope is still open
  // A block released on another thread is kept for this one too.
  std::thread([] {
    block_cache::Scope worker;
    block_cache::release(block_cache::acquire(2 * kLarge));
  }).join();
  EXPECT_EQ(block_cache::keptBlocks(), 2u);
  outer.reset();
  EXPECT_EQ(block_cache::keptBlocks(), 0u);
}

TEST(BlockCache, ServesArmadilloAndContainersWithTheirAlignment) {
  block_cache::Scope scope;
  for (const size_t bytes : {size_t{16}, size_t{1000}, size_t{1024}, kLarge}) {
    void* block = block_cache::acquire(bytes);
    EXPECT_TRUE(aligned(block, bytes >= 1024 ? 32 : 16)) << bytes;
    block_cache::release(block);
  }
  arma::Row<float> row(kLarge / sizeof(float), arma::fill::value(2.0f));
  EXPECT_EQ(arma::accu(row.head(4)), 8.0f);
  std::vector<double, block_cache::Allocator<double>> prefix(3);
  prefix[0] = 1.0;
  prefix.push_back(4.0);
  EXPECT_EQ(prefix.size(), 4u);
  EXPECT_EQ(prefix.back(), 4.0);
}

}  // namespace
