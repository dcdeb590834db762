// The block cache's own containers: the slab pool that makes the blocks and
// the table that finds them by number.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/blob/BlockMap.h"
#include "engine/blob/BlockStack.h"

namespace ficha {
namespace {

// The map never looks behind its pointers: a number's stand-in will do.
TBlock* Fake(int32_t number) {
  return reinterpret_cast<TBlock*>(static_cast<uintptr_t>(number) * 16 + 8);
}

void ExpectSame(const TBlockMap& map, const std::unordered_map<int32_t, TBlock*>& model) {
  ASSERT_EQ(map.size(), model.size());
  for (const auto& [number, block] : model) ASSERT_EQ(map.Find(number), block) << number;
  size_t visited = 0;
  map.ForEach([&](TBlock* block) {
    ++visited;
    EXPECT_NE(block, nullptr);
  });
  EXPECT_EQ(visited, model.size());
}

// Insert and erase in the patterns a cache sees (a chain in order, strided
// numbers that share low bits, random numbers), checked against a model
// after every step; erasing must keep every other entry reachable.
TEST(BlockMapTest, FollowsAModelThroughInsertsAndErases) {
  struct Case {
    const char* name;
    int32_t (*number)(int32_t i, std::mt19937& random);
  };
  const Case cases[] = {
      {"sequential", [](int32_t i, std::mt19937&) { return i + 1; }},
      {"stride 64", [](int32_t i, std::mt19937&) { return i * 64 + 1; }},
      {"stride 4096", [](int32_t i, std::mt19937&) { return i * 4096 + 7; }},
      {"random",
       [](int32_t, std::mt19937& random) { return static_cast<int32_t>(random() % 3000) + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(42);
    TBlockMap map;
    std::unordered_map<int32_t, TBlock*> model;
    for (int32_t i = 0; i < 3000; ++i) {
      const int32_t number = c.number(i, random);
      if (model.count(number) == 0) {
        map.Insert(number, Fake(number));
        model[number] = Fake(number);
      }
      // Erase now and then.
      if (random() % 3 == 0 && !model.empty()) {
        auto victim = model.begin();
        std::advance(victim, static_cast<long>(random() % model.size()));
        EXPECT_EQ(map.Erase(victim->first), victim->second);
        EXPECT_EQ(map.Erase(victim->first), nullptr);
        model.erase(victim);
      }
      if (i % 97 == 0) ExpectSame(map, model);
    }
    ExpectSame(map, model);
    EXPECT_EQ(map.Find(0x7FFFFFFF), nullptr);
    const size_t full_slots = map.SlotCount();
    // Emptying and fitting shrinks the table step by step: entries must
    // survive that.
    for (size_t k = 0; !model.empty(); ++k) {
      EXPECT_EQ(map.Erase(model.begin()->first), model.begin()->second);
      model.erase(model.begin());
      if (k % 53 == 0) {
        map.Fit();
        ExpectSame(map, model);
      }
    }
    ExpectSame(map, model);
    EXPECT_GT(full_slots, 64u);
    map.Fit();
    EXPECT_EQ(map.SlotCount(), 64u);
  }
}

TEST(BlockStackTest, BlocksHaveTheirOwnBuffersAndEmptySlabsGo) {
  TBlockStack stack;
  const int data_size = 494;
  std::vector<TBlock*> blocks;
  for (int i = 0; i < 500; ++i) {
    TBlock* block = stack.Take(data_size);
    ASSERT_EQ(block->DataSize(), data_size);
    EXPECT_EQ(block->Number(), 0);
    EXPECT_FALSE(block->Dirty());
    EXPECT_EQ(block->Pins(), 0);
    std::memset(block->Data(), i & 0xFF, static_cast<size_t>(data_size));
    blocks.push_back(block);
  }
  EXPECT_EQ(stack.InUse(), 500u);
  const size_t slabs = stack.SlabCount();
  EXPECT_GT(slabs, 1u);
  EXPECT_LT(slabs, 500u / 8);
  // No buffer overlaps another.
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (int k = 0; k < data_size; ++k) ASSERT_EQ(blocks[i]->Data()[k], i & 0xFF) << i;
  }
  // One block per slab left: every slab stays. Then all back: one spare.
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] != nullptr && i % 2 == 1) {
      stack.Give(blocks[i]);
      blocks[i] = nullptr;
    }
  }
  EXPECT_EQ(stack.SlabCount(), slabs);
  for (TBlock*& block : blocks) {
    if (block != nullptr) stack.Give(block);
    block = nullptr;
  }
  EXPECT_EQ(stack.InUse(), 0u);
  EXPECT_EQ(stack.SlabCount(), 1u);
  // Taking and giving one block at a time does not allocate.
  for (int i = 0; i < 100; ++i) stack.Give(stack.Take(data_size));
  EXPECT_EQ(stack.SlabCount(), 1u);
}

TEST(BlockStackTest, ABlockSizeChangeRetiresTheOldSlabs) {
  TBlockStack stack;
  TBlock* held = stack.Take(494);
  TBlock* spare = stack.Take(494);
  stack.Give(spare);
  stack.Clear();  // the held block's slab stays until it comes back
  EXPECT_EQ(stack.SlabCount(), 1u);
  TBlock* bigger = stack.Take(1006);
  EXPECT_EQ(bigger->DataSize(), 1006);
  EXPECT_EQ(stack.SlabCount(), 2u);
  EXPECT_EQ(held->DataSize(), 494);
  stack.Give(held);
  EXPECT_EQ(stack.SlabCount(), 1u);
  stack.Give(bigger);
  EXPECT_EQ(stack.SlabCount(), 1u);
  EXPECT_EQ(stack.InUse(), 0u);
}

}  // namespace
}  // namespace ficha
