/*
 * Builds NAV tables directly through the data and index file classes, changes them as another
 * program would, and computes the record orders the navigation tests expect. CreateNavTable writes
 * the files with InsertNavRow and DeleteNavRow, then flushes and closes them; OpenNav then opens
 * the table through the session as a cursor. The cursor overloads make the same changes on the
 * shared table under its write lock. WalkForward and WalkBackward record what a cursor visits, and
 * ExpectedOrder derives the same order independently by building each live record's key and
 * sorting.
 */
#include "tests/engine/session/NavigationFixture.h"

#include <algorithm>
#include <cstring>

#include "engine/data/PlainTableOwner.h"
#include "engine/data/TableFileSet.h"

namespace ficha::testing {

namespace {

// Every key field takes the index's own direction. A non-unique key is 4 bytes longer than its
// fields, which is room for the row identifier that breaks ties.
TIndexDef IndexOn(const std::string& name, std::vector<uint16_t> numbers, bool unique,
                  bool descending, bool case_insensitive, const std::vector<TFieldDef>& fields) {
  TIndexDef def;
  def.name = name;
  def.unique = unique;
  def.descending = descending;
  def.case_insensitive = case_insensitive;
  def.field_count = static_cast<uint8_t>(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    def.field_numbers[i] = numbers[i];
    def.field_descending[i] = descending ? 1 : 0;
  }
  const int bytes = KeyFieldBytes(def.field_numbers.data(), def.field_count, fields, false);
  def.key_size = static_cast<uint16_t>(bytes + (unique ? 0 : 4));
  return def;
}

// The index slots that hold keys of live records.
std::vector<int> KeySlots(TIndexFile& index) {
  // The primary slot comes first, and only when the file has a primary index; secondaries follow
  // as 1..SecondaryCount. The record-status index is left out because callers handle it
  // separately.
  std::vector<int> slots;
  if (!index.NoPrimaryIndex()) slots.push_back(kPrimaryIndex);
  for (int i = 1; i <= index.SecondaryCount(); ++i) slots.push_back(i);
  return slots;
}

}  // namespace

std::string NavName(int i, bool accented) {
  static const char* const kPlain[] = {"alpha", "Beta", "gamma", "Delta", "eps", "Zeta"};
  // Windows-1252: accented capitals and small letters that a locale sorts
  // beside their base letters.
  static const char* const kAccented[] = {"\xC1lvaro",
                                          "alvaro",
                                          "\xC9"
                                          "bano",
                                          "ebano",
                                          "\xE9"
                                          "sper",
                                          "Zo\xEB"};
  // Because 7 leaves 1 mod 6, the base names cycle in table order. For example, i=1 gives "Beta"
  // plus 7919%97=62, so "Beta62", and i=2 gives "gamma27". Since 6 and 97 are coprime, names first
  // repeat at i=583.
  const char* base = (accented ? kAccented : kPlain)[(i * 7) % 6];
  return std::string(base) + std::to_string((i * 7919) % 97);
}

// 31 and 50 are coprime, so groups 0..49 each recur every 50 records (i=1 gives 31, i=2 gives 12).
// Non-unique indexes therefore get duplicate keys.
int16_t NavGroup(int i) { return static_cast<int16_t>((i * 31) % 50); }

std::vector<TFieldDef> NavFields() {
  // FillNavRecord and ReadNavRow take fields[0..2] as ID, NAME and GRP, so the order here must
  // stay.
  std::vector<TFieldDef> fields = {MakeFieldDef(1, "ID", kFldInteger),
                                   MakeFieldDef(2, "NAME", kFldString, 12),
                                   MakeFieldDef(3, "GRP", kFldSmallInt)};
  AssignFieldLayout(fields);
  return fields;
}

std::vector<TIndexDef> NavSecondaryIndexes(const std::vector<TFieldDef>& fields) {
  // no_counts is set after IndexOn because IndexOn has no parameter for it. The list order is the
  // order CreateNavTable adds the secondaries.
  TIndexDef no_counts = IndexOn("BYGRPNC", {3}, false, false, false, fields);
  no_counts.no_counts = true;
  return {IndexOn("BYGRP", {3}, false, false, false, fields),
          IndexOn("BYNAMEDESC", {2}, false, true, false, fields),
          IndexOn("BYNAMECI", {2}, false, false, true, fields),
          IndexOn("BYGRPNAME", {3, 2}, false, false, false, fields), no_counts};
}

void FillNavRecord(const std::vector<TFieldDef>& fields, const NavRow& row, uint8_t* record) {
  PutI32(FieldValue(record, fields[0]), row.id);
  SetFieldHasValue(record, fields[0], true);
  uint8_t* name = FieldValue(record, fields[1]);
  // Zero-filling and copying at most phys_size-1 bytes always leaves a terminating NUL, which
  // ReadNavRow relies on; longer names are cut.
  std::memset(name, 0, fields[1].phys_size);
  std::memcpy(name, row.name.data(), std::min<size_t>(row.name.size(), fields[1].phys_size - 1));
  SetFieldHasValue(record, fields[1], true);
  PutI16(FieldValue(record, fields[2]), row.grp);
  SetFieldHasValue(record, fields[2], true);
}

NavRow ReadNavRow(const std::vector<TFieldDef>& fields, const uint8_t* record) {
  NavRow row;
  row.id = GetI32(FieldValue(record, fields[0]));
  row.name = reinterpret_cast<const char*>(FieldValue(record, fields[1]));
  row.grp = GetI16(FieldValue(record, fields[2]));
  return row;
}

int32_t InsertNavRow(TDataFile& data, TIndexFile& index, const NavRow& row) {
  std::vector<uint8_t> key(kMaxKeySize);
  const int32_t slot = data.NextSlotNumber();
  if (slot < data.NextRecordNumber()) {
    // A reused slot leaves the deleted part of the record-status index. Its
    // old bytes are read first: the slot comes back from the data file
    // prepared for the new record.
    TRecord* old = nullptr;
    data.GetRecord(nullptr, slot, 1, &old);
    index.Keys(kSysDeletedIndex).BuildKey(old->Data(), key.data());
    data.ReleaseRecord(old);
    index.DeleteKey(kSysDeletedIndex, key.data());
  }
  // The record is zeroed, linked to its own number and given a fresh row identifier. Non-unique
  // keys end in that identifier, so ties sort in insertion order.
  TRecord* record = data.AllocateRecord();
  uint8_t* bytes = record->Data();
  std::memset(bytes, 0, record->Size());
  SetRecordLink(bytes, record->Number());
  SetRecordRowId(bytes, data.TakeRowIdentifier());
  FillNavRecord(data.FieldDefs(), row, bytes);
  const int32_t n = record->Number();
  for (int slot : KeySlots(index)) {
    index.Keys(slot).BuildKey(bytes, key.data());
    index.InsertKey(slot, key.data(), n);
  }
  // The status key is built from the live record, which puts it in the live part of the
  // record-status index.
  index.Keys(kSysDeletedIndex).BuildKey(bytes, key.data());
  index.InsertKey(kSysDeletedIndex, key.data(), n);
  // The record is marked dirty before release so the filled bytes are written back.
  record->MarkDirty();
  data.ReleaseRecord(record);
  index.IncActiveRecords();
  return n;
}

void DeleteNavRow(TDataFile& data, TIndexFile& index, int32_t n) {
  std::vector<uint8_t> key(kMaxKeySize);
  TRecord* record = nullptr;
  data.GetRecord(nullptr, n, 1, &record);
  uint8_t* bytes = record->Data();
  // Keys are built from the live bytes before the slot is freed, so each one matches the key
  // inserted earlier.
  for (int slot : KeySlots(index)) {
    index.Keys(slot).BuildKey(bytes, key.data());
    index.DeleteKey(slot, key.data());
  }
  index.Keys(kSysDeletedIndex).BuildKey(bytes, key.data());
  index.DeleteKey(kSysDeletedIndex, key.data());
  // The status key is removed before DeleteRecordSlot changes the bytes and rebuilt afterwards.
  // This moves the record from the live part to the deleted part of the status index.
  data.DeleteRecordSlot(record);
  index.Keys(kSysDeletedIndex).BuildKey(bytes, key.data());
  index.InsertKey(kSysDeletedIndex, key.data(), n);
  data.ReleaseRecord(record);
  index.DecActiveRecords();
}

int32_t InsertNavRow(TDataCursor& cursor, const NavRow& row) {
  TDataTable& table = *cursor.Table();
  table.WriteLock();
  const int32_t n = InsertNavRow(table.DataFile(), table.IndexFile(), row);
  // The data and index headers are flushed before unlocking, so counts and changes are on disk
  // when the lock is released.
  cursor.FlushBuffers(false, kFlushDataHeader | kFlushIndexHeader);
  table.WriteUnlock();
  return n;
}

void DeleteNavRow(TDataCursor& cursor, int32_t n) {
  TDataTable& table = *cursor.Table();
  table.WriteLock();
  DeleteNavRow(table.DataFile(), table.IndexFile(), n);
  cursor.FlushBuffers(false, kFlushDataHeader | kFlushIndexHeader);
  table.WriteUnlock();
}

void NavigationTest::TearDown() {
  // The cursor and directory are closed while the session still exists.
  CloseNav();
  SessionTest::TearDown();
}

void NavigationTest::CreateNavTable(const std::string& name, int records, int delete_every,
                                    uint16_t language, bool accented) {
  TPlainTableOwner owner(name, EngineDir());
  owner.exclusive = true;
  TNewTableInfo info;
  info.fields = NavFields();
  info.language = language;
  TDataFile data(&owner);
  data.SetName(TableFileName(EngineDir(), name, kDataFileExt));
  data.InitializeDataFile(info);
  TIndexFile index(&owner);
  index.SetName(TableFileName(EngineDir(), name, kIndexFileExt));
  index.CreateNewFile();
  // String keys collate by the table's language, which the accented names exercise.
  index.SetKeyContext(data.FieldDefs(), TKeyLanguage::For(language, 0));
  TIndexDef primary;
  primary.unique = true;
  primary.field_count = 1;
  primary.field_numbers[0] = 1;
  primary.key_size = 5;
  // The primary index is defined before any secondaries are added.
  index.DefinePrimaryIndex(primary);
  for (const TIndexDef& def : NavSecondaryIndexes(data.FieldDefs())) index.AddSecondaryIndex(def);
  // The deletions below pass i as a record number. This relies on the i-th insert getting record
  // i, which holds because no slot is freed until every insert is done. For example, records=10
  // with delete_every=3 deletes records 3, 6 and 9.
  for (int i = 1; i <= records; ++i) {
    InsertNavRow(data, index, NavRow{3 * i, NavName(i, accented), NavGroup(i)});
  }
  if (delete_every > 0) {
    for (int i = delete_every; i <= records; i += delete_every) DeleteNavRow(data, index, i);
  }
  // Both files are written out before closing so OpenNav reads complete files.
  data.WriteBack(true, false);
  data.CloseFile();
  index.FlushBuffers(true, false);
  index.CloseFile();
}

void NavigationTest::OpenNav(const std::string& name, bool strict) {
  session_.SetStrictChangeDetection(strict);
  db_ = session_.OpenDirectory("", EngineDir());
  cursor_ = OpenCursor(db_, name);
  // record_ is the buffer the walks read into.
  record_.assign(cursor_->Table()->DataFile().RecordSize(), 0);
}

void NavigationTest::CloseNav() {
  // The cursor is released before its directory closes. The null check lets CloseNav run again
  // from TearDown.
  cursor_.reset();
  if (db_ != nullptr) session_.CloseDirectory(db_);
  db_ = nullptr;
}

std::vector<int32_t> NavigationTest::WalkForward(TDataCursor& cursor) {
  std::vector<int32_t> order;
  cursor.SetToBegin();
  while (cursor.GetNext(record_.data()) == 0) order.push_back(cursor.RecordNumber());
  return order;
}

std::vector<int32_t> NavigationTest::WalkBackward(TDataCursor& cursor) {
  std::vector<int32_t> order;
  cursor.SetToEnd();
  while (cursor.GetPrior(record_.data()) == 0) order.push_back(cursor.RecordNumber());
  return order;
}

std::vector<int32_t> NavigationTest::ExpectedOrder(int slot) {
  TDataTable& table = *cursor_->Table();
  TDataFile& data = table.DataFile();
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> rows;
  // kNoIndex means record-number order. Rows are gathered in ascending number, so that case needs
  // no sort.
  const bool by_number = slot == TDataCursor::kNoIndex;
  for (int32_t n = 1; n <= data.RecordSlotCount(); ++n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(data.GetRecord(nullptr, n, 1, &record));
    if (!RecordIsDeleted(record->Data())) {
      std::vector<uint8_t> key;
      if (!by_number) {
        const TKeyDescriptor& keys = table.IndexFile().Keys(slot);
        key.resize(static_cast<size_t>(keys.KeySize()));
        keys.BuildKey(record->Data(), key.data());
      }
      rows.emplace_back(std::move(key), n);
    }
    data.ReleaseRecord(record);
  }
  if (!by_number) {
    const TKeyDescriptor& keys = table.IndexFile().Keys(slot);
    // stable_sort keeps records with equal keys in record-number order.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      return keys.Compare(a.first.data(), b.first.data()) < 0;
    });
  }
  std::vector<int32_t> order;
  for (const auto& row : rows) order.push_back(row.second);
  return order;
}

}  // namespace ficha::testing
