#include "python/engine/key_codes.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "python/engine/key_table.hpp"

namespace binora_engine {
namespace {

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
