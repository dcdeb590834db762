// TDataFile on disk files: creation, records, the deleted chain, row
// identifiers, encryption, write-back and change detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "DataTestSupport.h"
#include "common/ErrorCodes.h"
#include "engine/data/BcdField.h"
#include "engine/data/DataFile.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/Scramble.h"
#include "lib/file/DiskEvents.h"
#include "lib/file/WriteObserver.h"

namespace ficha {
namespace {

using testing::CodeOf;
using testing::ReadDiskFile;

// Each test builds its table with Create, then opens TDataFile objects on the same path through
// Open. Several may be open at once, which is how the change-detection tests play a second writer
// against a reader.
class DataFileTest : public ::testing::Test {
 protected:
  // Only names the table and picks a scratch path. No file exists until a test calls Create, so a
  // test can first set owner_ (primary index, limits, transaction) and have it apply to the new
  // table.
  void SetUp() override {
    owner_.SetTableName("T");
    path_ = scratch_.File("T.DAT");
  }

  void Create(TNewTableInfo info) { testing::CreateTable(path_, owner_, std::move(info)); }

  // Each call gives an independent TDataFile with its own cache and its own copy of the header.
  // Two objects from Open see each other's work only through the disk.
  std::unique_ptr<TDataFile> Open() {
    auto file = std::make_unique<TDataFile>(&owner_);
    file->SetName(path_);
    file->OpenFile();
    return file;
  }

  // Appends count records whose field A (offset 9) holds 100 + the row id.
  void Append(TDataFile& file, int count) {
    // Each record takes the next row identifier into its row id bytes, then marks itself dirty.
    // One WriteBack at the end puts them all on disk. For example, after Append(file, 5) on a new
    // table, record 3 holds 3 at offsets 1 and 5, and 103 at offset 10.
    for (int i = 0; i < count; ++i) {
      TRecord* rec = file.AllocateRecord();
      uint8_t* d = rec->Data();
      int32_t row = file.TakeRowIdentifier();
      SetRecordRowId(d, row);
      d[9] = 1;
      PutI32(d + 10, 100 + row);
      rec->MarkDirty();
      file.ReleaseRecord(rec);
    }
    file.WriteBack(false, false);
  }

  std::vector<uint8_t> DiskRecord(const TDataFile& file, int32_t n) {
    // The whole file is read again on every call, past the cache, so this shows only what
    // WriteBack has put on disk. RecordOffset(n) is the byte offset of slot n.
    std::vector<uint8_t> bytes = ReadDiskFile(path_);
    size_t at = static_cast<size_t>(file.RecordOffset(n));
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + file.RecordSize());
  }

