// Transactions of a database: buffered changes, commit with and without
// ending the transaction, rollback, deferred record unlocks and tables kept
// open by the transaction.
#include <functional>

#include "tests/engine/session/TableFixture.h"

namespace ficha::testing {
namespace {

// Each test starts with FONE holding two records, open through cursor_ on the directory db_.
class TransactionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    CreateTable("FONE", 2);
    db_ = session_.OpenDirectory("", EngineDir());
    cursor_ = std::make_unique<TDataCursor>(db_);
    cursor_->SetTableName("FONE");
    cursor_->Open();
    table_ = cursor_->Table();
  }
  void TearDown() override {
    // The cursor is dropped before the session is torn down, so the table is closed first.
    cursor_.reset();
    SessionTest::TearDown();
  }
  // One record appended and flushed as a change operation would.
  int32_t Append(int32_t id) {
    // Appended records get numbers after the two existing ones. The flush writes to the files at
    // once outside a transaction but stays buffered inside one.
    int32_t number = AppendRecords(*table_, 1, id)[0];
    cursor_->FlushBuffers(false, kFlushIndexHeader);
    return number;
  }

  // Borrowed from the session and the cursor; only cursor_ is owned here.
  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  TDataTable* table_ = nullptr;
};

TEST_F(TransactionTest, OutsideTransactionChangesReachTheFilesAtOnce) {
  int64_t size = FileSize("FONE.DAT");
  Append(30);
  EXPECT_GT(FileSize("FONE.DAT"), size);
  // Record 3 is the first appended after the two the fixture created.
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 30);
}

TEST_F(TransactionTest, ChangesInvisibleUntilCommit) {
  int64_t size = FileSize("FONE.DAT");
  db_->StartTransaction();
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_TRUE(table_->TakesPartInTransaction());
  EXPECT_TRUE(table_->TransactionLockHeld());
  // Starting the transaction takes the transaction byte of the data file, so another handle cannot
  // lock it.
  EXPECT_FALSE(CanLock("FONE.DAT", kTransactionByte, 1));

  Append(30);
  Append(40);
  // The data file keeps its size while the appends wait in the transaction's buffers, yet the
  // table itself already reads record 4 as 40.
  EXPECT_EQ(FileSize("FONE.DAT"), size);
  EXPECT_TRUE(table_->ChangedInTransaction());
  EXPECT_EQ(RecordId(*table_, 4), 40);

  // With a first argument of true the commit also ends the transaction, unlike Commit(false, ...)
  // further down.
  db_->Commit(true, true);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_FALSE(table_->TakesPartInTransaction());
  EXPECT_FALSE(table_->ChangedInTransaction());
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 30);
  EXPECT_EQ(RecordIdOnDisk("FONE", 4), 40);
  EXPECT_TRUE(CanLock("FONE.DAT", kTransactionByte, 1));
  // After the commit neither the transaction byte nor the index write range is held.
  EXPECT_TRUE(CanLock("FONE.IDX", kWriteRange, kWriteRangeLength));
}

TEST_F(TransactionTest, RollbackLeavesFilesAndTableAsBefore) {
  int64_t size = FileSize("FONE.DAT");
  // Saved so the rollback can be checked to restore the change counter as well.
  int32_t change_count = table_->DataFile().ChangeCount();
  db_->StartTransaction();
  Append(30);
  {
    // Change an existing record too.
    TRecord* record = nullptr;
    ASSERT_TRUE(table_->DataFile().GetRecord(nullptr, 1, 1, &record));
    PutI32(FieldValue(record->Data(), table_->DataFile().FieldDefs()[0]), 99);
    record->MarkDirty();
    table_->DataFile().ReleaseRecord(record);
    // Inside the transaction this flush leaves the change buffered.
    cursor_->FlushBuffers(false, 0);
  }
  EXPECT_EQ(RecordId(*table_, 1), 99);
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(FileSize("FONE.DAT"), size);
  EXPECT_EQ(table_->DataFile().RecordSlotCount(), 2);
  // The rollback removes the appended slot, puts the change counter back, and returns record 1 to
  // 10 both in memory and on disk.
  EXPECT_EQ(table_->DataFile().ChangeCount(), change_count);
  EXPECT_EQ(RecordId(*table_, 1), 10);
  EXPECT_EQ(RecordIdOnDisk("FONE", 1), 10);
  EXPECT_TRUE(CanLock("FONE.DAT", kTransactionByte, 1));
}

