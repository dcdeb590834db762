// The page caches of an index file: what bulk loads read and write, and
// that the caching leaves no trace in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "IndexTestUtil.h"
#include "engine/index/IndexChecker.h"

namespace ficha {
namespace {

class PageCacheTest : public IndexFileFixture {};

// A page keeps its owner's count of dirty or pinned pages, which decides at
// a close whether the caches may be kept: it counts a page once however it
// became busy, and lets go of it on every way back to idle.
TEST(PageBusyCount, FollowsPinsDirtinessResetsAndDestruction) {
  int busy = 0;
  TPageFormat format;
  format.key_size = 10;
  {
    TPage a;
    TPage b;
    a.SetBusyCount(&busy);
    b.SetBusyCount(&busy);
    struct Step {
      const char* what;
      std::function<void()> run;
      int busy;
    };
    const Step steps[] = {
        {"pin a", [&] { a.Pin(); }, 1},
        {"pin a again", [&] { a.Pin(); }, 1},
        {"dirty a", [&] { a.SetDirty(); }, 1},
        {"unpin a twice", [&] { a.Unpin(), a.Unpin(); }, 1},
        {"unpin a once more", [&] { a.Unpin(); }, 1},
        {"clean a", [&] { a.SetDirty(false); }, 0},
        {"renew b", [&] { b.Renew(format); }, 1},
        {"pin b", [&] { b.Pin(); }, 1},
        {"reset b", [&] { b.Reset(7, format); }, 0},
        {"dirty a, detach it", [&] { a.SetDirty(), a.SetBusyCount(nullptr); }, 0},
        {"attach a again", [&] { a.SetBusyCount(&busy); }, 1},
        {"pin b", [&] { b.Pin(); }, 2},
    };
    for (const Step& step : steps) {
      step.run();
      EXPECT_EQ(busy, step.busy) << step.what;
    }
  }
  EXPECT_EQ(busy, 0) << "destroyed while busy";
}

// A bulk load with nothing written before the end (an exclusive table)
// reads no page back and writes each page a bounded number of times: in
// random key order the caches grow to hold the tree; in ascending order the
// pages it works on stay cached while full caches are written out.
TEST_F(PageCacheTest, ABulkLoadReadsNoPageBack) {
  struct Case {
    bool ascending;
    size_t pages_before_writing;
    int writes_per_page;
  };
  const Case cases[] = {{false, TIndexFile::kMaxPagesBeforeWriting, 1},
                        {true, TIndexFile::kMinCachedPages, 2}};
  for (const Case& c : cases) {
    SetUp();
    file_->SetMaxPagesBeforeWriting(c.pages_before_writing);
    file_->DefinePrimaryIndex(Def("", 10));
    const uint32_t keys = 120000;
    for (uint32_t i = 0; i < keys; ++i) {
      const uint32_t v = c.ascending ? i : i * 2654435761u;
      file_->InsertKey(0, Key(v, 10).data(), static_cast<int32_t>(i + 1));
    }
    file_->FlushBuffers(false, false, true);
    const int32_t pages = file_->NextPageNumber() - 1;
    ASSERT_GT(static_cast<size_t>(pages), TIndexFile::kMinCachedPages);
    EXPECT_EQ(file_->Counters().disk_reads, 0) << c.ascending;
    EXPECT_LE(file_->Counters().pages_written, c.writes_per_page * pages) << c.ascending;
    EXPECT_LE(file_->CachedPages(0), TIndexFile::kMinCachedPages);
    EXPECT_EQ(file_->KeyCount(0), keys);
    TearDown();
  }
}

// Clean pages the lists evict stay in the second tier: an index larger than
// its list is searched again without a disk read, and dropping the caches
// (as another program's change does) drops the second tier with them.
TEST_F(PageCacheTest, EvictedPagesComeBackFromTheSecondTierUntilTheCachesAreDropped) {
  file_->DefinePrimaryIndex(Def("", 10));
  const uint32_t keys = 120000;
  for (uint32_t i = 0; i < keys; ++i)
    file_->InsertKey(0, Key(i * 2654435761u, 10).data(), static_cast<int32_t>(i + 1));
  file_->FlushBuffers(false, false, true);
  ASSERT_GT(static_cast<size_t>(file_->NextPageNumber() - 1), TIndexFile::kMinCachedPages);
  auto search_all = [&] {
    std::vector<TIndexPathStep> path;
    for (uint32_t i = 0; i < keys; i += 7) {
      bool exact = false;
      ASSERT_TRUE(file_->Search(nullptr, 0, Key(i * 2654435761u, 10).data(), 10, &path, &exact));
      ASSERT_TRUE(exact) << i;
    }
  };
  const int64_t reads_before = file_->Counters().disk_reads;
  search_all();
  search_all();
  EXPECT_EQ(file_->Counters().disk_reads, reads_before);
  EXPECT_GT(file_->Counters().kept_hits, 0);
  EXPECT_LE(file_->CachedPages(0), TIndexFile::kMinCachedPages);

  file_->DiscardPages();
  const int64_t kept_before = file_->Counters().kept_hits;
  std::vector<TIndexPathStep> path;
  bool exact = false;
  ASSERT_TRUE(file_->Search(nullptr, 0, Key(7 * 2654435761u, 10).data(), 10, &path, &exact));
  EXPECT_EQ(file_->Counters().disk_reads, reads_before + static_cast<int64_t>(path.size()));
  EXPECT_EQ(file_->Counters().kept_hits, kept_before);
}

// The same random keys inserted inside a transaction (committed at the
// end), with a write-back after every insert, with none before the end (the
// caches grow), and with the pages written whenever a cache is full give
// the same file: caching decides only when pages are written.
TEST_F(PageCacheTest, TheFileDoesNotDependOnCachingOrTransactions) {
  std::vector<uint32_t> values(60000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 7);
  std::shuffle(values.begin(), values.end(), std::mt19937(99));
  enum Mode { kTransaction, kEveryInsert, kNoWriteBack, kWriteWhenFull };
  std::vector<std::vector<uint8_t>> images;
  for (Mode mode : {kTransaction, kEveryInsert, kNoWriteBack, kWriteWhenFull}) {
    TPlainTableOwner owner("T");
    owner.in_transaction = mode == kTransaction;
    TIndexFile file(&owner);
    file.SetInMemory(true);
    file.SetName("page_cache_" + std::to_string(mode) + ".IDX");
    file.CreateNewFile();
    if (mode == kWriteWhenFull) file.SetMaxPagesBeforeWriting(TIndexFile::kMinCachedPages);
    file.DefinePrimaryIndex(Def("", 10));
    file.AddSecondaryIndex(Def("DUP", 14, false, 3));
    for (size_t i = 0; i < values.size(); ++i) {
      const int32_t record = static_cast<int32_t>(i + 1);
      file.InsertKey(0, Key(values[i], 10).data(), record);
      std::vector<uint8_t> dup = Key(values[i] % 500, 14);
      dup[13] = static_cast<uint8_t>(record);
      dup[12] = static_cast<uint8_t>(record >> 8);
      file.InsertKey(1, dup.data(), record);
      if (mode == kTransaction || mode == kEveryInsert) file.FlushBuffers(false, false, false);
    }
    if (mode == kTransaction || mode == kNoWriteBack) {
      EXPECT_EQ(file.Counters().disk_reads, 0) << mode;
    } else if (mode == kWriteWhenFull) {
      // Evicted pages came back, from the second tier or the disk.
      EXPECT_GT(file.Counters().kept_hits + file.Counters().disk_reads, 0);
    }
    owner.in_transaction = false;
    file.FlushBuffers(true, false, true);
    EXPECT_TRUE(TIndexChecker(&file).CheckFile().Ok()) << mode;
    std::vector<uint8_t> image(static_cast<size_t>(file.GetFileSize()));
    file.BeginAccess();
    file.SeekTo(0, 0);
    file.ReadData(image.data(), static_cast<int64_t>(image.size()), false);
    file.EndAccess();
    // The change count tells how often the header was written, the changed
    // mark whether it changed since the write before.
    std::fill(image.begin(), image.begin() + 4, 0);
    image[kIdxHdrChanged] = 0;
    images.push_back(image);
    file.CloseFile();
    file.RemoveFile();
  }
  EXPECT_TRUE(images[0] == images[1]);
  EXPECT_TRUE(images[0] == images[2]);
  EXPECT_TRUE(images[0] == images[3]);
}

}  // namespace
}  // namespace ficha
