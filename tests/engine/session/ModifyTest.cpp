// Record changes through one process: field values, defaults and checks,
// insert, change, delete and cancel with their index entries, slots,
// auto-increment values, counters and blobs.
#include <cstring>
#include <fstream>

#include "engine/blob/BlobBuffer.h"
#include "engine/blob/Block.h"
#include "lib/literal/DateTimeValue.h"
#include "tests/engine/session/ModifyFixture.h"

namespace ficha::testing {
namespace {

// Counts the keys in an index slot of the table's index file. Slots 0 to 2 are the primary, BYNAME
// and BYQTY in the order CreateModTable defines them. kSysDeletedIndex is the engine's own slot.
int64_t Keys(TDataCursor& cursor, int slot) { return cursor.Table()->IndexFile().KeyCount(slot); }

TEST_F(ModifyTest, InitRecordFillsDefaultsAndLeavesTheRestNull) {
  OpenMod();
  // Filling with 0xEE shows that InitRecord writes every field, not only those a zeroed buffer
  // would already make null.
  std::vector<uint8_t> record(cursor_->RecordBuffer().size(), 0xEE);
  // Today is read before InitRecord, so DAY may hold today or the day after.
  const int32_t today = CurrentLocalDateTime().day_number;
  cursor_->InitRecord(record.data());
  uint8_t value[64];
  // GetField returns true for a null field, so false here means DAY got its default value.
  EXPECT_FALSE(cursor_->GetField(kModDay, record.data(), value));
  // The day may turn over between the two readings of the clock.
  EXPECT_GE(GetI32(value), today);
  EXPECT_LE(GetI32(value), today + 1);
  for (int field : {kModId, kModName, kModQty, kModNotes, kModDoc}) {
    EXPECT_TRUE(cursor_->GetField(field, record.data(), value)) << field;
  }
  // ROW, the auto-increment field, already has a value after InitRecord.
  EXPECT_FALSE(cursor_->GetField(kModRow, record.data(), value));
  // The table has seven fields, so field 8 is refused.
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->GetField(8, record.data(), value); }),
            FICHA_INVALIDFIELDNAME);
}

TEST_F(ModifyTest, PutFieldStoresByTheFieldsRules) {
  OpenMod();
  std::vector<uint8_t> record(cursor_->RecordBuffer().size(), 0);
  struct Case {
    const char* text;
    bool null;
    const char* stored;
  };
  // Each case names the input, whether NAME is then null, and the stored text. "abc" is stored
  // upper case, and blanks only or empty make the field null. Trailing blanks are dropped, and the
  // 16-letter input keeps its first 12 letters.
  const Case cases[] = {
      {"abc", false, "ABC"},
      {"   ", true, ""},
      {"", true, ""},
      {"ab  ", false, "AB"},
      {"abcdefghijklmnop", false, "ABCDEFGHIJKL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> text(32, 0);
    std::memcpy(text.data(), c.text, std::strlen(c.text));
    cursor_->PutField(kModName, record.data(), text.data());
    uint8_t value[64];
    EXPECT_EQ(cursor_->GetField(kModName, record.data(), value), c.null);
    EXPECT_STREQ(reinterpret_cast<char*>(value), c.stored);
  }
  uint8_t value[8] = {};
  PutI32(value, 77);
  // A ROW value lands in the record's row identifier. Putting null into ROW afterwards leaves the
  // 77 in place.
  cursor_->PutField(kModRow, record.data(), value);
  EXPECT_EQ(RecordRowId(record.data()), 77);
  cursor_->PutField(kModRow, record.data(), nullptr);
  EXPECT_EQ(RecordRowId(record.data()), 77);
  PutI16(value, 9);
  cursor_->PutField(kModQty, record.data(), value);
  // With a null output pointer, GetField only reports whether the field is null.
  EXPECT_FALSE(cursor_->GetField(kModQty, record.data(), nullptr));
  // Putting null into QTY makes it null, and its value then reads as 0.
  cursor_->PutField(kModQty, record.data(), nullptr);
  EXPECT_TRUE(cursor_->GetField(kModQty, record.data(), value));
  EXPECT_EQ(GetI16(value), 0);
  // An open blob buffer (negative) has a value unless said empty.
  PutI32(value, -5);
  cursor_->PutField(kModDoc, record.data(), value, true);
  EXPECT_TRUE(cursor_->GetField(kModDoc, record.data(), nullptr));
  cursor_->PutField(kModDoc, record.data(), value, false);
  EXPECT_FALSE(cursor_->GetField(kModDoc, record.data(), nullptr));
}

TEST_F(ModifyTest, FieldChecksRefuseBeforeAnythingIsWritten) {
  OpenMod();
  InsertModRow(*cursor_, {1, "one", 5});
  // The change counters are taken after the first insert, before the refused ones.
  const int32_t data_count = cursor_->Table()->DataFile().ChangeCount();
  const int32_t index_count = cursor_->Table()->IndexFile().ChangeCount();
  struct Case {
    ModRow row;
    bool null_name;
    int error;
    const char* field;
  };
  // Each case gives the row, whether NAME is made null, and the error and field expected. With
  // both NAME null and QTY below 0, NAME is reported because it comes first.
  const Case cases[] = {
      {{2, "x", 5}, true, FICHA_REQDERR, "NAME"},
      // The first violation in field order is the one reported.
      {{2, "x", -1}, true, FICHA_REQDERR, "NAME"},
      {{2, "x", -1}, false, FICHA_MINVALERR, "QTY"},
      {{2, "x", 101}, false, FICHA_MAXVALERR, "QTY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<uint8_t> record = NewModRecord(*cursor_, c.row);
    if (c.null_name) cursor_->PutField(kModName, record.data(), nullptr);
    try {
      cursor_->InsertRecord(record.data(), false);
      ADD_FAILURE() << "no error";
    } catch (const EFichaEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.error);
      EXPECT_EQ(e.ErrorFieldName(), c.field);
      EXPECT_EQ(e.ErrorTableName(), "MOD");
    }
  }
  // Both limits are inclusive.
  InsertModRow(*cursor_, {3, "zero", 0});
  InsertModRow(*cursor_, {4, "hundred", 100});
  // Three records are row 1 and the two limit rows; none of the refused rows are present.
  EXPECT_EQ(cursor_->RecordCount(), 3);
  // Refused changes of an existing record leave it alone.
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  // ModifyRecord changes the record the cursor stands on, here ID 1 after FindModId, using the
  // values of this newly built record.
  std::vector<uint8_t> changed = NewModRecord(*cursor_, {1, "one", 200});
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->ModifyRecord(changed.data(), true, false); }),
            FICHA_MAXVALERR);
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  EXPECT_EQ(ReadModRow(*cursor_, record.data()).qty, 5);
  // Both counters grew through the two accepted inserts.
  EXPECT_GT(cursor_->Table()->DataFile().ChangeCount(), data_count);
  EXPECT_GT(cursor_->Table()->IndexFile().ChangeCount(), index_count);
}

