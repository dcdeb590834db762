// SortByKey must give exactly the order of a stable sort under the key's
// comparison, whether the leading bytes decide, ties run past them, or the
// comparison is not a byte order at all.
#include "engine/index/KeySort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace ficha {
namespace {

using TCompare = std::function<int(const uint8_t*, const uint8_t*)>;

struct SortCase {
  const char* name;
  int key_size;
  int byte_order_length;
  bool descending;
  bool whole_key;
  TCompare compare;
  bool compare_needed;
};

int Bytes(const uint8_t* a, const uint8_t* b, int n) { return std::memcmp(a, b, n); }

TEST(KeySortTest, GivesTheOrderOfAStableSort) {
  // Bytes 0-1 of a three-part key in plain order, bytes 2-3 a text folded
  // to upper case, reversed: the comparison the byte prefix may not skip.
  auto three_part = [](const uint8_t* a, const uint8_t* b) {
    if (int c = Bytes(a, b, 2)) return c;
    for (int i = 2; i < 4; ++i) {
      const int x = a[i] & 0xDF;
      const int y = b[i] & 0xDF;
      if (x != y) return y - x;
    }
    return 0;
  };
  const SortCase cases[] = {
      {"short key, bytes decide", 4, 4, false, true, nullptr, false},
      {"short key descending", 4, 4, true, true, nullptr, false},
      {"ties past the eighth byte", 12, 12, false, true,
       [](const uint8_t* a, const uint8_t* b) { return Bytes(a, b, 12); }, true},
      {"long key descending", 12, 12, true, true,
       [](const uint8_t* a, const uint8_t* b) { return -Bytes(a, b, 12); }, true},
      {"more parts after the bytes", 4, 2, false, false, three_part, true},
      {"no byte order", 4, 0, false, true, three_part, true},
  };
  std::mt19937 random(29);
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.key_size;
    TCompare compare = c.compare;
    if (!compare) {
      compare = [n, descending = c.descending](const uint8_t* a, const uint8_t* b) {
        return descending ? -Bytes(a, b, n) : Bytes(a, b, n);
      };
    }
    // Few distinct bytes, fewer still in a long key's first eight, so that
    // equal keys and ties past the eighth byte abound.
    const size_t count = 2000;
    std::vector<uint8_t> keys(count * static_cast<size_t>(n));
    for (size_t i = 0; i < keys.size(); ++i) {
      const bool leading = n > 8 && i % static_cast<size_t>(n) < 8;
      static constexpr uint8_t kBytes[] = {0xFF, 'a', 'A', 'b', 'B', 0x00};
      keys[i] = kBytes[random() % (leading ? 2 : 6)];
    }
    auto key_at = [&](uint32_t i) { return keys.data() + i * static_cast<size_t>(n); };

    std::vector<uint32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return compare(key_at(a), key_at(b)) < 0; });
    int calls = 0;
    std::vector<uint32_t> order;
    SortByKey(&order, count, key_at, c.byte_order_length, c.descending, c.whole_key,
              [&](const uint8_t* a, const uint8_t* b) {
                ++calls;
                return compare(a, b);
              });
    EXPECT_EQ(order, expected);
    EXPECT_EQ(calls > 0, c.compare_needed);
  }
}

}  // namespace
}  // namespace ficha