  testing::ScratchDir scratch_;
  TPlainTableOwner owner_;
  std::string path_;
};

TEST_F(DataFileTest, NewTableHasHeaderAndDefinitionsOnly) {
  TNewTableInfo info = testing::AutoIncAndTwoIntegers();
  info.description = "Calls";
  info.user_major = 3;
  info.user_minor = 4;
  Create(info);
  // A 127-byte header plus one 768-byte definition per field, and no record slots yet.
  EXPECT_EQ(testing::DiskFileSize(path_), 127u + 768u * 3u);
  std::vector<uint8_t> b = ReadDiskFile(path_);
  EXPECT_EQ(GetI32(&b[0]), 1);  // written once: 0 incremented before the write
  EXPECT_EQ(GetU32(&b[4]), 512u);
  EXPECT_EQ(b[8], 5);
  // An empty deleted chain is 0, and the next record number of a new table is 1.
  EXPECT_EQ(GetI32(&b[9]), 0);   // first deleted record
  EXPECT_EQ(GetI32(&b[13]), 1);  // next record number
  EXPECT_EQ(GetI32(&b[17]), 0);
  // Record size 19: a flag byte and a four-byte number at 0 to 4, the autoincrement at 5, and each
  // integer a byte at 9 or 14 followed by its four value bytes (10 and 15, where the tests read).
  EXPECT_EQ(GetU16(&b[21]), 19);
  EXPECT_EQ(GetU16(&b[23]), 3);
  // Write time: local days since 1899-12-30 minus 693594 (46000 is in 2025).
  EXPECT_GT(GetF64(&b[27]) + 693594.0, 46000.0);
  EXPECT_LT(GetF64(&b[27]) + 693594.0, 60000.0);
  EXPECT_EQ(b[35], 5);
  EXPECT_EQ(b[86], 0);
  EXPECT_EQ(b[87], 0);
  EXPECT_EQ(GetU16(&b[107]), 3);
  EXPECT_EQ(GetU16(&b[109]), 4);
  EXPECT_EQ(b[111], 1);
  EXPECT_EQ(GetU32(&b[116]), 33000u);
  // The definitions: autoincrement at 5, integers at 9 and 14.
  EXPECT_EQ(GetU16(&b[127 + 90]), 5);
  EXPECT_EQ(b[127 + 85], kSubAutoInc);
  EXPECT_EQ(GetU16(&b[127 + 768 + 90]), 9);
  EXPECT_EQ(GetU16(&b[127 + 2 * 768 + 90]), 14);
  EXPECT_EQ(b[127 + 2 * 768 + 88], 4);

  auto file = Open();
  EXPECT_NO_THROW(file->ValidateTable());
  EXPECT_EQ(file->Description(), "Calls");
  EXPECT_EQ(file->RecordSlotCount(), 0);
  // Lookups by name ignore surrounding spaces and case: " b " finds the field at offset 14, and
  // later "valor" finds VALOR. An unknown name gives nullptr.
  EXPECT_EQ(file->FieldDefByName(" b ")->offset, 14);
  EXPECT_EQ(file->FieldDefByNumber(1)->name, "ID");
  EXPECT_EQ(file->FieldDefByName("C"), nullptr);
}

TEST_F(DataFileTest, RecordsReachTheDiskAndReadBack) {
  Create(testing::AutoIncAndTwoIntegers());
  {
    auto file = Open();
    Append(*file, 5);
    EXPECT_EQ(testing::DiskFileSize(path_), 127u + 768u * 3u + 19u * 5u);
    std::vector<uint8_t> rec3 = DiskRecord(*file, 3);
    // On disk, a live slot has flag byte 0, its own slot number at 1 and the row identifier at 5.
    EXPECT_EQ(rec3[0], 0);
    EXPECT_EQ(GetI32(&rec3[1]), 3);
    EXPECT_EQ(GetI32(&rec3[5]), 3);
    EXPECT_EQ(rec3[9], 1);
    EXPECT_EQ(GetI32(&rec3[10]), 103);
  }
  auto file = Open();
  EXPECT_NO_THROW(file->ValidateTable());
  EXPECT_EQ(file->LastRowIdentifier(), 5);
  TRecord* rec = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 4, 1, &rec));
  EXPECT_EQ(rec->Number(), 4);
  // GetRecord pins the record it returns, and ReleaseRecord unpins it. Every successful GetRecord
  // must be paired with a release, or the cache cannot reuse the entry.
  EXPECT_EQ(rec->PinCount(), 1);
  EXPECT_EQ(GetI32(rec->Data() + 10), 104);
  file->ReleaseRecord(rec);
  EXPECT_EQ(rec->PinCount(), 0);
}

TEST_F(DataFileTest, DeletedChainWithPrimaryIndexReusesNewestFirst) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  Append(*file, 8);
  // Each deleted slot goes to the head of the chain. Deleting 3 and then 7 gives head 7, then 7
  // links to 3, and 3 links to 0, which ends the chain. Flag byte 1 marks a deleted slot, and
  // bytes 1 to 4 hold the link.
  for (int32_t n : {3, 7}) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    file->DeleteRecordSlot(rec);
    file->ReleaseRecord(rec);
  }
  file->WriteBack(false, false);
  EXPECT_EQ(file->FirstDeletedRecord(), 7);
  std::vector<uint8_t> b = ReadDiskFile(path_);
  EXPECT_EQ(GetI32(&b[9]), 7);
  std::vector<uint8_t> rec7 = DiskRecord(*file, 7);
  std::vector<uint8_t> rec3 = DiskRecord(*file, 3);
  EXPECT_EQ(rec7[0], 1);
  EXPECT_EQ(GetI32(&rec7[1]), 3);
  EXPECT_EQ(rec3[0], 1);
  EXPECT_EQ(GetI32(&rec3[1]), 0);

  // Allocation pops the chain from its head, newest first: 7, then 3. No slot is appended, so the
  // next slot number stays at 9.
  TRecord* first = file->AllocateRecord();
  EXPECT_EQ(first->Number(), 7);
  EXPECT_EQ(file->FirstDeletedRecord(), 3);
  TRecord* second = file->AllocateRecord();
  EXPECT_EQ(second->Number(), 3);
  EXPECT_EQ(file->FirstDeletedRecord(), 0);
  file->ReleaseRecord(first);
  file->ReleaseRecord(second);
  EXPECT_EQ(file->NextSlotNumber(), 9);
}

