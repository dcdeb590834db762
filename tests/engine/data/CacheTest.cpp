// The record cache: read-ahead, limits, eviction, pins, runs of dirty
// records and the pool of spare records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "DataTestSupport.h"
#include "engine/data/DataFile.h"
#include "engine/data/RecordCache.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/RecordStack.h"

namespace ficha {
namespace {

using testing::ReadDiskFile;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.SetTableName("T");
    path_ = scratch_.File("T.DAT");
    testing::CreateTable(path_, owner_, testing::AutoIncAndTwoIntegers());
    TDataFile file(&owner_);
    file.SetName(path_);
    file.OpenFile();
    for (int i = 0; i < 1000; ++i) {
      TRecord* rec = file.AllocateRecord();
      SetRecordRowId(rec->Data(), file.TakeRowIdentifier());
      PutI32(rec->Data() + 10, i + 1);
      file.ReleaseRecord(rec);
    }
    file.WriteBack(false, false);
  }

  std::unique_ptr<TDataFile> Open() {
    auto file = std::make_unique<TDataFile>(&owner_);
    file->SetName(path_);
    file->OpenFile();
    return file;
  }

  void Touch(TDataFile& file, int32_t n, int read_ahead = 1) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, n, read_ahead, &rec));
    ASSERT_EQ(GetI32(rec->Data() + 10), n);
    ASSERT_EQ(GetI32(rec->Data() + 1), n);
    file.ReleaseRecord(rec);
  }

  // Changes record n's first integer to value and keeps it unwritten (as
  // inside a transaction).
  void ChangeUnwritten(TDataFile& file, int32_t n, int32_t value) {
    TRecord* changed = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, n, 1, &changed));
    PutI32(changed->Data() + 10, value);
    changed->MarkDirty();
    file.ReleaseRecord(changed);
    owner_.in_transaction = true;
  }

  testing::ScratchDir scratch_;
  TPlainTableOwner owner_;
  std::string path_;
};

TEST_F(CacheTest, SizesFollowTheRecordSize) {
  auto file = Open();
  EXPECT_EQ(file->RecordsPerRead(), 8192 / 19);
  EXPECT_EQ(file->CacheLimit(), 16384u / 19u);
  owner_.limits.data_count = 100;
  EXPECT_EQ(file->CacheLimit(), 100u);
}

TEST_F(CacheTest, ReadAheadFillsOneBlockPerDiskRead) {
  auto file = Open();
  Touch(*file, 1, kReadAheadForward);
  EXPECT_EQ(file->DiskReads(), 1);
  EXPECT_EQ(file->CachedCount(), 431u);
  for (int32_t n = 2; n <= 431; ++n) Touch(*file, n, kReadAheadForward);
  EXPECT_EQ(file->DiskReads(), 1);
  Touch(*file, 432, kReadAheadForward);
  EXPECT_EQ(file->DiskReads(), 2);
  // Forward read-ahead stops at the last record.
  Touch(*file, 990, kReadAheadForward);
  EXPECT_EQ(file->DiskReads(), 3);
  EXPECT_EQ(file->CacheHits(), 430);
}

TEST_F(CacheTest, BackwardReadAheadEndsAtTheRecord) {
  auto file = Open();
  Touch(*file, 1000, kReadAheadBackward);
  EXPECT_EQ(file->CachedCount(), 431u);
  Touch(*file, 570);
  EXPECT_EQ(file->DiskReads(), 1);
  Touch(*file, 569);
  EXPECT_EQ(file->DiskReads(), 2);
  Touch(*file, 3, -10);  // never before record 1
  EXPECT_EQ(file->DiskReads(), 3);
  Touch(*file, 1);
  EXPECT_EQ(file->DiskReads(), 3);
}

// A record met alone is read with the page-sized window of slots around it:
// it alone enters the cache, its neighbours the second tier, and records
// cached already keep their cached bytes.
TEST_F(CacheTest, RecordsMetAloneBringTheirPageIntoTheSecondTier) {
  auto file = Open();
  const int32_t per_page = kScatteredPageBytes / 19;  // slots 216 ... 430 hold 300
  ChangeUnwritten(*file, 432, 9999);

  Touch(*file, 300, kReadAround);
  EXPECT_EQ(file->DiskReads(), 2);
  EXPECT_EQ(file->CachedCount(), 2u);
  EXPECT_FALSE(file->IsCached(per_page));
  EXPECT_FALSE(file->IsCached(2 * per_page + 1));
  for (int32_t n = per_page + 1; n <= 2 * per_page; ++n) Touch(*file, n);
  EXPECT_EQ(file->DiskReads(), 2);

  // Index walks over scattered records: one read a page.
  std::vector<int32_t> numbers{700, 5, 100, 1000, 500};
  ASSERT_TRUE(file->ReadScattered(nullptr, &numbers));
  EXPECT_EQ(file->DiskReads(), 6);
  for (int32_t n : {1, 5, 150, 215, 431, 645, 646, 860, 861, 1000}) Touch(*file, n);
  EXPECT_EQ(file->DiskReads(), 6);
  TRecord* rec = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 432, 1, &rec));
  EXPECT_EQ(GetI32(rec->Data() + 10), 9999);
  file->ReleaseRecord(rec);
  owner_.in_transaction = false;
}

