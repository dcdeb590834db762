// The shared table object: one per table, in-memory kind and database in
// this process.
//
// It owns the table's three files (data, index and, when the table has blob
// fields, blob) with their caches, the table-level lock state and the record
// lock bookkeeping, and it takes part in its database's transaction. Every
// cursor of the database on the table refers to it and keeps only its own
// position, index, range and filters; the open count is the number of those
// cursors.
//
// Locking (DataTableLocks.cpp): the table-level locks (read, statement read,
// write, transaction) between processes, the record locks with their retry
// policy, the per-process bookkeeping (locked, cursor-held and deferred
// records) and the change check against the files' change counters. The
// cursor-level locks (TDataCursor::CursorReadLock and the others) build on
// them.
//
// Journal (RollbackJournal.h): the table is the write observer of its disk
// files, so no byte of them changes before its original is in a journal.
// What a crash can leave, per kind of change:
//   - a commit (one table or several): all of it or none, under the one
//     journal of the transaction that the database hands in (JoinJournal);
//   - a change outside a transaction (a record insert, change or delete
//     with its index entries and blobs, a header setting, a text index
//     setting): all of it or none, under a journal of the table's own,
//     begun at its first write (a full cache writing early included) and
//     finished when the write-back that completes it has written everything
//     (or at the write unlock or the close, whichever comes first);
//   - an exclusive table: the state of its last complete write-back;
//   - files that table maintenance builds aside and renames into place
//     (restructure, pack, index rebuild) are not journaled: it keeps
//     backups of the old ones instead.
// A hot journal is rolled back at open and whenever a read slot or the
// transaction byte is taken, before anything is read.
//
// Owned by its TDataDirectory; used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/data/TableOwner.h"
#include "lib/file/WriteObserver.h"

namespace ficha {

class TBlobFile;
class TDataDirectory;
class TDataFile;
class TDataSession;
class TIndexFile;
class TRecordsBitmap;
class TRollbackJournal;

// Flags of TDataTable::FlushBuffers.
enum TFlushFlags : unsigned {
  kFlushDropBuffers = 1,  // trim the caches to their limits afterwards
  kFlushDataHeader = 2,   // write the data file's header even when unchanged
  kFlushForceOs = 4,      // have the operating system flush what was written
  kFlushIndexHeader = 8,  // the index file's header counts as changed
  kFlushBlobHeader = 16,  // the blob file's header counts as changed
};

// Flags of TDataTable::DiscardBuffers.
enum TDiscardFlags : unsigned {
  kDiscardTrim = 1,           // shrink the emptied caches to their limits
  kDiscardRereadHeaders = 2,  // read every file's header again from disk
};

class TDataTable : public TTableOwner, public TWriteObserver {
 public:
  static constexpr int32_t kInitialBitmapSize = 8192;
  // Table-level lock attempts, 3 ms apart (about 98 seconds).
  static constexpr int kTableLockAttempts = 32767;
  // Single record locks of one transaction before they are escalated to one
  // range lock. Measured: at 2,048 the list walks of the single locks before
  // it still took a third of 3,000 one-row UPDATEs; at 512 they were still
  // a twentieth of the utility's migration (transactions of about 470
  // changes), at 128 under a hundredth.
  static constexpr int32_t kLockEscalationThreshold = 128;

  // name: the table name without directory and without ".DAT".
  TDataTable(TDataDirectory* database, std::string_view name, bool in_memory, bool exclusive,
             bool discard_on_close);
  // Closes the files (writing an exclusive table's buffers) and releases
  // every lock.
  ~TDataTable() override;

  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  TDataDirectory* Database() const { return database_; }
  TDataSession* Session() const;
  const std::string& Name() const { return name_; }
  int16_t OpenCount() const { return open_count_; }
  bool IsOpen() const { return opened_; }
  // Closed, its files too, but its caches kept for the next open (see
  // Close).
  bool Kept() const { return kept_; }
  // The headers passed their check against the files, which are still the
  // very ones this process opened then, unchanged by others (reopened with
  // their caches kept); a blob file is opened afresh each time, so a table
  // with one is never known sound.
  bool HeadersKnownSound() const { return headers_sound_ && !HasBlobFile(); }
  void NoteHeadersSound() { headers_sound_ = true; }
  // Drops what a kept table holds; the next open starts afresh.
  void ForgetKept();
  bool ReadOnly() const { return read_only_; }
  bool InMemory() const { return in_memory_; }
  bool DiscardOnClose() const { return discard_on_close_; }
  bool IndexesMissing() const { return indexes_missing_; }
  // Takes part in its database's transaction (InTransaction() below is the
  // file classes' view: false while a commit writes the buffers).
  bool TakesPartInTransaction() const { return in_transaction_; }
  bool ChangedInTransaction() const { return changed_in_transaction_; }
  void ClearIndexesMissing() { indexes_missing_ = false; }