// A slot comes prepared from the data file, whether it is appended or taken
// from the deleted chain with the bytes of the record deleted there.
TEST_F(DataFileTest, AllocatedRecordIsPreparedByTheDataFile) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  Append(*file, 4);
  TRecord* doomed = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 2, 1, &doomed));
  file->DeleteRecordSlot(doomed);
  file->ReleaseRecord(doomed);
  file->WriteBack(false, false);
  ASSERT_EQ(file->NextSlotNumber(), 2);

  for (int32_t expected : {2, 5}) {
    TRecord* rec = file->AllocateRecord();
    ASSERT_EQ(rec->Number(), expected);
    // Both a reused slot and an appended one come zeroed except their number at offset 1, so
    // nothing of deleted record 2 survives. They also come dirty, so WriteBack writes them without
    // a MarkDirty.
    std::vector<uint8_t> want(file->RecordSize(), 0);
    PutI32(want.data() + 1, expected);
    EXPECT_EQ(std::vector<uint8_t>(rec->Data(), rec->Data() + rec->Size()), want) << expected;
    EXPECT_TRUE(rec->Dirty());
    file->ReleaseRecord(rec);
  }
  file->WriteBack(false, false);
  for (int32_t n : {2, 5}) {
    std::vector<uint8_t> disk = DiskRecord(*file, n);
    EXPECT_EQ(disk[0], 0) << n;
    EXPECT_EQ(GetI32(&disk[1]), n);
  }
}

// Without a primary index the deleted chain is still built (head 7), but the links on disk are
// zeroed. AllocateRecord ignores the chain, appends slot 9 and clears the head to 0.
TEST_F(DataFileTest, DeletedChainWithoutPrimaryIndexAlwaysAppends) {
  owner_.has_primary_index = false;
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  Append(*file, 8);
  for (int32_t n : {3, 7}) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    file->DeleteRecordSlot(rec);
    file->ReleaseRecord(rec);
  }
  file->WriteBack(false, false);
  EXPECT_EQ(file->FirstDeletedRecord(), 7);
  EXPECT_EQ(GetI32(&DiskRecord(*file, 7)[1]), 0);
  EXPECT_EQ(GetI32(&DiskRecord(*file, 3)[1]), 0);

  TRecord* rec = file->AllocateRecord();
  EXPECT_EQ(rec->Number(), 9);
  EXPECT_EQ(file->FirstDeletedRecord(), 0);
  file->ReleaseRecord(rec);
}

TEST_F(DataFileTest, ChainLeadingToALiveRecordIsRefused) {
  Create(testing::AutoIncAndTwoIntegers());
  {
    auto file = Open();
    Append(*file, 3);
  }
  std::vector<uint8_t> b = ReadDiskFile(path_);
  PutI32(&b[9], 2);  // head of the chain names a live record
  testing::WriteDiskFile(path_, b);
  auto file = Open();
  // A chain head that names a live slot (flag byte 0) makes AllocateRecord throw FICHA_FILECORRUPT
  // before touching anything, so the head read from disk is still 2.
  EXPECT_EQ(CodeOf([&] { file->AllocateRecord(); }), FICHA_FILECORRUPT);
  EXPECT_EQ(file->FirstDeletedRecord(), 2);  // nothing changed
}

