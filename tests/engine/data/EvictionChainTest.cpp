// The eviction chain shared by the record, page and block caches: victims in
// least-recently-used order, held entries looked at once, sweeps and growth.
#include "engine/data/EvictionChain.h"

#include <gtest/gtest.h>

#include <vector>

namespace ficha {
namespace {

class Entry : private TChainLinks<Entry> {
 public:
  explicit Entry(int id) : id(id) {}
  int id;
  bool held = false;

 private:
  friend class TEvictionChain<Entry>;
};

// Counts how often the chain asks whether an entry is evictable.
struct Looks {
  int count = 0;
  auto Test() {
    return [this](const Entry* e) {
      ++count;
      return !e->held;
    };
  }
};

class EvictionChainTest : public ::testing::Test {
 protected:
  void Fill(int n) {
    for (int i = 0; i < n; ++i) entries_.emplace_back(new Entry(i));
    for (auto& e : entries_) chain_.AddNewest(e.get());
  }
  // Ids from newest to oldest as the chain walks them.
  std::vector<int> Order() const {
    std::vector<int> ids;
    for (Entry* e = chain_.Newest(); e != nullptr; e = TEvictionChain<Entry>::Older(e))
      ids.push_back(e->id);
    return ids;
  }

  std::vector<std::unique_ptr<Entry>> entries_;
  TEvictionChain<Entry> chain_;
};

TEST_F(EvictionChainTest, VictimsComeOldestFirstAndTouchMakesNewest) {
  Fill(4);
  chain_.Touch(entries_[0].get());
  EXPECT_EQ(Order(), (std::vector<int>{0, 3, 2, 1}));
  Looks looks;
  EXPECT_EQ(chain_.TakeVictim(looks.Test())->id, 1);
  EXPECT_EQ(Order(), (std::vector<int>{0, 3, 2}));
  chain_.Remove(entries_[3].get());
  chain_.Remove(entries_[1].get());  // on no list: nothing
  EXPECT_EQ(Order(), (std::vector<int>{0, 2}));
}

// A cache of held entries (all dirty inside a transaction) must learn that
// there is no victim without walking them again on every request.
TEST_F(EvictionChainTest, HeldEntriesAreLookedAtOnce) {
  Fill(1000);
  for (auto& e : entries_) e->held = true;
  Looks looks;
  for (int request = 0; request < 1000; ++request) {
    EXPECT_EQ(chain_.TakeVictim(looks.Test()), nullptr);
  }
  EXPECT_EQ(looks.count, 1000);
  EXPECT_EQ(chain_.Newest(), nullptr);
  // A held entry used again is back on the chain, newest.
  chain_.Touch(entries_[500].get());
  EXPECT_EQ(Order(), (std::vector<int>{500}));
}

TEST_F(EvictionChainTest, ReclaimPutsFreedEntriesBackAtTheOldestEndInOrder) {
  Fill(6);
  for (int i : {0, 1, 2, 3}) entries_[static_cast<size_t>(i)]->held = true;
  Looks looks;
  EXPECT_EQ(chain_.TakeVictim(looks.Test())->id, 4);  // 0 ... 3 parked
  chain_.AddNewest(entries_[4].get());
  entries_[1]->held = false;
  entries_[3]->held = false;
  EXPECT_EQ(chain_.Reclaim(looks.Test()), 2u);
  EXPECT_EQ(Order(), (std::vector<int>{4, 5, 3, 1}));
  EXPECT_EQ(chain_.TakeVictim(looks.Test())->id, 1);
  chain_.Clear();
  EXPECT_EQ(chain_.Newest(), nullptr);
  EXPECT_EQ(chain_.Reclaim(looks.Test()), 0u);
}

TEST_F(EvictionChainTest, MakeRoomGrowsByHalfWhenTooFewEntriesAreFree) {
  struct Case {
    int held;          // of 100 entries
    bool write_frees;  // the write-back makes every entry evictable
    size_t capacity;   // afterwards
    bool victim;
  };
  const Case cases[] = {
      {0, false, 100, true},                              // the oldest entry
      {100, true, 100, true},                             // written back, then reused
      {100, false, 150, false}, {90, false, 150, false},  // 10 free are fewer than a quarter
      {70, false, 100, true},
  };
  for (const Case& c : cases) {
    chain_.Clear();
    entries_.clear();
    Fill(100);
    for (int i = 0; i < c.held; ++i) entries_[static_cast<size_t>(i)]->held = true;
    // The held ones were parked by an earlier search, the others come free
    // only after it.
    Looks looks;
    for (int i = c.held; i < 100; ++i) entries_[static_cast<size_t>(i)]->held = true;
    EXPECT_EQ(chain_.TakeVictim(looks.Test()), nullptr);
    for (int i = c.held; i < 100; ++i) entries_[static_cast<size_t>(i)]->held = false;
    size_t capacity = 100;
    bool wrote = false;
    Entry* victim = chain_.MakeRoom(&capacity, 4, looks.Test(), [&] {
      wrote = true;
      if (c.write_frees)
        for (auto& e : entries_) e->held = false;
      return c.write_frees;
    });
    EXPECT_EQ(capacity, c.capacity) << c.held;
    EXPECT_EQ(victim != nullptr, c.victim) << c.held;
    EXPECT_EQ(wrote, c.held == 100) << c.held;
  }
  // Small caches grow by the step at least.
  chain_.Clear();
  entries_.clear();
  Fill(2);
  for (auto& e : entries_) e->held = true;
  size_t capacity = 2;
  Looks looks;
  EXPECT_EQ(chain_.MakeRoom(&capacity, 4, looks.Test(), [] { return false; }), nullptr);
  EXPECT_EQ(capacity, 6u);
}

}  // namespace
}  // namespace ficha