TEST_F(TransactionTest, ClosedCursorKeepsTableOpenUntilTransactionEnds) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer.
    void (*end)(TDataDirectory*);
  } cases[] = {
      {"commit", [](TDataDirectory* db) { db->Commit(true, false); }},
      {"rollback", [](TDataDirectory* db) { db->Rollback(); }},
  };
  for (const Case& c : cases) {
    // Reopened on each pass because the previous pass closed the cursor and ending the transaction
    // dropped the table. table_ is therefore fetched again.
    cursor_->Open();
    table_ = cursor_->Table();
    db_->StartTransaction();
    Append(30);
    cursor_->Close();
    ASSERT_EQ(db_->FindTable("FONE", false), table_) << c.name;
    EXPECT_TRUE(table_->IsOpen());
    // Closed by every cursor, the table stays open and stays findable while the transaction holds
    // it.
    EXPECT_EQ(table_->OpenCount(), 0);
    EXPECT_FALSE(CanLock("FONE.DAT", kTransactionByte, 1));
    c.end(db_);
    // Ending the transaction, by commit or by rollback, releases the table and its transaction
    // lock.
    EXPECT_EQ(db_->FindTable("FONE", false), nullptr) << c.name;
    EXPECT_TRUE(CanLock("FONE.DAT", kTransactionByte, 1));
  }
  // The committed pass wrote 30 into slot 3. The rolled-back pass appended into slot 4, which is
  // not on disk, so it reads 0.
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 30);  // committed once, rolled back once
  EXPECT_EQ(RecordIdOnDisk("FONE", 4), 0);
}

TEST_F(TransactionTest, TableOpenedDuringTransactionJoinsIt) {
  CreateTable("OUTRA", 1);
  db_->StartTransaction();
  TDataCursor other(db_);
  other.SetTableName("OUTRA");
  other.Open();
  // A table opened after StartTransaction takes its transaction lock at once.
  EXPECT_TRUE(other.Table()->TakesPartInTransaction());
  EXPECT_FALSE(CanLock("OUTRA.DAT", kTransactionByte, 1));
  db_->Rollback();
  EXPECT_TRUE(CanLock("OUTRA.DAT", kTransactionByte, 1));
}

TEST_F(TransactionTest, RecordUnlocksDeferredUntilTransactionEnds) {
  db_->StartTransaction();
  table_->LockRecord(1);
  EXPECT_FALSE(CanLock("FONE.DAT", RecordLockOffset(1), 1));
  table_->UnlockRecord(1);
  // Inside a transaction the unlock is only recorded in DeferredUnlocks, and the lock byte stays
  // held until the commit.
  EXPECT_TRUE(table_->DeferredUnlocks().IsMember(1));
  EXPECT_FALSE(CanLock("FONE.DAT", RecordLockOffset(1), 1));
  db_->Commit(true, false);
  EXPECT_TRUE(CanLock("FONE.DAT", RecordLockOffset(1), 1));
  EXPECT_FALSE(table_->LockedRecords().IsMember(1));

  // Outside a transaction an unlock is immediate, and a second unlock fails.
  table_->LockRecord(2);
  table_->UnlockRecord(2);
  EXPECT_TRUE(CanLock("FONE.DAT", RecordLockOffset(2), 1));
  try {
    table_->UnlockRecord(2);
    // Reached only if the second unlock does not throw.
    ADD_FAILURE();
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_UNLOCKFAILED);
  }
}