TEST_F(DataFileTest, RowIdentifierWrapsAfterTheLargestValue) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  // The third argument sets the last row identifier. Setting it to 2147483646 leaves one value
  // before the largest, so the next take returns 2147483647 and the one after wraps to 1.
  file->AlterTableInfo("", "", 2147483646, 0, 0);
  EXPECT_EQ(file->TakeRowIdentifier(), 2147483647);
  EXPECT_EQ(file->TakeRowIdentifier(), 1);
  // SupplyRowIdentifier only ever raises the last identifier: 50 is taken and 20 is ignored.
  // WriteBack stores the result at header offset 17.
  file->SupplyRowIdentifier(50);
  EXPECT_EQ(file->LastRowIdentifier(), 50);
  file->SupplyRowIdentifier(20);
  EXPECT_EQ(file->LastRowIdentifier(), 50);
  file->WriteBack(false, false);
  EXPECT_EQ(GetI32(&ReadDiskFile(path_)[17]), 50);
}

TEST_F(DataFileTest, BcdFieldRoundsToItsDecimals) {
  TNewTableInfo info;
  // The last argument is the field's decimal count, 2, which PutBcdValue receives as def.decimals.
  info.fields = {MakeFieldDef(1, "V", kFldBcd, 0, 0, 2)};
  Create(info);
  {
    auto file = Open();
    TRecord* rec = file->AllocateRecord();
    const TFieldDef& def = *file->FieldDefAt(0);
    SetFieldHasValue(rec->Data(), def, true);
    ASSERT_TRUE(PutBcdValue(FieldValue(rec->Data(), def), 123456, def.decimals));
    rec->MarkDirty();
    file->ReleaseRecord(rec);
    file->WriteBack(false, false);
  }
  auto file = Open();
  TRecord* rec = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 1, 1, &rec));
  int64_t scaled = 0;
  ASSERT_TRUE(GetBcdValue(FieldValue(rec->Data(), *file->FieldDefAt(0)), &scaled));
  // The stored value reads back as 123500: 123456 rounded at the field's precision, with 56 in the
  // last two digits rounding up.
  EXPECT_EQ(scaled, 123500);
  file->ReleaseRecord(rec);
}

TEST_F(DataFileTest, EncryptedTableReadsBackWhileDiskBytesDiffer) {
  TNewTableInfo info = testing::AutoIncAndTwoIntegers();
  info.encrypted = true;
  info.password = "segredo";
  info.description = "Agenda";
  Create(info);
  std::vector<uint8_t> image;
  {
    auto file = Open();
    Append(*file, 2);
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 2, 1, &rec));
    image.assign(rec->Data(), rec->Data() + rec->Size());
    file->ReleaseRecord(rec);
    // The slot on disk differs from the record in memory. Passing the disk bytes through
    // ScrambleBlock gives the in-memory image again, so this check ties the two forms together.
    std::vector<uint8_t> disk = DiskRecord(*file, 2);
    EXPECT_NE(disk, image);
    ScrambleBlock(disk.data(), disk.size());
    EXPECT_EQ(disk, image);
  }
  std::vector<uint8_t> b = ReadDiskFile(path_);
  // In a plain table bytes 86 and 87 are 0. Here byte 86 is 1 and byte 87 is the password length
  // (7), but the password bytes from 88 and the description bytes from 36 are not plain text; only
  // the lengths at 87 and 35 are.
  EXPECT_EQ(b[86], 1);
  EXPECT_EQ(b[87], 7);
  EXPECT_NE(std::memcmp(&b[88], "segredo", 7), 0);
  EXPECT_EQ(b[35], 6);
  EXPECT_NE(std::memcmp(&b[36], "Agenda", 6), 0);
  EXPECT_NE(b[127 + 2], 2);  // the definitions are scrambled too ("ID" is 2 long)

  auto file = Open();
  EXPECT_NO_THROW(file->ValidateTable());
  EXPECT_EQ(file->Password(), "segredo");
  EXPECT_EQ(file->Description(), "Agenda");
  EXPECT_EQ(file->FieldDefAt(0)->name, "ID");
  TRecord* rec = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 2, kReadAheadBackward, &rec));
  EXPECT_EQ(std::vector<uint8_t>(rec->Data(), rec->Data() + rec->Size()), image);
  file->ReleaseRecord(rec);
}

