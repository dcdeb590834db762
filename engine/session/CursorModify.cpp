// Record changes through a cursor: insert, change, delete and cancel.
//
// Every change runs under the table's write lock and in one order: checks
// and duplicate-key tests first (a rejected record touches nothing), then
// the index entries, the record-status index ("Sys Deleted"), the text
// index, the blobs and last the record, then the write-back of every file
// the change touched, which advances their change counters for the other
// programs. The index and slot changes are logged as they are made, so that
// a step that fails later (a blob that cannot be written, a full file, a
// missing entry) takes them back and the table stays as it was.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/Fichacn.h"
#include "engine/blob/BlobBuffer.h"
#include "engine/blob/BlobFile.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/index/TextIndexSettings.h"
#include "engine/index/TextIndexWords.h"
#include "engine/session/CursorBlobs.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "lib/bitmap/RecordsBitmap.h"

namespace ficha {

namespace {

// The index entries one change has made so far, and how to take them back.
class TIndexChanges {
 public:
  explicit TIndexChanges(TIndexFile& index) : index_(index) {}
  TIndexChanges(const TIndexChanges&) = delete;
  TIndexChanges& operator=(const TIndexChanges&) = delete;

  void Insert(int slot, const uint8_t* key, int32_t record) {
    index_.InsertKey(slot, key, record);
    Log(true, slot, key, record);
  }
  void Delete(int slot, const uint8_t* key, int32_t record) {
    index_.DeleteKey(slot, key);
    Log(false, slot, key, record);
  }
  void AddLive(int delta) {
    index_.SetActiveRecords(index_.ActiveRecords() + delta);
    live_delta_ += delta;
  }
  bool Any() const { return !entries_.empty() || live_delta_ != 0; }

  // Puts every entry back, last first. Errors while undoing are swallowed:
  // the failure that made the change give up is the one reported.
  void Undo() noexcept {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      const uint8_t* key = keys_.data() + it->key_offset;
      try {
        if (it->inserted) {
          index_.DeleteKey(it->slot, key);
        } else {
          index_.InsertKey(it->slot, key, it->record);
        }
      } catch (...) {
      }
    }
    if (live_delta_ != 0) index_.SetActiveRecords(index_.ActiveRecords() - live_delta_);
    entries_.clear();
    keys_.clear();
    live_delta_ = 0;
  }

 private:
  struct TEntry {
    bool inserted;
    int slot;
    size_t key_offset;
    int32_t record;
  };
  void Log(bool inserted, int slot, const uint8_t* key, int32_t record) {
    const size_t size = static_cast<size_t>(index_.Keys(slot).KeySize());
    if (entries_.empty()) {
      // Room for a change of a few indexes at once, not grown entry by entry.
      entries_.reserve(8);
      keys_.reserve(std::max<size_t>(8 * size, 256));
    }
    entries_.push_back({inserted, slot, keys_.size(), record});
    keys_.insert(keys_.end(), key, key + size);
  }

  TIndexFile& index_;
  std::vector<TEntry> entries_;
  std::vector<uint8_t> keys_;
  int live_delta_ = 0;
};

// The slots of the primary (when the table has one) and secondary indexes.
std::vector<int> KeySlots(TIndexFile& index) {
  std::vector<int> slots;
  slots.reserve(static_cast<size_t>(index.SecondaryCount()) + 1);
  if (!index.NoPrimaryIndex()) slots.push_back(kPrimaryIndex);
  for (int i = 1; i <= index.SecondaryCount(); ++i) slots.push_back(i);
  return slots;
}

// The keys of one record in every index slot, side by side.
struct TRecordKeys {
  std::array<size_t, kIndexSlotCount> offsets{};
  std::vector<uint8_t> bytes;
  const uint8_t* Key(size_t i) const { return bytes.data() + offsets[i]; }
};

TRecordKeys BuildKeys(TIndexFile& index, const std::vector<int>& slots, const uint8_t* record) {
  TRecordKeys keys;
  size_t total = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    keys.offsets[i] = total;
    total += static_cast<size_t>(index.Keys(slots[i]).KeySize());
  }
  keys.bytes.assign(total, 0);
  for (size_t i = 0; i < slots.size(); ++i) {
    index.Keys(slots[i]).BuildKey(record, keys.bytes.data() + keys.offsets[i]);
  }
  return keys;
}

int32_t NextRowIdentifier(int32_t last) { return last >= 0x7FFFFFFF || last < 0 ? 1 : last + 1; }

}  // namespace

// ---- Helpers of the changes ----

