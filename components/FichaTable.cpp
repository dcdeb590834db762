/*
 * Implements a table dataset that opens a data cursor on one named table of its database directory
 * and chooses the active index either by name or by a list of field names. Keyed ranges and key
 * searches work through two key buffers: the dsSetKey state sends field writes into one of them,
 * and ApplyRange or FindKey then passes that buffer to the cursor. Header settings can be read
 * while the table is closed: WithTableCursor opens a short-lived cursor for them, holding the
 * kTableInfo open reason meanwhile. Restructuring starts from editable field and index
 * definitions, loaded once from the table, and turns them into an alter definition.
 */
#include "components/FichaTable.h"

#include <algorithm>
#include <bitset>

#include "components/NameCompare.h"
#include "engine/data/DataFile.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableAlter.h"

namespace ficha {
namespace {

// Splits a ';' list and trims spaces from each name, dropping empty names; " A ; ;B" gives
// {"A","B"}, and "" gives nothing. The loop runs while start <= size so that the last name, which
// has no ';' after it, is still read.
std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string name(list.substr(start, end - start));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

// Field numbers are 1-based positions in `fields`; numbers outside 1..size are skipped. With
// field_numbers {2,1} and fields [Id, Name] the result is "Name;Id".
std::string JoinFieldNames(const TIndexDef& index, const std::vector<TFieldDef>& fields) {
  std::string list;
  for (int i = 0; i < index.field_count; ++i) {
    const int n = index.field_numbers[static_cast<size_t>(i)];
    if (n < 1 || n > static_cast<int>(fields.size())) continue;
    if (!list.empty()) list += ';';
    list += fields[static_cast<size_t>(n - 1)].name;
  }
  return list;
}

// The primary index, which is position 0 for callers, is always reported as unique as well.
uint8_t IndexOptions(const TIndexDef& index, bool primary) {
  uint8_t options = 0;
  if (primary) options |= kIndexPrimary | kIndexUnique;
  if (index.unique) options |= kIndexUnique;
  if (index.descending) options |= kIndexDescending;
  if (index.case_insensitive) options |= kIndexCaseInsensitive;
  return options;
}

// Lists the set bytes in increasing order, starting at 1, so byte 0 never appears in the text even
// when its bit is set.
std::string CharacterSetText(const std::bitset<256>& set) {
  std::string text;
  for (size_t c = 1; c < 256; ++c) {
    if (set.test(c)) text += static_cast<char>(c);
  }
  return text;
}

std::bitset<256> CharacterSet(std::string_view text) {
  std::bitset<256> set;
  for (char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

}  // namespace

TFichaTable::TFichaTable(TComponent* owner) : TFichaDBDataSet(owner) {}

// The catch keeps a std::exception from leaving the destructor; other exception types are not
// caught here.
TFichaTable::~TFichaTable() {
  try {
    CloseQuietly();
  } catch (const std::exception&) {
  }
}

bool TFichaTable::CanModify() const { return TFichaDBDataSet::CanModify(); }

void TFichaTable::SetTableName(const std::string& name) {
  CheckInactive();
  const std::string old_database = DatabaseName();
  const std::string old_table = table_name_;
  // Everything up to the last backslash or colon becomes the database name: "C:\data\orders" gives
  // database "C:\data\" and table "orders", and "C:orders" gives "C:" and "orders". In-memory
  // tables keep the whole name as the table name.
  std::string n = WithBackslashes(name);
  const size_t slash = n.rfind('\\');
  const size_t colon = n.rfind(':');
  size_t cut = slash != std::string::npos ? slash : colon;
  if (slash != std::string::npos && colon != std::string::npos) cut = std::max(slash, colon);
  if (cut != std::string::npos && !in_memory_) {
    SetDatabaseName(n.substr(0, cut + 1));
    n = n.substr(cut + 1);
  }
  table_name_ = n;
  // Definitions loaded from another table do not describe this one: a
  // restructure with them would rewrite this table with that one's fields.
  if (!EqualIgnoringAsciiCase(old_table, table_name_) ||
      !EqualIgnoringAsciiCase(old_database, DatabaseName())) {
    restructure_fields_.Clear();
    restructure_indexes_.Clear();
    fields_loaded_ = false;
    indexes_loaded_ = false;
  }
}

void TFichaTable::SetExclusive(bool on) {
  CheckInactive();
  exclusive_ = on;
}

void TFichaTable::SetReadOnly(bool on) {
  CheckInactive();
  read_only_ = on;
}

void TFichaTable::SetInMemory(bool on) {
  CheckInactive();
  in_memory_ = on;
}

// The password callback holds the session pointer taken when the cursor is made, and asks that
// session for each retry.
std::unique_ptr<TDataCursor> TFichaTable::NewCursor(bool exclusive) {
  auto cursor = std::make_unique<TDataCursor>(EngineDirectory());
  cursor->SetTableName(table_name_);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(read_only_);
  cursor->SetInMemory(in_memory_);
  TFichaSession* session = DBSession();
  cursor->SetPasswordRequest([session](TDataCursor&) { return session->RequestPassword(); });
  return cursor;
}

void TFichaTable::InternalOpen() {
  // The kOpened reason is added before the cursor opens, so it is already held while the engine
  // opens the table.
  if (table_name_.empty()) DatabaseError(kMissingTableName);
  AddReason(TOpenReason::kOpened);
  std::unique_ptr<TDataCursor> cursor = NewCursor(exclusive_);
  cursor->Open();
  // Takes the cursor's read-only state after opening, so ReadOnly reports what the engine actually
  // granted.
  read_only_ = cursor->ReadOnly();
  // release hands the cursor to AttachCursor, and the local unique_ptr no longer deletes it.
  AttachCursor(cursor.release(), true);
  SetCursorWritable(true);
  SelectIndex();
}

void TFichaTable::InternalClose() {
  DetachCursor();
  // Range keys belong to an open cursor and are dropped on close. Their field counts are kept;
  // StartKeyEdit resets them before the next key is edited.
  range_start_.clear();
  range_end_.clear();
  RemoveReason(TOpenReason::kOpened);
}

// IndexFieldNames takes precedence over IndexName. It matches the first in-use index whose fields
// have the same count and order, ignoring case: "name; id" matches an index on Name then Id but
// not one on Id then Name.
void TFichaTable::SelectIndex() {
  TDataCursor* cursor = Cursor();
  if (cursor == nullptr) return;
  if (index_field_names_.empty()) {
    cursor->SetIndexByName(index_name_);
    return;
  }
  const std::vector<std::string> wanted = SplitNames(index_field_names_);
  const auto& indexes = cursor->Indexes();
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (!indexes[i].InUse() || indexes[i].field_count == 0) continue;
    const std::vector<std::string> have = SplitNames(JoinFieldNames(indexes[i], cursor->Fields()));
    if (have.size() != wanted.size()) continue;
    if (std::equal(have.begin(), have.end(), wanted.begin(),
                   [](const std::string& a, const std::string& b) {
                     return EqualIgnoringAsciiCase(a, b);
                   })) {
      cursor->SetIndexByNumber(static_cast<int>(i));
      return;
    }
  }
  DatabaseError("Index for fields '%s' not found", index_field_names_);
}

// IndexName and IndexFieldNames exclude each other, so setting one clears the other. On a closed
// table the value is only stored and takes effect in InternalOpen through SelectIndex.
void TFichaTable::SetIndexName(const std::string& name) {
  index_name_ = name;
  index_field_names_.clear();
  if (!Active()) return;
  CheckBrowseMode();
  SelectIndex();
  Resync();
}

void TFichaTable::SetIndexFieldNames(const std::string& fields) {
  index_field_names_ = fields;
  index_name_.clear();
  if (!Active()) return;
  CheckBrowseMode();
  SelectIndex();
  Resync();
}

// Position 0 is the primary index; it is reported with an empty name and primary options.
// Temporary indexes and unused slots are skipped, so positions in the result can differ from the
// cursor's index numbers.
std::vector<TIndexDefItem> TFichaTable::IndexDefs() const {
  std::vector<TIndexDefItem> defs;
  const TDataCursor* cursor = Cursor();
  if (cursor == nullptr) return defs;
  const auto& indexes = cursor->Indexes();
  for (size_t i = 0; i < indexes.size(); ++i) {
    const TIndexDef& index = indexes[i];
    if (!index.InUse() || index.field_count == 0 || index.temporary) continue;
    defs.push_back({i == 0 ? std::string() : index.name, JoinFieldNames(index, cursor->Fields()),
                    IndexOptions(index, i == 0)});
  }
  return defs;
}

// Empty when the cursor is in record order or has no valid active index. The outer loop follows
// index field order, so keys[0] is the first key field; fields are matched by FieldNo.
std::vector<TField*> TFichaTable::IndexFields() const {
  std::vector<TField*> fields;
  const TDataCursor* cursor = Cursor();
  if (cursor == nullptr || cursor->InRecordOrder()) return fields;
  const size_t active = cursor->ActiveIndex();
  if (active >= cursor->Indexes().size()) return fields;
  const TIndexDef& index = cursor->Indexes()[active];
  for (int i = 0; i < index.field_count; ++i) {
    for (int f = 0; f < FieldCount(); ++f) {
      if (Fields(f)->FieldNo() == index.field_numbers[static_cast<size_t>(i)]) {
        fields.push_back(Fields(f));
      }
    }
  }
  return fields;
}

// ---- Ranges and keys ----

void TFichaTable::StartKeyEdit(bool end) {
  CheckBrowseMode();
  std::vector<uint8_t>& key = end ? range_end_ : range_start_;
  // The key buffer has the size of a record buffer, zero-filled, so PutField can write key fields
  // at their record offsets.
  key.assign(RecordBuffer().size(), 0);
  (end ? range_end_fields_ : range_start_fields_) = 0;
  editing_end_key_ = end;
  // While in dsSetKey, ActiveBuffer and SetFieldData send field writes to this key buffer instead
  // of the record.
  SetState(TDataSetState::dsSetKey);
}

void TFichaTable::SetRangeStart() { StartKeyEdit(false); }

void TFichaTable::SetRangeEnd() { StartKeyEdit(true); }

uint8_t* TFichaTable::ActiveBuffer() {
  if (State() == TDataSetState::dsSetKey) {
    return editing_end_key_ ? range_end_.data() : range_start_.data();
  }
  return TFichaDBDataSet::ActiveBuffer();
}

void TFichaTable::SetFieldData(TField& field, const uint8_t* value) {
  if (State() != TDataSetState::dsSetKey) {
    TFichaDBDataSet::SetFieldData(field, value);
    return;
  }
  // Only fields of the active index may be set. The count is the highest key position written plus
  // one: setting only the second key field gives 2, so the first field goes into the key as zero
  // bytes.
  const std::vector<TField*> keys = IndexFields();
  const auto at = std::find(keys.begin(), keys.end(), &field);
  if (at == keys.end()) DatabaseError(kFieldNotInIndex, field.FieldName());
  Cursor()->PutField(field.FieldNo(), ActiveBuffer(), value);
  int& count = editing_end_key_ ? range_end_fields_ : range_start_fields_;
  count = std::max(count, static_cast<int>(at - keys.begin()) + 1);
}

void TFichaTable::ApplyRange() {
  CheckActive();
  if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
  // A bound with no fields set is passed as null together with a count of 0.
  Cursor()->SetRange(range_start_fields_ > 0 ? range_start_.data() : nullptr, range_start_fields_,
                     range_end_fields_ > 0 ? range_end_.data() : nullptr, range_end_fields_, false);
  First();
}

void TFichaTable::CancelRange() {
  CheckBrowseMode();
  Cursor()->ResetRange();
  // Only the counts are reset. The key buffers keep their bytes until the next StartKeyEdit clears
  // them.
  range_start_fields_ = range_end_fields_ = 0;
  First();
}

void TFichaTable::SetRange(const std::vector<std::string>& start,
                           const std::vector<std::string>& end) {
  const std::vector<TField*> keys = IndexFields();
  SetRangeStart();
  // Values beyond the number of index fields are ignored, and fields beyond the given values stay
  // unset.
  for (size_t i = 0; i < start.size() && i < keys.size(); ++i) keys[i]->SetAsString(start[i]);
  SetRangeEnd();
  for (size_t i = 0; i < end.size() && i < keys.size(); ++i) keys[i]->SetAsString(end[i]);
  ApplyRange();
}

bool TFichaTable::FindKey(const std::vector<std::string>& values) {
  CheckBrowseMode();
  const std::vector<TField*> keys = IndexFields();
  // FindKey builds its key in the range-start buffer, so a range start key that was being edited
  // is replaced.
  StartKeyEdit(false);
  std::vector<uint8_t> key;
  try {
    for (size_t i = 0; i < values.size() && i < keys.size(); ++i) keys[i]->SetAsString(values[i]);
  } catch (...) {
    SetState(TDataSetState::dsBrowse);
    throw;
  }
  SetState(TDataSetState::dsBrowse);
  // Swapping with the empty local leaves range_start_ empty and takes its bytes as the search key.
  key.swap(range_start_);
  // Searches on at least one field, even when no value was given.
  const int fields = std::max(range_start_fields_, 1);
  range_start_fields_ = 0;
  TDataCursor* cursor = Cursor();
  const TBookmark here = cursor->GetBookmark();
  if (!cursor->FindKey(key.data(), false, nullptr, 0, false, fields)) {
    // When the key is not found, the cursor goes back to the record it was on, provided it had
    // one.
    if (!here.empty()) cursor->GotoBookmark(here, true);
    return false;
  }
  Resync();
  return true;
}

// ---- Table locks ----

void TFichaTable::LockTable(TLockType type) {
  CheckActive();
  // Any type other than ltReadLock takes or releases the write lock.
  if (type == TLockType::ltReadLock) {
    Cursor()->CursorReadLock();
  } else {
    Cursor()->CursorWriteLock();
  }
}

void TFichaTable::UnlockTable(TLockType type) {
  CheckActive();
  if (type == TLockType::ltReadLock) {
    Cursor()->CursorReadUnlock();
  } else {
    Cursor()->CursorWriteUnlock();
  }
}

// ---- Header settings ----

void TFichaTable::WithTableCursor(const std::function<void(TDataCursor&)>& read) {
  // An open table uses its own cursor. A closed one gets a temporary, non-exclusive cursor that is
  // destroyed when the try block ends.
  if (Cursor() != nullptr) {
    read(*Cursor());
    return;
  }
  if (table_name_.empty()) DatabaseError(kMissingTableName);
  // A restructure holds the reason already and keeps it past this call.
  const bool held = HasReason(TOpenReason::kTableInfo);
  if (!held) AddReason(TOpenReason::kTableInfo);
  try {
    std::unique_ptr<TDataCursor> cursor = NewCursor(false);
    cursor->Open();
    read(*cursor);
  } catch (...) {
    if (!held) RemoveReason(TOpenReason::kTableInfo);
    throw;
  }
  if (!held) RemoveReason(TOpenReason::kTableInfo);
}

template <typename T, typename Get>
T TFichaTable::ReadHeader(Get get) {
  // The result starts value-initialized (0, false or empty), and the header value is converted
  // with static_cast to the requested type.
  T value{};
  WithTableCursor([&](TDataCursor& c) { value = static_cast<T>(get(c.Table()->DataFile())); });
  return value;
}

uint16_t TFichaTable::LanguageID() {
  return ReadHeader<uint16_t>([](const TDataFile& d) { return d.Language(); });
}

uint16_t TFichaTable::SortID() {
  return ReadHeader<uint16_t>([](const TDataFile& d) { return d.Sort(); });
}

std::string TFichaTable::Description() {
  return ReadHeader<std::string>([](const TDataFile& d) { return d.Description(); });
}

bool TFichaTable::Encrypted() {
  return ReadHeader<bool>([](const TDataFile& d) { return d.Encrypted(); });
}

std::string TFichaTable::Password() {
  return ReadHeader<std::string>([](const TDataFile& d) { return d.Password(); });
}

int TFichaTable::UserMajorVersion() {
  return ReadHeader<int>([](const TDataFile& d) { return d.UserMajorVersion(); });
}

int TFichaTable::UserMinorVersion() {
  return ReadHeader<int>([](const TDataFile& d) { return d.UserMinorVersion(); });
}

int TFichaTable::BlobBlockSize() {
  return ReadHeader<int>([](const TDataFile& d) { return d.BlobBlockSize(); });
}

int32_t TFichaTable::LastAutoIncValue() {
  // The last auto-increment value is read from the data file's last row identifier.
  return ReadHeader<int32_t>([](const TDataFile& d) { return d.LastRowIdentifier(); });
}

std::string TFichaTable::TextIndexFields() {
  std::string v;
  WithTableCursor([&](TDataCursor& c) {
    v = JoinFieldNames(c.Table()->IndexFile().IndexDefinition(kSysTextIndex), c.Fields());
  });
  return v;
}

std::string TFichaTable::TextIndexSpaceChars() {
  std::string v;
  WithTableCursor([&](TDataCursor& c) {
    v = CharacterSetText(c.Table()->IndexFile().ReadTextIndexSettings().spaces);
  });
  return v;
}

std::string TFichaTable::TextIndexIncludeChars() {
  std::string v;
  WithTableCursor([&](TDataCursor& c) {
    v = CharacterSetText(c.Table()->IndexFile().ReadTextIndexSettings().includes);
  });
  return v;
}

bool TFichaTable::Exists() {
  // An open table exists by definition; an empty name never exists, and no engine call is made for
  // it.
  if (Active()) return true;
  if (table_name_.empty()) return false;
  AddReason(TOpenReason::kTableInfo);
  bool exists = false;
  try {
    exists = EngineDirectory()->TableExists(table_name_, in_memory_);
  } catch (...) {
    RemoveReason(TOpenReason::kTableInfo);
    throw;
  }
  RemoveReason(TOpenReason::kTableInfo);
  return exists;
}

// ---- Restructure ----

void TFichaTable::LoadRestructureDefs() {
  // Fields and indexes load separately, so one list edited by the caller survives loading the
  // other. Both are cleared by a table name change.
  if (fields_loaded_ && indexes_loaded_) return;
  WithTableCursor([&](TDataCursor& c) {
    if (!fields_loaded_) {
      restructure_fields_.Clear();
      for (const TFieldDef& f : c.Fields()) {
        const TFieldType type = DataSetFieldType(f.type, f.subtype);
        // Calculated fields, and types the dataset cannot represent, are left out, so a
        // restructure drops them.
        if (type == TFieldType::ftUnknown || f.calculated) continue;
        // Size means decimals for BCD and length for strings and byte types; other types have size
        // 0.
        const int size = type == TFieldType::ftBCD ? f.decimals
                         : (IsStringFieldType(type) || type == TFieldType::ftBytes ||
                            type == TFieldType::ftVarBytes)
                             ? f.size
                             : 0;
        TRestructureFieldDef& def = restructure_fields_.Add(f.name, type, size);
        // FieldNo records the source field, so that RestructureTable can map old data to the new
        // layout.
        def.FieldNo = f.number;
        def.Required = f.required;
        def.Flags = f.char_case;
        def.Description = f.description;
        def.DefaultValue = f.default_value;
        def.MinValue = f.min_value;
        def.MaxValue = f.max_value;
      }
      fields_loaded_ = true;
    }
    if (!indexes_loaded_) {
      restructure_indexes_.Clear();
      const auto& indexes = c.Indexes();
      for (size_t i = 0; i < indexes.size(); ++i) {
        const TIndexDef& index = indexes[i];
        if (!index.InUse() || index.field_count == 0 || index.temporary) continue;
        restructure_indexes_.Add(index.name, JoinFieldNames(index, c.Fields()),
                                 IndexOptions(index, i == 0), index.compression);
      }
      indexes_loaded_ = true;
    }
  });
}

void TFichaTable::RestructureTable(uint16_t language_id, uint16_t sort_id, uint8_t /*flags*/,
                                   const std::string& include_chars, const std::string& space_chars,
                                   const std::vector<std::string>& stop_words,
                                   const std::string& text_index_fields, int32_t last_autoinc,
                                   int blob_block_size, const std::string& description,
                                   const std::string& password, bool encrypted, int user_minor,
                                   int user_major) {
  // The table must be closed. The kTableInfo reason is held for the whole call; nested
  // WithTableCursor calls see it and leave it to this method.
  CheckInactive();
  if (table_name_.empty()) DatabaseError(kMissingTableName);
  AddReason(TOpenReason::kTableInfo);
  try {
    TAlterDefinition alter;
    TTableDefinition& definition = alter.table;
    TNewTableInfo& info = definition.info;
    info.language = language_id;
    info.sort = sort_id;
    // A block size of zero or less becomes 512.
    info.blob_block_size = static_cast<uint16_t>(blob_block_size > 0 ? blob_block_size : 512);
    info.description = description;
    info.password = password;
    info.encrypted = encrypted;
    info.user_major = static_cast<uint16_t>(user_major);
    info.user_minor = static_cast<uint16_t>(user_minor);
    for (int i = 0; i < restructure_fields_.Count(); ++i) {
      const TRestructureFieldDef& d = restructure_fields_[i];
      uint8_t type = 0, subtype = 0;
      if (!EngineFieldType(d.DataType, &type, &subtype)) {
        DatabaseError("Field '%s' has a type a table cannot hold", d.Name);
      }
      const bool sized = type == kFldString || type == kFldBytes || type == kFldVarBytes;
      // New field numbers follow list order starting at 1, so reordering the definitions renumbers
      // the fields.
      TFieldDef f = MakeFieldDef(static_cast<uint16_t>(i + 1), d.Name, type,
                                 static_cast<uint8_t>(sized ? d.Size : 0), subtype,
                                 static_cast<uint8_t>(type == kFldBcd ? d.Size : 0));
      f.required = d.Required;
      f.char_case = d.Flags;
      f.description = d.Description;
      f.default_value = d.DefaultValue;
      f.min_value = d.MinValue;
      f.max_value = d.MaxValue;
      info.fields.push_back(std::move(f));
      // Each new field's data source is its old field number; a negative FieldNo is passed as 0.
      alter.source.push_back(static_cast<uint16_t>(std::max(d.FieldNo, 0)));
    }
    // Turns a field name into its 1-based position in the new list, and throws when the name is
    // not defined.
    auto field_number = [&](const std::string& name) -> uint16_t {
      const TRestructureFieldDef* def = restructure_fields_.Find(name);
      if (def == nullptr) throw EDatabaseError("Field '" + name + "' not found");
      for (int i = 0; i < restructure_fields_.Count(); ++i) {
        if (&restructure_fields_[i] == def) return static_cast<uint16_t>(i + 1);
      }
      return 0;
    };
    for (int i = 0; i < restructure_indexes_.Count(); ++i) {
      const TRestructureIndexDef& d = restructure_indexes_[i];
      TIndexDef index;
      index.name = d.Name;
      index.unique = (d.Options & (kIndexUnique | kIndexPrimary)) != 0;
      index.descending = (d.Options & kIndexDescending) != 0;
      index.case_insensitive = (d.Options & kIndexCaseInsensitive) != 0;
      index.compression = d.Compression;
      for (const std::string& name : SplitNames(d.Fields)) {
        // Names beyond the capacity of field_numbers are dropped; every key field takes the
        // index's descending flag.
        if (index.field_count >= index.field_numbers.size()) break;
        index.field_numbers[index.field_count] = field_number(name);
        index.field_descending[index.field_count] = index.descending;
        ++index.field_count;
      }
      // The primary index takes the first place whatever its position.
      if ((d.Options & kIndexPrimary) != 0) {
        definition.primary = index;
      } else {
        definition.secondary.push_back(index);
      }
    }
    for (const std::string& name : SplitNames(text_index_fields)) {
      definition.text_fields.push_back(field_number(name));
    }
    alter.last_autoinc = last_autoinc;

    // The text-index settings: the character sets given; the stop words
    // given, or the table's own when none are.
    WithTableCursor([&](TDataCursor& c) {
      TTextIndexSettings settings = c.Table()->IndexFile().ReadTextIndexSettings();
      // The character sets always replace the table's own, so an empty string empties the set.
      // Other text settings stay as read from the table.
      settings.spaces = CharacterSet(space_chars);
      settings.includes = CharacterSet(include_chars);
      if (!stop_words.empty()) settings.stop_words = stop_words;
      definition.text_settings = std::move(settings);
    });

    // The restructure runs through an exclusive cursor on the table.
    std::unique_ptr<TDataCursor> cursor = NewCursor(true);
    TProgressCallback progress;
    if (OnRestructureProgress)
      progress = [this](int percent) { OnRestructureProgress(*this, percent); };
    TDataLossCallback data_loss;
    if (OnDataLost) {
      data_loss = [this](TDataCursor&, TDataLossKind kind, bool* stop_asking, bool* go_on,
                         std::string_view name) {
        // The engine's pointer arguments are passed on as references, and the data-loss kind is
        // cast to TDataLossCause.
        OnDataLost(*this, static_cast<TDataLossCause>(kind), std::string(name), *go_on,
                   *stop_asking);
      };
    }
    AlterTable(*cursor, std::move(alter), false, progress, data_loss);
  } catch (...) {
    RemoveReason(TOpenReason::kTableInfo);
    throw;
  }
  RemoveReason(TOpenReason::kTableInfo);
}

}  // namespace ficha
