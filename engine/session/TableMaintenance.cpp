/*
 * Creates, deletes, renames and empties tables, adds and removes secondary indexes, and rebuilds a
 * table's whole index file from its data file. Definitions are checked and completed before any
 * file is touched, so most refusals leave the files as they were. Every index is filled the same
 * way: CollectKeys reads each record slot and builds its key, SortKeys orders the keys and rejects
 * equal neighbours, then the keys are appended in that order. Operations on an open cursor end
 * with ReloadStructure so the cursor's descriptors, active index and position match the changed
 * files. RebuildIndexFileSet writes a new index file under a separate name, checks it, and only
 * then swaps it in, keeping a backup.
 */
#include "engine/session/TableMaintenance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/blob/BlobBuffer.h"
#include "engine/blob/BlobFile.h"
#include "engine/blob/BlobReference.h"
#include "engine/data/FieldDefCheck.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/PlainTableOwner.h"
#include "engine/data/Record.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/Scramble.h"
#include "engine/data/TableFileSet.h"
#include "engine/index/IndexChecker.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexKey.h"
#include "engine/index/TextIndexWords.h"
#include "engine/session/CalculatedFields.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "lib/expr/ExpValue.h"
#include "lib/file/FileHandler.h"

namespace ficha {

namespace {

void RequireClosedCursor(const TDataCursor& cursor) {
  if (cursor.IsOpen()) cursor.Raise(FICHA_TABLEOPEN);
}

void RequireOpenCursor(const TDataCursor& cursor) {
  if (!cursor.IsOpen()) cursor.Raise(FICHA_NOTINITIALIZED);
}

// The whole-table operations need the table closed in this process: an open
// shared table, or one a transaction still holds, keeps its files open.
void RequireTableUnused(const TDataCursor& cursor) {
  // A table found here is open in this process, either shared or held by a transaction, so its
  // files cannot be replaced as a whole.
  TDataTable* table = cursor.Database()->FindTable(cursor.TableName(), cursor.InMemory());
  if (table != nullptr) cursor.Raise(FICHA_OSEACCES);
  // The files are about to change as a whole.
  cursor.Database()->ForgetKeptTable(cursor.TableName(), cursor.InMemory());
}

// The owner is marked exclusive; every file the whole-table operations open goes through such an
// owner.
TPlainTableOwner OwnerFor(const TDataCursor& cursor) {
  TPlainTableOwner owner(cursor.TableName(), cursor.Database()->Directory());
  owner.exclusive = true;
  return owner;
}

std::string FileOf(const TDataCursor& cursor, std::string_view ext) {
  return cursor.Database()->TableFileName(cursor.TableName(), ext);
}

// Reads the header of a closed table as an open would: 11010 without a data
// file, 10498 for an encrypted table whose password the session lacks.
void CheckClosedTableAccess(const TDataCursor& cursor) {
  if (!cursor.Database()->TableExists(cursor.TableName(), cursor.InMemory()))
    cursor.Raise(FICHA_OSENOENT);
  TPlainTableOwner owner = OwnerFor(cursor);
  TDataFile data(&owner);
  data.SetInMemory(cursor.InMemory());
  data.SetName(FileOf(cursor, kDataFileExt));
  // The data file is opened only to read its encryption flag and password, and is closed before
  // the password check so that a refusal leaves nothing open.
  data.OpenFile();
  const bool encrypted = data.Encrypted();
  const std::string password = data.Password();
  data.CloseFile();
  if (encrypted && !cursor.Database()->Session()->HasPassword(password))
    cursor.Raise(FICHA_NOTSUFFTABLERIGHTS);
}

// Validates and completes an index definition: a trimmed secondary name must start like an
// identifier and fit the length limit, the key needs 1..kMaxKeyFields fields, and each field
// number must name an existing field. key_size becomes the key bytes plus 4 for a non-unique
// index; for example, fields of 10 and 4 bytes in a non-unique index give 18.
void CheckIndexDefinition(std::string_view table_name, const std::vector<TFieldDef>& fields,
                          TIndexDef& def, bool secondary) {
  if (secondary) {
    std::string name = def.name;
    // The name is checked on a trimmed copy, and errors report def.name unchanged. A name of only
    // spaces trims to empty and is refused.
    name.erase(0, name.find_first_not_of(' '));
    if (name.empty() || !IsIdentifierStart(static_cast<unsigned char>(name[0])) ||
        name.size() > kMaxIndexNameLength)
      RaiseEngineError(FICHA_INVALIDINDEXNAME, table_name, {}, def.name);
  }
  if (def.field_count == 0 || def.field_count > kMaxKeyFields)
    RaiseEngineError(FICHA_INVALIDIDXDESC, table_name, {}, def.name);
  for (int i = 0; i < def.field_count; ++i) {
    const uint16_t n = def.field_numbers[i];
    const bool known = std::any_of(fields.begin(), fields.end(),
                                   [n](const TFieldDef& f) { return f.number == n; });
    if (!known) RaiseEngineError(FICHA_INVALIDIDXDESC, table_name, std::to_string(n), def.name);
  }
  const int bytes = KeyFieldBytes(def.field_numbers.data(), def.field_count, fields, false);
  // When KeyFieldBytes reports that a field is unsuitable, a blob key field is looked up by its
  // position to name it in the error. Without one, the general error below is raised instead.
  if (bytes == -FICHA_SEARCHCOLREQD) {
    for (int i = 0; i < def.field_count; ++i) {
      const TFieldDef& f = fields[def.field_numbers[i] - 1];
      if (f.type == kFldBlob) RaiseEngineError(FICHA_SEARCHCOLREQD, table_name, f.name, def.name);
    }
  }
  // A negative result is a negated error code.
  if (bytes < 0) RaiseEngineError(-bytes, table_name, {}, def.name);
  // A primary index is always unique, whatever the caller set.
  if (!secondary) def.unique = true;
  def.key_size = static_cast<uint16_t>(bytes + (def.unique ? 0 : 4));
}

// The text-index fields are checked against the same field-count limit, must exist and must be
// text; each error names "Sys Text".
void CheckTextFields(std::string_view table_name, const std::vector<TFieldDef>& fields,
                     const std::vector<uint16_t>& text_fields) {
  if (text_fields.size() > kMaxKeyFields)
    RaiseEngineError(FICHA_INVALIDIDXDESC, table_name, {}, "Sys Text");
  for (uint16_t n : text_fields) {
    auto f = std::find_if(fields.begin(), fields.end(),
                          [n](const TFieldDef& field) { return field.number == n; });
    if (f == fields.end())
      RaiseEngineError(FICHA_INVALIDIDXDESC, table_name, std::to_string(n), "Sys Text");
    if (!IsText(f->type, f->subtype))
      RaiseEngineError(FICHA_SEARCHCOLREQD, table_name, f->name, "Sys Text");
  }
}

// The files that a fill reads and writes: the shared table's, or those of
// an index file rebuilt beside the table.
struct TFillFiles {
  // A reference, like data and index, so a TFillFiles must not outlive the objects it was built
  // from.
  const std::string& table;
  TDataFile& data;
  TIndexFile& index;
  TBlobFile* blob;  // null without a blob file
};

// Key bytes of one record, kept with its number for sorting.
struct TKeyTable {
  // keys is one flat array holding key_size bytes per entry. Entry i has its key at byte i *
  // key_size and its record number in records[i]; with key_size 8, entry 3 starts at byte 24.
  int key_size = 0;
  std::vector<uint8_t> keys;
  std::vector<int32_t> records;
  std::vector<size_t> order;  // key order, once sorted
  int32_t live = 0;           // live records among the slots read
  const uint8_t* Key(size_t i) const { return keys.data() + i * key_size; }
};

// The keys of the live records, or of every record slot (the record-status
// index covers deleted ones too).
TKeyTable CollectKeys(TDataFile& data, const TKeyDescriptor& descriptor,
                      TProgressReporter& reporter, bool every_slot = false) {
  TKeyTable result;
  result.key_size = descriptor.KeySize();
  const int32_t slots = data.RecordSlotCount();
  std::vector<uint8_t> key(static_cast<size_t>(result.key_size));
  // Slots are numbered from 1 up to RecordSlotCount, deleted slots included.
  for (int32_t r = 1; r <= slots; ++r) {
    TRecord* record = nullptr;
    // GetRecord is called again for as long as it returns false; the loop only ends once it has
    // delivered the record.
    while (!data.GetRecord(nullptr, r, kReadAheadForward, &record)) {
    }
    const bool live = !RecordIsDeleted(record->Data());
    if (live) ++result.live;
    // With every_slot, deleted slots keep their keys too, while live still counts only undeleted
    // ones.
    if (live || every_slot) {
      descriptor.BuildKey(record->Data(), key.data());
      result.keys.insert(result.keys.end(), key.begin(), key.end());
      result.records.push_back(r);
    }
    // Each record is released before the next one is read, and the cache is trimmed once after the
    // scan.
    data.ReleaseRecord(record);
    reporter.Done(r);
  }
  data.TrimRecordCache();
  return result;
}

// Puts the keys in order; two equal keys raise 9729 naming the index.
void SortKeys(TKeyTable& keys, const TKeyDescriptor& descriptor, std::string_view table,
              std::string_view index_name) {
  // order holds entry indices 0..n-1 and is sorted by key, so the key bytes themselves never move.
  keys.order.resize(keys.records.size());
  std::iota(keys.order.begin(), keys.order.end(), size_t{0});
  const auto before = [&](size_t a, size_t b) {
    return descriptor.Compare(keys.Key(a), keys.Key(b)) < 0;
  };
  // Keys of an auto-increment or copied primary index come in order already.
  if (!std::is_sorted(keys.order.begin(), keys.order.end(), before))
    std::stable_sort(keys.order.begin(), keys.order.end(), before);
  // After sorting, equal keys are neighbours, so one pass finds any duplicate. Every record
  // therefore needs a distinct key under this descriptor, or the fill stops with 9729.
  for (size_t i = 1; i < keys.order.size(); ++i) {
    if (descriptor.Compare(keys.Key(keys.order[i - 1]), keys.Key(keys.order[i])) == 0)
      RaiseEngineError(FICHA_KEYVIOL, table, {}, index_name);
  }
}

// Fills one empty index slot from the data file. Progress is measured in record slots read, and
// Finish reports 100 at the end.
void FillIndexOf(const TFillFiles& files, int slot, const TProgressCallback& progress,
                 uint16_t steps) {
  const TKeyDescriptor& descriptor = files.index.Keys(slot);
  TProgressReporter reporter(progress, steps, files.data.RecordSlotCount());
  TKeyTable keys = CollectKeys(files.data, descriptor, reporter);
  SortKeys(keys, descriptor, files.table, files.index.IndexDefinition(slot).name);
  for (size_t i : keys.order) files.index.AppendKey(slot, keys.Key(i), keys.records[i]);
  reporter.Finish();
}

// Builds the text index from the live records. String fields are read from the record, while blob
// fields are loaded from the blob file and skipped when there is none; null fields are skipped.
// TextIndexKeys turns each record's texts into keys, which are sorted and appended. Unlike
// FillIndexOf, equal keys are not rejected here.
void FillTextIndexOf(const TFillFiles& files, const TProgressCallback& progress, uint16_t steps) {
  TIndexFile& index = files.index;
  TDataFile& data = files.data;
  const std::vector<uint16_t> numbers = TextIndexedFields(index.IndexDefinition(kSysTextIndex));
  const TTextIndexSettings settings = index.ReadTextIndexSettings();
  const TKeyLanguage language = TKeyLanguage::For(data.Language(), data.Sort());
  const int32_t slots = data.RecordSlotCount();
  TProgressReporter reporter(progress, steps, slots);
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> entries;
  std::vector<std::string> memos(numbers.size());
  for (int32_t r = 1; r <= slots; ++r) {
    TRecord* record = nullptr;
    while (!data.GetRecord(nullptr, r, kReadAheadForward, &record)) {
    }
    const uint8_t* bytes = record->Data();
    if (!RecordIsDeleted(bytes)) {
      std::vector<TTextFieldText> texts;
      for (size_t i = 0; i < numbers.size(); ++i) {
        const TFieldDef* field = data.FieldDefByNumber(numbers[i]);
        if (field == nullptr || FieldIsNull(bytes, *field)) continue;
        if (field->type == kFldString) {
          texts.push_back({numbers[i], StringFieldText(bytes, *field)});
          continue;
        }
        if (files.blob == nullptr) continue;
        TBlobBuffer memo(files.blob, nullptr, field->number,
                         TBlobReference::Decode(FieldValue(bytes, *field)));
        memo.LoadBlob();
        // The text is copied out of the buffer into memos[i], which lives past this iteration's
        // TBlobBuffer.
        memos[i].assign(reinterpret_cast<const char*>(memo.Data()),
                        static_cast<size_t>(memo.Length()));
        texts.push_back({numbers[i], memos[i]});
      }
      for (auto& key : TextIndexKeys(settings, language, RecordRowId(bytes), texts))
        entries.emplace_back(std::move(key), r);
    }
    data.ReleaseRecord(record);
    reporter.Done(r);
  }
  data.TrimRecordCache();
  const TKeyDescriptor& descriptor = index.Keys(kSysTextIndex);
  // The stable sort keeps equal keys in record order.
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return descriptor.Compare(a.first.data(), b.first.data()) < 0;
  });
  for (const auto& [key, record] : entries) index.AppendKey(kSysTextIndex, key.data(), record);
  reporter.Finish();
}