TBookmark TDataCursor::BookmarkOf(int32_t record, const uint8_t* data) const {
  if (InRecordOrder()) {
    TBookmark bookmark(4);
    PutI32(bookmark.data(), record);
    return bookmark;
  }
  TBookmark bookmark(static_cast<size_t>(ActiveKeySize()));
  ActiveKeys().BuildKey(data, bookmark.data());
  return bookmark;
}

namespace {

// A key already present in a slot raises 9729 naming the index.
void CheckNotPresent(const TDataCursor& cursor, TIndexFile& index, int slot, const uint8_t* key) {
  std::vector<TIndexPathStep> path;
  bool exact = false;
  index.Search(nullptr, slot, key, index.Keys(slot).KeySize(), &path, &exact);
  if (exact) cursor.Raise(FICHA_KEYVIOL, {}, index.IndexDefinition(slot).name);
}

// The words of the text-indexed fields of record: one key each. Memo text
// comes from the field's open blob when the cursor has one, else from the
// blob file.
std::vector<std::vector<uint8_t>> TextKeys(TDataCursor& cursor, TIndexFile& index,
                                           const TTextIndexSettings& settings,
                                           const uint8_t* record) {
  const TIndexDef text = index.IndexDefinition(kSysTextIndex);
  std::vector<std::string> memos;  // owns the memo texts the views below see
  memos.reserve(kMaxKeyFields);
  std::vector<TTextFieldText> fields;
  for (uint16_t field : TextIndexedFields(text)) {
    if (field < 1 || static_cast<size_t>(field) > cursor.Fields().size()) continue;
    const TFieldDef& def = cursor.Fields()[static_cast<size_t>(field) - 1];
    if (def.type == kFldString) {
      fields.push_back({field, StringFieldText(record, def)});
    } else if (def.type == kFldBlob) {
      std::string& content = memos.emplace_back();
      if (const TOpenBlob* open = cursor.OpenBlobOf(field, record)) {
        content.assign(reinterpret_cast<const char*>(open->buffer->Data()),
                       static_cast<size_t>(open->buffer->Length()));
      } else {
        const TBlobReference reference = TBlobReference::Decode(FieldValue(record, def));
        if (reference.first_block == 0) continue;
        TBlobBuffer stored(&cursor.Table()->BlobFile(), nullptr, field, reference);
        stored.LoadBlob();
        content.assign(reinterpret_cast<const char*>(stored.Data()),
                       static_cast<size_t>(stored.Length()));
      }
      fields.push_back({field, content});
    }
  }
  return TextIndexKeys(settings, index.Keys(kSysTextIndex).Language(), RecordRowId(record), fields);
}

}  // namespace

// ---- Insert ----

