/*
 * Manages a cursor's lifetime over one table: its memory comes from the shared buffer pool, its
 * options can be set only while closed, and Open gets the table from the directory, then checks
 * headers and password, loads descriptors, takes a change snapshot and rebuilds a missing index
 * file. Close releases locks, buffers and record sets before handing the table back. Clone copies
 * settings, calculated fields, filters, range and position into a new cursor under the source's
 * read lock. Refresh, FlushBuffers and the snapshot helpers use the data, index and blob change
 * counters to tell whether the cursor's view is behind the files.
 */
#include "engine/session/DataCursor.h"

#include <algorithm>
#include <exception>

#include "common/Fichacn.h"
#include "engine/blob/BlobFile.h"
#include "engine/data/DataFile.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/session/CalculatedFields.h"
#include "engine/session/CursorBlobs.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/ExpressionFilter.h"
#include "engine/session/TableNames.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "lib/bitmap/RecordsBitmapStack.h"
#include "lib/memory/BufferPool.h"

namespace ficha {

namespace {

// Rounds the size up to a whole number of pool units: kUnit + 1 becomes 2 * kUnit, while an exact
// multiple stays as it is.
size_t PooledCursorSize(size_t size) {
  return (size + TBufferPool::kUnit - 1) / TBufferPool::kUnit * TBufferPool::kUnit;
}

}  // namespace

void* TDataCursor::operator new(size_t size) {
  return TBufferPool::Shared().Take(PooledCursorSize(size));
}

// Sized delete rounds the same way, so Give gets back exactly the block size that Take handed out
// in operator new.
void TDataCursor::operator delete(void* memory, size_t size) {
  if (memory == nullptr) return;
  TBufferPool::Shared().Give(static_cast<uint8_t*>(memory), PooledCursorSize(size));
}

TDataCursor::TDataCursor(TDataDirectory* database)
    : database_(database),
      live_set_(RecordsBitmapPool().Acquire()),
      range_set_(RecordsBitmapPool().Acquire()),
      visible_set_(RecordsBitmapPool().Acquire()) {
  // A cursor with no directory stays unregistered, and Open later raises FICHA_NOTINITIALIZED for
  // it.
  if (database_ != nullptr) database_->RegisterCursor(this);
}

TDataCursor::~TDataCursor() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report; the table has been closed regardless.
  }
  // Unregistering happens after Close, which still uses database_ to hand the table back; the
  // three set bitmaps then return to the pool they came from in the constructor.
  if (database_ != nullptr) database_->UnregisterCursor(this);
  for (auto* set : {&live_set_, &range_set_, &visible_set_}) RecordsBitmapPool().Release(*set);
}

// Each error carries the table name and, when there is a directory, its path.
void TDataCursor::Raise(int code, std::string_view field, std::string_view index) const {
  RaiseEngineError(code, table_name_, field, index, {}, {}, {},
                   database_ != nullptr ? database_->Directory() : std::string());
}

// The option setters below all go through this, so changing an option on an open cursor raises
// FICHA_TABLEOPEN.
void TDataCursor::RequireClosed() const {
  if (open_) Raise(FICHA_TABLEOPEN);
}

void TDataCursor::SetTableName(std::string_view name) {
  RequireClosed();
  table_name_ = CursorTableName(name);
  // Names longer than 255 characters are cut to 255.
  if (table_name_.size() > 255) table_name_.resize(255);
}

void TDataCursor::SetExclusive(bool on) {
  RequireClosed();
  exclusive_ = on;
}

void TDataCursor::SetReadOnly(bool on) {
  RequireClosed();
  read_only_ = on;
}

void TDataCursor::SetInMemory(bool on) {
  RequireClosed();
  in_memory_ = on;
}

void TDataCursor::SetResultCursor(bool on) {
  RequireClosed();
  result_cursor_ = on;
}

void TDataCursor::SetDiscardOnClose(bool on) {
  RequireClosed();
  discard_on_close_ = on;
}

void TDataCursor::SetNaturalOrder(bool on) {
  RequireClosed();
  natural_order_ = on;
}

void TDataCursor::RequireExclusive() const {
  if (!exclusive_) Raise(FICHA_NEEDEXCLACCESS);
}

void TDataCursor::RequireWritable() const {
  if (read_only_) Raise(FICHA_OSEACCES);
}