// Wraps an open table's files; blob is null when the table has no blob file.
TFillFiles FilesOf(TDataTable& table) {
  return {table.Name(), table.DataFile(), table.IndexFile(),
          table.HasBlobFile() ? &table.BlobFile() : nullptr};
}

}  // namespace

// ---- Progress ----

TProgressReporter::TProgressReporter(const TProgressCallback& callback, uint16_t steps,
                                     int32_t total)
    : callback_(callback), step_(steps == 0 ? 100 : std::max(1, 100 / steps)), total_(total) {}

// percent is the rounded share of total done. The callback fires only once percent has moved at
// least step_ past the last report. For example, with steps 4 (step_ 25) and total 1000, i = 250
// reports 25 and i = 499 rounds to 50 and reports 50. With steps 0, step_ is 100, and with steps
// above 100, step_ is 1. An empty callback or a total of 0 makes the reporter silent.
void TProgressReporter::Done(int32_t i) {
  if (!callback_ || total_ <= 0) return;
  const int percent = static_cast<int>(std::lround(100.0 * i / total_));
  if (percent - last_ >= step_) {
    last_ = percent;
    callback_(percent);
  }
}

// A final 100 is sent once unless Done already reached it.
void TProgressReporter::Finish() {
  if (callback_ && last_ < 100) {
    last_ = 100;
    callback_(100);
  }
}