void TDataCursor::InsertRecord(uint8_t* record, bool reposition) {
  RequireOpenCursor();
  RequireWritable();
  if (HasChecks()) CheckFields(record);
  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  CursorWriteLock();
  const int32_t locked_before = locked_record_;
  int32_t number = 0;
  bool number_locked = false;
  TIndexChanges changes(index);
  TRecord* slot = nullptr;
  bool appended = false;
  std::vector<uint8_t> old_slot;
  bool written = false;
  try {
    number = data.NextSlotNumber();
    appended = number == data.NextRecordNumber();
    // Inside a transaction the new record needs no lock of its own: the
    // transaction lock keeps every other program from changing the table,
    // nothing of the record reaches the files before the commit, and the
    // lock would only be released at the commit too. Held by the thousand,
    // such locks make every further lock call of the process slower.
    if (TakesLocks() && !table_->TransactionLockHeld()) {
      CursorLockRecord(number);
      number_locked = true;
    }
    const bool suppress = suppress_auto_inc_ && HasAutoInc();
    const int32_t row_id =
        suppress ? RecordRowId(record) : NextRowIdentifier(data.LastRowIdentifier());
    SetRecordDeleted(record, false);
    SetRecordLink(record, number);
    SetRecordRowId(record, row_id);

    // Every key this record adds is tested before anything is written.
    const std::vector<int> slots = KeySlots(index);
    const TRecordKeys keys = BuildKeys(index, slots, record);
    for (size_t i = 0; i < slots.size(); ++i) {
      if (index.Keys(slots[i]).Unique()) CheckNotPresent(*this, index, slots[i], keys.Key(i));
    }
    std::array<uint8_t, kSysDeletedKeySize> status_key{};
    index.Keys(kSysDeletedIndex).BuildKey(record, status_key.data());
    if (suppress) CheckNotPresent(*this, index, kSysDeletedIndex, status_key.data());
    std::vector<std::vector<uint8_t>> words;
    if (index.TextIndexInUse()) {
      words = TextKeys(*this, index, index.ReadTextIndexSettings(), record);
      for (const auto& word : words) CheckNotPresent(*this, index, kSysTextIndex, word.data());
    }

    if (!appended) {
      TRecord* reused = nullptr;
      data.GetRecord(nullptr, number, 1, &reused);
      old_slot.assign(reused->Data(), reused->Data() + reused->Size());
      data.ReleaseRecord(reused);
    }
    slot = data.AllocateRecord();
    if (slot->Number() != number) Raise(FICHA_INDEXCORRUPT);

    for (size_t i = 0; i < slots.size(); ++i) changes.Insert(slots[i], keys.Key(i), number);
    if (!old_slot.empty()) {
      std::array<uint8_t, kSysDeletedKeySize> old_status{};
      index.Keys(kSysDeletedIndex).BuildKey(old_slot.data(), old_status.data());
      changes.Delete(kSysDeletedIndex, old_status.data(), number);
    }
    changes.Insert(kSysDeletedIndex, status_key.data(), number);
    for (const auto& word : words) changes.Insert(kSysTextIndex, word.data(), number);
    changes.AddLive(1);

    const bool blobs = WriteOpenBlobs(record);
    if (suppress) {
      data.SupplyRowIdentifier(row_id);
    } else {
      data.TakeRowIdentifier();
    }
    RestoreBlobReferences(record);
    std::memcpy(slot->Data(), record, slot->Size());
    slot->MarkDirty();
    data.ReleaseRecord(slot);
    slot = nullptr;
    written = true;
    ReleaseOpenBlobs();
    FlushBuffers(false, kFlushDataHeader | kFlushIndexHeader | (blobs ? kFlushBlobHeader : 0u));
    UpdateSetsForRecord(number, record);
    if (reposition) GotoBookmark(BookmarkOf(number, record), true);
  } catch (...) {
    if (!written) {
      changes.Undo();
      if (slot != nullptr) {
        // The slot goes back where it came from: a reused one onto the head
        // of the deleted chain with its old bytes, an appended one as a
        // deleted slot (its record-status entry with it), which the next
        // insert takes.
        try {
          if (!old_slot.empty()) {
            data.DeleteRecordSlot(slot);
            std::memcpy(slot->Data(), old_slot.data(), slot->Size());
          } else {
            std::memset(slot->Data() + kRecordPrefixSize, 0, slot->Size() - kRecordPrefixSize);
            SetRecordRowId(slot->Data(), data.TakeRowIdentifier());
            data.DeleteRecordSlot(slot);
            std::array<uint8_t, kSysDeletedKeySize> deleted_key{};
            index.Keys(kSysDeletedIndex).BuildKey(slot->Data(), deleted_key.data());
            index.InsertKey(kSysDeletedIndex, deleted_key.data(), number);
          }
          slot->MarkDirty();
        } catch (...) {
        }
        data.ReleaseRecord(slot);
      }
    }
    try {
      if (number_locked) CursorUnlockRecord(number);
    } catch (...) {
    }
    locked_record_ = locked_before;
    try {
      CursorWriteUnlock();
    } catch (...) {
    }
    throw;
  }
  if (number_locked) CursorUnlockRecord(number);
  locked_record_ = locked_before;
  CursorWriteUnlock();
}

// ---- Change ----