TEST_F(DataFileTest, AlterTableInfoKeepsPasswordEmptyForPlainTables) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  // The table is not encrypted, so the password stays empty. The description is cut to 50
  // characters, and -1 leaves the last row identifier as it was.
  file->AlterTableInfo("x", std::string(60, 'd'), -1, 7, 8);
  EXPECT_EQ(file->Password(), "");
  EXPECT_EQ(file->Description(), std::string(50, 'd'));
  EXPECT_EQ(file->LastRowIdentifier(), 0);
  EXPECT_EQ(file->UserMajorVersion(), 7);
  EXPECT_TRUE(file->IsHeaderChanged());
}

TEST_F(DataFileTest, EmptyDataFileTruncatesAndResetsCounters) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  Append(*file, 4);
  TRecord* rec = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 2, 1, &rec));
  file->DeleteRecordSlot(rec);
  file->ReleaseRecord(rec);
  // Truncation to header plus definitions happens at once, before any write-back. The WriteBack
  // that follows writes a header with every counter back at its new-table value, the change count
  // at 0 included, and the cache is emptied.
  file->EmptyDataFile();
  EXPECT_EQ(testing::DiskFileSize(path_), 127u + 768u * 3u);
  file->WriteBack(false, false);
  std::vector<uint8_t> b = ReadDiskFile(path_);
  EXPECT_EQ(GetI32(&b[0]), 1);
  EXPECT_EQ(GetI32(&b[9]), 0);
  EXPECT_EQ(GetI32(&b[13]), 1);
  EXPECT_EQ(GetI32(&b[17]), 0);
  EXPECT_EQ(file->CachedCount(), 0u);
  EXPECT_NO_THROW(file->ValidateTable());
}

TEST_F(DataFileTest, FieldDefinitionChangesAreWrittenOnce) {
  Create(testing::AutoIncAndTwoIntegers());
  {
    auto file = Open();
    TFieldDefChange change;
    change.name = "VALOR";
    change.required = true;
    change.max_value = "99";
    // Fields are numbered from 1, so 2 is the second field. Number 9 names no field and is refused
    // with false.
    EXPECT_TRUE(file->ChangeFieldDef(2, change));
    EXPECT_FALSE(file->ChangeFieldDef(9, change));
    EXPECT_TRUE(file->FieldDefsChanged());
    EXPECT_TRUE(file->WriteBack(false, false));
    // WriteBack has already written the changed definitions and cleared the flag, so
    // WriteFieldDefs finds nothing to write.
    EXPECT_FALSE(file->WriteFieldDefs());
  }
  auto file = Open();
  const TFieldDef* def = file->FieldDefByName("valor");
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->required);
  EXPECT_EQ(def->max_value, "99");
}

// The file's writes, and the regions a write observer is told of, from the
// first record on.
class RecordWriteLog : public TDiskEventHook, public TWriteObserver {
 public:
  // Keeps two separate logs from the first record's offset on, so header and definition writes
  // drop out: the disk writes actually made, and the regions announced to the write observer.
  explicit RecordWriteLog(int64_t first_record) : first_record_(first_record) {}
  void BeforeWrite(int, int64_t offset, int64_t count) override {
    if (offset >= first_record_) writes.push_back({offset, count});
  }
  void AfterWrite(int) override {}
  void AfterFlush(int) override {}
  void BeforeWrite(TFileHandler&, int64_t offset, int64_t count) override {
    if (offset >= first_record_) told.push_back({offset, count});
  }
  std::vector<std::pair<int64_t, int64_t>> writes;
  std::vector<std::pair<int64_t, int64_t>> told;

 private:
  int64_t first_record_;
};