// ---- Definitions ----

void CheckTableDefinition(std::string_view table_name, TTableDefinition& definition) {
  TNewTableInfo& info = definition.info;
  // The primary index counts toward the limit only when it has key fields.
  const size_t index_count =
      (definition.primary.field_count > 0 ? 1 : 0) + definition.secondary.size();
  CheckNewTableLimits(table_name, info.encrypted, info.password, info.language, info.sort,
                      info.fields.size(), index_count, info.blob_block_size);
  CheckNewFieldDefs(table_name, info.fields);
  if (definition.secondary.size() > kMaxSecondaryIndexes)
    RaiseEngineError(FICHA_INDEXLIMIT, table_name);
  if (definition.primary.field_count > 0)
    CheckIndexDefinition(table_name, info.fields, definition.primary, false);
  for (size_t i = 0; i < definition.secondary.size(); ++i) {
    TIndexDef& def = definition.secondary[i];
    CheckIndexDefinition(table_name, info.fields, def, true);
    // Secondary names are compared by FieldNameKey, so two names with the same key are duplicates
    // even when they are spelled differently.
    for (size_t j = 0; j < i; ++j) {
      if (FieldNameKey(definition.secondary[j].name) == FieldNameKey(def.name))
        RaiseEngineError(FICHA_INDEXEXISTS, table_name, {}, def.name);
    }
  }
  CheckTextFields(table_name, info.fields, definition.text_fields);
}