// The commit releases the records whose unlock waited for it and nothing
// else: a record still being edited stays locked, and so does another
// cursor's record between them.
TEST_F(TransactionTest, CommitReleasesOnlyTheDeferredRecords) {
  TDataCursor other(db_);
  other.SetTableName("FONE");
  other.Open();
  // Both cursors share one table, so this lock on record 5 also shows in table_->LockedRecords.
  other.CursorLockRecord(5);
  db_->StartTransaction();
  for (int32_t r : {1, 2, 3, 6, 8}) table_->LockRecord(r);
  for (int32_t r : {1, 3, 6, 8}) table_->UnlockRecord(r);
  db_->Commit(true, false);
  for (int32_t r = 1; r <= 9; ++r) {
    // Record 2 was locked and never unlocked, and record 5 belongs to the other cursor. Records 1,
    // 3, 6 and 8 were released by the commit, and 4, 7 and 9 were never locked.
    const bool held = r == 2 || r == 5;
    EXPECT_EQ(CanLock("FONE.DAT", RecordLockOffset(r), 1), !held) << "record " << r;
    EXPECT_EQ(table_->LockedRecords().IsMember(r), held) << "record " << r;
  }
  table_->UnlockRecord(2);
  other.CursorUnlockRecord(5);
  EXPECT_TRUE(CanLock("FONE.DAT", RecordLockOffset(2), 1));
  EXPECT_TRUE(CanLock("FONE.DAT", RecordLockOffset(5), 1));
}

TEST_F(TransactionTest, CommitWithoutEndingTheTransaction) {
  db_->StartTransaction();
  Append(30);
  table_->LockRecord(3);
  table_->UnlockRecord(3);

  // A first argument of false writes what is buffered and releases the deferred unlocks, but keeps
  // the transaction running.
  db_->Commit(false, true);
  // The portion is in the files and its record locks are gone ...
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 30);
  EXPECT_TRUE(CanLock("FONE.DAT", RecordLockOffset(3), 1));
  EXPECT_TRUE(CanLock("FONE.IDX", kWriteRange, kWriteRangeLength));
  // ... but the transaction goes on and other programs still cannot write.
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_TRUE(table_->TakesPartInTransaction());
  EXPECT_FALSE(CanLock("FONE.DAT", kTransactionByte, 1));

  int64_t size = FileSize("FONE.DAT");
  Append(40);
  EXPECT_EQ(FileSize("FONE.DAT"), size);
  db_->Rollback();
  // Only what came after the portion's commit is undone.
  EXPECT_EQ(table_->DataFile().RecordSlotCount(), 3);
  EXPECT_EQ(RecordId(*table_, 3), 30);
  EXPECT_EQ(RecordIdOnDisk("FONE", 4), 0);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_TRUE(CanLock("FONE.DAT", kTransactionByte, 1));
}

TEST_F(TransactionTest, ExclusiveTableWritesAtCloseOrWhenForced) {
  cursor_.reset();
  TDataCursor exclusive(db_);
  exclusive.SetTableName("FONE");
  exclusive.SetExclusive(true);
  exclusive.Open();
  table_ = exclusive.Table();
  AppendRecords(*table_, 1, 30);
  exclusive.FlushBuffers(false, kFlushIndexHeader);
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 0);
  // An exclusive table writes nothing on an unforced flush; a flush with true writes it out.
  exclusive.FlushBuffers(true, 0);
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 30);

  AppendRecords(*table_, 1, 40);
  exclusive.FlushBuffers(false, 0);
  EXPECT_EQ(RecordIdOnDisk("FONE", 4), 0);
  exclusive.Close();
  // Closing the table writes the buffered record 4.
  EXPECT_EQ(RecordIdOnDisk("FONE", 4), 40);
}

TEST_F(TransactionTest, ExclusiveTableRollsBackToItsStateAtStart) {
  cursor_.reset();
  TDataCursor exclusive(db_);
  exclusive.SetTableName("FONE");
  exclusive.SetExclusive(true);
  exclusive.Open();
  table_ = exclusive.Table();
  AppendRecords(*table_, 1, 30);
  exclusive.FlushBuffers(false, 0);  // buffered: exclusive tables write late
  db_->StartTransaction();           // ... but before a transaction starts
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 30);
  AppendRecords(*table_, 1, 40);
  exclusive.FlushBuffers(true, 0);
  // Inside the transaction even a forced flush keeps record 4 off the disk.
  EXPECT_EQ(RecordIdOnDisk("FONE", 4), 0);
  db_->Rollback();
  EXPECT_EQ(table_->DataFile().RecordSlotCount(), 3);
  exclusive.Close();
  EXPECT_EQ(RecordIdOnDisk("FONE", 4), 0);
}