void TDataCursor::ModifyRecord(uint8_t* record, bool unlock, bool reposition) {
  RequireOpenCursor();
  RequireWritable();
  if (HasChecks()) CheckFields(record);
  const bool optimistic = database_->Session()->LockProtocol() == TDataLockProtocol::kOptimistic;
  const int32_t number = CurrentRecordNumber();
  if (number == 0) Raise(FICHA_NOCURRREC);
  // The record as this cursor last read it, for the optimistic check.
  std::vector<uint8_t> kept;
  if (optimistic) kept.assign(record_buffer_.begin(), record_buffer_.begin() + data_record_size_);
  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  CursorWriteLock();
  const bool held =
      std::find(held_records_.begin(), held_records_.end(), number) != held_records_.end();
  bool locked_here = false;
  TIndexChanges changes(index);
  bool written = false;
  try {
    // A record buffer of the cursor's size; only the stored bytes are read
    // and compared, the calculated fields after them are not stored.
    std::vector<uint8_t> old(record_buffer_.size());
    const auto read_stored = [&] {
      TRecord* stored = nullptr;
      data.GetRecord(nullptr, number, 1, &stored);
      std::memcpy(old.data(), stored->Data(), data_record_size_);
      data.ReleaseRecord(stored);
    };
    if (TakesLocks() && !held) {
      // Under the optimistic protocol (or an edit begun without a lock) the
      // record is locked only for the write, once it shows no change.
      if (optimistic) {
        read_stored();
        if (change_conflict_ || RecordIsDeleted(old.data()) ||
            std::memcmp(old.data(), kept.data(), data_record_size_) != 0) {
          change_conflict_ = true;
          Raise(FICHA_KEYORRECDELETED);
        }
      }
      CursorLockRecord(number);
      locked_here = true;
    }
    read_stored();
    if (RecordIsDeleted(old.data())) Raise(FICHA_KEYORRECDELETED);

    const bool suppress = suppress_auto_inc_ && HasAutoInc();
    if (!suppress) SetRecordRowId(record, RecordRowId(old.data()));
    SetRecordDeleted(record, false);
    SetRecordLink(record, number);

    // Only the keys that change are tested and rewritten; a key that
    // compares equal to the old one finds this very record, not a duplicate.
    // Keys built from the very same bytes are not built at all.
    std::vector<int> slots = KeySlots(index);
    std::erase_if(slots,
                  [&](int slot) { return index.Keys(slot).SameKeyBytes(old.data(), record); });
    const TRecordKeys old_keys = BuildKeys(index, slots, old.data());
    const TRecordKeys new_keys = BuildKeys(index, slots, record);
    std::vector<size_t> changed;
    for (size_t i = 0; i < slots.size(); ++i) {
      const TKeyDescriptor& keys = index.Keys(slots[i]);
      if (std::memcmp(old_keys.Key(i), new_keys.Key(i), static_cast<size_t>(keys.KeySize())) == 0) {
        continue;
      }
      changed.push_back(i);
      if (keys.Unique() && keys.Compare(old_keys.Key(i), new_keys.Key(i)) != 0) {
        CheckNotPresent(*this, index, slots[i], new_keys.Key(i));
      }
    }
    std::array<uint8_t, kSysDeletedKeySize> old_status{};
    std::array<uint8_t, kSysDeletedKeySize> new_status{};
    index.Keys(kSysDeletedIndex).BuildKey(old.data(), old_status.data());
    index.Keys(kSysDeletedIndex).BuildKey(record, new_status.data());
    const bool status_changed = old_status != new_status;
    if (status_changed) CheckNotPresent(*this, index, kSysDeletedIndex, new_status.data());
    std::vector<std::vector<uint8_t>> words_gone;
    std::vector<std::vector<uint8_t>> words_new;
    if (index.TextIndexInUse()) {
      const TTextIndexSettings settings = index.ReadTextIndexSettings();
      auto before = TextKeys(*this, index, settings, old.data());
      auto after = TextKeys(*this, index, settings, record);
      for (auto& key : before) {
        if (std::find(after.begin(), after.end(), key) == after.end()) words_gone.push_back(key);
      }
      for (auto& key : after) {
        if (std::find(before.begin(), before.end(), key) == before.end()) {
          CheckNotPresent(*this, index, kSysTextIndex, key.data());
          words_new.push_back(key);
        }
      }
    }

    for (size_t i : changed) {
      changes.Delete(slots[i], old_keys.Key(i), number);
      changes.Insert(slots[i], new_keys.Key(i), number);
    }
    if (status_changed) {
      changes.Delete(kSysDeletedIndex, old_status.data(), number);
      changes.Insert(kSysDeletedIndex, new_status.data(), number);
    }
    for (const auto& key : words_gone) changes.Delete(kSysTextIndex, key.data(), number);
    for (const auto& key : words_new) changes.Insert(kSysTextIndex, key.data(), number);

    const bool blobs = WriteOpenBlobs(record);
    if (suppress) data.SupplyRowIdentifier(RecordRowId(record));
    RestoreBlobReferences(record);
    TRecord* stored = nullptr;
    data.GetRecord(nullptr, number, 1, &stored);
    std::memcpy(stored->Data(), record, stored->Size());
    stored->MarkDirty();
    data.ReleaseRecord(stored);
    if (record != record_buffer_.data()) {
      std::memcpy(record_buffer_.data(), record, record_buffer_.size());
    }
    written = true;
    ReleaseOpenBlobs();
    FlushBuffers(false, kFlushDataHeader | (changes.Any() ? kFlushIndexHeader : 0u) |
                            (blobs ? kFlushBlobHeader : 0u));
    change_conflict_ = false;
    if (unlock && !optimistic && held) CursorUnlockRecord(number);
    UpdateSetsForRecord(number, record, changes.Any());
    if (reposition) GotoBookmark(BookmarkOf(number, record), true);
  } catch (...) {
    if (!written) changes.Undo();
    try {
      if (locked_here) CursorUnlockRecord(number);
    } catch (...) {
    }
    try {
      CursorWriteUnlock();
    } catch (...) {
    }
    throw;
  }
  if (locked_here) CursorUnlockRecord(number);
  CursorWriteUnlock();
}

