/*
 * Changes a table's definition in one of three ways, picked by AlterTable. Header-only rewrites
 * names, descriptions and table info in place. Indexes-only rebuilds the changed indexes in place,
 * with the index file backed up as ".IBK". A full copy moves every record into a new table that
 * then takes the original's place. Every possible data loss (dropped field, inexact conversion,
 * missing required value, duplicate key) goes through one TLossReporter, whose callback may
 * abandon the alteration by throwing TAbandoned, caught where that way began. AlterTable closes
 * the cursor whatever the outcome.
 */
#include "engine/session/TableAlter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/blob/BlobBuffer.h"
#include "engine/blob/BlobFile.h"
#include "engine/blob/BlobReference.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldConversion.h"
#include "engine/data/FieldDefCheck.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/Record.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/TableFileSet.h"
#include "engine/index/IndexFile.h"
#include "engine/index/TextIndexWords.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableNames.h"
#include "lib/file/FileHandler.h"

namespace ficha {

namespace {

// The data-loss callback abandoned the alteration.
struct TAbandoned {};

// Holds the cursor and the callback by reference, so both must outlive it. stop_asking_ is the
// flag the callback may set through its pointer argument; after that, later losses go on without
// asking.
class TLossReporter {
 public:
  TLossReporter(TDataCursor& cursor, const TDataLossCallback& callback)
      : cursor_(cursor), callback_(callback) {}

  // Returns when the alteration goes on; throws TAbandoned, or raises code
  // without a callback (a dropped field goes on silently: the definition
  // asks for it).
  void Report(TDataLossKind kind, std::string_view name, int code, std::string_view text = {}) {
    // Without a callback every loss except a dropped field raises code at once.
    if (!callback_) {
      if (kind == kLossFieldDropped) return;
      Raise(kind, name, code, text);
    }
    // Once the callback has set stop_asking_, every later loss goes on as if go_on had stayed
    // true.
    if (!stop_asking_) {
      bool go_on = true;
      callback_(cursor_, kind, &stop_asking_, &go_on, name);
      if (!go_on) throw TAbandoned{};
    }
    // A duplicate key cannot be kept, so it raises even when the callback lets it go on. Report
    // therefore never returns for kLossDuplicateKey: it throws either TAbandoned or the engine
    // error.
    if (kind == kLossDuplicateKey) Raise(kind, name, code, text);
  }

 private:
  // For a duplicate key, name is the index's and is passed in the error's index slot; for every
  // other kind it is a field name, passed in the field slot.
  [[noreturn]] void Raise(TDataLossKind kind, std::string_view name, int code,
                          std::string_view text) {
    const bool index = kind == kLossDuplicateKey;
    RaiseEngineError(code, cursor_.TableName(), index ? std::string_view{} : name,
                     index ? name : std::string_view{}, text);
  }

