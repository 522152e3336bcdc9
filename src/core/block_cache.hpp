// Large blocks of memory kept for reuse between trainings. A fit trains one column after
// another with arrays of the same sizes (the sort order, the sorted values, targets and weights,
// the weight prefix). Handed back to the C library, each is returned to the operating system,
// and the next column's arrays then take a page fault and a clearing for every 4 KiB: about a
// third of the training of a million-row column. While a Scope is open, released blocks are kept
// instead, and the next arrays of a size they fit are carved from them.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace block_cache {

// At least `bytes` of memory, aligned to 32 bytes (16 below 1 KiB, as Armadillo aligns its own),
// taken from a kept block when one is large enough; nullptr when the memory cannot be had. Safe
// to call from any thread.
void* acquire(size_t bytes) noexcept;

// Gives back memory from acquire, or from the C library's malloc family. While a scope is open
// a large block is kept for reuse; otherwise, and for small blocks, it is freed.
void release(void* block) noexcept;

// Number of blocks kept now (for tests).
size_t keptBlocks() noexcept;

// Keeps released blocks from construction to destruction. Scopes may be open on several threads
// at once (a fit's worker threads share what they keep); the last one to close frees every kept
// block, so no memory outlives the work that needed it.
class Scope {
 public:
  Scope() noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Allocator of standard containers over acquire and release. A container grown without a value
// (resize(n), or constructed with n) leaves new elements default-initialised, as new T[n] does:
// for numbers, unwritten. It suits arrays that are filled in full before they are read.
template <typename T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <typename U>
  Allocator(const Allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept(noexcept(U())) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* memory = acquire(n * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t) noexcept { release(memory); }
  template <typename U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace block_cache
