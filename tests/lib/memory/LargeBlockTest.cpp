#include "lib/memory/LargeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace ficha::testing {
namespace {

bool AllZero(const TLargeBlock& block) {
  for (size_t i = 0; i < block.Size(); ++i)
    if (block.Data()[i] != 0) return false;
  return true;
}

bool OnHugeBoundary(const TLargeBlock& block) {
  return reinterpret_cast<uintptr_t>(block.Data()) % TLargeBlock::kHugeSize == 0;
}

// Whatever the size asked, the block is zero-filled and writable through
// its last byte; a huge-page block, and any block of a huge page or more,
// starts on a huge page's boundary, a huge-page block being made of whole
// huge pages.
TEST(LargeBlockTest, ShapesFollowTheSizeAndTheHugePageWish) {
  const size_t huge = TLargeBlock::kHugeSize;
  struct Case {
    size_t asked;
    bool huge_pages;
    size_t size;    // the block's size
    bool boundary;  // starts on a huge page's boundary
  };
  const Case cases[] = {
      {4096, false, 4096, false},
      {1000, false, 1000, false},
      {1000, true, huge, true},
      {huge - 61, true, huge, true},
      {huge, false, huge, true},
      {huge + 1, false, 2 * huge, true},
      {3 * huge - 5, true, 3 * huge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked << (c.huge_pages ? " huge" : ""));
    TLargeBlock block(c.asked, c.huge_pages);
    ASSERT_NE(block.Data(), nullptr);
    EXPECT_EQ(block.Size(), c.size);
    if (c.boundary) {
      EXPECT_TRUE(OnHugeBoundary(block));
    }
    EXPECT_TRUE(AllZero(block));
    block.Data()[0] = 1;
    block.Data()[block.Size() - 1] = 2;
    EXPECT_EQ(block.Data()[block.Size() - 1], 2);
  }
}

TEST(LargeBlockTest, AMoveHandsTheMappingOver) {
  TLargeBlock a(8192, false);
  std::memset(a.Data(), 7, a.Size());
  uint8_t* const data = a.Data();
  TLargeBlock b(std::move(a));
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(b.Data(), data);
  EXPECT_EQ(b.Data()[8191], 7);
  TLargeBlock c(4096, true);
  c = std::move(b);
  EXPECT_EQ(c.Data(), data);
  EXPECT_EQ(c.Size(), 8192u);
}

}  // namespace
}  // namespace ficha::testing
