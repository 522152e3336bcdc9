#include "core/block_cache.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace block_cache {
namespace {

// Blocks below this size come from the C library's free lists without fresh pages, and are not
// worth a lock.
constexpr size_t kLeastKeptBytes = size_t{1} << 20;
// Large blocks are taken in whole multiples of this, so that arrays a few elements apart in size
// (n entries and a prefix of n + 1) fit each other's blocks.
constexpr size_t kBlockGrain = size_t{1} << 16;
// What may be kept at once; a block beyond it is freed. A fit keeps about the arrays of one
// column per thread, far below this for any column that fits in memory twice.
constexpr size_t kMostKeptBytes = size_t{4} << 30;
constexpr size_t kMostKeptBlocks = 64;

struct Cache {
  std::mutex lock;
  // Size of every large block handed out by acquire and not yet released. Only these can be
  // kept: a block from elsewhere has no known size.
  std::unordered_map<void*, size_t> sizes;
  std::vector<std::pair<size_t, void*>> kept;  // (size, block), in no order
  size_t keptBytes = 0;
  size_t openScopes = 0;
  // Whether `sizes` may hold anything: release reads it without the lock, so that frees outside
  // the scopes never wait.
  std::atomic<bool> tracking{false};
};

Cache& cache() {
  static Cache* const instance = new Cache;  // never destroyed: blocks may be freed at exit
  return *instance;
}

void* allocate(size_t bytes) noexcept {
  void* memory = nullptr;
  const size_t alignment = bytes >= 1024 ? 32 : 16;
  return posix_memalign(&memory, alignment, bytes) == 0 ? memory : nullptr;
}

void freeKept(std::vector<std::pair<size_t, void*>>& blocks) {
  for (const auto& [size, block] : blocks) std::free(block);
  blocks.clear();
}

}  // namespace

void* acquire(size_t bytes) noexcept {
  if (bytes < kLeastKeptBytes) return allocate(bytes);
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  // Outside every scope nothing is kept, and so nothing needs tracking.
  if (c.openScopes == 0) return allocate(bytes);
  if (bytes <= static_cast<size_t>(-1) - kBlockGrain)
    bytes = (bytes + kBlockGrain - 1) / kBlockGrain * kBlockGrain;
  // The smallest kept block that holds the request, so that large blocks stay for large arrays.
  auto best = c.kept.end();
  for (auto it = c.kept.begin(); it != c.kept.end(); ++it)
    if (it->first >= bytes && (best == c.kept.end() || it->first < best->first)) best = it;
  void* memory = nullptr;
  size_t size = bytes;
  if (best != c.kept.end()) {
    std::tie(size, memory) = *best;
    c.keptBytes -= size;
    *best = c.kept.back();
    c.kept.pop_back();
  } else {
    memory = allocate(bytes);
    if (memory == nullptr) return nullptr;
  }
  try {
    c.sizes.emplace(memory, size);
  } catch (...) {  // no room to track it: it is simply never kept
    return memory;
  }
  c.tracking.store(true, std::memory_order_release);
  return memory;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  Cache& c = cache();
  if (!c.tracking.load(std::memory_order_acquire)) {
    std::free(block);
    return;
  }
  std::lock_guard<std::mutex> guard(c.lock);
  const auto tracked = c.sizes.find(block);
  if (tracked == c.sizes.end()) {
    std::free(block);
    return;
  }
  const size_t size = tracked->second;
  c.sizes.erase(tracked);
  if (c.sizes.empty() && c.openScopes == 0) c.tracking.store(false, std::memory_order_release);
  const bool keep =
      c.openScopes > 0 && c.kept.size() < kMostKeptBlocks && size <= kMostKeptBytes - c.keptBytes;
  if (!keep) {
    std::free(block);
    return;
  }
  try {
    c.kept.emplace_back(size, block);
    c.keptBytes += size;
  } catch (...) {
    std::free(block);
  }
}

size_t keptBlocks() noexcept {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.kept.size();
}

Scope::Scope() noexcept {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  ++c.openScopes;
}

Scope::~Scope() {
  Cache& c = cache();
  std::vector<std::pair<size_t, void*>> blocks;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (--c.openScopes > 0) return;
    blocks.swap(c.kept);
    c.keptBytes = 0;
  }
  freeKept(blocks);
}

}  // namespace block_cache