  // The request flags of a table that has no cursors and no transaction,
  // before it is opened again (REQUIRES: !IsOpen()).
  void SetRequestFlags(bool in_memory, bool exclusive, bool discard_on_close);

  // directory + name with extension, by the table file-name rule.
  std::string FileName(std::string_view extension) const;

  TDataFile& DataFile() { return *data_file_; }
  TIndexFile& IndexFile() { return *index_file_; }
  TBlobFile& BlobFile() { return *blob_file_; }
  // The blob file is open (the table has blob fields).
  bool HasBlobFile() const;

  // Opens the table for one more cursor; the first open opens the files. A
  // missing index file is created empty and the indexes are marked missing.
  // Raises the file's engine error; the table is then closed again.
  void Open();

  // Closes once; the last close outside a transaction writes an exclusive
  // table's buffers (or drops them for a discard-on-close table when
  // discard_allowed), releases every lock and closes the files. A shared
  // disk table keeps its header, definitions, records and index pages (it
  // is Kept()): the next open takes them again when the files show no
  // change since (same file, size, change time and header bytes), so that
  // consecutive statements do not start cold. No file stays open, so other
  // programs may open the table exclusively meanwhile.
  void Close(bool discard_allowed);

  // Writes buffered changes (see TFlushFlags). Inside a transaction nothing
  // is written: the flagged headers only count a change.
  void FlushBuffers(unsigned flags);

  // FlushBuffers that writes even inside a transaction: for the commit.
  void WriteBuffersNow(unsigned flags);

  // Writes the pages and header of an index file this process has just
  // recreated and rebuilt, also when the other files make the table
  // read-only: otherwise the next open would find a file without the
  // rebuilt record-status index.
  void WriteRebuiltIndexFile();

  // Empties the caches of the three files without writing (see
  // TDiscardFlags).
  void DiscardBuffers(unsigned flags);

  // Reads the headers from disk; when another writer changed a file, takes
  // the new header and drops the stale cached buffers. Returns whether
  // anything changed. REQUIRES: a table-level lock is held.
  bool CheckForChanges();

  // Transaction steps, called by the database.
  // Joins the transaction: an exclusive table writes its buffers first; a
  // shared one takes the transaction lock (10249 when it cannot) and drops
  // buffers changed by others. Read-only tables do not take part.
  void StartTransaction();
  // Writes every buffered change and header, as outside the transaction.
  void CommitTransaction(bool end_transaction, bool force_flush);
  // After the write: releases the write lock and either leaves the
  // transaction (releasing the transaction lock) or stays in it; performs the
  // deferred record unlocks either way.
  void EndTransaction(bool end_transaction);
  // Leaves the transaction, drops every buffer and re-reads the headers, then
  // releases the transaction lock and the deferred record unlocks.
  void RollbackTransaction();

  // The commit's journal: attaches the files of a disk table that takes part
  // and keeps the regions its write-back will write (commit flags as for
  // CommitTransaction). LeaveJournal drops it again. REQUIRES: the write
  // lock is held (or the table is exclusive).
  void JoinJournal(TRollbackJournal* journal, bool end_transaction);
  void LeaveJournal();

  // TWriteObserver: every write to the table's disk files passes here first.
  void BeforeWrite(TFileHandler& file, int64_t offset, int64_t count) override;

