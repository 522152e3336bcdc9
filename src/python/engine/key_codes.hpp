// The codes of integer keys (a column's float bits, a target's bits, packed pairs): each key's
// code is the rank of its first appearance, and the distinct keys come in that order, so that
// merged rows keep the order a hash of the rows in turn gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binora_engine {

template <typename K>
struct KeyCodes {
  std::vector<K> distinct;  // in order of first appearance
};

// Writes codes[i], the code of keys[i], for n keys, and returns the distinct keys.
template <typename K>
KeyCodes<K> codeKeys(const K* keys, size_t n, int64_t* codes);

extern template KeyCodes<int32_t> codeKeys(const int32_t*, size_t, int64_t*);
extern template KeyCodes<int64_t> codeKeys(const int64_t*, size_t, int64_t*);

}  // namespace binora_engine
