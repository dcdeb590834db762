// A cursor on one table of a database: its life (open, close, clone,
// refresh, flush), its navigation and the state both need.
//
// A cursor refers to its database (it registers at construction) and, while
// open, to the shared table (TDataTable) of its table name; it keeps its own
// snapshot of the table's change counters, its flags, its copy of the field
// and index descriptors, its position, range, filters and record sets.
//
// Locks (CursorLocks.cpp): the cursor-level read, write and record locks
// and the change check that opens every navigation, all doing nothing on an
// exclusive cursor or one without locking. When a lock or the check finds
// that the table changed (another program, or another cursor of this
// process, wrote), the cursor re-positions: it remembers its bookmark before
// the lock, takes a new snapshot, rebuilds its range bounds and record sets
// and goes to the bookmark (nearest).
//
// Navigation (CursorNavigation.cpp, CursorIndexWalk.cpp, CursorRanges.cpp,
// CursorRecordSets.cpp): the cursor walks the table in the order of its
// active index, or in record-number order (index 255, or index 0 of a table
// without a primary index). It stands on a record or on one of two cracks:
// before the first visible record (BOF) or after the last (EOF); both at
// once means there is nothing to visit. Sequence numbers and record counts
// come from the key counts of the index pages, never from a scan. What a
// cursor may visit is kept as record bitmaps: the live records, the
// records in the range, and the records each active filter passes; the
// visible set is their intersection. The sets are built when first needed
// after they went stale (index order without filters never needs them).
// Filters are TCursorFilter objects (CursorFilter.h); the expression and
// callback filters are built on that interface elsewhere.
//
// Blobs (CursorBlobs.cpp): blob fields opened on a record buffer, read and
// written at any offset, truncated, and handed to record posting
// (WriteOpenBlobs, RestoreBlobReferences, ReleaseOpenBlobs, ClearBlobs) or
// dropped.
//
// Record changes (RecordFields.cpp, RecordChecks.cpp, CursorModify.cpp):
// field values read and written in record buffers, new records with their
// defaults, the field checks, and insert, change, delete and cancel. Every
// change runs under the table's write lock, checks every key it would add
// before it writes anything, and undoes its own index and slot changes when
// a later step (a blob, a full file) fails, so that a failed change leaves
// the table as it was.
//
// Calculated fields (CalculatedFields.cpp): fields computed from each record
// by a prepared expression, kept after the record's own bytes in the
// cursor's record buffers and recomputed on every load and every PutField.
//
// Not built here: the text-index parameters of the filters.
//
// Engine errors are raised as EFichaEngineError with the table name and the
// database's directory. Used from one thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/data/TableOwner.h"
#include "engine/index/IndexHeader.h"
#include "engine/session/CursorFilter.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

class TDataDirectory;
class TDataTable;
class TIndexFile;
struct TCalculatedFields;
class TKeyDescriptor;
class TTextSearch;
class TOpenBlobList;
class TPage;
class TRecordsBitmap;
struct TOpenBlob;

// A position of a cursor that survives changes to the table: the record
// number in record-number order, the index entry in index order. Empty for
// a cursor without a position.
using TBookmark = std::vector<uint8_t>;

// How a blob is opened (OpenBlob).
enum class TBlobOpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

class TDataCursor : public TRequestingCursor {
 public:
  static constexpr uint8_t kNoIndex = 255;  // record-number order
  static constexpr size_t kMaxKeyLength = 526;

  // Asked for a password when none of the session's opens the table: add one
  // to the session and return true to try again, or return false to give up.
  using PasswordRequest = std::function<bool(TDataCursor& cursor)>;