// ---- Whole tables ----

void CreateTable(TDataCursor& cursor, TTableDefinition definition, bool overwrite) {
  // Every check, the definition included, runs before any file is written. RequireTableUnused
  // comes last, after the existence test.
  RequireClosedCursor(cursor);
  cursor.RequireExclusive();
  cursor.RequireWritable();
  CheckTableDefinition(cursor.TableName(), definition);
  TDataDirectory* database = cursor.Database();
  if (!overwrite && database->TableExists(cursor.TableName(), cursor.InMemory()))
    cursor.Raise(FICHA_TABLEEXISTS);
  RequireTableUnused(cursor);

  TPlainTableOwner owner = OwnerFor(cursor);
  const bool in_memory = cursor.InMemory();
  // A table created inside a transaction is on the device before the
  // transaction's commit returns, however that commit flushes: the commit
  // itself never writes these files.
  const bool force = database->InTransaction();
  TDataFile data(&owner);
  data.SetInMemory(in_memory);
  data.SetName(FileOf(cursor, kDataFileExt));
  // The field definitions used for the index key context are read back from the data file after
  // initialization, not taken from the definition.
  data.InitializeDataFile(definition.info);
  data.WriteBack(true, force);
  // Both values are read before the data file is closed.
  const bool has_blobs = data.BlobFieldCount() > 0;
  const std::vector<TFieldDef> fields = data.FieldDefs();
  data.CloseFile();

  TIndexFile index(&owner);
  index.SetInMemory(in_memory);
  index.SetName(FileOf(cursor, kIndexFileExt));
  index.SetEncrypted(definition.info.encrypted);
  index.SetKeyContext(fields, TKeyLanguage::For(definition.info.language, definition.info.sort));
  // On failure the index file is closed before the error is passed on.
  try {
    index.CreateNewFile();
    index.DefinePrimaryIndex(definition.primary);
    for (const TIndexDef& def : definition.secondary) index.AddSecondaryIndex(def);
    if (!definition.text_fields.empty()) index.SetTextIndexFields(definition.text_fields);
    if (definition.text_settings) index.WriteTextIndexSettings(*definition.text_settings);
    index.FlushBuffers(true, force);
  } catch (...) {
    index.CloseFile();
    throw;
  }
  index.CloseFile();

  // A blob file is created only when the data file has blob fields.
  if (has_blobs) {
    TBlobFile blob(&owner);
    blob.SetInMemory(in_memory);
    blob.SetName(FileOf(cursor, kBlobFileExt));
    blob.SetBlockSize(definition.info.blob_block_size);
    blob.SetEncrypted(definition.info.encrypted);
    blob.CreateNewFile();
    blob.FlushBuffers(true, force, false);
    blob.CloseFile();
  }
}

// The access check makes deleting an encrypted table need its password, and a missing table raise
// 11010. DeleteTemporaryTable below skips that check.
void DeleteTable(TDataCursor& cursor) {
  RequireClosedCursor(cursor);
  CheckClosedTableAccess(cursor);
  RequireTableUnused(cursor);
  DeleteTableFileSet(cursor.Database()->Directory(), cursor.TableName(), cursor.InMemory());
}