TEST_F(TransactionTest, DiscardOnCloseDropsUnwrittenBuffers) {
  cursor_.reset();
  TDataCursor result(db_);
  result.SetTableName("FONE");
  result.SetExclusive(true);
  result.SetDiscardOnClose(true);
  result.Open();
  AppendRecords(*result.Table(), 1, 30);
  result.FlushBuffers(false, 0);
  // With discard on close set, the buffered record is dropped instead of written.
  result.Close();
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 0);
}

TEST_F(TransactionTest, DatabaseClosedInTransactionRollsBack) {
  db_->StartTransaction();
  Append(30);
  // The cursor is dropped first so the directory can close. Closing in a transaction rolls back
  // the append and frees the transaction byte.
  cursor_.reset();
  session_.CloseDirectory(db_);
  EXPECT_TRUE(session_.Directories().empty());
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 0);
  EXPECT_TRUE(CanLock("FONE.DAT", kTransactionByte, 1));
}

// Another program's lock, held through a handle of its own.
class ForeignLock {
 public:
  // Opens a handle of its own and locks the region through it, so the lock counts as held by
  // someone else. The destructor unlocks it and closes the handle.
  ForeignLock(const std::filesystem::path& file, int64_t offset, int64_t length)
      : offset_(offset), length_(length) {
    handle_.SetName(file.string());
    handle_.OpenFile();
    EXPECT_TRUE(handle_.LockRegion(offset, length));
  }
  ~ForeignLock() {
    handle_.UnlockRegion(offset_, length_);
    handle_.CloseFile();
  }

 private:
  TFileHandler handle_;
  int64_t offset_;
  int64_t length_;
};

// Returns the engine error code an action throws, or 0 if it throws nothing. When table is given,
// it receives the error's table name. Exceptions of other types pass through.
int ErrorOf(const std::function<void()>& action, std::string* table = nullptr) {
  try {
    action();
  } catch (const EFichaEngineError& e) {
    if (table != nullptr) *table = e.ErrorTableName();
    return e.ErrorCode();
  }
  return 0;
}

TEST_F(TransactionTest, StartFailureRollsBackEveryTable) {
  CreateTable("OUTRA", 1);
  TDataCursor other(db_);
  other.SetTableName("OUTRA");
  other.Open();
  // Two attempts make the lock timeout come quickly.
  other.Table()->SetTableLockAttempts(2);
  {
    ForeignLock foreign(Path("OUTRA.DAT"), kTransactionByte, 1);
    std::string table;
    EXPECT_EQ(ErrorOf([&] { db_->StartTransaction(); }, &table), FICHA_LOCKTIMEOUT);
    EXPECT_EQ(table, "OUTRA");
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_FALSE(table_->TakesPartInTransaction());
    EXPECT_FALSE(table_->TransactionLockHeld());
    // The failure on OUTRA undoes the start for FONE too, including the transaction byte FONE had
    // taken.
    EXPECT_TRUE(CanLock("FONE.DAT", kTransactionByte, 1));
  }
  // With the foreign lock gone, the same start succeeds, and OUTRA joins it.
  db_->StartTransaction();
  EXPECT_TRUE(other.Table()->TakesPartInTransaction());
  db_->Rollback();
}

TEST_F(TransactionTest, CommitThatCannotWriteLockKeepsTheTransaction) {
  db_->StartTransaction();
  Append(30);
  table_->SetTableLockAttempts(2);
  {
    // A reader of another program holds a read slot of the index file.
    ForeignLock reader(Path("FONE.IDX"), 0xFFFFFFFFLL - 7, 1);
    // The reader's slot blocks the write lock the commit needs, so the commit times out.
    EXPECT_EQ(ErrorOf([&] { db_->Commit(true, false); }), FICHA_LOCKTIMEOUT);
    EXPECT_TRUE(db_->InTransaction());
    EXPECT_FALSE(table_->WriteLockHeld());
    EXPECT_EQ(RecordIdOnDisk("FONE", 3), 0);
    // After the failed commit the transaction still runs, nothing reached the disk and the
    // transaction byte stays held; the retry below succeeds once the reader is gone.
    EXPECT_FALSE(CanLock("FONE.DAT", kTransactionByte, 1));
  }
  db_->Commit(true, false);
  EXPECT_EQ(RecordIdOnDisk("FONE", 3), 30);
}