TEST_F(ModifyTest, DuplicateKeysAreRefusedWithoutTouchingAnyIndex) {
  OpenMod();
  InsertModRow(*cursor_, {1, "one", 5});
  InsertModRow(*cursor_, {2, "two", 5});
  // The slot count is kept so that refused inserts can be shown to append no slot.
  const int32_t slots = cursor_->Table()->DataFile().RecordSlotCount();
  struct Case {
    ModRow row;
    const char* index;
  };
  // A duplicate in a later index than a fresh key in an earlier one: the
  // earlier one must not keep an entry either.
  const Case cases[] = {{{1, "fresh", 7}, ""}, {{9, "ONE", 7}, "BYNAME"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<uint8_t> record = NewModRecord(*cursor_, c.row);
    try {
      cursor_->InsertRecord(record.data(), false);
      ADD_FAILURE() << "no error";
    } catch (const EFichaEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), FICHA_KEYVIOL);
      EXPECT_EQ(e.ErrorIndexName(), c.index);
    }
    // Every index, including the deleted-status slot, still holds exactly the two keys of the
    // stored rows.
    for (int slot : {0, 1, 2}) EXPECT_EQ(Keys(*cursor_, slot), 2) << slot;
    EXPECT_EQ(Keys(*cursor_, kSysDeletedIndex), 2);
    EXPECT_EQ(cursor_->Table()->DataFile().RecordSlotCount(), slots);
    EXPECT_EQ(cursor_->Table()->IndexFile().ActiveRecords(), 2);
  }
  // The same for a change: renaming two to ONE.
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 2, &record));
  std::vector<uint8_t> changed = NewModRecord(*cursor_, {2, "one", 6});
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->ModifyRecord(changed.data(), true, false); }),
            FICHA_KEYVIOL);
  ASSERT_TRUE(FindModId(*cursor_, 2, &record));
  EXPECT_EQ(ReadModRow(*cursor_, record.data()).name, "TWO");
  // BYQTY holds no key 6, so the refused change's QTY never reached that index either.
  cursor_->SetIndexByName("BYQTY");
  std::vector<uint8_t> key = NewModRecord(*cursor_, {0, "", 6});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, nullptr, 0, true, 1));
}