  // REQUIRES: database outlives the cursor or closes it when destroyed.
  explicit TDataCursor(TDataDirectory* database);
  ~TDataCursor() override;  // closes; errors of the close are swallowed

  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Cursors are made and dropped by the thousand (one or more for each SQL
  // statement), and are big enough to take the heap's path for large
  // blocks, which first merges every small free block: their memory comes
  // from the shared buffer pool instead (derived cursors' too).
  static void* operator new(size_t size);
  static void operator delete(void* memory, size_t size);

  TDataDirectory* Database() const { return database_; }
  // The shared table while open, else nullptr.
  TDataTable* Table() const { return table_; }

  // Setters of the closed cursor; each raises 10031 while it is open.
  // The table name keeps only the file-name part, without ".DAT".
  void SetTableName(std::string_view name);
  void SetExclusive(bool on);
  void SetReadOnly(bool on);
  void SetInMemory(bool on);
  // Flags of the SQL engine's result cursors.
  void SetResultCursor(bool on);
  void SetDiscardOnClose(bool on);
  void SetNaturalOrder(bool on);
  void SetPasswordRequest(PasswordRequest request) { password_request_ = std::move(request); }

  const std::string& TableName() const { return table_name_; }
  bool IsOpen() const { return open_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return read_only_; }
  bool NoLocking() const { return no_locking_; }
  bool InMemory() const { return in_memory_; }
  bool ResultCursor() const { return result_cursor_; }
  bool DiscardOnClose() const { return discard_on_close_; }
  bool NaturalOrder() const { return natural_order_; }
  uint8_t ActiveIndex() const { return active_index_; }
  const std::string& IndexName() const { return index_name_; }

  // Opens the table (nothing when open). On failure the cursor stays closed
  // and the table is not left half-open.
  void Open();
  // Releases the cursor's buffers and closes the table once; discard_allowed
  // lets a discard-on-close table drop its unwritten buffers at its last close.
  void Close(bool discard_allowed = true);
  // A new open cursor on the same database, table and flags, with the same
  // index, range and filters (active where they are here), standing on the
  // same record. REQUIRES: open. The caller owns the result.
  std::unique_ptr<TDataCursor> Clone();
  // Takes the read lock; a change it finds re-positions the cursor (new
  // snapshot); otherwise the cursor drops its copy of the record and finds
  // its position again. The read lock is released at the end.
  void Refresh();
  // On a shared cursor, or when forced, the table writes its buffers (see
  // TFlushFlags); on an exclusive cursor the flagged headers only count a
  // change, and the buffers are written at close, when forced or when a cache
  // overflows. Then a new snapshot, so that this cursor's own changes are not
  // taken for another writer's.
  void FlushBuffers(bool force, unsigned flags);

  // The change counters (data, index, blob) as this cursor last saw them.
  const std::array<uint32_t, 3>& Snapshot() const { return snapshot_; }
  void TakeSnapshot();
  // The table's counters differ from the snapshot (another cursor wrote).
  bool SnapshotStale() const;

  // After a maintenance operation changed the table's structure: loads the
  // descriptors again, selects index (the primary index when it is gone)
  // and stands before the first record. REQUIRES: open.
  void ReloadStructure(int index);

  // Checks of operations that change a table: 10253 when not exclusive,
  // 11013 when read-only.
  void RequireExclusive() const;
  void RequireWritable() const;

  // Raises code (negated or not) with the table name, the database's
  // directory and the field and index names given.
  [[noreturn]] void Raise(int code, std::string_view field = {}, std::string_view index = {}) const;

  // Field and index descriptors loaded at open.
  const std::vector<TFieldDef>& Fields() const { return *fields_; }
  const std::vector<TIndexDef>& Indexes() const { return indexes_; }
  uint16_t LanguageId() const { return language_id_; }
  uint16_t SortId() const { return sort_id_; }
  // The cursor's record buffer (record size bytes, plus the calculated
  // fields, while open).
  std::vector<uint8_t>& RecordBuffer() { return record_buffer_; }

  // TRequestingCursor: false for exclusive cursors and cursors without
  // locking; otherwise takes the table's read lock (kept until the operation
  // ends) and returns whether another writer changed the table.
  bool CheckChangesBeforeRead() override;

  // Called by a database that is destroyed before the cursor.
  void DetachDatabase() { database_ = nullptr; }

  // ---- Locks of the cursor (CursorLocks.cpp) ----
  //
  // Each does nothing (and returns false) on an exclusive cursor or one
  // without locking. REQUIRES: open. Errors are the table's (10249, 10258,
  // 10242); a failing call leaves no lock of its own behind.

  // The table's read lock; re-positions when it found a change or another
  // cursor wrote. Returns whether the cursor re-positioned.
  bool CursorReadLock();
  void CursorReadUnlock();
  // The table's write lock, re-positioning as CursorReadLock does. Returns
  // whether the cursor re-positioned.
  bool CursorWriteLock();
  void CursorWriteUnlock();
  // Locks record (0 = the current record) for this cursor: 10258 at once
  // when any cursor of the process holds it already, else the table's
  // record lock with its retries. Re-positions when the lock found a change
  // or another cursor wrote; returns whether it did.
  bool CursorLockRecord(int32_t record);
  // Unlocks record (0 = the cursor's locked record, or the current record
  // when it has none). 10242 for a record another cursor of the process
  // holds, or one the process has not locked. Inside a transaction the
  // table defers the unlock to its end.
  void CursorUnlockRecord(int32_t record);
  // The change check that opens every navigation: with StrictChangeDetection
  // CursorReadLock (the read lock stays held; TCursorOperation releases it
  // at the end of the operation); otherwise a comparison of the snapshot
  // with the table's counters, re-positioning when they differ. Returns
  // whether the cursor re-positioned.
  bool CheckChangesBeforeNavigation();
  // The record this cursor locked last (0 = none).
  int32_t LockedRecord() const { return locked_record_; }
  // How often the cursor re-positioned after a change.
  int64_t RepositionCount() const { return reposition_count_; }

  // ---- Blobs (CursorBlobs.cpp) ----
  //
  // field: the blob field's number (1-based); record: the record buffer the
  // blob belongs to (record size bytes). While a blob is open, the first four
  // value bytes of its field hold a negative number naming the open buffer,
  // and the field's null byte says whether the buffer is empty. Each returns
  // 0 or a negated engine error code instead of raising: -10753 not a blob
  // field, -10030 blob not open in this cursor, -9494 128 blobs open
  // already, -9998 the field names an open blob this cursor does not hold
  // (and for a negative offset), -8711 a read past the end, -10029 a
  // negative or too large length, or the error of loading the blob (-8708
  // when another program rewrote it since the record was read).
  static constexpr int kMaxOpenBlobs = 128;
  int OpenBlob(int field, uint8_t* record, TBlobOpenMode mode, bool temporary, int64_t* length);
  int FreeBlob(int field, uint8_t* record);
  // Copies up to count bytes from offset; *copied is what was copied (-8711
  // when offset + count passes the end).
  int GetBlob(int field, const uint8_t* record, int64_t offset, int64_t count, uint8_t* dest,
              int64_t* copied);
  int PutBlob(int field, uint8_t* record, int64_t offset, int64_t count, const uint8_t* source);
  int TruncateBlob(int field, uint8_t* record, int64_t length);
  int GetBlobSize(int field, const uint8_t* record, int64_t* length);
  int OpenBlobCount() const;
  // The open blob that field of record names (its buffer, stored reference,
  // text-index flag), or null. For record posting, which indexes the words
  // of a text-indexed blob again.
  const TOpenBlob* OpenBlobOf(int field, const uint8_t* record) const;

  // Hand-over to record posting (the modification layer calls these when it
  // inserts, changes or deletes a record; they raise on failure).
  // Gives every changed buffer a new blob revision (also stored in record's
  // field) and writes it to the blob file, an empty one by deleting its blob;
  // 8963 when the changed buffers belong to different records. All or
  // nothing: when one blob cannot be written, no blob and no field of
  // record is changed. Returns whether anything was written. REQUIRES: the
  // table's write lock.
  bool WriteOpenBlobs(uint8_t* record);
  // Puts the stored references back into the blob fields of record that
  // name open buffers of this cursor.
  void RestoreBlobReferences(uint8_t* record);
  // Destroys the temporary buffers.
  void ReleaseOpenBlobs();
  // Every open buffer changed since the last post (or cancel) gets back the
  // content it had before its first change, and is unchanged again, so that
  // a cancelled edit's blob changes are neither read nor posted later. The
  // buffers stay open. (A record buffer's null flag of such a field is the
  // caller's: a cancelled edit's record buffer is read again.)
  void RestoreBlobsForCancel();
  // Opens every blob field of record read-write and temporary and empties
  // it (for a delete; the posting steps then delete the blobs).
  void ClearBlobs(uint8_t* record);

  // ---- Field values (RecordFields.cpp) ----
  //
  // field: the field number (1-based); record: a record buffer of this
  // table (record size bytes). 10038 for a field number the table does not
  // have.

  // Whether the field is null (an auto-increment field never is). out (null
  // allowed) receives the physical size's value bytes, zero-filled first;
  // of a blob field only the first four bytes of its reference.
  bool GetField(int field, const uint8_t* record, uint8_t* out) const;
  // value null makes the field null (an auto-increment field is left
  // alone). A string is read up to its physical size, trailing blanks go,
  // the field's character case applies, and an empty text is null. A blob
  // field takes a 4-byte value; a negative one names an open buffer, which
  // has a value unless blob_empty. A boolean stores 0 or 1. The
  // auto-increment field's value is the record's row identifier. A
  // calculated field is not written; after any other field the record's
  // calculated fields are computed again.
  void PutField(int field, uint8_t* record, const uint8_t* value, bool blob_empty = false) const;

  // ---- Calculated fields (CalculatedFields.cpp) ----
  //
  // Fields computed from the record, in addition to the table's (the SQL
  // engine's live result columns). Each follows the record's own bytes and
  // those of the calculated fields added before it in the cursor's record
  // buffer: a null byte (1 = has a value) and the value, as a table field of
  // its type would hold it. Nothing of them reaches the data file. The
  // cursor computes them whenever it loads a record, in InitRecord and after
  // every PutField on a table field; a PutField on one is ignored. Filters
  // and other calculated fields see only the table's fields. Closing the
  // cursor or a change of the table's structure (ReloadStructure) drops
  // them; a clone has copies of them. Record buffers handed to a cursor that
  // has them must be its record buffer's size.

  // Adds a field named name computed by prepared: an expression bound to
  // this cursor's table fields (TCursorColumns) and prepared, owned from now
  // on. The field takes the tree's type, subtype, size (strings and bytes:
  // 1 to 250; outside that 250) and scale. Returns its field number; the
  // record buffer grows by its physical size + 1. 10038 for a name that a
  // field already has, 11949 for a tree of no storable type (unknown, blob,
  // or a memo). REQUIRES: open.
  uint16_t AddCalculatedField(std::string_view name, TExpTokenPtr prepared);
  // Computes every calculated field of record (a record buffer of this
  // cursor) from its table fields. Evaluation errors are raised (11949).
  void ComputeCalculatedFields(uint8_t* record) const;
  bool HasCalculatedFields() const;
  // Bytes of a record as the data file holds it: the record buffer less the
  // calculated fields.
  size_t DataRecordSize() const { return data_record_size_; }

  // ---- Record runs (CursorRecordRuns.cpp) ----

  // The number of records one disk read of the data file brings in.
  int RecordsPerRead() const;
  // Reads the slots first, first + 1, ... (at most count of them, fewer at
  // the end of the data file) into out as one navigation operation (change
  // check and read lock as every navigation), whatever the filter, range,
  // order and position: each DataRecordSize() bytes as the data file holds
  // them, a deleted slot's first byte nonzero. Returns the number of slots
  // read, 0 past the end. The cursor's position stays where it was.
  // REQUIRES: open, first >= 1, count >= 1.
  int ReadRecordSlots(int32_t first, int count, std::vector<uint8_t>* out);

  // ---- Defaults and checks (RecordChecks.cpp) ----

  // Zero-fills record and puts in every field's default value (the
  // CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP defaults from the local
  // clock). A default that does not read as its field's type is left out.
  void InitRecord(uint8_t* record) const;
  // The required, minimum and maximum checks in field order; the first
  // violation raises 9732, 9730 or 9731 naming the field.
  void CheckFields(const uint8_t* record) const;
  bool HasChecks() const;
  bool HasDefaults() const;
  bool HasAutoInc() const;

  // ---- Changes (CursorModify.cpp) ----
  //
  // REQUIRES: open. Each raises 11013 on a read-only cursor, the field
  // checks' errors, 9729 for a key a unique index (or, with suppressed
  // auto-increment, the record-status index) already holds, 10249 when the
  // write lock cannot be had and 10258 when a record lock cannot. Nothing
  // is written when one of these is raised. A step that fails after the
  // first write (9479 a full file, a blob that cannot be written, 8965 a
  // missing index entry) takes back the index entries and the slot the
  // change had written. Locks the change took are released on every path.

  // Adds record (its prefix is filled in: number, row identifier). The
  // record takes the head of the deleted chain, or a new slot (always, when
  // the table has no primary index), whose number is locked while the
  // insert runs (not inside a transaction: the transaction lock keeps the
  // others out already). With reposition the cursor stands on it
  // afterwards.
  void InsertRecord(uint8_t* record, bool reposition);
  // Replaces the current record by record. Under the optimistic protocol
  // 8708 when the record changed since the cursor read it, and again for
  // every post of the same edit until CancelRecord. With unlock the
  // pessimistic edit's record lock is released.
  void ModifyRecord(uint8_t* record, bool unlock, bool reposition);
  // Deletes the current record; read (null allowed) is the record as the
  // caller last read it: 8708 when the table's record differs. 10258 when
  // another cursor of the process is editing it.
  void DeleteRecord(const uint8_t* read, bool reposition);
  // Ends an edit without writing: the conflict mark goes, the open blobs
  // get back the content they had before the edit changed them
  // (RestoreBlobsForCancel), and the pessimistic edit's record lock is
  // released.
  void CancelRecord();
  // Keep the auto-increment values the caller puts in records (they must
  // be unique). Only a table with an auto-increment field takes it on.
  void SetSuppressAutoInc(bool on);
  bool SuppressAutoInc() const { return suppress_auto_inc_; }
  // A post of the current edit failed with 8708 (optimistic protocol).
  bool ChangeConflict() const { return change_conflict_; }

  // ---- Navigation (CursorNavigation.cpp and the files beside it) ----
  //
  // Every operation runs under the change check of CheckChangesBeforeNavigation
  // and releases the read lock it took when it ends, also on failure.
  // REQUIRES: open (10758 otherwise). An index page that cannot be read or
  // is malformed raises 8965. Statuses are engine codes, not negated:
  // 0, 8705 (BOF), 8706 (EOF), 8709 (no current record).

  // Selects the active index by name ("" = the primary index); 10022 when
  // the table has no index of that name. Keeps the current record.
  void SetIndexByName(std::string_view name);
  // 0 the primary index, 1.. the secondary indexes, 255 record-number
  // order; 31 and 32 (the record-status and text index) for the engine's
  // own walks. 10022 for a number no index has. Keeps the current record.
  void SetIndexByNumber(int index);
  // The cursor walks in record-number order (index 255, or index 0 of a
  // table without a primary index).
  bool InRecordOrder() const;

  // Before the first / after the last visible record.
  void SetToBegin();
  void SetToEnd();
  // out: record size bytes, or null. With lock (an edit starts), the record
  // is locked (pessimistic protocol) and compared with out as the caller
  // holds it: 8708 raised when another writer changed or deleted it.
  int GetCurrent(uint8_t* out, bool lock = false);
  // The record moved to, or an empty (zero) record at an end.
  int GetNext(uint8_t* out);
  int GetPrior(uint8_t* out);
  bool Bof() const { return position_.bof; }
  bool Eof() const { return position_.eof; }

  // Index order: the position within the range (filtered records
  // included); record-number order: the position among the visible records.
  int32_t SequenceNumber();
  // The current record's number; 0 when there is none.
  int32_t RecordNumber();
  // The records the cursor can visit.
  int32_t RecordCount();
  // True when the cursor now stands on sequence number n.
  bool SetToSequenceNumber(int32_t n);

  TBookmark GetBookmark() const { return PositionBookmark(); }
  // True when the cursor stands on that very entry (always with nearest).
  // A record-number bookmark of a record the cursor cannot visit goes to
  // the next visible record.
  bool GotoBookmark(const TBookmark& bookmark, bool nearest);
  // Moves to the current record of other (a cursor on the same table):
  // 0, or 8710 when this cursor cannot stand on it.
  int SetToCursor(TDataCursor& other);

  // Searches the active index for the key of record (a record buffer) or,
  // with raw_key, for the key itself (a key of the active index). Only the
  // first field_count key fields count, and of the field after them the
  // first partial_length characters; field_count 0 means all fields, or
  // none before the partial one when a partial length is given. The cursor stands on the first
  // entry not below the key (an entry past the last visible one puts it on
  // the last); out (null allowed) receives that record. True when that
  // entry's key equals the searched part. Nothing in record-number order.
  bool FindKey(const uint8_t* record, bool raw_key, uint8_t* out, int partial_length = 0,
               bool nearest = true, int field_count = 0);
  // FindKey (not raw, no partial length) for each of count record buffers
  // (records, stride bytes apart), all in one navigation operation: one
  // change check and read lock for the lot instead of one per key. found[i]
  // tells whether key i was found; out + i * RecordBuffer().size() receives
  // the record FindKey would give. The cursor ends where FindKey of the
  // last key leaves it. REQUIRES: out has room for count records, found for
  // count flags; not in record-number order.
  void FindKeys(const uint8_t* records, size_t stride, size_t count, int field_count, uint8_t* out,
                uint8_t* found);
  // Limits the cursor to the entries between the start and end keys, both
  // included, built as FindKey builds them (the part after the given fields
  // lowest for the start, highest for the end). A null bound has no limit.
  // Re-positions on the current record. Nothing in record-number order.
  void SetRange(const uint8_t* start, int start_fields, const uint8_t* end, int end_fields,
                bool raw_key, int start_partial = 0, int end_partial = 0);
  void ResetRange();
  bool RangeActive() const { return range_active_; }

  // Filters, in evaluation order (late ones last); each change rebuilds the
  // record sets and re-positions. The cursor owns the filters.
  static constexpr int kMaxFilters = 64;
  using TFilterHandle = uint32_t;
  // Adds an inactive filter; 9482 for the 65th.
  TFilterHandle AddFilter(std::unique_ptr<TCursorFilter> filter);
  // 10050 for a handle the cursor does not have.
  void ActivateFilter(TFilterHandle handle);
  void DeactivateFilter(TFilterHandle handle);
  void DropFilter(TFilterHandle handle);
  // Gives an active expression filter (ExpressionFilter.h) a new prepared
  // condition, compiled and evaluated at once; 10050 for any other filter.
  void ReplaceFilterExpression(TFilterHandle handle, TExpTokenPtr prepared);
  // Some filter is active, or the cursor walks in record-number order: the
  // visible set decides what the cursor visits.
  bool Filtered() const;
  // The record sets, built first when stale. Sized to the record slots.
  const TRecordsBitmap& LiveSet();
  const TRecordsBitmap& RangeSet();
  const TRecordsBitmap& VisibleSet();
  // How often the sets were built.
  int64_t SetBuildCount() const { return set_builds_; }
  // After this cursor changed record (data: its new bytes; null after a
  // delete): the range bounds are found again (unless `index_changed` is
  // false: a change that left every index entry as it was, under the write
  // lock, moves no entry; a range whose one entry was the deleted record's
  // is known to be empty) and the sets are brought up to date for that
  // record alone (its range bit from its key, its live bit, every active
  // filter asked about it), not rebuilt. The snapshot is the caller's
  // business (FlushBuffers takes it).
  void UpdateSetsForRecord(int32_t record, const uint8_t* data, bool index_changed = true);

  // ---- What filters read (CursorFilterScans.cpp) ----
  //
  // REQUIRES: open; called while the record sets are built (the caller's
  // navigation operation holds what locks it took). A walk that meets
  // another program's change re-positions the cursor as navigation does.

  // Runs step as one navigation operation (change check, read lock and
  // re-positioning as every navigation), for filter work outside the set
  // building, such as counting through an index when a filter is compiled.
  void RunFilterStep(const std::function<void()>& step);
  // The key layout of index slot index (0 primary, 1.. secondary).
  const TKeyDescriptor& IndexKeys(int index) const;
  // The entries (1-based ordinals first..last; none when last < first) of
  // index slot index whose keys lie between low and high, compared over
  // low_n and high_n bytes; a strict bound leaves out the keys equal to it,
  // a null bound is open. total: the index's entry count.
  struct TIndexSpan {
    int64_t first = 1;
    int64_t last = 0;
    int64_t total = 0;
    int64_t Count() const { return last >= first ? last - first + 1 : 0; }
  };
  TIndexSpan IndexRange(int index, const uint8_t* low, int low_n, bool low_strict,
                        const uint8_t* high, int high_n, bool high_strict);
  // Adds the records of entries first..last of index slot index to set.
  void CollectIndexEntries(int index, int64_t first, int64_t last, TRecordsBitmap& set);
  // Whether index slot index keeps entry counts in its inner pages.
  bool IndexKeepsCounts(int index) const;
  // The live records of the table (from the index file header).
  int64_t LiveRecordCount() const;
  // The bytes of record (record size of them) as the data file holds them,
  // or null for a deleted or missing slot; valid until the next call. A
  // read from disk takes the next run - 1 records with it (the records the
  // caller reads next).
  const uint8_t* ReadRecordForFilter(int32_t record, int run = kReadAheadAll);
  static constexpr int kReadAheadAll = 0x7FFFFFFF;
  // Calls visit(record, bytes) for every member of records in record-number
  // order, bytes as ReadRecordForFilter gives them (null for a deleted
  // slot). Long runs of consecutive members are read from the data file in
  // one piece each, past the record cache; short ones through it. visit may
  // exclude members from records.
  void ScanRecordsForFilter(const TRecordsBitmap& records,
                            const std::function<void(int32_t, const uint8_t*)>& visit);
  // The table's text search (text-index settings read once, kept until the
  // cursor closes; TextSearch.cpp). 8965 for a malformed settings page.
  const TTextSearch& TextSearchSettings();

 protected:
  // ---- Re-positioning hooks (CursorNavigation.cpp) ----
  // The bookmark of the current position, taken before a lock is asked for.
  virtual TBookmark PositionBookmark() const;
  // The current record's number, 0 when the cursor is on a crack.
  virtual int32_t CurrentRecordNumber() const;
  // After a change: rebuild the range bounds and the record sets and go to
  // the bookmark (nearest). The snapshot is already new.
  virtual void RepositionOnBookmark(const TBookmark& bookmark);

 private:
  void RequireClosed() const;
  // The open steps after the table is open; raise on failure.
  void CheckHeadersAgainstFiles();
  void CheckIndexFileSize();
  void CheckPassword();
  void LoadDescriptors();
  void RebuildIndexFile();
  // Buffers and descriptors back to the closed state.
  void ReleaseBuffers();
  // Locks apply: open, shared and with locking.
  bool TakesLocks() const;
  // New snapshot, count, then the navigation hook.
  void Reposition(const TBookmark& bookmark);
  // At close: the record locks this cursor still holds.
  void ReleaseRecordLocks();
  // The blob field's definition, or null when field is not a blob field.
  const TFieldDef* BlobField(int field) const;
  // The definition of field (1-based); raises 10038 when there is none.
  const TFieldDef& FieldOf(int field) const;
  // Where a re-positioning cursor finds record (its bytes: data).
  TBookmark BookmarkOf(int32_t record, const uint8_t* data) const;

  // ---- Navigation internals ----
  // Where the cursor stands. In index order page and slot locate the entry
  // (a hint: the entry is found again by its key when the page changed) and
  // ordinal counts all entries of the index; in record-number order ordinal
  // counts the visible records. On a crack the entry is the boundary record
  // it stepped off, or none (ordinal 0). between: the entry stands in for a
  // record that went away, so the next step forward lands on it.
  // A key of the active index kept with a position (no allocation: every
  // navigation saves its position before it moves).
  struct TKeyBytes {
    TKeyBytes() = default;
    // Only the key's own bytes are copied: positions are saved and entries
    // taken at every step of a walk, and a key is far shorter than the room.
    TKeyBytes(const TKeyBytes& other) : length(other.length) { CopyFrom(other); }
    TKeyBytes& operator=(const TKeyBytes& other) {
      if (this == &other) return *this;
      length = other.length;
      CopyFrom(other);
      return *this;
    }
    std::array<uint8_t, kMaxKeyLength> bytes;
    uint16_t length = 0;
    const uint8_t* data() const { return bytes.data(); }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    void assign(const uint8_t* key, int n) {
      length = static_cast<uint16_t>(n);
      std::copy(key, key + n, bytes.begin());
    }

   private:
    // A short key (the usual one) goes as one fixed-size copy the compiler
    // does in place, instead of a library call for a handful of bytes.
    void CopyFrom(const TKeyBytes& other) {
      if (other.length <= kShortKey) {
        std::memcpy(bytes.data(), other.bytes.data(), kShortKey);
      } else {
        std::memcpy(bytes.data(), other.bytes.data(), other.length);
      }
    }
    static constexpr size_t kShortKey = 16;
    static_assert(kMaxKeyLength >= kShortKey);
  };
  struct TPosition {
    int32_t ordinal = 0;
    int32_t page = 0;
    int slot = 0;
    int32_t record = 0;
    TKeyBytes key;
    bool bof = true;
    bool eof = false;
    bool between = false;
  };
  // An entry of the active index found by a walk; ordinal 0 = none.
  struct TEntry {
    int32_t ordinal = 0;
    int32_t page = 0;
    int slot = 0;
    int32_t record = 0;
    TKeyBytes key;
  };
  // The entry at slot of page (number page_number), with that ordinal.
  static TEntry EntryOf(int32_t ordinal, int32_t page_number, int slot, const TPage& page);
  enum class TTravel { kForward, kBackward };
  // A walk that met another program's change before a disk read; the
  // operation re-positions and starts again.
  struct TWalkRestart {};
  class TPageHold;

  void RequireOpenCursor() const;
  // Runs step as one navigation operation (change check, restarts, read
  // lock released at the end). A plain function and context rather than
  // std::function: every step of a walk goes through here.
  template <typename Step>
  void Navigate(Step&& step) {
    NavigateStep(&InvokeStep<std::remove_reference_t<Step>>, &step);
  }
  template <typename Step>
  static void InvokeStep(void* step) {
    (*static_cast<Step*>(step))();
  }
  void NavigateStep(void (*invoke)(void*), void* step);
  void MarkPositionNone(bool at_end);
  // Positions on the first / last visible record; false (both cracks set)
  // when there is none.
  bool PositionFirst();
  bool PositionLast();
  // Onto the boundary record of the crack the cursor is on; false when the
  // crack has none.
  bool LeaveCrack();
  // One visible record forward or backward; false at the end (the cursor
  // keeps its entry and sets the crack flag).
  bool Step(TTravel travel);
  // Reads the current record into the record buffer (read-ahead in the
  // direction of travel).
  void LoadCurrentRecord(TTravel travel);
  // Raises FICHA_INDEXCORRUPT, naming the index, for a record number that
  // is no slot of the data file.
  void RequireRecordSlot(int32_t record) const;
  // A read met another program's change: forgets the read-ahead window and
  // throws TWalkRestart.
  [[noreturn]] void RestartWalk();
  // Brings record (of an entry of the active index) into memory, unless it
  // is there; throws TWalkRestart as LoadCurrentRecord does.
  void BringRecordIn(int32_t record);
  void CopyRecordOut(uint8_t* out) const;
  void ClearRecordOut(uint8_t* out) const;
  bool GotoBookmarkInternal(const TBookmark& bookmark, bool nearest);
  void SelectIndex(int index);
  void LoadIndexDescriptor();

  // Walks of the active index (CursorIndexWalk.cpp). Each may throw
  // TWalkRestart.
  TIndexFile& Index() const;
  const TKeyDescriptor& ActiveKeys() const;
  int ActiveKeySize() const;
  // The page, pinned (release with ReleasePage); throws TWalkRestart.
  TPage* FetchPage(int32_t page) const;
  void ReleasePage(TPage* page) const;
  int64_t EntryCount() const;
  // First entry whose key is not below key (ordinal = count + 1 and page 0
  // when none), or last entry not above it (ordinal 0 when none); keys
  // compared over n bytes.
  TEntry LowerBound(const uint8_t* key, int n) const;
  TEntry UpperBound(const uint8_t* key, int n) const;
  // The entry with that ordinal (1-based); ordinal 0 when out of range.
  TEntry EntryAt(int64_t ordinal) const;
  // The neighbour of entry; ordinal 0 when there is none.
  TEntry Neighbour(const TEntry& entry, TTravel travel) const;
  // The current entry as it is now in the index (found again by key when
  // its page changed); ordinal 0 when it is gone.
  TEntry CurrentEntry() const;
  // Whether the leaf page of entry still holds it (record and key) in its
  // slot; throws TWalkRestart. With `page`, the entry's page, when fetched,
  // stays held there.
  bool StillInPlace(const TEntry& entry) const;
  bool StillInPlace(const TEntry& entry, TPageHold& page) const;
  // The neighbour of the current entry when both are on one leaf and the
  // current one is still in place, with the leaf fetched once (the common
  // step of a walk); false when that does not hold. Throws TWalkRestart.
  bool NeighbourOnLeaf(TTravel travel, TEntry* next) const;
  // The ordinal of the last entry whose key is not above end_key (compared
  // over n bytes), found by stepping on from first within its leaf; 0 when
  // the leaf ends, or a few steps pass, before it is known.
  int64_t LastOfShortRun(const TEntry& first, const uint8_t* end_key, int n) const;
  void TakeEntry(const TEntry& entry);
  // Records of consecutive numbers on the current leaf from the current
  // entry on, in the direction of travel (at least 1).
  int ReadAheadRun(TTravel travel) const;
  // The record numbers of the current leaf's entries from the current one
  // on, in the direction of travel, that the walk can reach next (inside
  // the range and, under a filter, visible): at most cap of them.
  void LeafRecordsAhead(TTravel travel, int cap, std::vector<int32_t>* numbers) const;
  // On a step of an index walk to a record not cached: reads the records
  // of the next entries of the leaf along with it, when they lie scattered
  // over the file (the read-ahead of a block brings nothing of use then).
  // The number read grows with the walk, so a walk cut short reads little.
  // On a step to a record held in memory (cached), the bytes of the next
  // 2 x kPrefetchRun records are asked for every kPrefetchRun steps.
  void ReadScatteredAhead(TTravel travel, bool cached);
  static constexpr int kPrefetchRun = 16;
  // Adds the record numbers of entries first..last to set.
  void CollectEntries(int64_t first, int64_t last, TRecordsBitmap& set) const;

  // Keys, searches and ranges (CursorRanges.cpp).
  // Builds the key of record into key (key size bytes) and returns the
  // compared length.
  int BuildSearchKey(const uint8_t* record, bool raw_key, int field_count, int partial_length,
                     uint8_t* key) const;
  // Positions on key as FindKey does; returns whether the entry it ends on
  // is visible and equals key over n bytes.
  bool SearchKey(const uint8_t* key, int n);
  // FindKey's work inside a navigation step: the search key of record
  // built into key (kMaxKeyLength bytes of room), the search, and the record
  // the cursor ends on copied to out (null allowed); true when found.
  bool FindKeyInStep(const uint8_t* record, bool raw_key, int field_count, int partial_length,
                     uint8_t* key, uint8_t* out);
  // Moves off an entry the filters hide: forward, else backward; false when
  // nothing is visible.
  bool SettleOnVisible(TEntry* entry) const;
  bool EntryVisible(const TEntry& entry) const;
  // Moves entry (of the active index, within the range) onto the nearest
  // visible entry in the direction of travel, itself included; false when
  // the range has none there. When few records are visible it searches the
  // index for their keys (VisibleKeys) instead of stepping over every
  // hidden entry.
  bool SeekVisible(TEntry* entry, TTravel travel) const;
  // Few records visible compared with the range's entries.
  bool SparseVisible() const;
  // The active index's keys of the visible records in index order (count
  // of them in *count), built when the visible set or the index changed;
  // null when a visible record is gone.
  const uint8_t* VisibleKeys(int32_t* count) const;
  void ComputeRangeBounds();

  // PutField's store of one table field's value.
  void WriteField(const TFieldDef& def, uint8_t* record, const uint8_t* value,
                  bool blob_empty) const;
  // Appends the calculated fields to fields_ after the table's, with their
  // numbers and offsets, and sizes the record buffer for them.
  void LayOutCalculatedFields();
  // The table's own fields of fields_, the calculated ones left out: fields_
  // itself when it holds no others.
  std::shared_ptr<const std::vector<TFieldDef>> TableFields() const;
  // Record sets and filters (CursorRecordSets.cpp).
  void MarkSetsStale() { sets_stale_ = true; }
  void EnsureSets();
  void BuildSets();
  void BuildLiveSet(int32_t slots);
  void BuildRangeSet();
  int32_t VisibleCount();
  // The visible count taken from the indexes alone, when the record sets
  // are not built and the one active filter can count itself; false (and
  // nothing counted) otherwise.
  bool CountWithoutSets(int64_t* count);
  size_t FilterSlot(TFilterHandle handle) const;
  void AfterFilterChange();
  void ReleaseNavigation();

  TDataDirectory* database_;
  TDataTable* table_ = nullptr;
  std::string table_name_;
  std::array<uint32_t, 3> snapshot_{};
  bool open_ = false;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool no_locking_ = false;
  bool in_memory_ = false;
  bool result_cursor_ = false;
  bool discard_on_close_ = false;
  bool natural_order_ = false;
  uint8_t active_index_ = 0;
  std::string index_name_;
  PasswordRequest password_request_;
  // The table's field definitions as its data file shares them; a list of
  // the cursor's own, with the calculated fields after the table's, once
  // it has some.
  std::shared_ptr<const std::vector<TFieldDef>> fields_ = NoFieldDefs();
  std::vector<TIndexDef> indexes_;
  uint16_t language_id_ = 0;
  uint16_t sort_id_ = 0;
  std::vector<uint8_t> record_buffer_;
  size_t data_record_size_ = 0;
  size_t table_field_count_ = 0;                   // fields_ past these are calculated
  std::unique_ptr<TCalculatedFields> calculated_;  // null until one is added
  // In place: a cursor is made for every statement, and these would be two
  // allocations of each.
  std::array<uint8_t, kMaxKeyLength> range_start_key_{};
  std::array<uint8_t, kMaxKeyLength> range_end_key_{};
  int32_t locked_record_ = 0;
  bool suppress_auto_inc_ = false;
  bool change_conflict_ = false;
  // Records this cursor holds in the table's cursor-held set.
  std::vector<int32_t> held_records_;
  int64_t reposition_count_ = 0;
  std::unique_ptr<TOpenBlobList> blobs_;

  // Navigation state.
  TPosition position_;
  uint16_t key_length_ = 0;
  uint8_t key_field_count_ = 0;
  bool descending_ = false;
  bool unique_ = true;
  bool case_insensitive_ = false;
  int32_t range_first_ = 0;
  int32_t range_last_ = 0;
  // The entry at range_first_ as the bounds were worked out (page 0: none):
  // the first position of the range, while its leaf still holds it.
  TEntry range_first_entry_;
  int32_t visible_count_ = 0;
  // visible_count_ is the visible set's member count (not the table's).
  bool visible_counted_in_set_ = false;
  bool range_active_ = false;
  bool range_has_start_ = false;
  bool range_has_end_ = false;
  struct TFilterEntry {
    TFilterHandle handle = 0;
    std::unique_ptr<TCursorFilter> filter;
    bool active = false;
    std::unique_ptr<TRecordsBitmap> result;
  };
  std::vector<TFilterEntry> filters_;
  TFilterHandle next_filter_handle_ = 1;
  std::unique_ptr<TRecordsBitmap> live_set_;
  std::unique_ptr<TRecordsBitmap> range_set_;
  std::unique_ptr<TRecordsBitmap> visible_set_;
  // Whether range_set_ may hold members: without a range it is cleared
  // only then.
  bool range_set_used_ = false;
  // The records the last read-ahead brought into the cache.
  int32_t ahead_first_ = 0;
  int32_t ahead_last_ = -1;
  // The index walk's last record load (its ordinal) and how many of the
  // loads before it were steps from the one before (ReadScatteredAhead).
  int32_t last_load_ordinal_ = 0;
  int32_t step_loads_ = 0;
  std::vector<int32_t> scattered_;
  bool sets_stale_ = true;
  bool building_sets_ = false;
  int64_t set_builds_ = 0;
  // Changes of the visible set (rebuilds and single-record updates), and the
  // sorted keys of its members for sparse walks in index order (a cache).
  int64_t visible_version_ = 0;
  mutable std::vector<uint8_t> visible_keys_;
  mutable std::vector<int32_t> visible_key_order_;
  mutable int32_t visible_key_count_ = 0;
  mutable int64_t visible_keys_version_ = -1;
  mutable int visible_keys_index_ = -1;
  std::vector<uint8_t> filter_record_;
  std::vector<uint8_t> filter_run_;  // records of a long run read past the cache
  std::shared_ptr<const TTextSearch> text_search_;
};

// One cursor operation's hold on the table's read lock: the lock that the
// operation's change check or disk reads took is released when the
// operation ends, on failure too (by the destructor, which cannot report a
// failed unlock; Finish reports it). A read lock that was held already when
// the operation began is left alone.
class TCursorOperation {
 public:
  explicit TCursorOperation(TDataCursor& cursor);
  ~TCursorOperation();

  TCursorOperation(const TCursorOperation&) = delete;
  TCursorOperation& operator=(const TCursorOperation&) = delete;

  // Releases the read lock now; raises 10242 when the unlock is refused.
  void Finish();

 private:
  TDataCursor& cursor_;
  bool held_before_;
  bool finished_ = false;
};

}  // namespace ficha
