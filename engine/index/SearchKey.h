// TSearchKey: a key a descent through an index compares with many keys of
// that index. Where the compared bytes order as plain bytes (the ANSI order,
// TKeyDescriptor::ByteOrderLength), the first eight are held as one integer,
// so that a comparison that the leading bytes settle is one load and one
// integer comparison instead of a call into the descriptor; any other order
// goes through TKeyDescriptor::Compare. Both give the same answer.
//
// The key and the descriptor are not owned and must outlive the object.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/index/IndexKey.h"

namespace ficha {

class TSearchKey {
 public:
  // Compares over the first n bytes of key (at most the key size).
  TSearchKey(const TKeyDescriptor& keys, const uint8_t* key, int n)
      : keys_(keys), key_(key), n_(n < keys.KeySize() ? n : keys.KeySize()) {
    bool descending = false;
    plain_ = n_ > 0 && keys.ByteOrderLength(n_, &descending) == n_;
    if (!plain_) return;
    sign_ = descending ? -1 : 1;
    const int head = n_ < 8 ? n_ : 8;
    mask_ = head == 8 ? ~uint64_t{0} : ~uint64_t{0} << (64 - 8 * head);
    head_ = KeyHead(key, head);
  }

  TSearchKey(const TSearchKey&) = delete;
  TSearchKey& operator=(const TSearchKey&) = delete;

  // keys.Compare(other, key, n): -1, 0 or 1. REQUIRES: eight bytes readable
  // at other (an index page's key slot is followed by its value bytes).
  int CompareWith(const uint8_t* other) const {
    if (!plain_) return keys_.Compare(other, key_, n_);
    const uint64_t x = Load(other) & mask_;
    if (x != head_) return x < head_ ? -sign_ : sign_;
    if (n_ <= 8) return 0;
    return sign_ * CompareKeyBytes(other + 8, key_ + 8, n_ - 8);
  }

 private:
  static uint64_t Load(const uint8_t* bytes) {
    uint64_t x;
    std::memcpy(&x, bytes, 8);
    return __builtin_bswap64(x);
  }

  const TKeyDescriptor& keys_;
  const uint8_t* key_;
  int n_;
  bool plain_ = false;
  int sign_ = 1;
  uint64_t mask_ = 0;
  uint64_t head_ = 0;
};

}  // namespace ficha