TEST_F(ModifyTest, ChangeRewritesOnlyTheIndexesWhoseKeyChanged) {
  OpenMod();
  InsertModRow(*cursor_, {1, "one", 5});
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  // These readings are taken before a change that touches only NOTES.
  const TPageCacheCounters before = cursor_->Table()->IndexFile().Counters();
  const int32_t index_count = cursor_->Table()->IndexFile().ChangeCount();
  const int32_t data_count = cursor_->Table()->DataFile().ChangeCount();
  const int32_t row = RecordRowId(record.data());
  // NOTES is not indexed.
  PutBlobText(*cursor_, kModNotes, record.data(), "a note");
  cursor_->ModifyRecord(record.data(), true, true);
  // An unindexed field writes no index page and leaves the index change count alone, while the
  // data file's count grows.
  EXPECT_EQ(cursor_->Table()->IndexFile().Counters().pages_written, before.pages_written);
  EXPECT_EQ(cursor_->Table()->IndexFile().ChangeCount(), index_count);
  EXPECT_GT(cursor_->Table()->DataFile().ChangeCount(), data_count);

  // A changed key moves the entry; the auto-increment value stays.
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  std::vector<uint8_t> changed = record;
  uint8_t value[4];
  PutI16(value, 50);
  cursor_->PutField(kModQty, changed.data(), value);
  PutI32(value, 999);
  // A new ROW value of 999 is put in. The record keeps its original row identifier, as the BYQTY
  // lookup below shows.
  cursor_->PutField(kModRow, changed.data(), value);
  cursor_->ModifyRecord(changed.data(), true, true);
  EXPECT_GT(cursor_->Table()->IndexFile().ChangeCount(), index_count);
  cursor_->SetIndexByName("BYQTY");
  std::vector<uint8_t> key = NewModRecord(*cursor_, {0, "", 50});
  std::vector<uint8_t> found(record.size());
  // Looks the record up through BYQTY by its new QTY of 50, then compares row identifiers and the
  // earlier NOTES text.
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, found.data(), 0, true, 1));
  EXPECT_EQ(RecordRowId(found.data()), row);
  EXPECT_EQ(BlobText(*cursor_, kModNotes, found.data()), "a note");
  key = NewModRecord(*cursor_, {0, "", 5});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, nullptr, 0, true, 1));
  // BYQTY holds one key, so the changed key replaced the old entry rather than adding one.
  EXPECT_EQ(Keys(*cursor_, 2), 1);
}

TEST_F(ModifyTest, InsertReusesTheLastDeletedSlotWithANewRowIdentifier) {
  // Runs the test once with and once without a primary index. TearDown and SetUp give each run a
  // fresh fixture.
  for (bool primary : {true, false}) {
    SCOPED_TRACE(primary);
    TearDown();
    SetUp();
    OpenMod(primary);
    for (int i = 1; i <= 5; ++i) InsertModRow(*cursor_, {i, "n" + std::to_string(i), 1});
    std::vector<uint8_t> record;
    // With no index current, a 4-byte bookmark holding n goes to record number n. Records 2 and 4
    // are deleted, in that order.
    cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
    for (int32_t n : {2, 4}) {
      TBookmark bookmark(4);
      PutI32(bookmark.data(), n);
      ASSERT_TRUE(cursor_->GotoBookmark(bookmark, false));
      record.assign(cursor_->RecordBuffer().size(), 0);
      cursor_->GetCurrent(record.data());
      cursor_->DeleteRecord(record.data(), true);
    }
    EXPECT_EQ(cursor_->RecordCount(), 3);
    EXPECT_EQ(cursor_->Table()->IndexFile().ActiveRecords(), 3);
    // The deleted-status slot still has 5 keys, so deleted slots keep their entry there.
    EXPECT_EQ(Keys(*cursor_, kSysDeletedIndex), 5);
    // With a primary index, the insert takes slot 4, the most recent deletion, and the next takes
    // slot 2. Without one, they append as 6 and 7. Both get the new row identifiers 6 and 7.
    const int32_t number = InsertModRow(*cursor_, {6, "six", 1});
    // With a primary index the most recently deleted slot; without one the
    // table always appends.
    EXPECT_EQ(number, primary ? 4 : 6);
    cursor_->GetCurrent(record.data());
    EXPECT_EQ(RecordRowId(record.data()), 6);
    EXPECT_EQ(InsertModRow(*cursor_, {7, "seven", 1}), primary ? 2 : 7);
    EXPECT_EQ(cursor_->RecordCount(), 5);
    // With reuse, the deleted-status slot stays at 5 keys. When appending, it grows to 7.
    EXPECT_EQ(Keys(*cursor_, kSysDeletedIndex), primary ? 5 : 7);
    // The last row identifier is 7 either way.
    EXPECT_EQ(cursor_->Table()->DataFile().LastRowIdentifier(), 7);
  }
}