  // Table-level locks. Locks of the process do not nest: a read or
  // statement read lock call while another table-level lock is held does
  // nothing and returns false; so does every call on an exclusive table or
  // one with the read-only attribute. The calls that can find a change
  // return whether CheckForChanges did. Failure after all attempts raises
  // 10249, and nothing of the failed lock stays held; a failed unlock raises
  // 10242 (10249 for the write and transaction locks).
  //
  // The write range covers the process's own read slots, so WriteLock takes
  // them over: a read lock is released for good (ReadLockHeld() turns
  // false); a statement read lock is suspended and taken again by
  // WriteUnlock, so that the statement keeps its consistent view to its end.
  bool ReadLock();
  void ReadUnlock();
  bool StatementReadLock();
  void StatementReadUnlock();
  bool WriteLock();
  void WriteUnlock();
  void TransactionLock();
  void TransactionUnlock();
  // Attempts of the table-level locks (kTableLockAttempts unless set; for
  // tools and tests that cannot wait 98 seconds for a refusal).
  void SetTableLockAttempts(int attempts) { table_lock_attempts_ = attempts < 1 ? 1 : attempts; }
  bool ReadLockHeld() const { return read_lock_.held; }
  bool StatementReadLockHeld() const { return statement_read_lock_.held; }
  bool WriteLockHeld() const { return write_lock_held_; }
  bool TransactionLockHeld() const { return transaction_lock_held_; }

  // Record locks of the process. LockRecord retries LockRetryCount times
  // LockWaitTime ms apart (10258 in the end, and at once for record 0),
  // taking the read lock around each attempt unless StrictChangeDetection is
  // set (it is released again before returning); it returns whether a read
  // lock on the way found a change. Inside a transaction a record the
  // process already holds is not locked again, and a deferred unlock of it
  // is cancelled (it is held again). UnlockRecord defers the unlock while
  // the transaction lock is held and raises 10242 for a record this process
  // has not locked.
  //
  // Lock escalation: once a transaction has taken more than the escalation
  // threshold of single record locks on the table, one lock over the whole
  // record-lock range takes their place (when no other program holds a
  // record lock there; else single locks go on, and the range is tried again
  // after as many more). Until the transaction ends (or an intermediate
  // commit performs the deferred unlocks) further records are locked in the
  // bookkeeping only. Meanwhile other programs find every record of the
  // table locked; they could not write any of it anyway, the transaction
  // byte being held. At the end the range goes except the records still
  // held, which keep single locks throughout. Without it every lock call
  // would walk the kernel's list of the file's locks, which grows with each
  // changed record.
  bool LockRecord(int32_t record);
  void UnlockRecord(int32_t record);
  // The single record locks after which a transaction escalates (at least 1;
  // kLockEscalationThreshold unless set, for tests).
  void SetLockEscalationThreshold(int32_t threshold) {
    escalation_threshold_ = threshold < 1 ? 1 : threshold;
    next_escalation_ = escalation_threshold_;
  }
  // The record locks of the table are held as one range.
  bool RecordLocksEscalated() const { return records_escalated_; }
  TRecordsBitmap& LockedRecords() { return *locked_records_; }
  TRecordsBitmap& CursorHeldRecords() { return *cursor_held_records_; }
  TRecordsBitmap& DeferredUnlocks() { return *deferred_unlocks_; }

  // TTableOwner: what the file classes ask of their table.
  const std::string& TableName() const override { return name_; }
  const std::string& Directory() const override;
  bool InTransaction() const override { return in_transaction_ && !committing_; }
  bool Exclusive() const override { return exclusive_; }
  // At least one file carries the read-only attribute: no locks at all.
  bool ReadOnlyAttribute() const override { return read_only_attribute_; }
  void MarkModified() override { modified_ = true; }
  bool ModifiedByThisProcess() const override { return modified_; }
  void SetChangedInTransaction() override { changed_in_transaction_ = true; }
  bool ForceBufferFlush() const override;
  bool StrictChangeDetection() const override;
  TCacheLimits CacheLimits() const override;
  bool HasPrimaryIndex() const override;
  std::string PrivateDirectory() const override;