// Changed records a few slots apart reach the file in one write with the
// clean records between them, when those are cached unpinned; the observer
// (a rollback journal) hears of the changed records only. A gap that is too
// long, holds a record not cached, or one pinned, splits the write.
TEST_F(DataFileTest, NearbyChangedRecordsAreWrittenWithTheCleanOnesBetween) {
  Create(testing::AutoIncAndTwoIntegers());
  {
    auto file = Open();
    Append(*file, 400);
  }
  auto file = Open();
  auto read_alone = [&](int32_t n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    file->ReleaseRecord(rec);
  };
  auto change = [&](int32_t n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    PutI32(rec->Data() + 10, 5000 + n);
    rec->MarkDirty();
    file->ReleaseRecord(rec);
  };
  // Reading 1 to 8, 100, 103 and 300 one at a time caches each clean and unpinned. Record 6 is
  // then pinned, which blocks any merged write that would span it.
  for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 100, 103, 300}) read_alone(n);
  TRecord* pinned = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 6, 1, &pinned));
  const std::vector<int32_t> changed = {2, 4, 8, 100, 103, 300};
  for (int32_t n : changed) change(n);

  const int64_t size = file->RecordSize();
  RecordWriteLog log(file->RecordOffset(1));
  SetDiskEventHook(&log);
  file->SetWriteObserver(&log);
  file->WriteBack(false, false);
  // Both hooks are removed before the pinned record is released, so only this one WriteBack
  // reaches the log.
  SetDiskEventHook(nullptr);
  file->SetWriteObserver(nullptr);
  file->ReleaseRecord(pinned);

  auto at = [&](int32_t n) { return file->RecordOffset(n); };
  // 2 and 4 go out in one write of three records, because 3 between them is cached and clean. From
  // 4 to 8 the gap holds pinned 6, so 8 goes alone. Between 100 and 103 the slots 101 and 102 were
  // never cached, so those two split. 300 is too far from the others.
  const std::vector<std::pair<int64_t, int64_t>> writes = {
      {at(2), 3 * size}, {at(8), size}, {at(100), size}, {at(103), size}, {at(300), size}};
  EXPECT_EQ(log.writes, writes);
  std::vector<std::pair<int64_t, int64_t>> told;
  // The observer is told of each changed record on its own, never of the clean ones written
  // alongside.
  for (int32_t n : changed) told.push_back({at(n), size});
  EXPECT_EQ(log.told, told);
  for (int32_t n = 1; n <= 400; ++n) {
    const bool was_changed = std::find(changed.begin(), changed.end(), n) != changed.end();
    EXPECT_EQ(GetI32(DiskRecord(*file, n).data() + 10), was_changed ? 5000 + n : 100 + n) << n;
  }
}

TEST_F(DataFileTest, TransactionCountsHeaderChangesWithoutWriting) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  std::vector<uint8_t> before = ReadDiskFile(path_);
  owner_.in_transaction = true;
  // Inside a transaction, WriteBack leaves the disk untouched but counts header changes in memory
  // and sets changed_in_transaction on the owner.
  Append(*file, 2);  // its write-back only counts
  EXPECT_EQ(ReadDiskFile(path_), before);
  EXPECT_TRUE(owner_.changed_in_transaction);
  int32_t counted = file->ChangeCount();
  EXPECT_GT(counted, GetI32(&before[0]));
  owner_.in_transaction = false;
  EXPECT_TRUE(file->WriteBack(false, false));
  EXPECT_EQ(GetI32(&ReadDiskFile(path_)[0]), counted + 1);
  EXPECT_EQ(testing::DiskFileSize(path_), 127u + 768u * 3u + 2u * 19u);
}

// Called by TDataFile before it reads the disk. When another writer has changed the header, it
// drops the cached records and returns true. That makes the current GetRecord fail, and the caller
// must start again.
class ChangeCheckingCursor : public TRequestingCursor {
 public:
  explicit ChangeCheckingCursor(TDataFile* file) : file_(file) {}
  bool CheckChangesBeforeRead() override {
    ++calls;
    if (file_->HeaderChanged()) {
      file_->DiscardRecords();
      return true;
    }
    return false;
  }
  int calls = 0;

 private:
  TDataFile* file_;
};