TEST_F(ModifyTest, SuppressedAutoIncrementKeepsTheCallersValue) {
  OpenMod();
  // With auto-increment suppressed, InsertRecord keeps the ROW value the caller puts in.
  cursor_->SetSuppressAutoInc(true);
  std::vector<uint8_t> record = NewModRecord(*cursor_, {1, "one", 1});
  uint8_t value[4];
  PutI32(value, 500);
  cursor_->PutField(kModRow, record.data(), value);
  cursor_->InsertRecord(record.data(), true);
  // The table's last row identifier follows the caller's 500.
  EXPECT_EQ(cursor_->Table()->DataFile().LastRowIdentifier(), 500);
  record = NewModRecord(*cursor_, {2, "two", 1});
  PutI32(value, 500);
  cursor_->PutField(kModRow, record.data(), value);
  // A second 500 is refused in the Sys Deleted index, so that index holds one entry per row
  // identifier.
  try {
    cursor_->InsertRecord(record.data(), false);
    ADD_FAILURE() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName(), "Sys Deleted");
  }
  PutI32(value, 20);
  cursor_->PutField(kModRow, record.data(), value);
  // A lower value of 20 is accepted and does not lower the last row identifier.
  cursor_->InsertRecord(record.data(), false);
  EXPECT_EQ(cursor_->Table()->DataFile().LastRowIdentifier(), 500);
  cursor_->SetSuppressAutoInc(false);
  InsertModRow(*cursor_, {3, "three", 1});
  cursor_->GetCurrent(record.data());
  // Once suppression is off, the next insert continues from 500 and gets 501.
  EXPECT_EQ(RecordRowId(record.data()), 501);
}

TEST_F(ModifyTest, EditLocksAgainstTheOtherCursorsOfTheProcess) {
  OpenMod();
  InsertModRow(*cursor_, {1, "one", 1});
  InsertModRow(*cursor_, {2, "two", 1});
  // A second cursor of the same directory and process, which must respect the first cursor's
  // record lock.
  auto other = OpenCursor(db_, "MOD");
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->GetCurrent(record.data(), true);
  std::vector<uint8_t> seen;
  ASSERT_TRUE(FindModId(*other, 1, &seen));
  // Both a delete and a locked read by the other cursor are refused while the record is being
  // edited, and no record is removed.
  EXPECT_EQ(ErrorCodeOf([&] { other->DeleteRecord(seen.data(), false); }), FICHA_RECLOCKFAILED);
  EXPECT_EQ(ErrorCodeOf([&] { other->GetCurrent(seen.data(), true); }), FICHA_RECLOCKFAILED);
  EXPECT_EQ(other->RecordCount(), 2);
  cursor_->CancelRecord();
  // Cancelling releases the edit's lock, so the other cursor can then delete record 1.
  EXPECT_EQ(cursor_->LockedRecord(), 0);
  ASSERT_TRUE(FindModId(*other, 1, &seen));
  other->DeleteRecord(seen.data(), true);
  EXPECT_EQ(cursor_->RecordCount(), 1);
  // The editing cursor may delete its own record.
  ASSERT_TRUE(FindModId(*cursor_, 2, &record));
  cursor_->GetCurrent(record.data(), true);
  cursor_->DeleteRecord(record.data(), true);
  // Deleting its own edited record also releases the lock, leaving the table with no locked
  // records.
  EXPECT_EQ(cursor_->LockedRecord(), 0);
  EXPECT_TRUE(cursor_->Table()->LockedRecords().MemberCount() == 0);
  EXPECT_EQ(other->RecordCount(), 0);
}

TEST_F(ModifyTest, DeleteOfARecordChangedSinceItWasReadFails) {
  OpenMod();
  InsertModRow(*cursor_, {1, "one", 1});
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  std::vector<uint8_t> stale = record;
  // The copy's QTY is changed right in the buffer, so it no longer matches the stored record. The
  // delete then fails and takes no lock.
  PutI16(FieldValue(stale.data(), cursor_->Fields()[kModQty - 1]), 3);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->DeleteRecord(stale.data(), true); }), FICHA_KEYORRECDELETED);
  EXPECT_EQ(cursor_->RecordCount(), 1);
  EXPECT_EQ(cursor_->Table()->LockedRecords().MemberCount(), 0);
}