  TDataCursor& cursor_;
  const TDataLossCallback& callback_;
  bool stop_asking_ = false;
};

// Equal when FieldNameKey gives the same key and the lengths match, so texts that differ only in
// ways FieldNameKey ignores compare equal.
bool SameText(const std::string& a, const std::string& b) {
  return FieldNameKey(a) == FieldNameKey(b) && a.size() == b.size();
}

// Compares every attribute that shapes the stored value or its checks. Name and description are
// left out because RewriteHeader changes those without a copy.
bool SameFieldData(const TFieldDef& a, const TFieldDef& b) {
  return a.type == b.type && a.subtype == b.subtype && a.size == b.size &&
         a.decimals == b.decimals && a.phys_size == b.phys_size && a.required == b.required &&
         a.char_case == b.char_case && SameText(a.min_value, b.min_value) &&
         SameText(a.max_value, b.max_value) && SameText(a.default_value, b.default_value);
}

// Equal when the key layout, the options and every key field with its direction match. Directions
// are compared only as zero or nonzero. The name is not compared, so an index renamed with the
// same keys is renamed by RewriteHeader rather than rebuilt.
bool SameIndexKeys(const TIndexDef& a, const TIndexDef& b) {
  if (a.key_size != b.key_size || a.field_count != b.field_count || a.descending != b.descending ||
      a.case_insensitive != b.case_insensitive || a.unique != b.unique ||
      a.compression != b.compression || a.temporary != b.temporary)
    return false;
  for (int i = 0; i < a.field_count; ++i) {
    if (a.field_numbers[i] != b.field_numbers[i] ||
        (a.field_descending[i] != 0) != (b.field_descending[i] != 0))
      return false;
  }
  return true;
}

// A copy is needed when the stored records themselves change: encryption, language, sort, field
// count, blob block size (only for tables with blob fields), or any field that moves or changes
// its data. Example: source {1, 3, 2} for three fields has source[1] == 3 rather than 2, so the
// table is copied even with unchanged types.
bool NeedsCopy(TDataFile& data, const TAlterDefinition& def) {
  const TNewTableInfo& info = def.table.info;
  const auto& old_fields = data.FieldDefs();
  if (info.encrypted != data.Encrypted() || info.language != data.Language() ||
      info.sort != data.Sort() || info.fields.size() != old_fields.size())
    return true;
  if (data.BlobFieldCount() > 0 && info.blob_block_size != data.BlobBlockSize()) return true;
  // Reached only when info.fields and old_fields have equal sizes, and AlterTable has made source
  // the same size, so every index is in range. Source numbers fields from 1.
  for (size_t i = 0; i < old_fields.size(); ++i) {
    if (def.source[i] != i + 1 || !SameFieldData(old_fields[i], info.fields[i])) return true;
  }
  return false;
}

// The persistent indexes of the table: [0] the primary index (key size 0
// when there is none), then the secondary ones.
std::vector<TIndexDef> PersistentIndexes(TIndexFile& index) {
  std::vector<TIndexDef> result;
  // A default definition stands for a missing primary, so [0] always lines up with WantedIndexes'
  // [0].
  TIndexDef primary;
  if (!index.NoPrimaryIndex() && index.IndexInUse(kPrimaryIndex))
    primary = index.IndexDefinition(kPrimaryIndex);
  result.push_back(primary);
  for (int i = 1; i <= index.SecondaryCount(); ++i) {
    TIndexDef def = index.IndexDefinition(i);
    // Temporary secondaries are not part of a definition and are left out, so once one is skipped,
    // positions here are no longer slot numbers.
    if (!def.temporary) result.push_back(def);
  }
  return result;
}

std::vector<TIndexDef> WantedIndexes(const TTableDefinition& def) {
  std::vector<TIndexDef> result;
  // No primary fields means no primary index. The default definition then matches
  // PersistentIndexes' default [0].
  result.push_back(def.primary.field_count > 0 ? def.primary : TIndexDef());
  for (const TIndexDef& s : def.secondary) result.push_back(s);
  return result;
}

// The first index position whose keys change (size() when none does).
size_t FirstChangedIndex(const std::vector<TIndexDef>& have, const std::vector<TIndexDef>& want) {
  // Example: have {P, A, B} and want {P, A, C, D} stop at 2. Want {P, A} also stops at 2, the
  // shorter size, which is why callers compare the sizes as well.
  size_t i = 0;
  while (i < have.size() && i < want.size() && SameIndexKeys(have[i], want[i])) ++i;
  if (i == have.size() && i == want.size()) return i;
  return i;
}

// The header-only part: names, descriptions, table description, user
// version and last auto-increment value.
void RewriteHeader(TDataTable& table, const TAlterDefinition& def) {
  // Only fields whose number exists in the old table can be renamed or redescribed; only the
  // changed parts are set in the change.
  TDataFile& data = table.DataFile();
  const TNewTableInfo& info = def.table.info;
  for (const TFieldDef& field : info.fields) {
    const TFieldDef* old = data.FieldDefByNumber(field.number);
    if (old == nullptr) continue;
    TFieldDefChange change;
    if (old->name != field.name) change.name = field.name;
    if (old->description != field.description) change.description = field.description;
    if (change.name || change.description) data.ChangeFieldDef(field.number, change);
  }
  // The password, table description, last auto-increment value and user version all go into the
  // table info in one call.
  data.AlterTableInfo(info.password, info.description, def.last_autoinc, info.user_major,
                      info.user_minor);
  TIndexFile& index = table.IndexFile();
  // Secondary i takes slot i + 1. A name differing by SameName is written trimmed, and slots
  // beyond the index file's count are skipped.
  for (size_t i = 0; i < def.table.secondary.size(); ++i) {
    const int slot = static_cast<int>(i) + 1;
    if (slot <= index.SecondaryCount() &&
        !SameName(index.IndexDefinition(slot).name, def.table.secondary[i].name))
      index.RenameIndex(slot, std::string(TrimName(def.table.secondary[i].name)));
  }
}

// The source is closed before a copy failure goes on, so the handler does not stay open on either
// path.
void CopyFile(std::string_view from, std::string_view to, bool in_memory) {
  TFileHandler source;
  source.SetInMemory(in_memory);
  source.SetName(from);
  source.OpenFile();
  try {
    source.CopyToFile(to, 0, nullptr, nullptr);
  } catch (...) {
    source.CloseFile();
    throw;
  }
  source.CloseFile();
}

// Removal is attempted only when the file exists, so callers can clear a stale backup
// unconditionally.
void RemoveIfExists(std::string_view name, bool in_memory) {
  TFileHandler file;
  file.SetInMemory(in_memory);
  file.SetName(name);
  if (file.FileExists()) file.RemoveFile();
}

// Moves the files of table name from one directory to another, copying
// them where a rename cannot cross file systems.
void MoveTableFiles(std::string_view from_dir, std::string_view name, const std::string& to_dir,
                    bool in_memory) {
  // A plain rename is tried first. Only FICHA_OSENOTSAM, a rename across file systems, falls back
  // to copying; any other error propagates.
  try {
    RenameTableFileSet(from_dir, name, to_dir + std::string(name), in_memory, false);
    return;
  } catch (const EFichaEngineError& e) {
    if (e.ErrorCode() != FICHA_OSENOTSAM) throw;
  }
  // Each of the table's data, index and blob files that exists is copied to to_dir and then
  // removed. A table without a blob file simply skips it.
  for (std::string_view ext : {kDataFileExt, kIndexFileExt, kBlobFileExt}) {
    const std::string from = TableFileName(from_dir, name, ext);
    TFileHandler probe;
    probe.SetInMemory(in_memory);
    probe.SetName(from);
    if (!probe.FileExists()) continue;
    CopyFile(from, TableFileName(to_dir, name, ext), in_memory);
    probe.RemoveFile();
  }
}

// Rebuilds the changed indexes in place, the index file kept as ".IBK"
// until the end. REQUIRES: cursor open and exclusive.
void AlterIndexes(TDataCursor& cursor, const TAlterDefinition& def, bool no_backups,
                  const TProgressCallback& progress, TLossReporter& losses) {
  TDataTable& table = *cursor.Table();
  TIndexFile& index = table.IndexFile();
  const bool in_memory = cursor.InMemory();
  const std::string index_name = table.FileName(kIndexFileExt);
  const std::string backup_name = table.FileName(kIndexBackupExt);
  // Only what is unwritten: the backup is the index file as it was.
  table.FlushBuffers(kFlushForceOs);
  // A backup left by an earlier run is removed first. The index file is then copied whole, after
  // the flush above has put every pending change into it.
  RemoveIfExists(backup_name, in_memory);
  index.CopyToFile(backup_name, 0, nullptr, nullptr);

  try {
    const std::vector<TIndexDef> have = PersistentIndexes(index);
    const std::vector<TIndexDef> want = WantedIndexes(def.table);
    const uint16_t steps = cursor.Database()->Session()->ProgressSteps();
    // The primary is compared on its own. A change drops the old primary (when there was one) and
    // fills the new one (when wanted) before any secondary is touched.
    if (!SameIndexKeys(have[0], want[0])) {
      if (have[0].InUse()) {
        index.FreeIndexPages(kPrimaryIndex);
        index.RemoveIndex(kPrimaryIndex);
      }
      if (want[0].InUse()) {
        index.DefinePrimaryIndex(want[0]);
        try {
          FillIndex(table, kPrimaryIndex, progress, steps);
        } catch (const EFichaEngineError& e) {
          // Only FICHA_KEYVIOL goes through Report, which throws its own error or TAbandoned;
          // every other error is rethrown unchanged.
          if (e.ErrorCode() == FICHA_KEYVIOL) losses.Report(kLossDuplicateKey, "", FICHA_KEYVIOL);
          throw;
        }
      }
    }
    // Secondary indexes from the first changed one on are removed (last
    // first) and defined again.
    size_t first = std::max<size_t>(1, FirstChangedIndex(have, want));
    // Walks i from have.size() - 1 down to first. Each slot is looked up by name because positions
    // in have are not slot numbers.
    for (size_t i = have.size(); i-- > first;) {
      const int slot = index.IndexNumber(have[i].name);
      index.FreeIndexPages(slot);
      index.RemoveIndex(slot);
    }
    // Wanted secondaries from first on are added in want order, and each is filled at once so that
    // a duplicate key is reported with that index's name.
    for (size_t i = first; i < want.size(); ++i) {
      index.AddSecondaryIndex(want[i]);
      const int slot = index.IndexNumber(want[i].name);
      try {
        FillIndex(table, slot, progress, steps);
      } catch (const EFichaEngineError& e) {
        if (e.ErrorCode() == FICHA_KEYVIOL)
          losses.Report(kLossDuplicateKey, want[i].name, FICHA_KEYVIOL);
        throw;
      }
    }
    // Settings count as changed only when the definition gives some and they differ from the
    // stored ones.
    const bool settings_changed =
        def.table.text_settings && !(*def.table.text_settings == index.ReadTextIndexSettings());
    if (settings_changed) index.WriteTextIndexSettings(*def.table.text_settings);
    // The text index is cleared and refilled when its settings or its field list changed. An empty
    // field list leaves it cleared.
    if (settings_changed ||
        TextIndexedFields(index.IndexDefinition(kSysTextIndex)) != def.table.text_fields) {
      index.FreeIndexPages(kSysTextIndex);
      index.SetTextIndexFields(def.table.text_fields);
      if (!def.table.text_fields.empty()) FillTextIndex(table, progress, steps);
    }
    // Header changes are written only after every rebuild has succeeded, then flushed to the OS
    // together with both headers.
    RewriteHeader(table, def);
    table.FlushBuffers(kFlushDataHeader | kFlushIndexHeader | kFlushForceOs);
  } catch (...) {
    // Back to the index file as it was: the table is closed, the backup
    // copied over the index file and removed.
    try {
      // Errors from discarding and closing are swallowed so they cannot stop the backup from being
      // copied back over the index file.
      table.DiscardBuffers(kDiscardTrim | kDiscardRereadHeaders);
    } catch (...) {
    }
    try {
      cursor.Close(true);
    } catch (...) {
    }
    CopyFile(backup_name, index_name, in_memory);
    RemoveIfExists(backup_name, in_memory);
    throw;
  }
  // When backups are kept, the ".IBK" file stays beside the table and the cursor stays open for
  // AlterTable to close.
  if (no_backups) {
    cursor.Close();
    RemoveIfExists(backup_name, in_memory);
  }
}

// Converts one value; returns whether it converted without loss (converting
// back gives the old value).
bool ConvertValue(const TFieldDef& from, const uint8_t* value, const TFieldDef& to, uint8_t* out) {
  // An unchanged type keeps its bytes: nothing to convert or check.
  if (from.type == to.type && from.phys_size == to.phys_size && from.decimals == to.decimals &&
      from.type != kFldBlob && from.type != kFldBcd) {
    // A string is copied up to its first zero byte and the rest is zeroed. Example: phys_size 10
    // holding "abc" gives n = 3, so 3 bytes are copied and 7 zeroed. Other types copy all
    // phys_size bytes.
    size_t n = from.phys_size;
    if (from.type == kFldString) n = strnlen(reinterpret_cast<const char*>(value), n);
    std::memcpy(out, value, n);
    std::memset(out + n, 0, from.phys_size - n);
    return true;
  }
  // Loss is checked by a round trip: the converted value is turned back into the old type and
  // compared with the original bytes.
  if (!ConvertFieldValue(from.type, value, from.phys_size, to.type, out, to.phys_size, to.decimals))
    return false;
  std::vector<uint8_t> back(from.phys_size, 0);
  if (!ConvertFieldValue(to.type, out, to.phys_size, from.type, back.data(), back.size(),
                         from.decimals))
    return false;
  // Strings compare only up to their terminator, so bytes after it never count as a loss.
  if (from.type == kFldString) {
    const size_t a = strnlen(reinterpret_cast<const char*>(value), from.phys_size);
    const size_t b = strnlen(reinterpret_cast<const char*>(back.data()), back.size());
    return a == b && std::memcmp(value, back.data(), a) == 0;
  }
  return std::memcmp(value, back.data(), from.phys_size) == 0;
}

// A new record of data's table: every field with a default holds it, the
// others are null.
std::vector<uint8_t> DefaultImage(const TDataFile& data) {
  // Starts all zero, with every field null. Each default not belonging to a blob or auto-increment
  // field is then converted from its text; a default that fails to convert leaves its field null.
  std::vector<uint8_t> image(data.RecordSize(), 0);
  for (const TFieldDef& field : data.FieldDefs()) {
    if (field.default_value.empty() || field.type == kFldBlob || field.subtype == kSubAutoInc)
      continue;
    const std::string& text = field.default_value;
    if (ConvertFieldValue(kFldString, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                          field.type, FieldValue(image.data(), field), field.phys_size,
                          field.decimals))
      SetFieldHasValue(image.data(), field, true);
  }
  return image;
}

// Copies the records of the open cursor into the open cursor target.
// Records and keys go through the file classes (record posting is not
// used); the indexes are filled at the end, in key order.
void CopyRecords(TDataCursor& cursor, TDataCursor& target, const TAlterDefinition& def,
                 const TProgressCallback& progress, TLossReporter& losses) {
  TDataTable& from = *cursor.Table();
  TDataTable& to = *target.Table();
  TDataFile& old_data = from.DataFile();
  TDataFile& new_data = to.DataFile();
  TIndexFile& new_index = to.IndexFile();
  const auto& old_fields = old_data.FieldDefs();
  const auto& new_fields = new_data.FieldDefs();

  // Dropped fields are reported before any record is read, so a callback that abandons here leaves
  // the target empty.
  for (const TFieldDef& old : old_fields) {
    if (std::find(def.source.begin(), def.source.end(), old.number) == def.source.end())
      losses.Report(kLossFieldDropped, old.name, FICHA_OUTOFRANGE);
  }
  const uint16_t steps = cursor.Database()->Session()->ProgressSteps();
  const int32_t slots = old_data.RecordSlotCount();
  TProgressReporter reporter(progress, steps, slots);
  const TKeyDescriptor& status_keys = new_index.Keys(kSysDeletedIndex);
  std::vector<uint8_t> key(kMaxKeySize);
  std::vector<uint8_t> image(new_data.RecordSize());
  const std::vector<uint8_t> defaults = DefaultImage(new_data);
  // Every record slot is visited in order; deleted records are only counted for progress.
  for (int32_t r = 1; r <= slots; ++r) {
    TRecord* old_record = nullptr;
    while (!old_data.GetRecord(nullptr, r, kReadAheadForward, &old_record)) {
    }
    const uint8_t* old_bytes = old_record->Data();
    if (RecordIsDeleted(old_bytes)) {
      old_data.ReleaseRecord(old_record);
      reporter.Done(r);
      continue;
    }
    // Each record starts from the defaults, so a new field, or one whose old value is null, keeps
    // its default.
    image = defaults;
    // The old row identifier is kept unless an auto-increment field takes a converted old value.
    int32_t row_id = RecordRowId(old_bytes);
    std::vector<std::pair<size_t, const TFieldDef*>> blobs;
    bool skip = false;
    for (size_t i = 0; i < new_fields.size() && !skip; ++i) {
      const TFieldDef& field = new_fields[i];
      const uint16_t source = def.source[i];
      const TFieldDef* old = source == 0 ? nullptr : old_data.FieldDefByNumber(source);
      // A required field left null by a null or missing source skips the whole record when the
      // callback lets the alteration go on. Without a callback, FICHA_REQDERR is raised.
      if (old == nullptr || FieldIsNull(old_bytes, *old)) {
        if (field.required && field.subtype != kSubAutoInc && FieldIsNull(image.data(), field)) {
          losses.Report(kLossValidation, field.name, FICHA_REQDERR, "record " + std::to_string(r));
          skip = true;
        }
        continue;
      }
      // Auto-increment fields are never stored from the old value. An old auto-increment carries
      // over as the row id; any other old type is converted into a 4-byte integer that becomes the
      // row id.
      if (field.subtype == kSubAutoInc) {
        if (old->subtype != kSubAutoInc) {
          std::vector<uint8_t> value(4, 0);
          if (ConvertValue(*old, FieldValue(old_bytes, *old), field, value.data()))
            row_id = GetI32(value.data());
          else
            losses.Report(kLossConversion, field.name, FICHA_INVALIDFLDTYPE,
                          "record " + std::to_string(r) + ": the value does not fit the new type");
        }
        continue;
      }
      // Blob-to-blob values are copied after this loop, once the record is known not to be
      // skipped. A blob on only one side cannot convert, so that field keeps its default.
      if (old->type == kFldBlob || field.type == kFldBlob) {
        if (old->type == kFldBlob && field.type == kFldBlob) {
          blobs.emplace_back(i, old);
        } else {
          losses.Report(kLossConversion, field.name, FICHA_INVALIDFLDTYPE,
                        "record " + std::to_string(r) + ": the value does not fit the new type");
        }
        continue;
      }
      uint8_t* value = FieldValue(image.data(), field);
      const bool exact = ConvertValue(*old, FieldValue(old_bytes, *old), field, value);
      // An inexact conversion that the callback lets go on still stores the converted value.
      if (!exact) {
        losses.Report(kLossConversion, field.name, FICHA_INVALIDFLDTYPE,
                      "record " + std::to_string(r) + ": the value does not fit the new type");
      }
      SetFieldHasValue(image.data(), field, true);
    }
    if (!skip) {
      // The old blob is loaded whole and saved as a new blob in the target's blob file with a
      // fresh revision. An empty blob is skipped, leaving its field at the default.
      for (const auto& [i, old] : blobs) {
        const TFieldDef& field = new_fields[i];
        TBlobBuffer source(&from.BlobFile(), nullptr, old->number,
                           TBlobReference::Decode(FieldValue(old_bytes, *old)));
        source.LoadBlob();
        if (source.Length() == 0) continue;
        TBlobBuffer copy(&to.BlobFile(), nullptr, field.number, TBlobReference{});
        copy.Resize(source.Length());
        copy.Write(0, source.Length(), source.Data());
        copy.SaveBlob(TakeBlobRevision(new_data));
        copy.Reference().Encode(FieldValue(image.data(), field));
        SetFieldHasValue(image.data(), field, true);
      }
    }
    // Released only now because the blob loop above still reads old_bytes.
    old_data.ReleaseRecord(old_record);
    if (!skip) {
      // The record prefix is not copied from image; only the row id is set in it.
      // SupplyRowIdentifier is given each row id as its record is written.
      TRecord* record = new_data.AllocateRecord();
      uint8_t* bytes = record->Data();
      std::memcpy(bytes + kRecordPrefixSize, image.data() + kRecordPrefixSize,
                  image.size() - kRecordPrefixSize);
      SetRecordRowId(bytes, row_id);
      new_data.SupplyRowIdentifier(row_id);
      // Only the system status index gets a key per record; the other indexes are filled after the
      // loop.
      status_keys.BuildKey(bytes, key.data());
      new_index.InsertKey(kSysDeletedIndex, key.data(), record->Number());
      record->MarkDirty();
      new_data.ReleaseRecord(record);
      new_index.IncActiveRecords();
    }
    reporter.Done(r);
  }
  reporter.Finish();
  old_data.TrimRecordCache();

  // The primary (when in use) and every secondary are filled from the copied records without the
  // progress callback. A duplicate key goes through Report and is raised with that index's name.
  std::vector<int> slots_to_fill;
  if (!new_index.NoPrimaryIndex() && new_index.IndexInUse(kPrimaryIndex))
    slots_to_fill.push_back(kPrimaryIndex);
  for (int i = 1; i <= new_index.SecondaryCount(); ++i) slots_to_fill.push_back(i);
  for (int slot : slots_to_fill) {
    try {
      FillIndex(to, slot, {}, steps);
    } catch (const EFichaEngineError& e) {
      if (e.ErrorCode() == FICHA_KEYVIOL)
        losses.Report(kLossDuplicateKey, new_index.IndexDefinition(slot).name, FICHA_KEYVIOL);
      throw;
    }
  }
  if (new_index.IndexDefinition(kSysTextIndex).field_count > 0) FillTextIndex(to, {}, steps);
  // A last_autoinc of -1 keeps the old table's last row identifier; AlterTable refuses anything
  // lower.
  const int32_t last = def.last_autoinc >= 0 ? def.last_autoinc : old_data.LastRowIdentifier();
  new_data.SupplyRowIdentifier(last);
  to.FlushBuffers(kFlushDataHeader | kFlushIndexHeader |
                  (to.HasBlobFile() ? kFlushBlobHeader : 0u));
}

// Copies every record into a new table, which then takes the table's place.
// Returns false when abandoned.
bool AlterByCopy(TDataCursor& cursor, TAlterDefinition& def, bool no_backups,
                 const TProgressCallback& progress, TLossReporter& losses) {
  TDataDirectory* database = cursor.Database();
  TDataSession* session = database->Session();
  const bool in_memory = cursor.InMemory();
  // In memory, the temporary table is made in the same directory. On disk it goes to the session's
  // private directory, which is closed again on every exit.
  TDataDirectory* temp_db =
      in_memory ? database : session->OpenDirectory("", session->PrivateDirectory());
  const std::string temp_name = CursorTableName(temp_db->MakeTempTableName(in_memory));
  const std::string& password = def.table.info.password;
  // An encrypted target needs its password known to the session during the copy. A password added
  // here is removed on every exit.
  const bool add_password =
      def.table.info.encrypted && !session->HasPassword(password) && !password.empty();
  if (add_password) session->AddPassword(password);
  // Without given text settings, the new table takes the original's, so the copy keeps them.
  if (!def.table.text_settings)
    def.table.text_settings = cursor.Table()->IndexFile().ReadTextIndexSettings();

  auto target = std::make_unique<TDataCursor>(temp_db);
  target->SetTableName(temp_name);
  target->SetExclusive(true);
  target->SetInMemory(in_memory);
  // created, moved and original_touched tell the cleanup how far the swap got. done stays false
  // when the callback abandoned.
  bool created = false;
  bool moved = false;
  bool original_touched = false;
  bool done = false;
  try {
    CreateTable(*target, def.table, false);
    created = true;
    target->Open();
    CopyRecords(cursor, *target, def, progress, losses);
    // Both tables are closed before any file is moved or renamed.
    target->Close();
    cursor.Close();
    // The new table first comes beside the original (the private directory
    // may be on another file system), so that the original is only touched
    // once nothing can fail but renames within one directory.
    const std::string& directory = database->Directory();
    if (temp_db != database) MoveTableFiles(temp_db->Directory(), temp_name, directory, in_memory);
    moved = true;
    original_touched = true;
    // Without backups, or in memory, the original's files are deleted. Otherwise they are kept
    // through RenameTableFileSet under the table's own name with its last argument true.
    if (in_memory || no_backups)
      DeleteTableFileSet(directory, cursor.TableName(), in_memory);
    else
      RenameTableFileSet(directory, cursor.TableName(), cursor.TableName(), in_memory, true);
    // The new table takes the original's name through a rename within the one directory.
    RenameTableFileSet(directory, temp_name, cursor.TableName(), in_memory, false);
    done = true;
  } catch (const TAbandoned&) {
  } catch (...) {
    try {
      target->Close(true);
    } catch (...) {
    }
    // Once the original's files went, the new table is all there is: it
    // stays for whoever mends the failure.
    if (created && !original_touched) {
      try {
        DeleteTableFileSet(moved ? database->Directory() : temp_db->Directory(), temp_name,
                           in_memory);
      } catch (...) {
      }
    }
    if (add_password) session->RemovePassword(password);
    target.reset();
    if (temp_db != database) session->CloseDirectory(temp_db);
    throw;
  }
  // Reached only after an abandon. TAbandoned comes from Report in CopyRecords, before the move,
  // so the new table is still in temp_db's directory and is deleted there.
  if (!done) {
    target->Close(true);
    if (created) DeleteTableFileSet(temp_db->Directory(), temp_name, in_memory);
  }
  if (add_password) session->RemovePassword(password);
  target.reset();
  if (temp_db != database) session->CloseDirectory(temp_db);
  return done;
}

}  // namespace

bool AlterTable(TDataCursor& cursor, TAlterDefinition definition, bool no_backups,
                const TProgressCallback& progress, const TDataLossCallback& data_loss,
                TAlterKind* kind) {
  // The cursor must be closed, exclusive and writable. It is opened here and closed again before
  // returning.
  if (cursor.IsOpen()) cursor.Raise(FICHA_TABLEOPEN);
  cursor.RequireExclusive();
  cursor.RequireWritable();
  // -1 means keep the old last value; anything lower is refused.
  if (definition.last_autoinc < -1) cursor.Raise(FICHA_FLDLIMIT);
  // source needs one entry per new field: 0 for a new field, otherwise the number of the old field
  // it comes from.
  if (definition.source.size() != definition.table.info.fields.size())
    cursor.Raise(FICHA_OUTOFRANGE);
  CheckTableDefinition(cursor.TableName(), definition.table);
  cursor.Open();
  TLossReporter losses(cursor, data_loss);
  try {
    TDataTable& table = *cursor.Table();
    // Each nonzero source must name an existing field. This is checked before anything is written.
    for (uint16_t source : definition.source) {
      if (source != 0 && table.DataFile().FieldDefByNumber(source) == nullptr)
        cursor.Raise(FICHA_OUTOFRANGE, std::to_string(source));
    }
    TAlterKind way = TAlterKind::kHeaderOnly;
    if (NeedsCopy(table.DataFile(), definition)) {
      way = TAlterKind::kCopy;
      // A transaction keeps the table's files open until it ends, so the
      // copy could never take the original's place: refused before
      // anything is written, rather than failing at the renames with the
      // copy left behind.
      if (table.TakesPartInTransaction()) cursor.Raise(FICHA_OSEACCES);
    } else {
      const std::vector<TIndexDef> have = PersistentIndexes(table.IndexFile());
      const std::vector<TIndexDef> want = WantedIndexes(definition.table);
      const bool settings_changed =
          definition.table.text_settings &&
          !(*definition.table.text_settings == table.IndexFile().ReadTextIndexSettings());
      const bool text_changed =
          TextIndexedFields(table.IndexFile().IndexDefinition(kSysTextIndex)) !=
          definition.table.text_fields;
      // Indexes-only when the index count differs, any index's keys change, or the text index
      // settings or fields change. A plain index rename stays header-only.
      if (have.size() != want.size() || FirstChangedIndex(have, want) != have.size() ||
          settings_changed || text_changed)
        way = TAlterKind::kIndexesOnly;
    }
    // kind is set before any work starts, so it holds the chosen way even when the alteration
    // fails or is abandoned.
    if (kind != nullptr) *kind = way;
    bool altered = true;
    switch (way) {
      case TAlterKind::kHeaderOnly:
        RewriteHeader(table, definition);
        // Header-only changes are flushed without kFlushForceOs.
        table.FlushBuffers(kFlushDataHeader | kFlushIndexHeader);
        break;
      case TAlterKind::kIndexesOnly:
        try {
          AlterIndexes(cursor, definition, no_backups, progress, losses);
        } catch (const TAbandoned&) {
          altered = false;
        }
        break;
      case TAlterKind::kCopy:
        altered = AlterByCopy(cursor, definition, no_backups, progress, losses);
        break;
    }
    cursor.Close();
    return altered;
  } catch (...) {
    try {
      cursor.Close();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace ficha
