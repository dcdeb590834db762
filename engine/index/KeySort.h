// SortByKey: the order of a set of keys, as a stable sort of their numbers
// would give it, found faster where the keys lead with bytes that order as
// plain bytes: those are taken eight at a time as one integer, so most
// comparisons touch neither the keys nor the key descriptor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "engine/index/IndexKey.h"

namespace ficha {

// Sets *order to the numbers 0 .. count - 1 ordered by compare(key_at(a),
// key_at(b)) (negative: a first), equal keys by number. byte_order_length
// leading bytes of every key (0: none) order under compare as unsigned
// bytes, reversed when descending; with 8 or fewer of them and nothing
// after them that compare looks at, whole_key says so and compare is never
// called.
template <typename Number, typename KeyAt, typename Compare>
void SortByKey(std::vector<Number>* order, size_t count, const KeyAt& key_at, int byte_order_length,
               bool descending, bool whole_key, const Compare& compare) {
  order->resize(count);
  if (byte_order_length <= 0) {
    std::iota(order->begin(), order->end(), Number{0});
    std::stable_sort(order->begin(), order->end(),
                     [&](Number a, Number b) { return compare(key_at(a), key_at(b)) < 0; });
    return;
  }
  const int prefix = std::min(byte_order_length, 8);
  const bool exact = whole_key && byte_order_length <= 8;
  struct TEntry {
    uint64_t prefix;
    Number number;
  };
  std::vector<TEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t value = KeyHead(key_at(static_cast<Number>(i)), prefix);
    entries[i] = {descending ? ~value : value, static_cast<Number>(i)};
  }
  std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (!exact) {
      const int c = compare(key_at(a.number), key_at(b.number));
      if (c != 0) return c < 0;
    }
    return a.number < b.number;
  });
  for (size_t i = 0; i < count; ++i) (*order)[i] = entries[i].number;
}

}  // namespace ficha