TEST_F(ModifyTest, DeleteRemovesTheBlobs) {
  OpenMod();
  std::vector<uint8_t> record = NewModRecord(*cursor_, {1, "one", 1});
  PutBlobText(*cursor_, kModNotes, record.data(), std::string(3000, 'n'));
  PutBlobText(*cursor_, kModDoc, record.data(), "doc");
  cursor_->InsertRecord(record.data(), true);
  // Both blobs written before the insert are still open afterwards, so they are freed before the
  // record is read again.
  EXPECT_EQ(cursor_->OpenBlobCount(), 2);
  for (int field : {kModNotes, kModDoc}) cursor_->FreeBlob(field, record.data());
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  EXPECT_EQ(BlobText(*cursor_, kModNotes, record.data()), std::string(3000, 'n'));
  TBlobFile& blobs = cursor_->Table()->BlobFile();
  // The blob file's first free block and change count are kept to show the deletion freed blocks
  // and announced it.
  const int32_t free_before = blobs.Header().FirstFreeBlock();
  const int32_t blob_count = blobs.Header().ChangeCount();
  cursor_->DeleteRecord(record.data(), true);
  EXPECT_NE(blobs.Header().FirstFreeBlock(), free_before);
  // Other programs learn of the freed blocks.
  EXPECT_GT(blobs.Header().ChangeCount(), blob_count);
  // The freed blocks serve the next blob.
  record = NewModRecord(*cursor_, {2, "two", 1});
  PutBlobText(*cursor_, kModNotes, record.data(), std::string(3000, 'm'));
  // The new note has the same 3000 bytes as the deleted one, so an unchanged block count shows the
  // freed blocks were reused.
  const int32_t blocks = blobs.BlockCount();
  cursor_->InsertRecord(record.data(), true);
  EXPECT_EQ(blobs.BlockCount(), blocks);
}

// A post with two changed blobs whose second cannot be written (its stored
// chain carries a revision the record does not know) must leave the record,
// its indexes and its first blob as they were: otherwise the first blob
// carries a revision the record never gets, and reads as changed by another
// user from then on.
TEST_F(ModifyTest, PostOfSeveralBlobsIsAllOrNothing) {
  OpenMod();
  std::vector<uint8_t> record = NewModRecord(*cursor_, {1, "one", 1});
  PutBlobText(*cursor_, kModNotes, record.data(), "old notes");
  PutBlobText(*cursor_, kModDoc, record.data(), "old doc");
  cursor_->InsertRecord(record.data(), true);
  for (int field : {kModNotes, kModDoc}) cursor_->FreeBlob(field, record.data());
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  // A snapshot of the stored record, compared byte for byte after the failed post.
  const std::vector<uint8_t> before = record;

  PutBlobText(*cursor_, kModNotes, record.data(), "new notes");
  PutBlobText(*cursor_, kModDoc, record.data(), std::string(2000, 'd'));
  // Damage the second blob's stored chain in the cache after it was read.
  TBlobFile& blobs = cursor_->Table()->BlobFile();
  // The DOC reference is decoded from the stored record, giving the chain's first block and the
  // revision the record expects.
  const TBlobReference doc =
      TBlobReference::Decode(FieldValue(before.data(), cursor_->Fields()[kModDoc - 1]));
  {
    TPinnedBlock block;
    ASSERT_TRUE(blobs.GetBlock(nullptr, doc.first_block, 1, &block));
    // The cached block's revision is raised by 1000, so it no longer matches the revision the
    // record carries.
    block->Header().revision = doc.revision + 1000;
    block->MarkDirty();
  }
  uint8_t value[4];
  PutI16(value, 9);
  cursor_->PutField(kModQty, record.data(), value);
  // The post fails on DOC even though NOTES and QTY were changed too.
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->ModifyRecord(record.data(), true, true); }),
            FICHA_KEYORRECDELETED);
  for (int field : {kModNotes, kModDoc}) cursor_->FreeBlob(field, record.data());
  cursor_->CancelRecord();

  std::vector<uint8_t> now;
  ASSERT_TRUE(FindModId(*cursor_, 1, &now));
  // The record bytes and the old NOTES are unchanged, so the first blob's write did not stay.
  EXPECT_EQ(now, before);
  EXPECT_EQ(BlobText(*cursor_, kModNotes, now.data()), "old notes");
  cursor_->SetIndexByName("BYQTY");
  std::vector<uint8_t> key = NewModRecord(*cursor_, {0, "", 1});
  // BYQTY still has the old key 1 and no key 9.
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, nullptr, 0, true, 1));
  key = NewModRecord(*cursor_, {0, "", 9});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, nullptr, 0, true, 1));

  // Repaired, the same post goes through whole.
  {
    TPinnedBlock block;
    ASSERT_TRUE(blobs.GetBlock(nullptr, doc.first_block, 1, &block));
    // Puts back the revision the record expects.
    block->Header().revision = doc.revision;
    block->MarkDirty();
  }
  // FindModId searches the current index, and BYQTY was left current above, so the primary is
  // chosen again first.
  cursor_->SetIndexByNumber(0);
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  PutBlobText(*cursor_, kModNotes, record.data(), "new notes");
  PutBlobText(*cursor_, kModDoc, record.data(), std::string(2000, 'd'));
  cursor_->ModifyRecord(record.data(), true, true);
  for (int field : {kModNotes, kModDoc}) cursor_->FreeBlob(field, record.data());
  ASSERT_TRUE(FindModId(*cursor_, 1, &now));
  EXPECT_EQ(BlobText(*cursor_, kModNotes, now.data()), "new notes");
  EXPECT_EQ(BlobText(*cursor_, kModDoc, now.data()), std::string(2000, 'd'));
}

