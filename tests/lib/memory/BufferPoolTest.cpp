#include "lib/memory/BufferPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ficha::testing {
namespace {

constexpr size_t kUnit = TBufferPool::kUnit;

// Buffers handed out at once never overlap, whatever their sizes, and the
// pool reuses a given-back buffer for the next one of its size.
TEST(BufferPoolTest, BuffersAreDisjointAndReusedBySize) {
  TBufferPool pool;
  std::vector<std::pair<uint8_t*, size_t>> taken;
  const size_t sizes[] = {kUnit, 3 * kUnit, TBufferPool::kMaxPooled, 2 * kUnit,
                          TBufferPool::kMaxPooled + kUnit};
  for (int round = 0; round < 200; ++round) {
    for (size_t size : sizes) {
      uint8_t* buffer = pool.Take(size);
      std::memset(buffer, round & 0xFF, size);
      taken.emplace_back(buffer, size);
    }
  }
  // Each buffer still holds what was written into it: none was handed out
  // twice or overlapped by another.
  for (size_t i = 0; i < taken.size(); ++i) {
    const uint8_t expected = static_cast<uint8_t>((i / std::size(sizes)) & 0xFF);
    EXPECT_EQ(taken[i].first[0], expected) << i;
    EXPECT_EQ(taken[i].first[taken[i].second - 1], expected) << i;
  }
  uint8_t* const given = taken[1].first;  // 3 units
  pool.Give(given, 3 * kUnit);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(pool.Take(kUnit), given);
  EXPECT_EQ(pool.Take(3 * kUnit), given);
#endif
  taken.erase(taken.begin() + 1);
  for (const auto& [buffer, size] : taken) pool.Give(buffer, size);
}

TEST(BufferPoolTest, GrowKeepsTheContentsAndNeverShrinks) {
  TPooledBuffer buffer;
  EXPECT_EQ(buffer.size(), 0u);
  buffer.Grow(kUnit);
  ASSERT_EQ(buffer.size(), kUnit);
  std::memset(buffer.data(), 0xAB, kUnit);
  buffer.Grow(kUnit);  // no shrink, no change
  EXPECT_EQ(buffer.data()[kUnit - 1], 0xAB);
  buffer.Grow(3 * kUnit);
  ASSERT_EQ(buffer.size(), 3 * kUnit);
  for (size_t i = 0; i < kUnit; ++i) ASSERT_EQ(buffer.data()[i], 0xAB) << i;
  std::memset(buffer.data() + kUnit, 0xCD, 2 * kUnit);  // the new bytes are the caller's
  TPooledBuffer moved(std::move(buffer));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(moved.size(), 3 * kUnit);
  EXPECT_EQ(moved.data()[0], 0xAB);
  EXPECT_EQ(moved.data()[3 * kUnit - 1], 0xCD);
}

// The shared pool serves threads that take and give back at the same time.
TEST(BufferPoolTest, SharedPoolServesSeveralThreads) {
  auto work = [](uint8_t mark) {
    std::vector<TPooledBuffer> buffers(64);
    for (int round = 0; round < 50; ++round) {
      for (TPooledBuffer& b : buffers) {
        b = TPooledBuffer();
        b.Grow(kUnit * (1 + static_cast<size_t>(round % 4)));
        std::memset(b.data(), mark, b.size());
      }
      for (const TPooledBuffer& b : buffers)
        for (size_t i = 0; i < b.size(); i += 512) ASSERT_EQ(b.data()[i], mark);
    }
  };
  std::thread a(work, 1);
  std::thread b(work, 2);
  a.join();
  b.join();
}

}  // namespace
}  // namespace ficha::testing
