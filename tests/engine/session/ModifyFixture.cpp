/*
 * Builds empty MOD-shaped tables and the record helpers that the record-change tests share.
 * CreateModTable writes the data, index and blob files directly through the file classes under one
 * exclusive owner. The index's key context comes from the data file's field definitions, so the
 * data file is initialized first and closed last. The record helpers fill, read, insert and find
 * records through a cursor. The blob helpers write and read one blob field, and ModifyTest holds
 * the directory and cursor that OpenMod creates.
 */
#include "tests/engine/session/ModifyFixture.h"

#include <cstring>

#include "engine/data/PlainTableOwner.h"
#include "engine/data/TableFileSet.h"

namespace ficha::testing {

namespace {

// Builds a one-field secondary index on field. Its key size is the field's key bytes from
// KeyFieldBytes, plus 4 when the index is not unique. So BYNAME's key is exactly NAME's key bytes,
// while BYQTY's is QTY's key bytes plus 4.
TIndexDef SecondaryOn(const std::string& name, uint16_t field, bool unique,
                      const std::vector<TFieldDef>& fields) {
  TIndexDef def;
  def.name = name;
  def.unique = unique;
  def.field_count = 1;
  def.field_numbers[0] = field;
  const int bytes = KeyFieldBytes(def.field_numbers.data(), 1, fields, false);
  def.key_size = static_cast<uint16_t>(bytes + (unique ? 0 : 4));
  return def;
}

}  // namespace

// The table name and directory both go into each file's name through TableFileName. The owner is
// exclusive for the whole creation.
void CreateModTable(const std::string& directory, const std::string& name, bool with_primary) {
  TPlainTableOwner owner(name, directory);
  owner.exclusive = true;
  TNewTableInfo info;
  info.fields = {MakeFieldDef(kModId, "ID", kFldInteger),
                 MakeFieldDef(kModName, "NAME", kFldString, 12),
                 MakeFieldDef(kModQty, "QTY", kFldSmallInt),
                 MakeFieldDef(kModDay, "DAY", kFldDate),
                 MakeFieldDef(kModNotes, "NOTES", kFldBlob, 0, kSubMemo),
                 MakeFieldDef(kModDoc, "DOC", kFldBlob),
                 MakeFieldDef(kModRow, "ROW", kFldInteger, 0, kSubAutoInc)};
  // Field numbers start at 1 while the vector starts at 0, so field n's definition sits at n - 1.
  info.fields[kModName - 1].required = true;
  info.fields[kModName - 1].char_case = kCaseUpper;
  info.fields[kModQty - 1].min_value = "0";
  info.fields[kModQty - 1].max_value = "100";
  info.fields[kModDay - 1].default_value = "current_date";
  TDataFile data(&owner);
  data.SetName(TableFileName(directory, name, kDataFileExt));
  data.InitializeDataFile(info);
  data.WriteBack(true, false);

  TIndexFile index(&owner);
  index.SetName(TableFileName(directory, name, kIndexFileExt));
  index.CreateNewFile();
  index.SetKeyContext(data.FieldDefs(), TKeyLanguage::Ansi());
  TIndexDef primary;
  // Without with_primary, DefinePrimaryIndex receives a default-constructed definition.
  if (with_primary) {
    primary.unique = true;
    primary.field_count = 1;
    primary.field_numbers[0] = kModId;
    primary.key_size = 5;
  }
  // Defines the primary index before the two secondaries, so the secondaries follow it in the
  // index file: BYNAME then BYQTY.
  index.DefinePrimaryIndex(primary);
  index.AddSecondaryIndex(SecondaryOn("BYNAME", kModName, true, data.FieldDefs()));
  index.AddSecondaryIndex(SecondaryOn("BYQTY", kModQty, false, data.FieldDefs()));
  // The index file is flushed and closed while the data file is still open, since its key context
  // refers to the data file's field definitions.
  index.FlushBuffers(true, false);
  index.CloseFile();
  data.CloseFile();

  TBlobFile blob(&owner);
  blob.SetName(TableFileName(directory, name, kBlobFileExt));
  blob.SetBlockSize(kDefaultBlobBlockSize);
  blob.CreateNewFile();
  blob.FlushBuffers(true, false, false);
  blob.CloseFile();
}

std::vector<uint8_t> NewModRecord(TDataCursor& cursor, const ModRow& row) {
  // The buffer is sized from the cursor's record buffer. InitRecord then puts in the defaults,
  // such as today's date in DAY, before the three row values are written.
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  cursor.InitRecord(record.data());
  uint8_t value[16] = {};
  PutI32(value, row.id);
  cursor.PutField(kModId, record.data(), value);
  // The name goes through a 32-byte zeroed buffer and copies at most 31 characters, so the text
  // always ends in a zero. PutField then applies NAME's rules, upper case and at most 12
  // characters.
  std::vector<uint8_t> name(32, 0);
  std::memcpy(name.data(), row.name.data(), std::min<size_t>(row.name.size(), 31));
  cursor.PutField(kModName, record.data(), name.data());
  PutI16(value, row.qty);
  cursor.PutField(kModQty, record.data(), value);
  return record;
}

ModRow ReadModRow(TDataCursor& cursor, const uint8_t* record) {
  ModRow row;
  // The buffer is zeroed and large enough for any of the three fields. row.name is then taken up
  // to the first zero byte.
  uint8_t value[64] = {};
  cursor.GetField(kModId, record, value);
  row.id = GetI32(value);
  cursor.GetField(kModName, record, value);
  row.name = reinterpret_cast<const char*>(value);
  cursor.GetField(kModQty, record, value);
  row.qty = GetI16(value);
  return row;
}

int32_t InsertModRow(TDataCursor& cursor, const ModRow& row) {
  std::vector<uint8_t> record = NewModRecord(cursor, row);
  cursor.InsertRecord(record.data(), true);
  return cursor.RecordNumber();
}

bool FindModId(TDataCursor& cursor, int32_t id, std::vector<uint8_t>* record) {
  // The search key is a whole record buffer with only ID set. FindKey searches the cursor's
  // current index, so this finds by ID only while the primary index is current.
  std::vector<uint8_t> key(cursor.RecordBuffer().size(), 0);
  uint8_t value[4];
  PutI32(value, id);
  cursor.PutField(kModId, key.data(), value);
  // The output is resized to the record size before FindKey fills it.
  record->assign(key.size(), 0);
  return cursor.FindKey(key.data(), false, record->data());
}

// ASSERT_EQ here returns from this helper only, not from the calling test. The blob stays open, so
// the caller frees it with FreeBlob.
void PutBlobText(TDataCursor& cursor, int field, uint8_t* record, const std::string& text) {
  int64_t length = 0;
  ASSERT_EQ(cursor.OpenBlob(field, record, TBlobOpenMode::kReadWrite, false, &length), 0);
  // Truncating to zero before writing keeps a shorter text from leaving the tail of the old
  // content behind.
  ASSERT_EQ(cursor.TruncateBlob(field, record, 0), 0);
  ASSERT_EQ(cursor.PutBlob(field, record, 0, static_cast<int64_t>(text.size()),
                           reinterpret_cast<const uint8_t*>(text.data())),
            0);
}

std::string BlobText(TDataCursor& cursor, int field, uint8_t* record) {
  int64_t length = 0;
  const int status = cursor.OpenBlob(field, record, TBlobOpenMode::kRead, false, &length);
  // A failed open yields "error " plus the negated status, so a failing comparison shows the
  // engine code in place of the text.
  if (status != 0) return "error " + std::to_string(-status);
  std::string text(static_cast<size_t>(length), '\0');
  int64_t copied = 0;
  cursor.GetBlob(field, record, 0, length, reinterpret_cast<uint8_t*>(text.data()), &copied);
  // Frees the blob opened above, so each call leaves no open blob behind.
  cursor.FreeBlob(field, record);
  return text;
}

void ModifyTest::TearDown() {
  // The cursor is closed before the base fixture's teardown, while its session still exists.
  cursor_.reset();
  SessionTest::TearDown();
}

void ModifyTest::OpenMod(bool with_primary) {
  // The table files exist before the directory opens, so OpenCursor finds MOD.
  CreateModTable(EngineDir(), "MOD", with_primary);
  db_ = session_.OpenDirectory("", EngineDir());
  cursor_ = OpenCursor(db_, "MOD");
}

}  // namespace ficha::testing