void DeleteTemporaryTable(TDataCursor& cursor) {
  RequireClosedCursor(cursor);
  RequireTableUnused(cursor);
  DeleteTableFileSet(cursor.Database()->Directory(), cursor.TableName(), cursor.InMemory());
}

void RenameTable(TDataCursor& cursor, std::string_view new_name) {
  RequireClosedCursor(cursor);
  CheckClosedTableAccess(cursor);
  RequireTableUnused(cursor);
  RenameTableFileSet(cursor.Database()->Directory(), cursor.TableName(), new_name,
                     cursor.InMemory(), false);
}

// Unlike the other whole-table operations, this one works on an open, exclusive, writable cursor
// and keeps its active index afterwards.
void EmptyTable(TDataCursor& cursor) {
  RequireOpenCursor(cursor);
  cursor.RequireExclusive();
  cursor.RequireWritable();
  TDataTable& table = *cursor.Table();
  // Emptying the index file drops the text-index parameters' pages with the
  // rest: the table's own parameters are stored again.
  const TTextIndexSettings settings = table.IndexFile().ReadTextIndexSettings();
  table.DataFile().EmptyDataFile();
  table.IndexFile().EmptyIndexFile();
  // Parameters equal to the defaults are not written back.
  if (!(settings == TTextIndexSettings::Defaults()))
    table.IndexFile().WriteTextIndexSettings(settings);
  if (table.HasBlobFile()) table.BlobFile().EmptyBlobFile();
  table.FlushBuffers(kFlushDataHeader | kFlushIndexHeader |
                     (table.HasBlobFile() ? kFlushBlobHeader : 0u));
  cursor.ReloadStructure(cursor.ActiveIndex());
}

// ---- Indexes ----

void FillIndex(TDataTable& table, int slot, const TProgressCallback& progress, uint16_t steps) {
  FillIndexOf(FilesOf(table), slot, progress, steps);
}

void FillTextIndex(TDataTable& table, const TProgressCallback& progress, uint16_t steps) {
  FillTextIndexOf(FilesOf(table), progress, steps);
}