// ---- Delete ----

void TDataCursor::DeleteRecord(const uint8_t* read, bool reposition) {
  RequireOpenCursor();
  RequireWritable();
  const int32_t number = CurrentRecordNumber();
  if (number == 0) Raise(FICHA_NOCURRREC);
  const TBookmark bookmark = PositionBookmark();
  TDataFile& data = table_->DataFile();
  TIndexFile& index = table_->IndexFile();
  CursorWriteLock();
  const bool mine =
      std::find(held_records_.begin(), held_records_.end(), number) != held_records_.end();
  bool locked_here = false;
  TIndexChanges changes(index);
  bool written = false;
  try {
    std::vector<uint8_t> old(record_buffer_.size());
    TRecord* stored = nullptr;
    data.GetRecord(nullptr, number, 1, &stored);
    std::memcpy(old.data(), stored->Data(), data_record_size_);
    data.ReleaseRecord(stored);
    if (table_->CursorHeldRecords().IsMember(number)) {
      if (!mine) Raise(FICHA_RECLOCKFAILED);
      // This cursor's own edit: what it had open goes unwritten.
      if (blobs_) blobs_->Clear();
    } else if (!exclusive_) {
      if (RecordIsDeleted(old.data()) ||
          (read != nullptr && std::memcmp(read, old.data(), data_record_size_) != 0)) {
        Raise(FICHA_KEYORRECDELETED);
      }
      if (TakesLocks()) {
        CursorLockRecord(number);
        locked_here = true;
      }
    }
    if (RecordIsDeleted(old.data())) Raise(FICHA_KEYORRECDELETED);

    const std::vector<int> slots = KeySlots(index);
    const TRecordKeys keys = BuildKeys(index, slots, old.data());
    std::vector<std::vector<uint8_t>> words;
    if (index.TextIndexInUse())
      words = TextKeys(*this, index, index.ReadTextIndexSettings(), old.data());
    for (size_t i = 0; i < slots.size(); ++i) changes.Delete(slots[i], keys.Key(i), number);
    std::array<uint8_t, kSysDeletedKeySize> status{};
    index.Keys(kSysDeletedIndex).BuildKey(old.data(), status.data());
    changes.Delete(kSysDeletedIndex, status.data(), number);
    std::vector<uint8_t> deleted_image = old;
    SetRecordDeleted(deleted_image.data(), true);
    index.Keys(kSysDeletedIndex).BuildKey(deleted_image.data(), status.data());
    changes.Insert(kSysDeletedIndex, status.data(), number);
    changes.AddLive(-1);
    for (const auto& word : words) changes.Delete(kSysTextIndex, word.data(), number);

    bool blobs = false;
    if (data.BlobFieldCount() > 0) {
      ClearBlobs(old.data());
      try {
        blobs = WriteOpenBlobs(old.data());
      } catch (...) {
        ReleaseOpenBlobs();
        throw;
      }
      ReleaseOpenBlobs();
    }
    data.GetRecord(nullptr, number, 1, &stored);
    data.DeleteRecordSlot(stored);
    data.ReleaseRecord(stored);
    written = true;
    FlushBuffers(false, kFlushDataHeader | kFlushIndexHeader | (blobs ? kFlushBlobHeader : 0u));
    UpdateSetsForRecord(number, nullptr);
    if (reposition && !bookmark.empty()) GotoBookmark(bookmark, true);
  } catch (...) {
    if (!written) changes.Undo();
    try {
      if (locked_here || (written && mine)) CursorUnlockRecord(number);
    } catch (...) {
    }
    try {
      CursorWriteUnlock();
    } catch (...) {
    }
    throw;
  }
  // A delete ends this cursor's edit of the record too.
  if (locked_here || mine) CursorUnlockRecord(number);
  CursorWriteUnlock();
}

// ---- Cancel and settings ----

void TDataCursor::CancelRecord() {
  change_conflict_ = false;
  if (!open_) return;
  RestoreBlobsForCancel();
  if (locked_record_ != 0 &&
      database_->Session()->LockProtocol() == TDataLockProtocol::kPessimistic) {
    CursorUnlockRecord(locked_record_);
  }
}

void TDataCursor::SetSuppressAutoInc(bool on) {
  suppress_auto_inc_ = on && (!open_ || HasAutoInc());
}

}  // namespace ficha