// The evicted records keep their bytes in the cache's second tier: read
// again, they need no disk read, until the cache is discarded.
TEST_F(CacheTest, FullCacheEvictsTheOldestCleanRecordIntoTheSecondTier) {
  owner_.limits.data_bytes = 19 * 10;
  auto file = Open();
  for (int32_t n = 1; n <= 30; ++n) Touch(*file, n);
  EXPECT_EQ(file->CachedCount(), 10u);
  EXPECT_EQ(file->CacheCapacity(), 10u);
  Touch(*file, 21);  // still cached: the newest ten are 21 ... 30
  EXPECT_EQ(file->DiskReads(), 30);
  EXPECT_TRUE(file->IsCached(1));
  Touch(*file, 1);
  EXPECT_EQ(file->DiskReads(), 30);
  EXPECT_EQ(file->CachedCount(), 10u);
  file->DiscardRecords();
  EXPECT_FALSE(file->IsCached(2));
  Touch(*file, 2);
  EXPECT_EQ(file->DiskReads(), 31);
}

// CopyRecord gives a record's bytes as GetRecord would: from the second
// tier or the cache without a disk read (an unwritten change included), and
// from the disk for a record cached nowhere, which it caches.
TEST_F(CacheTest, CopyRecordGivesTheBytesOfEitherTierOrOfTheDisk) {
  owner_.limits.data_bytes = 19 * 10;
  auto file = Open();
  for (int32_t n = 1; n <= 30; ++n) Touch(*file, n);
  ChangeUnwritten(*file, 25, 9999);

  struct Case {
    int32_t n;
    int32_t value;
    int64_t disk_reads;  // after the copy
  };
  const Case cases[] = {{1, 1, 30}, {20, 20, 30}, {25, 9999, 30}, {40, 40, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const int64_t hits = file->CacheHits();
    std::vector<uint8_t> out(19, 0xEE);
    ASSERT_TRUE(file->CopyRecord(nullptr, c.n, 1, out));
    EXPECT_EQ(GetI32(out.data() + 10), c.value);
    EXPECT_EQ(GetI32(out.data() + 1), c.n);
    EXPECT_EQ(file->DiskReads(), c.disk_reads);
    EXPECT_EQ(file->CacheHits(), hits + (c.n == 40 ? 0 : 1));
    EXPECT_EQ(file->CachedCount(), 10u);
    EXPECT_TRUE(file->IsCached(c.n));
  }
  owner_.in_transaction = false;
}

// A record changed after it came back from the second tier goes there again
// with its new bytes once written, never with the old ones.
TEST_F(CacheTest, TheSecondTierHoldsWhatWasLastWritten) {
  owner_.limits.data_bytes = 19 * 10;
  auto file = Open();
  for (int32_t n = 1; n <= 20; ++n) Touch(*file, n);
  TRecord* rec = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 3, 1, &rec));  // from the second tier
  PutI32(rec->Data() + 15, 777);
  rec->MarkDirty();
  file->ReleaseRecord(rec);
  file->WriteBack(false, false);
  for (int32_t n = 1; n <= 20; ++n) Touch(*file, n);  // 3 evicted again
  const int64_t reads = file->DiskReads();
  ASSERT_TRUE(file->GetRecord(nullptr, 3, 1, &rec));
  EXPECT_EQ(GetI32(rec->Data() + 15), 777);
  file->ReleaseRecord(rec);
  EXPECT_EQ(file->DiskReads(), reads);
  auto fresh = Open();
  ASSERT_TRUE(fresh->GetRecord(nullptr, 3, 1, &rec));
  EXPECT_EQ(GetI32(rec->Data() + 15), 777);
  fresh->ReleaseRecord(rec);
}

TEST_F(CacheTest, PinnedRecordsMakeTheCacheGrowBy64AndTrimShrinksIt) {
  owner_.limits.data_bytes = 19 * 10;
  auto file = Open();
  std::vector<TRecord*> held;
  for (int32_t n = 1; n <= 12; ++n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    held.push_back(rec);
  }
  EXPECT_EQ(file->CacheCapacity(), 74u);
  EXPECT_EQ(file->CachedCount(), 12u);
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i]->Number(), static_cast<int>(i + 1));
  for (TRecord* rec : held) file->ReleaseRecord(rec);
  file->TrimRecordCache();
  EXPECT_EQ(file->CachedCount(), 10u);
  EXPECT_EQ(file->CacheCapacity(), 10u);
}