// The definition, the index limit and the name's uniqueness are all checked before the index file
// is changed. The active index is remembered by number and name because adding an index can move
// slots.
void AddIndex(TDataCursor& cursor, TIndexDef definition, const TProgressCallback& progress) {
  RequireOpenCursor(cursor);
  cursor.RequireExclusive();
  cursor.RequireWritable();
  TDataTable& table = *cursor.Table();
  TIndexFile& index = table.IndexFile();
  const std::string name = cursor.TableName();
  const std::vector<TFieldDef>& fields = table.DataFile().FieldDefs();
  CheckIndexDefinition(name, fields, definition, true);
  if (index.SecondaryCount() >= kMaxSecondaryIndexes) cursor.Raise(FICHA_INDEXLIMIT);
  if (index.IndexNumber(definition.name) >= 0) cursor.Raise(FICHA_INDEXEXISTS, {}, definition.name);
  const int active = cursor.ActiveIndex();
  const std::string active_name = cursor.IndexName();
  const uint16_t steps = cursor.Database()->Session()->ProgressSteps();

  // Equal keys of a unique index are found before the definition is
  // stored, so that a refusal leaves the files as they were.
  if (definition.unique && table.DataFile().RecordSlotCount() > 0) {
    TKeyDescriptor descriptor;
    int resolved =
        descriptor.Resolve(definition, 1, fields,
                           TKeyLanguage::For(table.DataFile().Language(), table.DataFile().Sort()));
    if (resolved < 0) cursor.Raise(resolved, {}, definition.name);
    TProgressReporter silent({}, steps, 0);
    TKeyTable keys = CollectKeys(table.DataFile(), descriptor, silent);
    std::vector<size_t> order(keys.records.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // An unstable sort is enough here, because only whether two keys are equal matters.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return descriptor.Compare(keys.Key(a), keys.Key(b)) < 0; });
    for (size_t i = 1; i < order.size(); ++i) {
      if (descriptor.Compare(keys.Key(order[i - 1]), keys.Key(order[i])) == 0)
        cursor.Raise(FICHA_KEYVIOL, {}, definition.name);
    }
  }

  index.AddSecondaryIndex(definition);
  // The new slot is looked up by name rather than assumed.
  const int slot = index.IndexNumber(definition.name);
  FillIndex(table, slot, progress, steps);
  table.FlushBuffers(kFlushIndexHeader);
  // A persistent index added before temporary ones moves them up a slot.
  int restore = active;
  // A secondary active index is found again by its name and falls back to the primary index when
  // the name is gone; the primary index and no index are kept as they are.
  if (active != TDataCursor::kNoIndex && active != kPrimaryIndex) {
    restore = index.IndexNumber(active_name);
    if (restore < 0) restore = kPrimaryIndex;
  }
  cursor.ReloadStructure(restore);
}

void DeleteIndex(TDataCursor& cursor, std::string_view name) {
  RequireOpenCursor(cursor);
  cursor.RequireExclusive();
  cursor.RequireWritable();
  TDataTable& table = *cursor.Table();
  TIndexFile& index = table.IndexFile();
  const int slot = index.IndexNumber(name);
  // Only a slot within 0..kMaxSecondaryIndexes that is in use can be removed. Its pages are freed
  // before the definition is removed, and the cursor then moves to the primary index.
  if (slot < 0 || slot > kMaxSecondaryIndexes || !index.IndexInUse(slot))
    cursor.Raise(FICHA_INVALIDINDEXNAME, {}, name);
  index.FreeIndexPages(slot);
  index.RemoveIndex(slot);
  table.FlushBuffers(kFlushIndexHeader);
  cursor.ReloadStructure(kPrimaryIndex);
}

// ---- The cursor after a change of structure ----

void TDataCursor::ReloadStructure(int index) {
  // Navigation is released before the descriptors are reloaded, and the calculated fields are
  // dropped because they refer to the old field layout.
  RequireOpenCursor();
  ReleaseNavigation();
  // The calculated fields were bound to the old fields.
  calculated_.reset();
  LoadDescriptors();
  TakeSnapshot();
  const int secondary = static_cast<int>(indexes_.size()) - 1;
  // An index beyond the loaded ones or not in use falls back to 0, while kNoIndex is kept. For
  // example, with four entries in indexes_, secondary is 3, so index 5 becomes 0.
  if (index != kNoIndex && (index < 0 || index > secondary || !indexes_[index].InUse())) index = 0;
  active_index_ = static_cast<uint8_t>(index);
  LoadIndexDescriptor();
  // The position is cleared and the sets are marked stale, since both rest on the old structure.
  position_ = TPosition();
  MarkSetsStale();
  Navigate([this] { ComputeRangeBounds(); });
}

// ---- Rebuilding the index file ----

namespace {

using TIndexHeaderImage = std::array<uint8_t, kIndexHeaderSize>;

// The stored header of an index file, read without the checks of an open so
// that a damaged byte costs only what it damages; none when the file is
// missing or shorter than its header.
std::optional<TIndexHeaderImage> ReadStoredIndexHeader(const std::string& name, bool in_memory,
                                                       bool encrypted) {
  // Reads the raw header bytes without opening the file as an index file. The file is closed on
  // every path, an error included.
  TFileHandler file;
  file.SetInMemory(in_memory);
  file.SetName(name);
  if (!file.FileExists()) return std::nullopt;
  file.OpenFile();
  TIndexHeaderImage image;
  int64_t read = 0;
  try {
    TFileAccess access(file);
    file.SeekTo(0, 0);
    read = file.ReadData(image.data(), kIndexHeaderSize, true);
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
  if (read < kIndexHeaderSize) return std::nullopt;
  // The header of an encrypted table is passed through ScrambleBlock before its slots are decoded.
  if (encrypted) ScrambleBlock(image.data(), kIndexHeaderSize);
  return image;
}

TIndexDef StoredSlot(const TIndexHeaderImage& image, int slot) {
  // Slot i starts at kIdxHdrSlots + i * kIndexSlotSize.
  return TIndexDef::Decode(image.data() + kIdxHdrSlots + kIndexSlotSize * slot);
}

// Secondary slots the header counts; a count beyond the limit is damage,
// and every slot that holds a definition is then taken.
int StoredSecondaryCount(const TIndexHeaderImage& image) {
  return std::min<int>(image[kIdxHdrSecondaryCount], kMaxSecondaryIndexes);
}

// The slots of a stored header that hold a definition: the primary index,
// the secondary ones and the text index.
int StoredIndexCount(const std::optional<TIndexHeaderImage>& image) {
  // A missing header counts 0. These counts decide which of two backups is kept.
  if (!image) return 0;
  int count = StoredSlot(*image, kPrimaryIndex).InUse() ? 1 : 0;
  for (int i = 1; i <= StoredSecondaryCount(*image); ++i) count += StoredSlot(*image, i).InUse();
  return count + (StoredSlot(*image, kSysTextIndex).field_count > 0 ? 1 : 0);
}

std::string LeftOutReason(const EFichaEngineError& e) { return e.what(); }

// The stored definitions that can be built again from the table's fields,
// completed as a new definition would be; the others go to left_out.
std::vector<TIndexDef> UsableDefinitions(const TIndexHeaderImage& image,
                                         std::string_view table_name,
                                         const std::vector<TFieldDef>& fields,
                                         std::vector<TIndexLeftOut>& left_out) {
  // Each stored slot from 0 to the clamped count is taken, wiped of its page numbers and temporary
  // flag, and checked as a new definition would be. A bad leaf compression, a failed check or a
  // name already taken moves it to left_out with the error text; the rest are returned in slot
  // order.
  std::vector<TIndexDef> usable;
  std::vector<std::string> names;
  for (int slot = 0; slot <= StoredSecondaryCount(image); ++slot) {
    TIndexDef def = StoredSlot(image, slot);
    if (!def.InUse()) continue;
    const bool secondary = slot != kPrimaryIndex;
    // An empty name marks the primary index; the rebuild below relies on this.
    if (!secondary) def.name.clear();
    // Pages belong to the old file.
    def.root_page = def.first_free_page = def.first_settings_page = 0;
    def.reserved94 = 0;
    def.temporary = false;
    try {
      if (def.compression > 3)
        RaiseEngineError(FICHA_INVALIDIDXDESC, table_name, {}, def.name,
                         "leaf compression " + std::to_string(def.compression));
      CheckIndexDefinition(table_name, fields, def, secondary);
      if (std::find(names.begin(), names.end(), FieldNameKey(def.name)) != names.end())
        RaiseEngineError(FICHA_INDEXEXISTS, table_name, {}, def.name);
    } catch (const EFichaEngineError& e) {
      left_out.push_back({def.name, LeftOutReason(e)});
      continue;
    }
    names.push_back(FieldNameKey(def.name));
    usable.push_back(def);
  }
  return usable;
}

// Renames or removes one file of the table's set.
void RenameFileTo(const std::string& from, const std::string& to, bool in_memory) {
  TFileHandler file;
  file.SetInMemory(in_memory);
  file.SetName(from);
  file.RenameFile(to);
}

bool FileExists(const std::string& name, bool in_memory) {
  TFileHandler file;
  file.SetInMemory(in_memory);
  file.SetName(name);
  return file.FileExists();
}

// An absent file is not an error.
void RemoveIfExists(const std::string& name, bool in_memory) {
  TFileHandler file;
  file.SetInMemory(in_memory);
  file.SetName(name);
  if (file.FileExists()) file.RemoveFile();
}

}  // namespace

TIndexRebuildReport RebuildIndexFileSet(TDataCursor& cursor, const TProgressCallback& progress) {
  RequireClosedCursor(cursor);
  cursor.RequireExclusive();
  cursor.RequireWritable();
  CheckClosedTableAccess(cursor);
  RequireTableUnused(cursor);
  TIndexRebuildReport report;

  // The rebuild uses four names: the current index file, its backup, the file being built and a
  // set-aside name used during the swap.
  const bool in_memory = cursor.InMemory();
  const std::string table_name = cursor.TableName();
  const std::string index_name = FileOf(cursor, kIndexFileExt);
  const std::string backup_name = FileOf(cursor, kIndexBackupExt);
  const std::string build_name = FileOf(cursor, kIndexRebuildExt);
  const std::string set_aside_name = FileOf(cursor, kIndexSetAsideExt);
  const uint16_t steps = cursor.Database()->Session()->ProgressSteps();
  TPlainTableOwner owner = OwnerFor(cursor);

  TDataFile data(&owner);
  TBlobFile blob(&owner);
  TIndexFile index(&owner);
  // All three files take the cursor's in-memory setting and are opened exclusively.
  for (TFileHandler* file : {static_cast<TFileHandler*>(&data), static_cast<TFileHandler*>(&blob),
                             static_cast<TFileHandler*>(&index)}) {
    file->SetInMemory(in_memory);
    file->SetExclusive(true);
  }
  data.SetName(FileOf(cursor, kDataFileExt));
  blob.SetName(FileOf(cursor, kBlobFileExt));
  // The new index is built under build_name, so the current index file stays untouched until the
  // swap.
  index.SetName(build_name);
  // building is set just before CreateNewFile; from then on a failure removes the build file.
  bool building = false;
  try {
    data.OpenFile();
    data.ValidateTable();
    // The blob file is opened only when the data file has blob fields. Without it, blob text
    // fields are dropped from the text index below.
    if (data.BlobFieldCount() > 0) {
      blob.SetBlockSize(data.BlobBlockSize());
      blob.SetEncrypted(data.Encrypted());
      blob.OpenFile();
    }
    const std::vector<TFieldDef>& fields = data.FieldDefs();
    const bool encrypted = data.Encrypted();

    // The old definitions, read slot by slot.
    const std::optional<TIndexHeaderImage> old =
        ReadStoredIndexHeader(index_name, in_memory, encrypted);
    // At this point backup_kept means only that a current index file exists and will be set aside.
    report.backup_kept = FileExists(index_name, in_memory);
    std::vector<TIndexDef> definitions;
    std::vector<uint16_t> text_fields;
    std::optional<TTextIndexSettings> settings;
    if (old) {
      report.header_readable = true;
      definitions = UsableDefinitions(*old, table_name, fields, report.left_out);
      text_fields = TextIndexedFields(StoredSlot(*old, kSysTextIndex));
      // The parameters live in pages of the old file, which an open reads
      // only from a header it accepts.
      TIndexFile old_file(&owner);
      old_file.SetInMemory(in_memory);
      old_file.SetName(index_name);
      old_file.SetEncrypted(encrypted);
      // Settings come from a regular open of the old file; if that open fails, no settings are
      // written and the new file keeps its defaults.
      try {
        old_file.OpenFile();
        settings = old_file.ReadTextIndexSettings();
      } catch (const EFichaEngineError&) {
        settings.reset();
      }
      old_file.CloseFile();
    }

    index.SetEncrypted(encrypted);
    index.SetKeyContext(fields, TKeyLanguage::For(data.Language(), data.Sort()));
    building = true;
    index.CreateNewFile();
    const TFillFiles files{table_name, data, index, blob.IsOpen() ? &blob : nullptr};
    index.SetNoPrimaryIndex(true);
    // Each usable definition is defined and filled at once. Equal keys in the data make SortKeys
    // raise 9729, which abandons the whole rebuild.
    for (const TIndexDef& def : definitions) {
      int slot = kPrimaryIndex;
      if (def.name.empty()) {
        index.DefinePrimaryIndex(def);
      } else {
        index.AddSecondaryIndex(def);
        slot = index.IndexNumber(def.name);
      }
      FillIndexOf(files, slot, progress, steps);
      report.indexes.push_back(def.name);
    }
    {
      // The record-status index takes a key for every slot, deleted ones too, and the live count
      // becomes the file's active-record count.
      const TKeyDescriptor& status = index.Keys(kSysDeletedIndex);
      TProgressReporter silent({}, steps, 0);
      TKeyTable keys = CollectKeys(data, status, silent, true);
      SortKeys(keys, status, table_name, index.IndexDefinition(kSysDeletedIndex).name);
      for (size_t i : keys.order) index.AppendKey(kSysDeletedIndex, keys.Key(i), keys.records[i]);
      index.SetActiveRecords(keys.live);
    }
    if (settings && !(*settings == TTextIndexSettings::Defaults()))
      index.WriteTextIndexSettings(*settings);
    // Only fields the data file still has as text can be indexed again.
    std::erase_if(text_fields, [&](uint16_t n) {
      const TFieldDef* f = data.FieldDefByNumber(n);
      if (f != nullptr && IsText(f->type, f->subtype) && (f->type != kFldBlob || blob.IsOpen()))
        return false;
      report.left_out.push_back(
          {"Sys Text", "field " + std::to_string(n) + " is no text field of the table"});
      return true;
    });
    if (!text_fields.empty()) {
      index.SetTextIndexFields(text_fields);
      FillTextIndexOf(files, progress, steps);
      report.text_index_rebuilt = true;
    }
    // The new file is flushed and checked before it replaces anything; the first problem found is
    // raised as a corrupt header.
    index.FlushBuffers(true, true);
    TIndexChecker checker(&index);
    const TIndexCheckResult checked = checker.CheckFile();
    if (!checked.Ok())
      RaiseEngineError(FICHA_HEADERCORRUPT, table_name, {}, {}, checked.problems.front());
    // All files are closed before the renames.
    index.CloseFile();
    blob.CloseFile();
    data.CloseFile();

    // The new file takes the old one's place. The old one is set aside
    // first, so that a failed rename can put it back, and becomes the
    // backup only once the new one is in place.
    if (report.backup_kept) {
      RemoveIfExists(set_aside_name, in_memory);
      RenameFileTo(index_name, set_aside_name, in_memory);
    }
    try {
      RenameFileTo(build_name, index_name, in_memory);
    } catch (...) {
      if (report.backup_kept) RenameFileTo(set_aside_name, index_name, in_memory);
      throw;
    }
    // An existing backup is kept instead when it holds more index definitions than the file just
    // replaced; the set-aside file is then deleted and older_backup_kept is reported. For example,
    // a backup with 3 definitions beats a replaced file with 2, and any backup with a definition
    // beats a replaced file whose header was unreadable (count 0).
    if (report.backup_kept) {
      const std::optional<TIndexHeaderImage> older =
          ReadStoredIndexHeader(backup_name, in_memory, encrypted);
      if (StoredIndexCount(older) > StoredIndexCount(old)) {
        report.older_backup_kept = true;
        report.backup_kept = false;
        RemoveIfExists(set_aside_name, in_memory);
      } else {
        RemoveIfExists(backup_name, in_memory);
        RenameFileTo(set_aside_name, backup_name, in_memory);
      }
    }
  } catch (...) {
    index.CloseFile();
    blob.CloseFile();
    data.CloseFile();
    // Once building has begun, the build file is removed; an error during removal is ignored so
    // that the original error is the one passed on.
    if (building) {
      try {
        RemoveIfExists(build_name, in_memory);
      } catch (...) {
      }
    }
    throw;
  }
  return report;
}

}  // namespace ficha