 private:
  struct ReadSlots {
    bool held = false;
    // Held, but its bytes given up under this process's write lock.
    bool suspended = false;
    uint16_t index_slot = 0;
    uint16_t blob_slot = 0;
  };

  // Opens the three files (step 2 on of the first open).
  void OpenFiles();
  // The journal writes go under: the commit's, or the table's own (begun
  // now when there is none; sync_now: it flushes to the device).
  TRollbackJournal& CurrentJournal(bool sync_now);
  // Keeps in journal the regions FlushBuffers(flags) would write; nullptr:
  // in the table's own journal, begun when there is something to keep.
  void KeepPendingRegions(TRollbackJournal* journal, unsigned flags);
  // Ends the table's own journal, if any (the change is complete).
  void FinishOwnJournal();
  // Rolls back a hot journal of the table, if there is one. REQUIRES: no
  // table-level lock of the table is held by this process.
  void RecoverIfJournal();
  bool JournalPresentNow() const;
  // Opens the data and index files of a kept table again with their caches;
  // false, with both closed and their caches dropped, when either changed.
  bool ReopenKeptFiles();
  // The first open's way: reads the data and index files from the start.
  void OpenFilesAfresh();
  // Closes both files dropping their caches.
  void ForgetKeptFiles();
  void CloseFiles();
  // Every lock the process still holds, at the last close.
  void ReleaseAllLocks();
  // Takes the slots; false, with nothing left held, when one is refused
  // after all attempts.
  bool TryTakeReadSlots(ReadSlots* slots);
  // TryTakeReadSlots, then CheckForChanges; raises 10249.
  bool TakeReadSlots(ReadSlots* slots);
  // Releases the bytes; returns false when an unlock was refused.
  bool UnlockReadSlots(ReadSlots* slots);
  void ReleaseReadSlots(ReadSlots* slots);
  // Takes a suspended statement read lock again; false (and the lock
  // dropped) when its slots cannot be had.
  bool ResumeStatementReadLock();
  // Grows the record bitmaps to hold record.
  void FitBitmaps(int32_t record);
  // The deferred record unlocks; ends an escalation.
  void PerformDeferredUnlocks();
  // Takes the record-lock range over the single locks; false when refused.
  bool EscalateRecordLocks();
  bool AnyTableLockHeld() const;
  [[noreturn]] void Raise(int code) const;

  TDataDirectory* database_;
  int16_t open_count_ = 0;
  std::string name_;
  bool opened_ = false;
  bool kept_ = false;
  bool headers_sound_ = false;  // see HeadersKnownSound
  bool exclusive_;
  bool read_only_ = false;
  bool read_only_attribute_ = false;
  bool in_memory_;
  bool discard_on_close_;
  std::unique_ptr<TDataFile> data_file_;
  std::unique_ptr<TIndexFile> index_file_;
  std::unique_ptr<TBlobFile> blob_file_;
  bool indexes_missing_ = false;
  std::unique_ptr<TRecordsBitmap> locked_records_;
  std::unique_ptr<TRecordsBitmap> cursor_held_records_;
  std::unique_ptr<TRecordsBitmap> deferred_unlocks_;
  ReadSlots read_lock_;
  ReadSlots statement_read_lock_;
  bool write_lock_held_ = false;
  bool transaction_lock_held_ = false;
  bool in_transaction_ = false;
  bool changed_in_transaction_ = false;
  // Set while a commit writes: the buffers count as outside the transaction.
  bool committing_ = false;
  bool modified_ = false;
  int table_lock_attempts_ = kTableLockAttempts;
  // The data file's and the journal's paths as on disk (set at open).
  std::string data_os_path_;
  std::string journal_os_path_;
  TRollbackJournal* journal_ = nullptr;  // the commit's; not owned
  std::unique_ptr<TRollbackJournal> own_journal_;
  bool records_escalated_ = false;
  int32_t escalation_threshold_ = kLockEscalationThreshold;
  // Single record locks taken in the transaction (since the last deferred
  // unlocks), and the count at which the range is tried next.
  int32_t transaction_record_locks_ = 0;
  int32_t next_escalation_ = kLockEscalationThreshold;
};

}  // namespace ficha