TEST_F(TransactionTest, RecordLockRefusals) {
  // One short retry makes the refusals come quickly.
  session_.SetLockRetryCount(1);
  session_.SetLockWaitTime(1);
  {
    ForeignLock editor(Path("FONE.DAT"), RecordLockOffset(1), 1);
    EXPECT_EQ(ErrorOf([&] { table_->LockRecord(1); }), FICHA_RECLOCKFAILED);
    EXPECT_FALSE(table_->LockedRecords().IsMember(1));
    // A refused record lock leaves neither the record lock nor a read lock behind.
    EXPECT_FALSE(table_->ReadLockHeld());
  }
  // Record number 0 is refused with the same error.
  EXPECT_EQ(ErrorOf([&] { table_->LockRecord(0); }), FICHA_RECLOCKFAILED);
  table_->LockRecord(1);
  EXPECT_TRUE(table_->LockedRecords().IsMember(1));
  EXPECT_FALSE(table_->ReadLockHeld());
  // The last close releases the record locks the process still holds.
  cursor_->Close();
  EXPECT_TRUE(CanLock("FONE.DAT", RecordLockOffset(1), 1));
}

TEST_F(TransactionTest, WriteLockTakesOverTheProcessReadLock) {
  table_->SetTableLockAttempts(2);
  table_->ReadLock();
  ASSERT_TRUE(table_->ReadLockHeld());
  table_->WriteLock();
  EXPECT_TRUE(table_->WriteLockHeld());
  EXPECT_FALSE(table_->ReadLockHeld());
  // Once the write lock is taken, this offset of the index file stays locked.
  EXPECT_FALSE(CanLock("FONE.IDX", 0xFFFFFFFFLL - 1, 1));
  table_->WriteUnlock();
  EXPECT_TRUE(CanLock("FONE.IDX", kWriteRange, kWriteRangeLength));
  // WriteUnlock frees both the index write range and the transaction byte.
  EXPECT_TRUE(CanLock("FONE.DAT", kTransactionByte, 1));
}

// A second session stands for another program: its own tables, caches and
// header images on the same files.
TEST_F(TransactionTest, AnotherProgramsChangesSeenAtRefresh) {
  TDataSession other_session;
  TDataDirectory* other_db = other_session.OpenDirectory("", EngineDir());
  TDataCursor other(other_db);
  other.SetTableName("FONE");
  other.Open();
  ASSERT_NE(other.Table(), table_);

  AppendRecords(*other.Table(), 1, 30);
  other.FlushBuffers(false, kFlushIndexHeader);
  // This session keeps its old record count until Refresh reads the file again.
  EXPECT_EQ(table_->DataFile().RecordSlotCount(), 2);
  EXPECT_FALSE(cursor_->SnapshotStale());
  const int64_t repositioned = cursor_->RepositionCount();
  cursor_->Refresh();
  EXPECT_EQ(table_->DataFile().RecordSlotCount(), 3);
  // The change found re-positioned the cursor, with a new snapshot.
  EXPECT_FALSE(cursor_->SnapshotStale());
  // Refresh found the change, so it repositioned the cursor once.
  EXPECT_EQ(cursor_->RepositionCount(), repositioned + 1);
  EXPECT_EQ(RecordId(*table_, 3), 30);
  EXPECT_FALSE(table_->ReadLockHeld());

  // While the other program's transaction runs, this one cannot write.
  other_db->StartTransaction();
  table_->SetTableLockAttempts(2);
  EXPECT_EQ(ErrorOf([&] { table_->WriteLock(); }), FICHA_LOCKTIMEOUT);
  // The failed attempt left the write range free.
  EXPECT_TRUE(CanLock("FONE.IDX", kWriteRange, kWriteRangeLength));
  other_db->Commit(true, false);
  table_->WriteLock();
  EXPECT_TRUE(table_->WriteLockHeld());
  table_->WriteUnlock();
}

// A second start, or a commit or rollback with no transaction running, leaves the state unchanged
// instead of failing.
TEST_F(TransactionTest, TransactionsDoNotNest) {
  db_->StartTransaction();
  db_->StartTransaction();  // nothing: transactions do not nest
  EXPECT_TRUE(db_->InTransaction());
  db_->Commit(true, false);
  db_->Commit(true, false);  // nothing without a transaction
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
}

}  // namespace
}  // namespace ficha::testing