// A cancelled edit leaves nothing of its blob changes in the buffers that
// stay open: they read as before the edit, and a later post of the record
// does not write them. What a post wrote is what a cancel after it keeps.
TEST_F(ModifyTest, CancelPutsBackTheContentOfTheOpenBlobs) {
  OpenMod();
  std::vector<uint8_t> record = NewModRecord(*cursor_, {1, "one", 1});
  PutBlobText(*cursor_, kModNotes, record.data(), "old notes");
  cursor_->InsertRecord(record.data(), true);
  TBlobFile& blobs = cursor_->Table()->BlobFile();

  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->GetCurrent(record.data(), true);
  // The 18-character text plus a byte at offset 30 are both inside the edit that is cancelled.
  PutBlobText(*cursor_, kModNotes, record.data(), "changed and longer");
  const uint8_t more[] = {'!'};
  ASSERT_EQ(cursor_->PutBlob(kModNotes, record.data(), 30, 1, more), 0);
  cursor_->CancelRecord();
  int64_t length = 0;
  ASSERT_EQ(cursor_->GetBlobSize(kModNotes, record.data(), &length), 0);
  // The open blob is back to the 9 bytes of "old notes".
  EXPECT_EQ(length, 9);
  char text[16] = {};
  int64_t copied = 0;
  EXPECT_EQ(
      cursor_->GetBlob(kModNotes, record.data(), 0, 9, reinterpret_cast<uint8_t*>(text), &copied),
      0);
  EXPECT_STREQ(text, "old notes");

  // Posted with the blob still open: the cancelled content is not written.
  const int32_t revision = cursor_->Table()->DataFile().LastBlobRevision();
  const int32_t blocks = blobs.BlockCount();
  uint8_t value[4];
  PutI16(value, 7);
  cursor_->PutField(kModQty, record.data(), value);
  cursor_->ModifyRecord(record.data(), true, true);
  EXPECT_EQ(cursor_->Table()->DataFile().LastBlobRevision(), revision);
  EXPECT_EQ(blobs.BlockCount(), blocks);
  std::vector<uint8_t> now;
  ASSERT_TRUE(FindModId(*cursor_, 1, &now));
  EXPECT_EQ(ReadModRow(*cursor_, now.data()).qty, 7);
  EXPECT_EQ(BlobText(*cursor_, kModNotes, now.data()), "old notes");

  // A change that was posted stays in its buffer through a later cancel.
  cursor_->GetCurrent(now.data(), true);
  PutBlobText(*cursor_, kModNotes, now.data(), "posted");
  // A copy of the record before the post. After the cancel it is used to reach the still-open
  // NOTES buffer.
  const std::vector<uint8_t> naming_the_buffer = now;
  cursor_->ModifyRecord(now.data(), true, true);
  cursor_->CancelRecord();
  std::vector<uint8_t> open_copy = naming_the_buffer;
  ASSERT_EQ(cursor_->GetBlobSize(kModNotes, open_copy.data(), &length), 0);
  // Six bytes is the length of "posted", so the cancel after the post kept the posted content.
  EXPECT_EQ(length, 6);
  ASSERT_TRUE(FindModId(*cursor_, 1, &now));
  EXPECT_EQ(BlobText(*cursor_, kModNotes, now.data()), "posted");
}