TEST_F(CacheTest, DirtyRecordsAreWrittenBeforeEvictionOutsideATransaction) {
  owner_.limits.data_bytes = 19 * 4;
  auto file = Open();
  for (int32_t n = 1; n <= 4; ++n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    PutI32(rec->Data() + 15, 7000 + n);
    rec->MarkDirty();
    file->ReleaseRecord(rec);
  }
  Touch(*file, 5);  // full of dirty records: they are written, then one is reused
  EXPECT_EQ(file->CacheCapacity(), 4u);
  std::vector<uint8_t> b = ReadDiskFile(path_);
  for (int32_t n = 1; n <= 4; ++n) {
    EXPECT_EQ(GetI32(&b[static_cast<size_t>(file->RecordOffset(n)) + 15]), 7000 + n);
  }
}

TEST_F(CacheTest, DirtyRecordsStayInATransactionAndTheCacheGrows) {
  owner_.limits.data_bytes = 19 * 4;
  owner_.in_transaction = true;
  auto file = Open();
  std::vector<uint8_t> before = ReadDiskFile(path_);
  for (int32_t n = 1; n <= 5; ++n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    rec->MarkDirty();
    file->ReleaseRecord(rec);
  }
  EXPECT_EQ(file->CacheCapacity(), 68u);
  EXPECT_EQ(ReadDiskFile(path_), before);
}

TEST_F(CacheTest, ATransactionKeepsItsChangesWhileCleanRecordsComeAndGo) {
  owner_.limits.data_bytes = 19 * 10;
  owner_.in_transaction = true;
  auto file = Open();
  for (int32_t n = 1; n <= 5; ++n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    PutI32(rec->Data() + 15, -n);
    rec->MarkDirty();
    file->ReleaseRecord(rec);
  }
  // Reading the rest of the table reuses the five clean entries: memory
  // stays bounded by what the transaction changed.
  for (int32_t n = 6; n <= 1000; ++n) Touch(*file, n);
  EXPECT_EQ(file->CacheCapacity(), 10u);
  EXPECT_EQ(file->CachedCount(), 10u);
  owner_.in_transaction = false;  // commit
  EXPECT_TRUE(file->WriteBack(false, false));
  std::vector<uint8_t> b = ReadDiskFile(path_);
  for (int32_t n = 1; n <= 6; ++n) {
    EXPECT_EQ(GetI32(&b[static_cast<size_t>(file->RecordOffset(n)) + 15]), n <= 5 ? -n : 0);
  }
}

// Every record of a long transaction stays dirty: the cache grows in
// proportion to its size, a few times in all, never far beyond what it holds.
TEST_F(CacheTest, AGrowingTransactionGrowsTheCacheInProportion) {
  owner_.limits.data_bytes = 19 * 10;
  owner_.in_transaction = true;
  auto file = Open();
  int growths = 0;
  size_t capacity = file->CacheCapacity();
  for (int i = 0; i < 20000; ++i) {
    TRecord* rec = file->AllocateRecord();
    SetRecordRowId(rec->Data(), file->TakeRowIdentifier());
    rec->MarkDirty();
    file->ReleaseRecord(rec);
    file->TrimRecordCache();  // a write-back that drops buffers: nothing goes
    if (file->CacheCapacity() != capacity) {
      ++growths;
      capacity = file->CacheCapacity();
    }
  }
  EXPECT_EQ(file->CachedCount(), 20000u);
  EXPECT_LE(growths, 20);
  EXPECT_LE(file->CacheCapacity(), 2 * file->CachedCount() + TRecordCache::kGrowthStep);
  owner_.in_transaction = false;
  EXPECT_TRUE(file->WriteBack(false, false));
  file->TrimRecordCache();
  EXPECT_EQ(file->CachedCount(), file->CacheLimit());
  EXPECT_EQ(ReadDiskFile(path_).size(), static_cast<size_t>(file->RecordOffset(21001)));
}

TEST_F(CacheTest, RecordsReleasedAfterTheCacheGrewAreReusedAgain) {
  owner_.limits.data_bytes = 19 * 10;
  auto file = Open();
  std::vector<TRecord*> held;
  for (int32_t n = 1; n <= 12; ++n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    held.push_back(rec);
  }
  const size_t grown = file->CacheCapacity();
  for (TRecord* rec : held) file->ReleaseRecord(rec);
  for (int32_t n = 13; n <= 1000; ++n) Touch(*file, n);
  EXPECT_EQ(file->CacheCapacity(), grown);
  EXPECT_EQ(file->CachedCount(), grown);
  for (int32_t n = 1000 - static_cast<int32_t>(grown) + 1; n <= 1000; ++n) Touch(*file, n);
  EXPECT_EQ(file->DiskReads(), 1000);  // the newest ones were still cached
  EXPECT_EQ(file->CachedCount(), grown);
}