TEST_F(DataFileTest, ForeignChangeIsNoticedBeforeADiskRead) {
  Create(testing::AutoIncAndTwoIntegers());
  auto writer = Open();
  Append(*writer, 3);
  auto reader = Open();
  ChangeCheckingCursor cursor(reader.get());
  TRecord* rec = nullptr;
  ASSERT_TRUE(reader->GetRecord(&cursor, 1, 1, &rec));
  reader->ReleaseRecord(rec);
  // One disk read means one check.
  EXPECT_EQ(cursor.calls, 1);

  Append(*writer, 1);  // another writer's header write
  // The check sees the other writer's header, so this read fails with rec left null. The reader
  // now has the new header, with four slots.
  EXPECT_FALSE(reader->GetRecord(&cursor, 2, 1, &rec));
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(reader->RecordSlotCount(), 4);
  ASSERT_TRUE(reader->GetRecord(&cursor, 4, 1, &rec));  // starts again
  EXPECT_EQ(GetI32(rec->Data() + 10), 104);
  reader->ReleaseRecord(rec);

  // With strict change detection the check belongs to the navigation.
  owner_.strict_change_detection = true;
  int calls = cursor.calls;
  ASSERT_TRUE(reader->GetRecord(&cursor, 3, 1, &rec));
  reader->ReleaseRecord(rec);
  // Under strict change detection, GetRecord no longer calls the check itself.
  EXPECT_EQ(cursor.calls, calls);
}

// Records taken back from the cache's second tier stand in for disk reads:
// the change check comes at least once per read's worth of them, so another
// writer's change is noticed as soon as the reads they spare would have.
// Both ways of reading: taking the record back (GetRecord) and copying it
// out where it lies (CopyRecord).
class DataFileKeptReadTest : public DataFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DataFileKeptReadTest, ForeignChangeIsNoticedAmongRecordsOfTheSecondTier) {
  owner_.limits.data_bytes = 19 * 10;
  Create(testing::AutoIncAndTwoIntegers());
  auto writer = Open();
  // Integer arithmetic gives 24576 / 19 = 1293 records. That is three reads' worth of
  // RecordsPerRead (431), against a cache limited to 10 records, so nearly all of them end up in
  // the second tier.
  const int32_t count = 3 * 8192 / 19;
  Append(*writer, count);
  auto reader = Open();
  ChangeCheckingCursor cursor(reader.get());
  const bool copy = GetParam();
  auto read = [&](int32_t n) {
    if (copy) {
      std::vector<uint8_t> out(19);
      return reader->CopyRecord(&cursor, n, 1, out);
    }
    TRecord* rec = nullptr;
    if (!reader->GetRecord(&cursor, n, 1, &rec)) return false;
    reader->ReleaseRecord(rec);
    return true;
  };
  for (int32_t n = 1; n <= count; ++n) ASSERT_TRUE(read(n));
  const int64_t reads = reader->DiskReads();
  Append(*writer, 1);  // another writer's header write
  int32_t served = 0;
  for (int32_t n = 1; n <= count; ++n) {
    ASSERT_TRUE(reader->IsCached(n) || n > count - 10);
    if (!read(n)) break;
    ++served;
  }
  // Every record served came from a tier, with no disk read, yet the failure came within fewer
  // records than one disk read would have brought. After the failure, record 1 is cached nowhere
  // and the slot count includes the appended record.
  EXPECT_EQ(reader->DiskReads(), reads);
  EXPECT_LT(served, reader->RecordsPerRead());
  EXPECT_EQ(reader->RecordSlotCount(), count + 1);
  EXPECT_FALSE(reader->IsCached(1));
}

INSTANTIATE_TEST_SUITE_P(Reads, DataFileKeptReadTest, ::testing::Bool());

// HeaderChanged compares the change count on disk with the one held. On a difference it reloads
// the header, so b sees the new description and a second call returns false.
TEST_F(DataFileTest, HeaderChangedComparesTheChangeCount) {
  Create(testing::AutoIncAndTwoIntegers());
  auto a = Open();
  auto b = Open();
  EXPECT_FALSE(b->HeaderChanged());
  a->AlterTableInfo("", "new", -1, 1, 0);
  a->WriteBack(false, false);
  EXPECT_TRUE(b->HeaderChanged());
  EXPECT_EQ(b->Description(), "new");
  EXPECT_FALSE(b->HeaderChanged());
}