// An insert that would append a slot past the record-number limit fails
// with 9479 before any index entry is written; a deleted slot can still be
// reused.
TEST_F(ModifyTest, InsertIntoAFullTableFailsAndChangesNothing) {
  OpenMod();
  InsertModRow(*cursor_, {1, "one", 1});
  InsertModRow(*cursor_, {2, "two", 2});
  // The data start and record size are read while the table is open; the slot limit below is
  // derived from them.
  const int64_t data_start = cursor_->Table()->DataFile().DataStart();
  const int64_t record_size = cursor_->Table()->DataFile().RecordSize();
  cursor_.reset();
  // Closed so the header and size can be changed on disk, then read again at the next open.
  session_.CloseDirectory(db_);
  // The file grows (sparse) to the last slot that fits below 4,000,000,000
  // bytes, and the header counts its slots: the next one would pass the
  // limit.
  const int64_t slots = (4000000000LL - data_start) / record_size;
  {
    std::fstream dat(Path("MOD.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    uint8_t next[4];
    // The header's next record number becomes slots + 1, as NextRecordNumber confirms below.
    PutI32(next, static_cast<int32_t>(slots + 1));
    dat.seekp(13);
    dat.write(reinterpret_cast<const char*>(next), 4);
  }
  // Worked example: with a data start of 512 and a record size of 100, slots = (4000000000 - 512)
  // / 100 = 39999994. The file then ends exactly after that slot.
  std::filesystem::resize_file(Path("MOD.DAT"), data_start + slots * record_size);
  db_ = session_.OpenDirectory("", EngineDir());
  cursor_ = OpenCursor(db_, "MOD");
  TIndexFile& index = cursor_->Table()->IndexFile();
  const int64_t primary = Keys(*cursor_, 0);
  const int64_t status = Keys(*cursor_, kSysDeletedIndex);
  std::vector<uint8_t> record = NewModRecord(*cursor_, {3, "three", 3});
  try {
    cursor_->InsertRecord(record.data(), true);
    ADD_FAILURE() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_TABLEFULL);
    EXPECT_EQ(e.ErrorTableName(), "MOD");
  }
  // The failed insert added no key to the primary or deleted-status index, appended no slot, and
  // left no lock.
  EXPECT_EQ(Keys(*cursor_, 0), primary);
  EXPECT_EQ(Keys(*cursor_, kSysDeletedIndex), status);
  EXPECT_EQ(index.ActiveRecords(), 2);
  EXPECT_EQ(cursor_->Table()->DataFile().NextRecordNumber(), slots + 1);
  EXPECT_EQ(cursor_->Table()->LockedRecords().MemberCount(), 0);
  EXPECT_FALSE(cursor_->Table()->WriteLockHeld());

  std::vector<uint8_t> read;
  ASSERT_TRUE(FindModId(*cursor_, 2, &read));
  // The deleted slot's number is kept; the next insert must reuse it despite the limit.
  const int32_t freed = cursor_->RecordNumber();
  cursor_->DeleteRecord(read.data(), false);
  EXPECT_EQ(InsertModRow(*cursor_, {3, "three", 3}), freed);
  EXPECT_EQ(cursor_->RecordCount(), 2);
}

TEST_F(ModifyTest, AnotherSessionSeesEveryChange) {
  OpenMod();
  TDataSession other_session;
  // Every navigation of the other session compares the headers first.
  other_session.SetStrictChangeDetection(true);
  TDataDirectory* other_db = other_session.OpenDirectory("", EngineDir());
  auto other = OpenCursor(other_db, "MOD");
  InsertModRow(*cursor_, {1, "one", 1});
  // The other session counts the insert right away.
  EXPECT_EQ(other->RecordCount(), 1);
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  std::vector<uint8_t> changed = NewModRecord(*cursor_, {1, "uno", 1});
  cursor_->ModifyRecord(changed.data(), true, true);
  std::vector<uint8_t> seen;
  ASSERT_TRUE(FindModId(*other, 1, &seen));
  EXPECT_EQ(ReadModRow(*other, seen.data()).name, "UNO");
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->DeleteRecord(record.data(), true);
  EXPECT_EQ(other->RecordCount(), 0);
  other.reset();
}

TEST_F(ModifyTest, ChangesInsideATransactionReachTheFilesAtCommit) {
  OpenMod();
  InsertModRow(*cursor_, {1, "one", 1});
  const int64_t size = FileSize("MOD.DAT");
  db_->StartTransaction();
  for (int i = 2; i <= 40; ++i) InsertModRow(*cursor_, {i, "n" + std::to_string(i), 2});
  // Inside the transaction the data file keeps its size, although the cursor counts all 40
  // records.
  EXPECT_EQ(FileSize("MOD.DAT"), size);
  EXPECT_EQ(cursor_->RecordCount(), 40);
  db_->Commit(true, false);
  EXPECT_GT(FileSize("MOD.DAT"), size);
  // After the commit, slot 40 on disk holds row 40.
  EXPECT_EQ(RecordIdOnDisk("MOD", 40), 40);
}

// Text indexing on NAME and NOTES, defined in the index file's header.
TEST_F(ModifyTest, TextIndexFollowsTheWordsOfEveryChange) {
  CreateModTable(EngineDir(), "MOD");
  {
    std::fstream file(Path("MOD.IDX"), std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint8_t> slot(kIndexSlotSize);
    // The text index's slot lies at the header's slot area plus the slot size times its slot
    // number.
    const std::streamoff at = kIdxHdrSlots + kIndexSlotSize * kSysTextIndex;
    file.seekg(at);
    file.read(reinterpret_cast<char*>(slot.data()), kIndexSlotSize);
    // The slot is decoded, given NAME and NOTES as its fields, and written back before the
    // directory opens.
    TIndexDef text = TIndexDef::Decode(slot.data());
    text.field_count = 2;
    text.field_numbers[0] = kModName;
    text.field_numbers[1] = kModNotes;
    text.Encode(slot.data());
    file.seekp(at);
    file.write(reinterpret_cast<const char*>(slot.data()), kIndexSlotSize);
  }
  db_ = session_.OpenDirectory("", EngineDir());
  cursor_ = OpenCursor(db_, "MOD");
  std::vector<uint8_t> record = NewModRecord(*cursor_, {1, "alpha", 1});
  PutBlobText(*cursor_, kModNotes, record.data(), "red green, blue red");
  cursor_->InsertRecord(record.data(), true);
  cursor_->FreeBlob(kModNotes, record.data());
  // Four keys come from ALPHA plus red, green and blue. The repeated "red" is counted once.
  EXPECT_EQ(Keys(*cursor_, kSysTextIndex), 4);
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  PutBlobText(*cursor_, kModNotes, record.data(), "red yellow");
  cursor_->ModifyRecord(record.data(), true, true);
  cursor_->FreeBlob(kModNotes, record.data());
  // "red yellow" leaves red, yellow and ALPHA: three keys.
  EXPECT_EQ(Keys(*cursor_, kSysTextIndex), 3);
  // Unchanged words are left alone; the name's word moves.
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  std::vector<uint8_t> renamed = NewModRecord(*cursor_, {1, "beta", 1});
  // The stored NOTES value is copied into the rebuilt record and marked set, so only NAME differs
  // in this change.
  std::memcpy(FieldValue(renamed.data(), cursor_->Fields()[kModNotes - 1]),
              FieldValue(record.data(), cursor_->Fields()[kModNotes - 1]), 8);
  SetFieldHasValue(renamed.data(), cursor_->Fields()[kModNotes - 1], true);
  cursor_->ModifyRecord(renamed.data(), true, true);
  // Still three keys: BETA replaced ALPHA, and the note's words stayed.
  EXPECT_EQ(Keys(*cursor_, kSysTextIndex), 3);
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->DeleteRecord(record.data(), true);
  // Deleting the record removes all its words from the text index.
  EXPECT_EQ(Keys(*cursor_, kSysTextIndex), 0);
}

// An exclusive cursor takes no locks and writes its changes at the close.
TEST_F(ModifyTest, ExclusiveCursorChangesReachTheFilesAtClose) {
  CreateModTable(EngineDir(), "MOD");
  db_ = session_.OpenDirectory("", EngineDir());
  // The final true opens the cursor exclusively.
  cursor_ = OpenCursor(db_, "MOD", true);
  for (int i = 1; i <= 30; ++i) InsertModRow(*cursor_, {i, "n" + std::to_string(i), 1});
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 7, &record));
  std::vector<uint8_t> changed = NewModRecord(*cursor_, {7, "seven", 70});
  cursor_->ModifyRecord(changed.data(), true, true);
  ASSERT_TRUE(FindModId(*cursor_, 8, &record));
  cursor_->DeleteRecord(record.data(), true);
  EXPECT_EQ(cursor_->Table()->LockedRecords().MemberCount(), 0);
  // Before the close, slot 30 on disk holds no row identifier.
  EXPECT_EQ(RecordIdOnDisk("MOD", 30), 0);
  cursor_.reset();
  EXPECT_EQ(RecordIdOnDisk("MOD", 30), 30);
  cursor_ = OpenCursor(db_, "MOD");
  // Thirty inserted minus the deleted ID 8 leaves 29.
  EXPECT_EQ(cursor_->RecordCount(), 29);
  ASSERT_TRUE(FindModId(*cursor_, 7, &record));
  EXPECT_EQ(ReadModRow(*cursor_, record.data()).name, "SEVEN");
  EXPECT_FALSE(FindModId(*cursor_, 8, &record));
}

}  // namespace
}  // namespace ficha::testing