TEST_F(CacheTest, RunsOfDirtyRecordsAreWrittenInPlace) {
  auto file = Open();
  for (int32_t n : {2, 3, 4, 7, 999, 1000}) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    PutI32(rec->Data() + 15, -n);
    rec->MarkDirty();
    if (n != 7) file->ReleaseRecord(rec);  // 7 stays held by its cursor
  }
  EXPECT_TRUE(file->FlushRecords());
  EXPECT_FALSE(file->FlushRecords());
  std::vector<uint8_t> b = ReadDiskFile(path_);
  for (int32_t n = 1; n <= 1000; ++n) {
    int32_t expected = (n == 2 || n == 3 || n == 4 || n == 7 || n >= 999) ? -n : 0;
    ASSERT_EQ(GetI32(&b[static_cast<size_t>(file->RecordOffset(n)) + 15]), expected) << n;
  }
}

TEST_F(CacheTest, DiscardDropsUnwrittenChanges) {
  auto file = Open();
  TRecord* rec = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 5, 1, &rec));
  PutI32(rec->Data() + 10, 0);
  rec->MarkDirty();
  file->ReleaseRecord(rec);
  file->DiscardRecords();
  EXPECT_EQ(file->CachedCount(), 0u);
  Touch(*file, 5);
}

// Runs of records kept at once hold each record's own bytes, whichever way
// they go in: one copy, across chunk boundaries, over records kept before,
// or one by one while a freed slot waits; the slot table outgrows its
// first mapping on the way. Records of 1000 bytes: 2048 to a chunk.
TEST(RecordCacheKeepRunTest, EachRecordKeepsItsOwnBytes) {
  constexpr uint32_t kSize = 1000;
  TRecordCache cache;
  std::vector<uint8_t> expected(size_t{kSize} * 6000);
  auto fill = [&](int32_t from, int count, uint8_t salt) {
    for (int i = 0; i < count; ++i) {
      for (uint32_t b = 0; b < kSize; ++b) {
        expected[size_t{kSize} * static_cast<size_t>(from + i) + b] =
            static_cast<uint8_t>((from + i) * 7 + b + salt);
      }
    }
    return expected.data() + size_t{kSize} * static_cast<size_t>(from);
  };
  struct Step {
    const char* what;
    int32_t first;
    int count;
    bool single;  // KeepBytes instead of KeepRun
  };
  const Step steps[] = {
      {"first run, sizes not set yet", 1, 5, false},
      {"a run within one chunk", 6, 100, false},
      {"a long run across chunks", 106, 3000, false},
      {"one record kept again (frees its old slot)", 100, 1, true},
      {"a run while a freed slot waits", 3106, 10, false},
      {"a run over records kept before", 3110, 40, false},
      {"another run within one chunk", 3150, 50, false},
      {"a run across the next chunk boundary", 3200, 1800, false},
  };
  uint8_t salt = 0;
  for (const Step& step : steps) {
    ++salt;
    const uint8_t* data = fill(step.first, step.count, salt);
    if (step.single) {
      cache.KeepBytes(step.first, data, kSize);
    } else {
      cache.KeepRun(step.first, data, step.count, kSize);
    }
    std::vector<uint8_t> out(kSize);
    for (int32_t n = 1; n < 5050; ++n) {
      ASSERT_TRUE(cache.Kept(n) || n >= step.first + step.count) << step.what << ", record " << n;
      if (!cache.Kept(n)) continue;
      ASSERT_TRUE(cache.CopyKept(n, kSize, out)) << step.what;
      ASSERT_TRUE(std::equal(out.begin(), out.end(),
                             expected.begin() + static_cast<std::ptrdiff_t>(kSize) * n))
          << step.what << ", record " << n;
    }
  }
}

TEST(RecordStackTest, KeepsAtMost64Spares) {
  TRecordStack stack;
  std::vector<std::unique_ptr<TRecord>> records;
  for (int i = 0; i < 70; ++i) records.push_back(stack.Take(nullptr));
  for (auto& r : records) stack.Give(std::move(r));
  EXPECT_EQ(stack.Count(), 64u);
  std::unique_ptr<TRecord> again = stack.Take(nullptr);
  EXPECT_EQ(stack.Count(), 63u);
  EXPECT_EQ(again->Number(), 0);
  EXPECT_FALSE(again->Dirty());
}

}  // namespace
}  // namespace ficha
