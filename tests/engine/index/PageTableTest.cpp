// The page table of an index's cached pages against a plain map: random
// adds, removals and look-ups, with page numbers that crowd a few home
// slots (multiples of a power of two) as well as spread ones, so that
// removals from the middle of long probe runs are met.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/index/PageTable.h"

namespace ficha {
namespace {

TEST(PageTableTest, AgreesWithAMapThroughAddsAndRemovals) {
  for (int32_t stride : {1, 1024, 65536}) {
    SCOPED_TRACE(stride);
    std::mt19937 rng(static_cast<uint32_t>(stride));
    std::vector<std::unique_ptr<TPage>> pool;
    std::map<int32_t, TPage*> model;
    TPageTable table;
    const auto page_of = [&](int32_t number) {
      pool.push_back(std::make_unique<TPage>());
      pool.back()->Reset(number, TPageFormat{});
      return pool.back().get();
    };
    for (int step = 0; step < 20000; ++step) {
      const int32_t number = static_cast<int32_t>(rng() % 3000) * stride;
      const auto known = model.find(number);
      switch (rng() % 4) {
        case 0:
        case 1:
          if (known == model.end()) {
            TPage* page = page_of(number);
            table.Insert(page);
            model[number] = page;
          }
          break;
        case 2:
          if (known != model.end()) {
            ASSERT_TRUE(table.Erase(known->second));
            model.erase(known);
          } else {
            // A page of the same number that is not the one held.
            EXPECT_FALSE(table.Erase(page_of(number)));
          }
          break;
        default:
          EXPECT_EQ(table.Find(number), known == model.end() ? nullptr : known->second);
      }
      ASSERT_EQ(table.size(), model.size());
      if (step % 5000 == 4999) table.ShrinkToFit();
    }
    // Every page held is found, and a walk meets each once.
    std::vector<int32_t> walked;
    for (const TPage* page : table) walked.push_back(page->Number());
    std::sort(walked.begin(), walked.end());
    std::vector<int32_t> expected;
    for (const auto& [number, page] : model) {
      expected.push_back(number);
      EXPECT_EQ(table.Find(number), page);
    }
    EXPECT_EQ(walked, expected);
    table.Clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.Find(expected.empty() ? 0 : expected.front()), nullptr);
  }
}

}  // namespace
}  // namespace ficha
