// The table that numbers integer keys (a column's float bits, a target's bits, packed pairs) in
// order of first appearance, shared by the units that code keys or fold rows by them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace binora_engine {

// An open-addressed table from a key to its code plus one (0: an empty slot). Slots hold the
// code in the key's width where it fits, so that a column of a few thousand values is looked
// up within the first levels of cache.
template <typename K, typename C>
class KeyTable {
 public:
  explicit KeyTable(size_t expected) { reset(expected); }

  // Empties the table for about `expected` keys, keeping its memory where that is enough.
  void reset(size_t expected) { resize(std::bit_ceil(std::max<size_t>(2 * expected, 64))); }

  size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

  // The code of key, given the next one when the key is new.
  int64_t codeOf(K key, std::vector<K>& distinct) {
    size_t at = slotOf(key);
    while (true) {
      Slot& slot = slots_[at];
      if (slot.codePlusOne == 0) {
        const size_t code = distinct.size();
        distinct.push_back(key);
        slot = {key, static_cast<C>(code + 1)};
        if (2 * distinct.size() > slots_.size()) rebuild(distinct);
        return static_cast<int64_t>(code);
      }
      if (slot.key == key) return static_cast<int64_t>(slot.codePlusOne - 1);
      at = (at + 1) & mask_;
    }
  }

 private:
  struct Slot {
    K key;
    C codePlusOne;
  };

  // Fibonacci hashing: the high bits of the product, which every bit of the key reaches (float
  // bits of whole numbers end in zeros).
  size_t slotOf(K key) const {
    using U = std::make_unsigned_t<K>;
    const uint64_t product = static_cast<uint64_t>(static_cast<U>(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(product >> shift_);
  }

  void resize(size_t size) {
    slots_.assign(size, Slot{K{}, C{0}});
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
  }

  void rebuild(const std::vector<K>& distinct) {
    resize(2 * slots_.size());
    for (size_t code = 0; code < distinct.size(); ++code) {
      size_t at = slotOf(distinct[code]);
      while (slots_[at].codePlusOne != 0) at = (at + 1) & mask_;
      slots_[at] = {distinct[code], static_cast<C>(code + 1)};
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
};

}  // namespace binora_engine