TEST_F(DataFileTest, ChangedHeaderWithAnotherRecordLayoutIsCorrupt) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  for (auto damage : {std::function<void(std::vector<uint8_t>&)>(
                          [](std::vector<uint8_t>& b) { PutU16(&b[21], 200); }),
                      std::function<void(std::vector<uint8_t>&)>(
                          [](std::vector<uint8_t>& b) { PutU16(&b[23], 1); })}) {
    std::vector<uint8_t> b = ReadDiskFile(path_);
    // A higher change count makes the header look changed. A new record size (offset 21) or field
    // count (offset 23) then makes HeaderChanged throw FICHA_HEADERCORRUPT, while the open file
    // keeps 19 bytes and 3 fields.
    PutI32(&b[0], GetI32(&b[0]) + 1);  // looks like another writer's change
    damage(b);
    testing::WriteDiskFile(path_, b);
    EXPECT_EQ(CodeOf([&] { file->HeaderChanged(); }), FICHA_HEADERCORRUPT);
    EXPECT_EQ(file->RecordSize(), 19);
    EXPECT_EQ(file->FieldCount(), 3);
  }
}

TEST_F(DataFileTest, RecordNumberZeroOrBeyondTheEndIsRefused) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  Append(*file, 2);
  TRecord* rec = nullptr;
  // Valid numbers run from 1 to the slot count, here 2. Zero, negative numbers and numbers past
  // the end throw FICHA_FILECORRUPT.
  EXPECT_EQ(CodeOf([&] { file->GetRecord(nullptr, 0, 1, &rec); }), FICHA_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { file->GetRecord(nullptr, 5, 1, &rec); }), FICHA_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { file->GetRecord(nullptr, -1, 1, &rec); }), FICHA_FILECORRUPT);
}

TEST_F(DataFileTest, SortHooksRenumberAndTruncate) {
  Create(testing::AutoIncAndTwoIntegers());
  auto file = Open();
  Append(*file, 4);
  for (int32_t n = 1; n <= 4; ++n) {
    TRecord* rec = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, 1, &rec));
    file->ReleaseRecord(rec);
  }
  // Renumbering works on cached records, so all four are read first. The order vector gives the
  // new positions: old 4 becomes 1, 2 stays 2, and old 1 becomes 3. Old 3 is left out, so the file
  // is cut to three slots, and slot 1 carries 104 under number 1.
  ASSERT_TRUE(file->AllRecordsCached());
  std::vector<TRecord*> records = file->CachedRecords();
  std::vector<TRecord*> order = {records[3], records[1], records[0]};  // drop record 3
  file->RenumberRecords(order);
  file->WriteBack(false, false);
  EXPECT_EQ(file->RecordSlotCount(), 3);
  EXPECT_EQ(testing::DiskFileSize(path_), 127u + 768u * 3u + 3u * 19u);
  std::vector<uint8_t> first = DiskRecord(*file, 1);
  EXPECT_EQ(GetI32(&first[1]), 1);
  EXPECT_EQ(GetI32(&first[10]), 104);
  EXPECT_EQ(GetI32(&DiskRecord(*file, 3)[10]), 101);
  EXPECT_NO_THROW(file->ValidateTable());
}

TEST(InMemoryDataFileTest, WorksOnAnInMemoryFile) {
  TPlainTableOwner owner("M");
  {
    // The in-memory file is created with InitializeDataFile rather than testing::CreateTable. What
    // it writes is still found by name once this object is gone, so the second TDataFile opens one
    // record: 127 + 3 * 768 + 19 bytes.
    TDataFile file(&owner);
    file.SetInMemory(true);
    file.SetName("DATATEST_MEM.DAT");
    file.InitializeDataFile(testing::AutoIncAndTwoIntegers());
    TRecord* rec = file.AllocateRecord();
    SetRecordRowId(rec->Data(), file.TakeRowIdentifier());
    PutI32(rec->Data() + 10, 55);
    file.ReleaseRecord(rec);
    file.WriteBack(false, false);
  }
  TDataFile file(&owner);
  file.SetInMemory(true);
  file.SetName("DATATEST_MEM.DAT");
  file.OpenFile();
  EXPECT_NO_THROW(file.ValidateTable());
  EXPECT_EQ(file.GetFileSize(), 127 + 3 * 768 + 19);
  TRecord* rec = nullptr;
  ASSERT_TRUE(file.GetRecord(nullptr, 1, kReadAheadForward, &rec));
  EXPECT_EQ(GetI32(rec->Data() + 10), 55);
  file.ReleaseRecord(rec);
}

}  // namespace
}  // namespace ficha
