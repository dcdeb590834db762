// Data file (".DAT"), little-endian:
//
//   offset                    size                        content
//   0                         127                         table header
//                                                         (TableHeader.cpp)
//   127                       768 x field count           field definitions in
//                                                         field-number order
//                                                         (FieldDef.cpp)
//   D = 127 + 768 x fields    record size x slots         records; record n at
//                                                         D + (n - 1) x size
//                                                         (RecordLayout.cpp)
//
// An encrypted table stores the definition block and every record passed
// through the block scrambling routine (Scramble.h), each record on its own;
// the header is plain apart from description and password.
//
// Deleted records form a chain through bytes 1-4, headed by the header's
// first deleted record. A table with a primary index reuses the head of the
// chain for its next insert; a table without one always appends, so that its
// record-number order stays its insertion order.
#include "engine/data/DataFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/FieldDefCheck.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/RowIdentifier.h"
#include "engine/data/Scramble.h"
#include "lib/lang/LanguageTable.h"

namespace ficha {
namespace {

// Holds the shared file's lock across a seek-and-transfer pair.
void EnsureSize(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize((size + 4095) / 4096 * 4096);
}

std::string Cut(std::string_view text, size_t width) {
  return std::string(text.substr(0, std::min(text.size(), width)));
}

}  // namespace

TDataFile::TDataFile(TTableOwner* owner) : owner_(owner) {}

TDataFile::~TDataFile() { CloseFile(); }

void TDataFile::RaiseTable(int code) const {
  const std::string& table = owner_->TableName();
  RaiseEngineError(code, table.empty() ? Name() : table);
}

void TDataFile::OpenFile() {
  if (IsOpen()) return;
  defs_ = NoFieldDefs();
  defs_changed_ = false;
  TFileHandler::OpenFile();
  try {
    ReadHeader();
    CheckHeaderSane();
    ReadFieldDefs();
    ResetCacheFigures();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TDataFile::CloseFile() {
  cache_.Clear();
  window_count_ = 0;
  TFileHandler::CloseFile();
}

bool TDataFile::CloseKeepingCache() {
  // The records are not looked at one by one: that would cost as much as
  // the open saves.
  const bool clean = IsOpen() && !header_changed_ && !defs_changed_;
  if (!clean || !CloseNotingIdentity()) {
    CloseFile();
    return false;
  }
  window_count_ = 0;
  return true;
}

bool TDataFile::ReopenKeepingCache() {
  return ReopenKeepingContent([this] {
    uint8_t kept[kTableHeaderSize];
    uint8_t image[kTableHeaderSize];
    EncodeTableHeader(header_, kept);
    TFileAccess guard(*this);
    SeekTo(0, 0);
    return ReadData(image, kTableHeaderSize, true) == kTableHeaderSize &&
           std::memcmp(kept, image, kTableHeaderSize) == 0;
  });
}

// What must hold before anything is sized from the header: the version, a
// field count the definition slots can take, a record size that can hold
// the record prefix (a smaller one would make every record access overrun)
// and a next record number of at least 1 (slot counts are derived from it).
void TDataFile::CheckHeaderSane() {
  if (header_.version != kDataFormatVersion) RaiseTable(FICHA_OLDVERSION);
  if (header_.field_count > kMaxFieldCount || header_.record_size < kRecordPrefixSize ||
      header_.next_record < 1) {
    RaiseTable(FICHA_HEADERCORRUPT);
  }
  records_per_read_ = std::max(1, kRecordReadBytes / static_cast<int>(header_.record_size));
}

void TDataFile::ResetCacheFigures() {
  requests_ = 0;
  hits_ = 0;
  disk_reads_ = 0;
  cache_.SetCapacity(CacheLimit());
}

size_t TDataFile::CacheLimit() const {
  TCacheLimits limits = owner_->CacheLimits();
  if (header_.record_size == 0) return 0;
  int64_t by_bytes = std::max<int64_t>(0, limits.data_bytes) / header_.record_size;
  return static_cast<size_t>(std::min<int64_t>(by_bytes, std::max<int32_t>(0, limits.data_count)));
}

void TDataFile::MarkModified() {
  modified_ = true;
  owner_->MarkModified();
}

// ---- Header ----

void TDataFile::ReadHeader() {
  uint8_t image[kTableHeaderSize];
  {
    TFileAccess guard(*this);
    SeekTo(0, 0);
    ReadData(image, kTableHeaderSize, false);
  }
  header_ = DecodeTableHeader(image);
  header_changed_ = false;
}

bool TDataFile::HeaderChanged() {
  uint8_t image[kTableHeaderSize];
  {
    TFileAccess guard(*this);
    SeekTo(0, 0);
    ReadData(image, kTableHeaderSize, false);
  }
  if (GetI32(image) == header_.change_count) return false;
  TTableHeader old = header_;
  bool old_changed = header_changed_;
  header_ = DecodeTableHeader(image);
  header_changed_ = false;
  try {
    CheckHeaderSane();
    // The definitions in use stay as read at open; a header that gives the
    // records another size or field count would let them address bytes
    // beyond each record.
    if (header_.record_size != old.record_size || header_.field_count != old.field_count) {
      RaiseTable(FICHA_HEADERCORRUPT);
    }
  } catch (...) {
    header_ = old;
    header_changed_ = old_changed;
    throw;
  }
  return true;
}

bool TDataFile::WriteHeader(bool force) {
  if (!force && !header_changed_) return false;
  header_.change_count = NextCounterValue(header_.change_count);
  header_.writer_version = kDataWriterVersion;
  header_.reserved = 0;
  header_.last_write_time = CurrentHeaderTime();
  header_.changed_flag = header_changed_ ? 1 : 0;
  uint8_t image[kTableHeaderSize];
  EncodeTableHeader(header_, image);
  {
    TFileAccess guard(*this);
    SeekTo(0, 0);
    WriteData(image, kTableHeaderSize);
  }
  MarkModified();
  header_changed_ = false;
  return true;
}

void TDataFile::MarkHeaderChanged() {
  header_.change_count = NextCounterValue(header_.change_count);
  header_changed_ = true;
  owner_->SetChangedInTransaction();
}

int64_t TDataFile::DataStart() const {
  return static_cast<int64_t>(kTableHeaderSize) +
         static_cast<int64_t>(kFieldDefSize) * header_.field_count;
}

int64_t TDataFile::RecordOffset(int32_t n) const {
  return DataStart() + static_cast<int64_t>(n - 1) * header_.record_size;
}

std::string TDataFile::Description() const {
  return header_.encrypted ? ScrambleText(header_.description) : header_.description;
}

std::string TDataFile::Password() const {
  return header_.encrypted ? ScrambleText(header_.password) : std::string();
}

int32_t TDataFile::TakeRowIdentifier() {
  header_.last_row_id = NextRowIdentifier(header_.last_row_id);
  header_changed_ = true;
  return header_.last_row_id;
}

void TDataFile::SupplyRowIdentifier(int32_t row_id) {
  int32_t merged = MergeRowIdentifier(header_.last_row_id, row_id);
  if (merged != header_.last_row_id) {
    header_.last_row_id = merged;
    header_changed_ = true;
  }
}

void TDataFile::SetLastBlobRevision(int32_t revision) {
  header_.last_blob_revision = revision;
  header_changed_ = true;
}

void TDataFile::ValidateTable() {
  if (header_.version != kDataFormatVersion) RaiseTable(FICHA_OLDVERSION);
  if (header_.language != 0 && !IsLanguageInstalled(header_.language, header_.sort)) {
    RaiseTable(FICHA_CANNOTLOADLDDRV);
  }
  const std::vector<TFieldDef>& defs = *defs_;
  if (header_.field_count > kMaxFieldCount || defs.size() != header_.field_count ||
      header_.record_size < kRecordPrefixSize) {
    RaiseTable(FICHA_HEADERCORRUPT);
  }
  std::vector<std::string> names;
  std::vector<uint16_t> numbers;
  int64_t running = kRecordPrefixSize;
  int blob_fields = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    const TFieldDef& def = defs[i];
    int phys = FieldPhysicalSize(def.type, def.size);
    std::string key = FieldNameKey(def.name);
    bool ok = phys >= 0 && !key.empty() && key.size() <= kMaxFieldNameLength &&
              IsIdentifierStart(static_cast<unsigned char>(key[0])) &&
              std::find(names.begin(), names.end(), key) == names.end() &&
              std::find(numbers.begin(), numbers.end(), def.number) == numbers.end() &&
              def.number == i + 1;
    if (ok) {
      ok = HasDeclaredSize(def.type) ? def.size <= kMaxDeclaredFieldSize : def.size == 0;
    }
    if (ok) {
      ok = IsValidFieldLiteralFor(def.type, def.default_value) &&
           IsValidFieldLiteralFor(def.type, def.min_value) &&
           IsValidFieldLiteralFor(def.type, def.max_value) &&
           (def.type == kFldBcd || def.decimals == 0);
    }
    if (ok && !def.calculated) {
      if (IsAutoIncField(def.type, def.subtype)) {
        ok = def.offset == kRecordRowIdOffset;
      } else {
        ok = def.offset == running;
        running += phys + 1;
      }
    }
    if (!ok) RaiseTable(FICHA_HEADERCORRUPT);
    if (def.type == kFldBlob) ++blob_fields;
    names.push_back(key);
    numbers.push_back(def.number);
  }
  // The blob count decides whether the blob file is opened at all; a count
  // that disagrees with the definitions would leave blob fields unreadable.
  if (running != header_.record_size || blob_fields != header_.blob_field_count) {
    RaiseTable(FICHA_HEADERCORRUPT);
  }
  int64_t file_size = GetFileSize();
  int64_t data_start = DataStart();
  int64_t slots = 0;
  if (file_size > data_start) {
    if ((file_size - data_start) % header_.record_size != 0) RaiseTable(FICHA_HEADERCORRUPT);
    slots = (file_size - data_start) / header_.record_size;
  }
  if (header_.next_record != slots + 1 || header_.first_deleted < 0 ||
      header_.first_deleted > slots) {
    RaiseTable(FICHA_HEADERCORRUPT);
  }
}

// ---- Field definitions ----

void TDataFile::ReadFieldDefs() {
  size_t count = header_.field_count;
  std::vector<uint8_t> block(count * kFieldDefSize);
  if (count > 0) {
    TFileAccess guard(*this);
    SeekTo(0, kTableHeaderSize);
    ReadData(block.data(), static_cast<int64_t>(block.size()), false);
  }
  if (header_.encrypted) ScrambleBlock(block.data(), block.size());
  auto defs = std::make_shared<std::vector<TFieldDef>>();
  defs->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    TFieldDef def = DecodeFieldDef(block.data() + i * kFieldDefSize);
    // Physical size and decimals follow from type and declared size. The
    // stored copies are not trusted: a damaged byte there would make key
    // building and value readers take more bytes than the field holds.
    // An unknown type takes no bytes (validation refuses it anyway).
    int phys = std::clamp(FieldPhysicalSize(def.type, def.size), 0, 0xFF);
    def.phys_size = static_cast<uint8_t>(phys);
    def.phys_decimals = def.decimals;
    defs->push_back(std::move(def));
  }
  defs_ = std::move(defs);
  defs_changed_ = false;
}

bool TDataFile::WriteFieldDefs() {
  if (!defs_changed_) return false;
  const std::vector<TFieldDef>& defs = *defs_;
  std::vector<uint8_t> block(defs.size() * kFieldDefSize);
  for (size_t i = 0; i < defs.size(); ++i)
    EncodeFieldDef(defs[i], block.data() + i * kFieldDefSize);
  if (header_.encrypted) ScrambleBlock(block.data(), block.size());
  if (!block.empty()) {
    TFileAccess guard(*this);
    SeekTo(0, kTableHeaderSize);
    WriteData(block.data(), static_cast<int64_t>(block.size()));
  }
  if (owner_->ForceBufferFlush()) FlushData();
  defs_changed_ = false;
  MarkModified();
  return true;
}

const TFieldDef* TDataFile::FieldDefAt(size_t index) const {
  return index < defs_->size() ? &(*defs_)[index] : nullptr;
}

const TFieldDef* TDataFile::FieldDefByNumber(uint16_t number) const {
  for (const TFieldDef& def : *defs_) {
    if (def.number == number) return &def;
  }
  return nullptr;
}

const TFieldDef* TDataFile::FieldDefByName(std::string_view name) const {
  std::string key = FieldNameKey(name);
  for (const TFieldDef& def : *defs_) {
    if (FieldNameKey(def.name) == key) return &def;
  }
  return nullptr;
}

bool TDataFile::ChangeFieldDef(uint16_t number, const TFieldDefChange& change) {
  auto defs = std::make_shared<std::vector<TFieldDef>>(*defs_);
  auto it = std::find_if(defs->begin(), defs->end(),
                         [number](const TFieldDef& d) { return d.number == number; });
  if (it == defs->end()) return false;
  if (change.name) it->name = Cut(*change.name, kMaxFieldNameLength);
  if (change.subtype) it->subtype = *change.subtype;
  if (change.description) it->description = Cut(*change.description, kMaxFieldDescriptionLength);
  if (change.required) it->required = *change.required;
  if (change.min_value) it->min_value = Cut(*change.min_value, kMaxFieldLiteralLength);
  if (change.max_value) it->max_value = Cut(*change.max_value, kMaxFieldLiteralLength);
  if (change.default_value) it->default_value = Cut(*change.default_value, kMaxFieldLiteralLength);
  defs_ = std::move(defs);
  defs_changed_ = true;
  return true;
}

bool TDataFile::SetFieldExpression(uint16_t number, const void* expression) {
  auto defs = std::make_shared<std::vector<TFieldDef>>(*defs_);
  for (TFieldDef& def : *defs) {
    if (def.number == number) {
      def.expression = expression;
      defs_ = std::move(defs);
      return true;
    }
  }
  return false;
}

// ---- Creation ----

void TDataFile::InitializeDataFile(const TNewTableInfo& info) {
  if (info.fields.size() > kMaxFieldCount) RaiseTable(FICHA_FLDLIMIT);
  std::vector<TFieldDef> defs = info.fields;
  int blob_fields = 0;
  for (const TFieldDef& def : defs) {
    if (def.type == kFldBlob && ++blob_fields > kMaxBlobFields) RaiseTable(FICHA_BLOBLIMIT);
  }
  int64_t record_size = AssignFieldLayout(defs);
  if (record_size < 0) {
    for (const TFieldDef& def : defs) {
      if (FieldPhysicalSize(def.type, def.size) < 0) {
        RaiseEngineError(FICHA_INVALIDFLDTYPE, owner_->TableName(), def.name);
      }
    }
  }
  if (record_size > static_cast<int64_t>(kMaxRecordSize)) RaiseTable(FICHA_RECTOOBIG);

  TTableHeader header;
  header.language = info.language;
  header.sort = info.sort;
  header.user_major = info.user_major;
  header.user_minor = info.user_minor;
  header.encrypted = info.encrypted;
  if (info.encrypted) {
    header.password = ScrambleText(Cut(info.password, kMaxTablePasswordLength));
    header.description = ScrambleText(Cut(info.description, kMaxTableDescriptionLength));
  } else {
    header.description = Cut(info.description, kMaxTableDescriptionLength);
  }
  header.field_count = static_cast<uint16_t>(defs.size());
  header.blob_block_size_raw = info.blob_block_size;
  header.blob_field_count = static_cast<int16_t>(blob_fields);
  header.version = kDataFormatVersion;
  header.first_deleted = 0;
  header.next_record = 1;
  header.last_row_id = 0;
  header.record_size = static_cast<uint16_t>(record_size);
  header.change_count = 0;

  cache_.Clear();
  window_count_ = 0;
  header_ = header;
  defs_ = std::make_shared<const std::vector<TFieldDef>>(std::move(defs));
  header_changed_ = true;
  defs_changed_ = true;
  records_per_read_ = std::max(1, kRecordReadBytes / static_cast<int>(header_.record_size));
  ResetCacheFigures();
  CreateNewFile();
}

void TDataFile::EmptyDataFile() {
  cache_.Clear();
  window_count_ = 0;
  {
    TFileAccess guard(*this);
    SeekTo(0, DataStart());
    WriteData(nullptr, 0);
  }
  if (owner_->ForceBufferFlush()) FlushData();
  MarkModified();
  header_.change_count = 0;
  header_.first_deleted = 0;
  header_.next_record = 1;
  header_.last_row_id = 0;
  header_changed_ = true;
}

void TDataFile::AlterTableInfo(std::string_view password, std::string_view description,
                               int32_t last_row_id, uint16_t user_major, uint16_t user_minor) {
  if (header_.encrypted) {
    header_.password = ScrambleText(Cut(password, kMaxTablePasswordLength));
    header_.description = ScrambleText(Cut(description, kMaxTableDescriptionLength));
  } else {
    header_.password.clear();
    header_.description = Cut(description, kMaxTableDescriptionLength);
  }
  if (last_row_id != -1) header_.last_row_id = last_row_id;
  header_.user_major = user_major;
  header_.user_minor = user_minor;
  header_changed_ = true;
}

// ---- Records ----

TRecord* TDataFile::NewCacheEntry(int32_t n) {
  // A full cache whose records are all dirty writes them first, except
  // inside a transaction, where it grows instead.
  return cache_.Add(this, n, header_.record_size,
                    [this] { return !owner_->InTransaction() && FlushRecords(); });
}

bool TDataFile::ShortReadAllowed() const {
  return (modified_ || owner_->ModifiedByThisProcess()) &&
         (owner_->Exclusive() || owner_->InTransaction());
}

bool TDataFile::GetRecord(TRequestingCursor* cursor, int32_t n, int read_ahead, TRecord** record) {
  *record = nullptr;
  ++requests_;
  if (n <= 0) RaiseTable(FICHA_FILECORRUPT);
  if (n == header_.next_record) {
    if (n > kMaxRecordCount ||
        DataStart() + static_cast<int64_t>(n) * header_.record_size > kMaxTableFileSize) {
      RaiseTable(FICHA_TABLEFULL);
    }
    TRecord* fresh = NewCacheEntry(n);
    // A new slot is dirty from the start, so that the file always holds as
    // many slots as the header counts, even if the caller never fills it.
    fresh->MarkDirty();
    fresh->Pin();
    header_.next_record++;
    header_changed_ = true;
    *record = fresh;
    return true;
  }
  if (n > header_.next_record) RaiseTable(FICHA_FILECORRUPT);
  if (TRecord* cached = cache_.Find(n)) {
    ++hits_;
    cache_.Touch(cached);
    cached->Pin();
    *record = cached;
    return true;
  }
  const bool checks = cursor != nullptr && !owner_->StrictChangeDetection();
  if (cache_.Kept(n)) {
    if (!CheckBeforeKeptRead(cursor)) return false;
    if (TRecord* kept = ReviveCacheEntry(n)) {
      ++hits_;
      kept->Pin();
      *record = kept;
      return true;
    }
  }
  if (checks) {
    kept_since_check_ = 0;
    if (cursor->CheckChangesBeforeRead()) return false;
  }
  // The change check may have re-read the header; n must still be a slot.
  if (n >= header_.next_record) RaiseTable(FICHA_FILECORRUPT);
  int count = 1;
  int32_t first = n;
  std::span<const int32_t> wanted;
  if (read_ahead == kReadAround) {
    wanted = std::span(&n, 1);
    if (ReadsWholePages()) {
      const TPageWindow window = PageAround(n);
      first = window.first;
      count = window.count;
    }
  } else if (read_ahead > 1) {
    count = std::min({read_ahead, records_per_read_, header_.next_record - n});
  } else if (read_ahead < -1) {
    count = std::min({-static_cast<int64_t>(read_ahead), static_cast<int64_t>(records_per_read_),
                      static_cast<int64_t>(n)});
    first = n - count + 1;
  }
  ReadBlock(first, count, n, wanted);
  TRecord* loaded = cache_.Find(n);
  if (loaded == nullptr || loaded->PinCount() == 0) RaiseTable(FICHA_FILECORRUPT);
  // ReadBlock pinned n so that the rest of the block could not evict it.
  cache_.Touch(loaded);
  *record = loaded;
  return true;
}

bool TDataFile::CheckBeforeKeptRead(TRequestingCursor* cursor) {
  // The second tier stands in for the disk: a change check as often as the
  // block reads it spares would have made one, so another program's change
  // shows as soon as it would without it.
  if (cursor == nullptr || owner_->StrictChangeDetection() ||
      ++kept_since_check_ < records_per_read_) {
    return true;
  }
  kept_since_check_ = 0;
  return !cursor->CheckChangesBeforeRead();
}

bool TDataFile::CopyRecord(TRequestingCursor* cursor, int32_t n, int read_ahead,
                           std::span<uint8_t> out) {
  if (n > 0 && n < header_.next_record && cache_.Kept(n)) {
    // Copied from the second tier where it lies: bringing it back into the
    // cache would only push another record out to take its place. A tier
    // kept for another record size empties itself, and GetRecord reads.
    if (!CheckBeforeKeptRead(cursor)) {
      ++requests_;
      return false;
    }
    if (cache_.CopyKept(n, header_.record_size, out)) {
      ++requests_;
      ++hits_;
      return true;
    }
  }
  TRecord* record = nullptr;
  if (!GetRecord(cursor, n, read_ahead, &record)) return false;
  std::memcpy(out.data(), record->Data(), std::min<size_t>(out.size(), record->Size()));
  ReleaseRecord(record);
  return true;
}

bool TDataFile::ReadRecordRun(TRequestingCursor* cursor, int32_t first, int count,
                              std::vector<uint8_t>* out) {
  if (first <= 0 || count < 1) RaiseTable(FICHA_FILECORRUPT);
  if (cursor != nullptr && !owner_->StrictChangeDetection() && cursor->CheckChangesBeforeRead()) {
    return false;
  }
  // The change check may have re-read the header; the run must still lie
  // within the slots.
  if (int64_t{first} + count > header_.next_record) RaiseTable(FICHA_FILECORRUPT);
  const size_t size = header_.record_size;
  const size_t bytes = static_cast<size_t>(count) * size;
  EnsureSize(*out, bytes);
  int64_t got;
  {
    TFileAccess guard(*this);
    SeekTo(0, RecordOffset(first));
    got = ReadData(out->data(), static_cast<int64_t>(bytes), true);
  }
  ++disk_reads_;
  if (got < 0) RaiseTable(FICHA_READERR);
  const int complete = static_cast<int>(got / static_cast<int64_t>(size));
  for (int k = 0; k < count; ++k) {
    const int32_t number = first + k;
    uint8_t* data = out->data() + static_cast<size_t>(k) * size;
    if (const TRecord* cached = cache_.Find(number)) {
      std::memcpy(data, cached->Data(), size);
      continue;
    }
    // Missing slots are acceptable only when their contents are cached.
    if (k >= complete) RaiseTable(FICHA_READERR);
    if (header_.encrypted) ScrambleBlock(data, size);
    if (!RecordIsDeleted(data)) SetRecordLink(data, number);
  }
  return true;
}

bool TDataFile::ReadScattered(TRequestingCursor* cursor, std::vector<int32_t>* numbers) {
  std::sort(numbers->begin(), numbers->end());
  numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
  if (cursor != nullptr && !owner_->StrictChangeDetection()) {
    kept_since_check_ = 0;
    if (cursor->CheckChangesBeforeRead()) return false;
  }
  // The change check may have re-read the header: only slots count.
  const int32_t slots = header_.next_record - 1;
  const bool pages = ReadsWholePages();
  size_t i = 0;
  while (i < numbers->size()) {
    const int32_t first = (*numbers)[i];
    if (first < 1 || first > slots || IsCached(first)) {
      ++i;
      continue;
    }
    if (pages) {
      const TPageWindow window = PageAround(first);
      size_t j = i + 1;
      while (j < numbers->size() && (*numbers)[j] < window.first + window.count) ++j;
      ReadBlock(window.first, window.count, 0, std::span(numbers->data() + i, j - i));
      i = j;
      continue;
    }
    size_t j = i + 1;
    while (j < numbers->size() && (*numbers)[j] == (*numbers)[j - 1] + 1 &&
           (*numbers)[j] <= slots && static_cast<int>(j - i) < records_per_read_ &&
           !IsCached((*numbers)[j])) {
      ++j;
    }
    ReadBlock(first, static_cast<int>(j - i), 0);
    i = j;
  }
  return true;
}

TRecord* TDataFile::ReviveCacheEntry(int32_t n) {
  TRecord* record = cache_.Revive(this, n, header_.record_size,
                                  [this] { return !owner_->InTransaction() && FlushRecords(); });
  if (record != nullptr) cache_.Touch(record);
  return record;
}

bool TDataFile::ReadsWholePages() const {
  return static_cast<int64_t>(header_.next_record - 1) * header_.record_size <=
         static_cast<int64_t>(TRecordCache::kKeptBytes / 2);
}

TDataFile::TPageWindow TDataFile::PageAround(int32_t n) const {
  const int32_t per_page = std::max(1, kScatteredPageBytes / static_cast<int>(header_.record_size));
  TPageWindow window;
  window.first = (n - 1) / per_page * per_page + 1;
  window.count = std::min(per_page, header_.next_record - window.first);
  return window;
}

void TDataFile::ReadBlock(int32_t first, int count, int32_t n, std::span<const int32_t> wanted) {
  size_t size = header_.record_size;
  size_t bytes = static_cast<size_t>(count) * size;
  EnsureSize(read_buffer_, bytes);
  window_first_ = first;
  window_count_ = count;
  struct WindowReset {
    int32_t* count;
    ~WindowReset() { *count = 0; }
  } reset{&window_count_};

  int64_t got;
  {
    TFileAccess guard(*this);
    SeekTo(0, RecordOffset(first));
    got = ReadData(read_buffer_.data(), static_cast<int64_t>(bytes), true);
  }
  ++disk_reads_;
  if (got < 0) RaiseTable(FICHA_READERR);
  int complete = static_cast<int>(got / static_cast<int64_t>(size));
  if (complete < count && !ShortReadAllowed()) {
    // Missing slots are acceptable only when their current contents are in
    // the cache anyway (appended here and not written yet).
    for (int k = complete; k < count; ++k) {
      const int32_t number = first + k;
      // A neighbour read only in passing may be missing.
      if (!wanted.empty() && !std::binary_search(wanted.begin(), wanted.end(), number)) continue;
      if (cache_.Find(number) == nullptr) RaiseTable(FICHA_READERR);
    }
  }
  size_t next_wanted = 0;
  cache_.SetFileExtent(header_.next_record - 1, header_.record_size);
  // Neighbours nobody asked for go to the second tier, without taking the
  // place of a record in use: a run of them at once.
  int keep_from = 0;
  int keep_count = 0;
  auto keep_run = [&] {
    if (keep_count > 0) {
      cache_.KeepRun(first + keep_from, read_buffer_.data() + static_cast<size_t>(keep_from) * size,
                     keep_count, static_cast<uint32_t>(size));
    }
    keep_count = 0;
  };
  for (int k = 0; k < complete; ++k) {
    int32_t number = first + k;
    if (TRecord* cached = cache_.FindCold(number)) {
      if (number == n) cached->Pin();
      continue;
    }
    // Kept in the second tier already, with the bytes just read.
    if (number != n && cache_.Kept(number)) continue;
    // The record as the cache holds it, made in the read buffer.
    uint8_t* data = read_buffer_.data() + static_cast<size_t>(k) * size;
    if (header_.encrypted) ScrambleBlock(data, size);
    if (!RecordIsDeleted(data)) SetRecordLink(data, number);
    if (!wanted.empty()) {
      while (next_wanted < wanted.size() && wanted[next_wanted] < number) ++next_wanted;
      if (next_wanted == wanted.size() || wanted[next_wanted] != number) {
        if (keep_count > 0 && keep_from + keep_count != k) keep_run();
        if (keep_count == 0) keep_from = k;
        ++keep_count;
        continue;
      }
    }
    keep_run();
    TRecord* record = NewCacheEntry(number);
    std::memcpy(record->Data(), data, size);
    if (number == n) record->Pin();
  }
  keep_run();
  if (complete < count) {
    for (int k = complete; k < count; ++k) {
      if (first + k == n) {
        if (TRecord* cached = cache_.Find(n)) cached->Pin();
      }
    }
  }
}

int32_t TDataFile::NextSlotNumber() const {
  if (header_.first_deleted == 0 || !owner_->HasPrimaryIndex()) return header_.next_record;
  return header_.first_deleted;
}

TRecord* TDataFile::AllocateRecord() {
  int32_t slot = NextSlotNumber();
  bool from_chain = slot != header_.next_record;
  TRecord* record = nullptr;
  GetRecord(nullptr, slot, 1, &record);
  bool deleted = RecordIsDeleted(record->Data());
  if (from_chain && !deleted) {
    // A chain that leads to a live record is damaged; reusing the slot would
    // overwrite that record.
    ReleaseRecord(record);
    RaiseTable(FICHA_FILECORRUPT);
  }
  header_.first_deleted = deleted ? RecordLink(record->Data()) : 0;
  header_changed_ = true;
  // Every new record starts the same way, whoever fills it: zero-filled,
  // active, bytes 1-4 holding its own number.
  std::memset(record->Data(), 0, record->Size());
  SetRecordLink(record->Data(), slot);
  record->MarkDirty();
  return record;
}

void TDataFile::DeleteRecordSlot(TRecord* record) {
  uint8_t* data = record->Data();
  int32_t link = NextSlotNumber() == header_.next_record ? 0 : header_.first_deleted;
  SetRecordDeleted(data, true);
  SetRecordLink(data, link);
  header_.first_deleted = record->Number();
  record->MarkDirty();
  header_changed_ = true;
}

bool TDataFile::CopyCleanRecord(int32_t n, uint8_t* out) {
  if (window_count_ > 0 && n >= window_first_ && n < window_first_ + window_count_) return false;
  const size_t size = header_.record_size;
  if (const TRecord* record = cache_.Find(n)) {
    // A pinned record may be in the middle of a change not marked yet.
    if (record->Dirty() || record->PinCount() != 0) return false;
    std::memcpy(out, record->Data(), size);
    return true;
  }
  return cache_.CopyKept(n, static_cast<uint32_t>(size), std::span<uint8_t>(out, size));
}

// Runs longer than kMaxWriteBytes are written in pieces of that size, so
// that the commit of a long transaction needs no second copy of all it
// changed. Dirty records are written even while a cursor holds them: a cursor keeps
// its current record pinned, and its own change must reach the file with
// the write-back that ends the change. Dirty records a few slots apart go in
// one write with the clean records between them, when the bytes of those are
// known (cached, and the same as the file's): one system call instead of
// one per record, for a transaction that changed records all over a table.
bool TDataFile::FlushRecords() {
  std::vector<TRecord*> dirty;
  cache_.ForEach([&](TRecord* record) {
    if (!record->Dirty()) return;
    if (window_count_ > 0 && record->Number() >= window_first_ &&
        record->Number() < window_first_ + window_count_) {
      return;
    }
    dirty.push_back(record);
  });
  if (dirty.empty()) return false;
  std::sort(dirty.begin(), dirty.end(),
            [](const TRecord* a, const TRecord* b) { return a->Number() < b->Number(); });
  const size_t size = header_.record_size;
  size_t i = 0;
  while (i < dirty.size()) {
    const int32_t first = dirty[i]->Number();
    EnsureSize(write_buffer_, size);
    std::memcpy(write_buffer_.data(), dirty[i]->Data(), size);
    size_t slots = 1;  // in the buffer, from first on
    size_t j = i + 1;
    while (j < dirty.size()) {
      const size_t gap = static_cast<size_t>(dirty[j]->Number() - first) - slots;
      if ((slots + gap + 1) * size > kMaxWriteBytes || gap * size > kMaxWriteGapBytes) break;
      EnsureSize(write_buffer_, (slots + gap + 1) * size);
      size_t known = 0;
      while (known < gap && CopyCleanRecord(first + static_cast<int32_t>(slots + known),
                                            write_buffer_.data() + (slots + known) * size)) {
        ++known;
      }
      if (known < gap) break;
      std::memcpy(write_buffer_.data() + (slots + gap) * size, dirty[j]->Data(), size);
      slots += gap + 1;
      ++j;
    }
    const size_t bytes = slots * size;
    if (header_.encrypted) {
      for (size_t k = 0; k < slots; ++k) ScrambleBlock(write_buffer_.data() + k * size, size);
    }
    // The changed records, runs of neighbours joined: what a rollback
    // journal has to keep of this write.
    changed_regions_.clear();
    for (size_t k = i; k < j; ++k) {
      const int64_t at =
          static_cast<int64_t>(dirty[k]->Number() - first) * static_cast<int64_t>(size);
      if (!changed_regions_.empty() &&
          changed_regions_.back().offset + changed_regions_.back().length == at) {
        changed_regions_.back().length += static_cast<int64_t>(size);
      } else {
        changed_regions_.push_back({at, static_cast<int64_t>(size)});
      }
    }
    {
      TFileAccess guard(*this);
      SeekTo(0, RecordOffset(first));
      WriteDataChangedIn(write_buffer_.data(), static_cast<int64_t>(bytes), changed_regions_);
    }
    for (size_t k = i; k < j; ++k) dirty[k]->ClearDirty();
    i = j;
  }
  cache_.ReclaimReleased();
  MarkModified();
  return true;
}

void TDataFile::DiscardRecords() {
  cache_.Clear();
  cache_.SetCapacity(std::max(cache_.Capacity(), CacheLimit()));
}

void TDataFile::TrimRecordCache() { cache_.Trim(CacheLimit()); }

void TDataFile::ReleaseRecord(TRecord* record) {
  if (record == nullptr) return;
  record->Unpin();
  cache_.Released(record);
}

bool TDataFile::WriteBack(bool force_header, bool force_os_flush) {
  if (owner_->InTransaction()) {
    if (force_header || header_changed_) MarkHeaderChanged();
    return false;
  }
  bool wrote = FlushRecords();
  wrote = WriteHeader(force_header) || wrote;
  wrote = WriteFieldDefs() || wrote;
  // Earlier writes that were not flushed count too: a forced flush means
  // that everything written so far is on the device.
  if ((wrote || HasUnsyncedWrites()) && (force_os_flush || owner_->ForceBufferFlush())) FlushData();
  return wrote;
}

void TDataFile::PendingRegions(bool force_header, std::vector<TFileRegion>* out) const {
  if (force_header || header_changed_) out->push_back({0, kTableHeaderSize});
  if (defs_changed_) {
    out->push_back({kTableHeaderSize, static_cast<int64_t>(defs_->size() * kFieldDefSize)});
  }
  const int64_t size = header_.record_size;
  cache_.ForEach([&](const TRecord* record) {
    if (record->Dirty()) out->push_back({RecordOffset(record->Number()), size});
  });
}

bool TDataFile::AllRecordsCached() const {
  // Record numbers are unique in the cache: as many as there are slots, all
  // within 1 ... slots, are exactly the slots.
  int32_t slots = header_.next_record - 1;
  if (static_cast<int64_t>(cache_.Count()) != slots) return false;
  bool all = true;
  cache_.ForEach([&](const TRecord* record) {
    if (record->Number() < 1 || record->Number() > slots) all = false;
  });
  return all;
}

void TDataFile::RenumberRecords(const std::vector<TRecord*>& order) {
  cache_.Renumber(order);
  for (TRecord* record : order) {
    SetRecordLink(record->Data(), record->Number());
    record->MarkDirty();
  }
  header_.next_record = static_cast<int32_t>(order.size()) + 1;
  header_.first_deleted = 0;
  header_changed_ = true;
  {
    TFileAccess guard(*this);
    SeekTo(0, RecordOffset(header_.next_record));
    WriteData(nullptr, 0);
  }
  MarkModified();
}

}  // namespace ficha