// ---- Open and close ----

void TDataCursor::Open() {
  if (open_) return;
  if (database_ == nullptr) Raise(FICHA_NOTINITIALIZED);
  TDataTable* table = nullptr;
  int result = database_->OpenTable(table_name_, in_memory_, exclusive_, discard_on_close_, &table);
  if (result < 0) Raise(result);
  // table_ and open_ are set before the try, because Close returns at once on a cursor that is not
  // open, and the failure path needs Close to hand the table back.
  table_ = table;
  open_ = true;
  try {
    if (table_->ReadOnly()) read_only_ = true;
    // A table that only a transaction held keeps its shared files: a cursor
    // acting as exclusive on them would neither write nor lock.
    if (!table_->Exclusive()) exclusive_ = false;
    no_locking_ = table_->ReadOnlyAttribute();
    // Only the first cursor on a table that no transaction has changed checks the headers, and
    // NoteHeadersSound keeps later opens from checking them again.
    if (table_->OpenCount() == 1 && !table_->ChangedInTransaction() &&
        !table_->HeadersKnownSound()) {
      CheckHeadersAgainstFiles();
      table_->NoteHeadersSound();
    }
    CheckPassword();
    LoadDescriptors();
    TakeSnapshot();
    // The rebuild runs after the descriptors and snapshot are loaded, and it reloads both itself
    // because it changes the index file.
    if (table_->IndexesMissing()) RebuildIndexFile();
    // A table without a primary index is in record-number order on index 0.
    active_index_ = natural_order_ ? kNoIndex : 0;
    LoadIndexDescriptor();
    position_ = TPosition();
    MarkSetsStale();
    Navigate([this] { ComputeRangeBounds(); });
  } catch (...) {
    // An error from Close is dropped so that the error that stopped Open is the one rethrown.
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::CheckHeadersAgainstFiles() {
  // The read lock covers all the header checks and is released on both the success and the error
  // path.
  table_->ReadLock();
  try {
    table_->DataFile().ValidateTable();
    table_->IndexFile().ValidateIndexHeader();
    CheckIndexFileSize();
    if (table_->HasBlobFile()) table_->BlobFile().ValidateBlobHeader();
  } catch (...) {
    try {
      table_->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
  table_->ReadUnlock();
}

void TDataCursor::CheckIndexFileSize() {
  // Every page the header counts must be in the file: a shorter file lost
  // pages that the indexes point to.
  TIndexFile& index = table_->IndexFile();
  int64_t size = index.GetFileSize();
  int64_t pages = index.NextPageNumber() - 1;
  // With NextPageNumber at 5, pages is 4, and the file must hold at least 5 * kIndexPageSize
  // bytes, which counts the header as one page-sized block.
  if (size < kIndexHeaderSize || pages < 0 || (pages + 1) * kIndexPageSize > size) {
    Raise(FICHA_HEADERCORRUPT);
  }
}

void TDataCursor::CheckPassword() {
  TDataFile& data = table_->DataFile();
  if (!data.Encrypted()) return;
  std::string password = data.Password();
  TDataSession* session = database_->Session();
  // The callback is asked again until the session holds the password, and the open fails once
  // there is no callback or the callback returns false.
  while (!session->HasPassword(password)) {
    if (!password_request_ || !password_request_(*this)) Raise(FICHA_NOTSUFFTABLERIGHTS);
  }
}

void TDataCursor::LoadDescriptors() {
  TDataFile& data = table_->DataFile();
  fields_ = data.SharedFieldDefs();
  indexes_.clear();
  TIndexFile& index = table_->IndexFile();
  indexes_.reserve(static_cast<size_t>(index.SecondaryCount()) + 1);
  // Index 0 comes first and the secondaries follow in order, so an index number is its position in
  // indexes_.
  indexes_.push_back(index.IndexDefinition(0));
  for (int i = 1; i <= index.SecondaryCount(); ++i) indexes_.push_back(index.IndexDefinition(i));
  language_id_ = data.Language();
  sort_id_ = data.Sort();
  record_buffer_.assign(data.RecordSize(), 0);
  data_record_size_ = data.RecordSize();
  table_field_count_ = fields_->size();
  LayOutCalculatedFields();
  // The range keys start as the lowest possible start (all zero bytes) and the highest possible
  // end (all 0xFF bytes), so the range spans every key.
  range_start_key_.fill(0);
  range_end_key_.fill(0xFF);
}

void TDataCursor::RebuildIndexFile() {
  // The recreated index file has no index definitions: the table goes on in
  // record-number order, with the record-status index and the live-record
  // count rebuilt from the data. Indexes have to be defined again.
  constexpr int kRecordStatusIndex = 31;
  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  table_->WriteLock();
  try {
    index.SetNoPrimaryIndex(true);
    const TKeyDescriptor& keys = index.Keys(kRecordStatusIndex);
    std::vector<uint8_t> key(static_cast<size_t>(keys.KeySize()));
    int32_t live = 0;
    int32_t slots = data.RecordSlotCount();
    // Every slot gets a record-status key, deleted ones included, but only slots that are not
    // deleted add to the live count.
    for (int32_t r = 1; r <= slots; ++r) {
      TRecord* record = nullptr;
      // A foreign change found before a disk read means: read again.
      while (!data.GetRecord(this, r, kReadAheadForward, &record)) {
      }
      if (!RecordIsDeleted(record->Data())) ++live;
      keys.BuildKey(record->Data(), key.data());
      // The record is released before the insert, so the record cache holds at most the one record
      // being read.
      data.ReleaseRecord(record);
      index.InsertKey(kRecordStatusIndex, key.data(), r);
    }
    index.SetActiveRecords(live);
    // Written at once even inside a transaction: a rollback must not take
    // the rebuilt index with it.
    table_->WriteRebuiltIndexFile();
    data.TrimRecordCache();
  } catch (...) {
    try {
      table_->WriteUnlock();
    } catch (...) {
    }
    throw;
  }
  // Unlocking here and in the catch releases the write lock exactly once on each path; the
  // missing-index flag is cleared only after the rebuilt file is written.
  table_->WriteUnlock();
  table_->ClearIndexesMissing();
  LoadDescriptors();
  TakeSnapshot();
}

void TDataCursor::ReleaseBuffers() {
  ReleaseNavigation();
  // shrink_to_fit hands the buffer's memory back instead of just emptying it.
  record_buffer_.clear();
  record_buffer_.shrink_to_fit();
}

void TDataCursor::Close(bool discard_allowed) {
  if (!open_) return;
  // Open blobs are dropped without writing; unposted changes are lost.
  if (blobs_) blobs_->Clear();
  ReleaseRecordLocks();
  ReleaseBuffers();
  TDataTable* table = table_;
  // table_ and open_ are cleared before CloseTable, so a failure raised below still leaves the
  // cursor closed with its descriptors reset.
  table_ = nullptr;
  open_ = false;
  int result = database_ != nullptr ? database_->CloseTable(table, discard_allowed) : 0;
  fields_ = NoFieldDefs();
  indexes_.clear();
  calculated_.reset();
  if (result < 0) Raise(result);
}

// ---- Clone, refresh, flush ----

std::unique_ptr<TDataCursor> TDataCursor::Clone() {
  if (!open_) Raise(FICHA_NOCURRREC);
  // The source table stays read-locked for the whole copy and is unlocked on both paths.
  table_->ReadLock();
  std::unique_ptr<TDataCursor> clone;
  try {
    clone = std::make_unique<TDataCursor>(database_);
    clone->table_name_ = table_name_;
    clone->exclusive_ = exclusive_;
    clone->read_only_ = read_only_;
    clone->in_memory_ = in_memory_;
    clone->result_cursor_ = result_cursor_;
    clone->discard_on_close_ = discard_on_close_;
    clone->natural_order_ = natural_order_;
    clone->password_request_ = password_request_;
    // The options are set on the fields directly rather than through the setters, and Open then
    // applies them as it would for any new cursor.
    clone->Open();
    clone->fields_ = TableFields();
    if (calculated_) {
      for (size_t i = 0; i < calculated_->defs.size(); ++i)
        clone->AddCalculatedField(calculated_->defs[i].name, CopyTree(*calculated_->trees[i]));
    }
    // The index is switched before the filters are added, so range bounds and repositioning below
    // work on the source's index.
    if (clone->active_index_ != active_index_) clone->SetIndexByNumber(active_index_);
    for (const TFilterEntry& entry : filters_) {
      const TFilterHandle handle = clone->AddFilter(entry.filter->Clone());
      // Active flags are set directly, skipping AfterFilterChange; the sets are marked stale once,
      // inside the Navigate below.
      if (entry.active) clone->filters_[clone->FilterSlot(handle)].active = true;
    }
    clone->Navigate([&] {
      clone->range_start_key_ = range_start_key_;
      clone->range_end_key_ = range_end_key_;
      clone->range_has_start_ = range_has_start_;
      clone->range_has_end_ = range_has_end_;
      clone->range_active_ = range_active_;
      clone->ComputeRangeBounds();
      clone->MarkSetsStale();
      const TBookmark bookmark = PositionBookmark();
      // With no record to find again, the clone takes the position but clears its page and
      // ordinal, so it holds no entry location from the source's walk.
      if (CurrentRecordNumber() == 0 || bookmark.empty()) {
        clone->position_ = position_;
        clone->position_.ordinal = 0;
        clone->position_.page = 0;
        return;
      }
      clone->GotoBookmarkInternal(bookmark, true);
    });
  } catch (...) {
    // The clone is destroyed, closing its own table, before the source's read lock is released.
    clone.reset();
    try {
      table_->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
  table_->ReadUnlock();
  return clone;
}

void TDataCursor::Refresh() {
  if (!open_) return;
  // A change the read lock finds re-positions through the lock; otherwise
  // the cursor forgets its copy of the record and finds its place again.
  const TBookmark bookmark = PositionBookmark();
  // Both return paths call Finish on the operation.
  TCursorOperation operation(*this);
  // A true result means the lock has already re-positioned the cursor after a change, so there is
  // nothing more to do.
  if (CursorReadLock()) {
    operation.Finish();
    return;
  }
  // The zeroed buffer makes sure no stale copy of the record survives the repositioning.
  std::fill(record_buffer_.begin(), record_buffer_.end(), 0);
  RepositionOnBookmark(bookmark);
  operation.Finish();
}

void TDataCursor::FlushBuffers(bool force, unsigned flags) {
  if (!open_) return;
  // Shared or forced cursors write through the table, exclusive writable ones only mark headers
  // changed, and exclusive read-only ones do neither.
  if (!exclusive_ || force) {
    table_->FlushBuffers(flags);
  } else if (!table_->ReadOnly()) {
    // Written at close, when forced or when a cache overflows; meanwhile the
    // counters show the change.
    if (flags & kFlushDataHeader) table_->DataFile().MarkHeaderChanged();
    if (flags & kFlushIndexHeader) table_->IndexFile().MarkIndexHeaderChanged();
    if ((flags & kFlushBlobHeader) && table_->HasBlobFile()) {
      table_->BlobFile().MarkBlobHeaderChanged();
    }
  }
  // The new snapshot includes this cursor's own flush, so SnapshotStale does not report it as
  // someone else's change.
  TakeSnapshot();
}

void TDataCursor::TakeSnapshot() {
  if (table_ == nullptr) return;
  // The blob counter is 0 when there is no blob file, on both this side and the SnapshotStale
  // side, so that slot never differs.
  snapshot_ = {static_cast<uint32_t>(table_->DataFile().ChangeCount()),
               static_cast<uint32_t>(table_->IndexFile().ChangeCount()),
               table_->HasBlobFile()
                   ? static_cast<uint32_t>(table_->BlobFile().Header().ChangeCount())
                   : 0u};
}

bool TDataCursor::SnapshotStale() const {
  if (table_ == nullptr) return false;
  std::array<uint32_t, 3> now = {
      static_cast<uint32_t>(table_->DataFile().ChangeCount()),
      static_cast<uint32_t>(table_->IndexFile().ChangeCount()),
      table_->HasBlobFile() ? static_cast<uint32_t>(table_->BlobFile().Header().ChangeCount())
                            : 0u};
  // The counters are compared for equality only, so a counter that wraps around still shows up as
  // a change.
  return now != snapshot_;
}

bool TDataCursor::CheckChangesBeforeRead() {
  // Exclusive cursors and tables opened without locking skip the check; otherwise the result is
  // whatever ReadLock returns.
  if (!open_ || exclusive_ || no_locking_) return false;
  // The snapshot is left as it was: the stale counters tell the walk that
  // starts again to re-position.
  return table_->ReadLock();
}

}  // namespace ficha
