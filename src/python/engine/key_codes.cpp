#include "python/engine/key_codes.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

namespace binora_engine {
namespace {

// An open-addressed table from a key to its code plus one (0: an empty slot). Slots hold the
// code in the key's width where it fits, so that a column of a few thousand values is looked
// up within the first levels of cache.
template <typename K, typename C>
class KeyTable {
 public:
  explicit KeyTable(size_t expected) { resize(std::bit_ceil(std::max<size_t>(2 * expected, 64))); }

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

template <typename K, typename C>
KeyCodes<K> codeWith(const K* keys, size_t n, int64_t* codes) {
  KeyCodes<K> out;
  // Sized for a few thousand keys at first: it doubles as distinct keys come.
  KeyTable<K, C> table(std::min<size_t>(n, 4096));
  for (size_t i = 0; i < n; ++i) codes[i] = table.codeOf(keys[i], out.distinct);
  return out;
}

}  // namespace

template <typename K>
KeyCodes<K> codeKeys(const K* keys, size_t n, int64_t* codes) {
  // Codes plus one up to n fit in the key's own width (as unsigned) when n is below its range.
  using Narrow = std::make_unsigned_t<K>;
  if (n < static_cast<size_t>(std::numeric_limits<Narrow>::max()))
    return codeWith<K, Narrow>(keys, n, codes);
  return codeWith<K, uint64_t>(keys, n, codes);
}

template KeyCodes<int32_t> codeKeys(const int32_t*, size_t, int64_t*);
template KeyCodes<int64_t> codeKeys(const int64_t*, size_t, int64_t*);

}  // namespace binora_engine
