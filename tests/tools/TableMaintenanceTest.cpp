// Table maintenance through a cursor, with `ficha check` run on the table
// after each operation.
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldDef.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/Record.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/index/TextIndexWords.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/ExpressionFilter.h"
#include "engine/session/TableAlter.h"
#include "engine/session/TableMaintenance.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "tests/tools/ToolFixture.h"

namespace ficha::testing {
namespace {

// Fields ID (auto-increment), NAME (10 characters), GRP (integer) and, when
// asked, the memo NOTES; primary index on ID.
TTableDefinition Definition(bool with_blob = false) {
  // Field numbers given to MakeFieldDef start at 1, and indexes and alterations refer to fields by
  // these numbers: the primary index below names field 1 (ID), and IndexOn("BYNAME", {2}) means
  // NAME.
  TTableDefinition def;
  def.info.fields = {MakeFieldDef(1, "ID", kFldInteger, 0, kSubAutoInc),
                     MakeFieldDef(2, "NAME", kFldString, 10), MakeFieldDef(3, "GRP", kFldInteger)};
  // NOTES exists only when with_blob is set; tables made with it get a T.BLB file beside T.DAT and
  // T.IDX.
  if (with_blob) def.info.fields.push_back(MakeFieldDef(4, "NOTES", kFldBlob, 0, kSubMemo));
  // One key field, field number 1; an alteration that sets field_count to 0 drops the primary
  // index.
  def.primary.field_count = 1;
  def.primary.field_numbers[0] = 1;
  return def;
}

// Copies the field numbers in order, so {3, 2} makes a key on GRP, then NAME. field_count is
// narrowed to uint8_t, and the callers here pass at most three fields. unique defaults to false,
// and temporary keeps the TIndexDef default for the caller to set.
TIndexDef IndexOn(const std::string& name, std::vector<uint16_t> fields, bool unique = false) {
  TIndexDef def;
  def.name = name;
  def.unique = unique;
  def.field_count = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) def.field_numbers[i] = fields[i];
  return def;
}

// Runs the action and returns the code of the EFichaEngineError it throws, or 0 when it returns
// normally, so an expected success and an expected refusal are checked the same way. Exceptions of
// any other type are not caught here.
int ErrorCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EFichaEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Every test works in the fixture's directory through one session. cursor_ holds the cursor opened
// by Open(); CreateFilled and DamageField reset it, so the table is closed again before tools or
// other cursors use it.
class MaintenanceTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // db_ stays open for the whole test, and every cursor from NewCursor is bound to it.
    db_ = session_.OpenDirectory("", Dir());
  }
  void TearDown() override {
    // The cursor is released before CloseDirectory, so no cursor made on db_ is still alive when
    // the directory closes.
    cursor_.reset();
    session_.CloseDirectory(db_);
    ToolTest::TearDown();
  }

  std::unique_ptr<TDataCursor> NewCursor(const std::string& table, bool exclusive = true) {
    // The cursor is returned unopened. CreateTable, DeleteTable, RenameTable, AlterTable and the
    // other table-level calls here are given cursors in this state; only Open and CountThrough
    // open them.
    auto cursor = std::make_unique<TDataCursor>(db_);
    cursor->SetTableName(table);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  // cursor_ on table, open and exclusive.
  TDataCursor& Open(const std::string& table) {
    // NewCursor runs first, then the assignment destroys any earlier cursor_, so an earlier
    // exclusive hold on the same table is gone before Open is called.
    cursor_ = NewCursor(table);
    cursor_->Open();
    return *cursor_;
  }
  void Create(const std::string& table, TTableDefinition def = Definition()) {
    // The cursor lives only for this call. Overwrite is false, so an existing table makes
    // CreateTable throw FICHA_TABLEEXISTS, as the first test checks.
    auto cursor = NewCursor(table);
    CreateTable(*cursor, std::move(def), false);
  }

  // The ordinary indexes in use and the record-status index.
  static std::vector<int> KeySlots(TIndexFile& index) {
    // Slot 0 is listed only when the table has a primary index in use. Secondaries are numbered 1
    // to SecondaryCount, and the record-status index comes last. For Definition() with one
    // secondary the result is {0, 1, kSysDeletedIndex}; the text index is not among them.
    std::vector<int> slots;
    if (!index.NoPrimaryIndex() && index.IndexInUse(kPrimaryIndex)) slots.push_back(0);
    for (int i = 1; i <= index.SecondaryCount(); ++i) slots.push_back(i);
    slots.push_back(kSysDeletedIndex);
    return slots;
  }
  // Inserts a record as posting would: its keys in every index and the
  // record-status index, the live count. Returns its row identifier.
  static int32_t Insert(TDataCursor& cursor, const std::string& name, int32_t grp) {
    // Works on the data and index files directly rather than through cursor editing calls, so
    // slots, keys and the live count are kept in step by hand here.
    TDataFile& data = cursor.Table()->DataFile();
    TIndexFile& index = cursor.Table()->IndexFile();
    std::vector<uint8_t> key(kMaxKeySize);
    // When the next slot differs from the next record number, a slot freed by Remove is about to
    // be reused. Its record-status key, inserted by Remove, is taken out first; otherwise the
    // status index would still list the slot after it is live again.
    const int32_t slot = data.NextSlotNumber();
    if (slot != data.NextRecordNumber()) {
      TRecord* old = nullptr;
      data.GetRecord(nullptr, slot, 1, &old);
      index.Keys(kSysDeletedIndex).BuildKey(old->Data(), key.data());
      index.DeleteKey(kSysDeletedIndex, key.data());
      data.ReleaseRecord(old);
    }
    TRecord* record = data.AllocateRecord();
    uint8_t* bytes = record->Data();
    // The row identifier also goes into ID, so the value returned is the auto-increment value the
    // tests compare, such as 1 after EmptyTable or 101 after an alteration sets last_autoinc to
    // 100.
    const int32_t row_id = data.TakeRowIdentifier();
    SetRecordRowId(bytes, row_id);
    const auto& fields = data.FieldDefs();
    PutI32(FieldValue(bytes, fields[0]), row_id);
    SetFieldHasValue(bytes, fields[0], true);
    // Only the characters are copied, with no terminator; the names passed here fit the ten
    // characters of NAME.
    std::memcpy(FieldValue(bytes, fields[1]), name.data(), name.size());
    SetFieldHasValue(bytes, fields[1], true);
    PutI32(FieldValue(bytes, fields[2]), grp);
    SetFieldHasValue(bytes, fields[2], true);
    // Keys are built from the finished record, after every field is set, so each index, the
    // record-status index included, gets the key of the record as stored.
    for (int slot : KeySlots(index)) {
      index.Keys(slot).BuildKey(bytes, key.data());
      index.InsertKey(slot, key.data(), record->Number());
    }
    record->MarkDirty();
    data.ReleaseRecord(record);
    // The live count is raised last, once the record and all its keys are in place; Remove lowers
    // it in the same way.
    index.IncActiveRecords();
    return row_id;
  }
  // Deletes record n with its keys, as posting would.
  static void Remove(TDataCursor& cursor, int32_t n) {
    TDataFile& data = cursor.Table()->DataFile();
    TIndexFile& index = cursor.Table()->IndexFile();
    std::vector<uint8_t> key(kMaxKeySize);
    TRecord* record = nullptr;
    // n is a record number; CreateFilled tables number their records from 1, so Remove(cursor, 7)
    // deletes the record holding "N7".
    data.GetRecord(nullptr, n, 1, &record);
    // Each key is built and deleted while the record still holds its live contents, so the built
    // key matches the one Insert stored.
    for (int slot : KeySlots(index)) {
      index.Keys(slot).BuildKey(record->Data(), key.data());
      index.DeleteKey(slot, key.data());
    }
    // After the slot is marked deleted, the record-status key is built again from the changed
    // record and inserted. That is the key Insert removes when it reuses this slot.
    data.DeleteRecordSlot(record);
    index.Keys(kSysDeletedIndex).BuildKey(record->Data(), key.data());
    index.InsertKey(kSysDeletedIndex, key.data(), n);
    data.ReleaseRecord(record);
    index.DecActiveRecords();
  }
  // Table T with n records: NAME "N" + i, GRP i % 3.
  void CreateFilled(const std::string& table, int n, TTableDefinition def = Definition()) {
    // Record i gets NAME "N" + i and GRP i % 3. For n = 30, GRP takes only the values 0, 1 and 2,
    // so a unique index over GRP must collide, while NAME stays unique.
    Create(table, std::move(def));
    TDataCursor& cursor = Open(table);
    for (int i = 1; i <= n; ++i) Insert(cursor, "N" + std::to_string(i), i % 3);
    // Closing the exclusive cursor lets later Opens, shared cursors and tool runs reach the table.
    cursor_.reset();
  }

  // Overwrites the value of field (0-based) in record n, marked as set,
  // without touching the indexes, as damage to the data file would.
  void DamageField(const std::string& table, int32_t n, size_t field,
                   const std::vector<uint8_t>& bytes) {
    // field is a position in FieldDefs, not a field number: 1 is NAME, and 3 is the fourth field.
    TDataCursor& cursor = Open(table);
    TDataFile& data = cursor.Table()->DataFile();
    TRecord* record = nullptr;
    data.GetRecord(nullptr, n, 1, &record);
    const TFieldDef& def = data.FieldDefs()[field];
    uint8_t* value = FieldValue(record->Data(), def);
    // The whole value is zeroed before the new bytes go in, so a shorter value leaves nothing of
    // the old one. {'N', '7'} written over record 8's "N8" gives "N7", equal to record 7's NAME.
    std::memset(value, 0, def.phys_size);
    std::memcpy(value, bytes.data(), bytes.size());
    // Setting the has-value flag makes the value count even in a field the record left empty, such
    // as the date fields CreateFilled never fills.
    SetFieldHasValue(record->Data(), def, true);
    // Only the data file changes. The indexes still hold keys built from the old value, and check
    // and repair are run against that mismatch.
    record->MarkDirty();
    data.ReleaseRecord(record);
    cursor_.reset();
  }

  void ExpectSound(const std::string& table) {
    // Runs the tool's check command on the table. A status of 0 means sound; any other status puts
    // the tool's output into the failure message.
    TToolRun run = Run({"check", Dir(), table});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }
  // Records visible through index name of table.
  int32_t CountThrough(const std::string& table, const std::string& index) {
    // A shared cursor, so counting works alongside other non-exclusive users. The tests pass "" as
    // the index name for the primary index.
    auto cursor = NewCursor(table, false);
    cursor->Open();
    cursor->SetIndexByName(index);
    int32_t count = 0;
    cursor->SetToBegin();
    while (cursor->GetNext(nullptr) == 0) ++count;
    // The count walked through the index must equal RecordCount, which catches an index that has
    // lost keys or kept extra ones.
    EXPECT_EQ(count, cursor->RecordCount());
    return count;
  }
  bool Exists(const std::string& file) const { return std::filesystem::exists(Path(file)); }

  TDataSession session_;
  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(MaintenanceTest, CreateTableMakesASoundTableAndRefusesAnExistingOne) {
  TTableDefinition def = Definition(true);
  def.secondary.push_back(IndexOn("BYNAME", {2}));
  Create("T", def);
  // With NOTES defined, creation makes a blob file beside the data and index files.
  EXPECT_TRUE(Exists("T.DAT") && Exists("T.IDX") && Exists("T.BLB"));
  ExpectSound("T");
  CreateFilled("U", 3);
  // The files are captured before the refused Create, to show that the refusal writes nothing.
  const std::string before = FileContent("U.DAT") + FileContent("U.IDX");
  EXPECT_EQ(ErrorCode([&] { Create("U"); }), FICHA_TABLEEXISTS);
  EXPECT_TRUE(FileContent("U.DAT") + FileContent("U.IDX") == before);
  auto cursor = NewCursor("U");
  // With overwrite set, the filled table is replaced by an empty one of the same definition.
  CreateTable(*cursor, Definition(), true);
  EXPECT_EQ(CountThrough("U", ""), 0);
  ExpectSound("U");
}

TEST_F(MaintenanceTest, CreateTableChecksTheCursorAndTheDefinition) {
  // This cursor is made before T exists and opened after Create, so it holds T open for the first
  // refusal.
  auto open = NewCursor("T");
  Create("T");
  open->Open();
  EXPECT_EQ(ErrorCode([&] { CreateTable(*open, Definition(), true); }), FICHA_TABLEOPEN);
  auto shared = NewCursor("S", false);
  // A shared cursor is refused before any file is made.
  EXPECT_EQ(ErrorCode([&] { CreateTable(*shared, Definition(), false); }), FICHA_NEEDEXCLACCESS);
  auto read_only = NewCursor("S");
  read_only->SetReadOnly(true);
  // A read-only cursor cannot create a table and gets an access error.
  EXPECT_EQ(ErrorCode([&] { CreateTable(*read_only, Definition(), false); }), FICHA_OSEACCES);
  // The table is open in this process: overwriting it is refused.
  auto other = NewCursor("T");
  EXPECT_EQ(ErrorCode([&] { CreateTable(*other, Definition(), true); }), FICHA_OSEACCES);

  struct Case {
    const char* what;
    std::function<void(TTableDefinition&)> change;
    int code;
  };
  // Each case changes one thing in a fresh Definition(). It must be refused with its code and
  // leave no BAD.DAT behind.
  const std::vector<Case> cases = {
      {"empty password", [](TTableDefinition& d) { d.info.encrypted = true; },
       FICHA_INVALIDPASSWORD},
      {"password of 16",
       [](TTableDefinition& d) {
         d.info.encrypted = true;
         // An encrypted table with a 16-character password is refused, as is one with an empty
         // password.
         d.info.password = std::string(16, 'p');
       },
       FICHA_INVALIDPASSWORD},
      {"small blob blocks", [](TTableDefinition& d) { d.info.blob_block_size = 63; },
       FICHA_BLOBLIMIT},
      {"field name", [](TTableDefinition& d) { d.info.fields[1].name = "1NAME"; },
       FICHA_INVALIDFIELDNAME},
      {"same field name", [](TTableDefinition& d) { d.info.fields[2].name = "name"; },
       FICHA_INVALIDFIELDNAME},
      {"string size", [](TTableDefinition& d) { d.info.fields[1].size = 0; }, FICHA_INVALIDFLDTYPE},
      {"31 indexes",
       [](TTableDefinition& d) {
         // Thirty-one secondaries on NAME are refused with FICHA_INDEXLIMIT.
         for (int i = 0; i < 31; ++i) d.secondary.push_back(IndexOn("I" + std::to_string(i), {2}));
       },
       FICHA_INDEXLIMIT},
      {"index name", [](TTableDefinition& d) { d.secondary.push_back(IndexOn("9X", {2})); },
       FICHA_INVALIDINDEXNAME},
      {"same index name",
       [](TTableDefinition& d) {
         d.secondary.push_back(IndexOn("BYNAME", {2}));
         // "byname" clashes with "BYNAME", so index names are compared without regard to case, as
         // field names are in the case before.
         d.secondary.push_back(IndexOn("byname", {3}));
       },
       FICHA_INDEXEXISTS},
      {"no key fields", [](TTableDefinition& d) { d.secondary.push_back(IndexOn("X", {})); },
       FICHA_INVALIDIDXDESC},
      {"unknown key field", [](TTableDefinition& d) { d.secondary.push_back(IndexOn("X", {9})); },
       FICHA_INVALIDIDXDESC},
      {"blob key field",
       [](TTableDefinition& d) {
         d.info.fields.push_back(MakeFieldDef(4, "NOTES", kFldBlob, 0, kSubMemo));
         d.secondary.push_back(IndexOn("X", {4}));
       },
       FICHA_SEARCHCOLREQD},
      {"key too long",
       [](TTableDefinition& d) {
         // Three 250-character strings in one key make the key too long.
         for (uint16_t n = 4; n <= 6; ++n)
           d.info.fields.push_back(MakeFieldDef(n, "S" + std::to_string(n), kFldString, 250));
         d.secondary.push_back(IndexOn("X", {4, 5, 6}));
       },
       FICHA_INVALIDKEY},
  };
  for (const Case& c : cases) {
    TTableDefinition def = Definition();
    c.change(def);
    // A fresh cursor for each case, so no case sees the state of another.
    auto cursor = NewCursor("BAD");
    EXPECT_EQ(ErrorCode([&] { CreateTable(*cursor, def, false); }), c.code) << c.what;
    EXPECT_FALSE(Exists("BAD.DAT")) << c.what;
  }
}

TEST_F(MaintenanceTest, DeleteAndRenameTable) {
  auto missing = NewCursor("NONE");
  // Both calls fail with FICHA_OSENOENT on a table that has no files.
  EXPECT_EQ(ErrorCode([&] { DeleteTable(*missing); }), FICHA_OSENOENT);
  EXPECT_EQ(ErrorCode([&] { RenameTable(*missing, "OTHER"); }), FICHA_OSENOENT);

  Create("T", Definition(true));
  Open("T");
  auto other = NewCursor("T");
  // cursor_ holds T exclusively, so another cursor is refused access, and the cursor holding T is
  // told the table is open.
  EXPECT_EQ(ErrorCode([&] { DeleteTable(*other); }), FICHA_OSEACCES);
  EXPECT_EQ(ErrorCode([&] { RenameTable(*other, "R"); }), FICHA_OSEACCES);
  EXPECT_EQ(ErrorCode([&] { DeleteTable(*cursor_); }), FICHA_TABLEOPEN);
  cursor_.reset();

  // Once cursor_ is released, the same other cursor renames all three files.
  RenameTable(*other, "R");
  EXPECT_FALSE(Exists("T.DAT") || Exists("T.IDX") || Exists("T.BLB"));
  EXPECT_TRUE(Exists("R.DAT") && Exists("R.IDX") && Exists("R.BLB"));
  ExpectSound("R");
  auto renamed = NewCursor("R");
  DeleteTable(*renamed);
  EXPECT_FALSE(Exists("R.DAT") || Exists("R.IDX") || Exists("R.BLB"));
}

TEST_F(MaintenanceTest, DeleteTableNeedsAKnownPassword) {
  TTableDefinition def = Definition();
  def.info.encrypted = true;
  def.info.password = "secret";
  Create("T", def);
  auto cursor = NewCursor("T");
  // The session does not know the password yet, so the delete is refused and the files stay.
  EXPECT_EQ(ErrorCode([&] { DeleteTable(*cursor); }), FICHA_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("T.DAT"));
  session_.AddPassword("secret");
  // After AddPassword, the same unopened cursor deletes the table.
  DeleteTable(*cursor);
  EXPECT_FALSE(Exists("T.DAT"));
}

// A temporary table goes with its creator's cursor even once the session
// has forgotten its password; it is still refused while open here.
TEST_F(MaintenanceTest, DeleteTemporaryTableSkipsThePasswordCheck) {
  TTableDefinition def = Definition();
  def.info.encrypted = true;
  def.info.password = "secret";
  Create("T", def);
  session_.AddPassword("secret");
  Open("T");
  auto other = NewCursor("T");
  EXPECT_EQ(ErrorCode([&] { DeleteTemporaryTable(*other); }), FICHA_OSEACCES);
  EXPECT_EQ(ErrorCode([&] { DeleteTemporaryTable(*cursor_); }), FICHA_TABLEOPEN);
  cursor_.reset();
  // The password is forgotten before the delete, so DeleteTemporaryTable does not ask for it.
  session_.RemovePassword("secret");
  DeleteTemporaryTable(*other);
  EXPECT_FALSE(Exists("T.DAT") || Exists("T.IDX"));
  auto missing = NewCursor("NONE");
  // For a missing table, only a nonzero code is required.
  EXPECT_NE(ErrorCode([&] { DeleteTemporaryTable(*missing); }), 0);
}

TEST_F(MaintenanceTest, EmptyTableRestartsTheAutoIncrement) {
  TTableDefinition def = Definition(true);
  def.secondary.push_back(IndexOn("BYNAME", {2}));
  CreateFilled("T", 40, def);
  TDataCursor& cursor = Open("T");
  // BYNAME is selected before emptying, to check that EmptyTable keeps the active index.
  cursor.SetIndexByName("BYNAME");
  EmptyTable(cursor);
  EXPECT_EQ(cursor.RecordCount(), 0);
  EXPECT_EQ(cursor.IndexName(), "BYNAME");
  // Row identifiers restart, so the first record added after emptying gets ID 1.
  EXPECT_EQ(Insert(cursor, "NEW", 1), 1);
  cursor_.reset();
  EXPECT_EQ(CountThrough("T", "BYNAME"), 1);
  ExpectSound("T");

  auto shared = NewCursor("T", false);
  shared->Open();
  // Emptying needs an exclusive cursor, even one that is open.
  EXPECT_EQ(ErrorCode([&] { EmptyTable(*shared); }), FICHA_NEEDEXCLACCESS);
}

TEST_F(MaintenanceTest, AddIndexFillsItAndReportsProgress) {
  CreateFilled("T", 200);
  TDataCursor& cursor = Open("T");
  std::vector<int> reported;
  // A key on GRP, then NAME. Each progress value the callback receives is recorded.
  AddIndex(cursor, IndexOn("BYGRP", {3, 2}), [&](int p) { reported.push_back(p); });
  std::vector<int> every_fifth;
  for (int p = 5; p <= 100; p += 5) every_fifth.push_back(p);
  // With 200 records, progress comes every 5 percent: twenty calls, 5 through 100, with no call at
  // 0.
  EXPECT_EQ(reported, every_fifth);
  // "bygrp" clashes with the BYGRP index just added.
  EXPECT_EQ(ErrorCode([&] { AddIndex(cursor, IndexOn("bygrp", {2})); }), FICHA_INDEXEXISTS);
  // NAME values N1 to N200 are distinct, so a unique index on them is built.
  AddIndex(cursor, IndexOn("BYNAME", {2}, true));
  cursor.SetIndexByName("BYNAME");
  EXPECT_EQ(cursor.RecordCount(), 200);
  cursor_.reset();
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", "BYGRP"), 200);
}

// Adding a unique index over equal keys would have to drop records: it is
// refused instead, and nothing is written.
TEST_F(MaintenanceTest, AddUniqueIndexOverEqualKeysIsRefusedWithTheTableUntouched) {
  CreateFilled("T", 30);
  const std::string before = FileContent("T.DAT") + FileContent("T.IDX");
  TDataCursor& cursor = Open("T");
  try {
    // GRP holds only three values over 30 records, so the unique index must fail.
    AddIndex(cursor, IndexOn("UGRP", {3}, true));
    ADD_FAILURE() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_KEYVIOL);
    // The error message names the index that could not be built.
    EXPECT_NE(std::string(e.what()).find("UGRP"), std::string::npos) << e.what();
  }
  // Only the primary index is still defined after the refusal.
  EXPECT_EQ(cursor.Indexes().size(), 1u);
  cursor_.reset();
  EXPECT_TRUE(FileContent("T.DAT") + FileContent("T.IDX") == before);
  ExpectSound("T");
}

TEST_F(MaintenanceTest, DeleteIndex) {
  TTableDefinition def = Definition();
  def.secondary = {IndexOn("A", {2}), IndexOn("B", {3})};
  CreateFilled("T", 50, def);
  TDataCursor& cursor = Open("T");
  // An unknown name is refused, and so is the name of the record-status index.
  EXPECT_EQ(ErrorCode([&] { DeleteIndex(cursor, "NONE"); }), FICHA_INVALIDINDEXNAME);
  EXPECT_EQ(ErrorCode([&] { DeleteIndex(cursor, "Sys Deleted"); }), FICHA_INVALIDINDEXNAME);
  // Surrounding spaces and case do not matter: " a " drops index A.
  DeleteIndex(cursor, " a ");
  cursor_.reset();
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", "B"), 50);
  // "" drops the primary index, and all 50 records stay visible.
  DeleteIndex(Open("T"), "");
  EXPECT_EQ(cursor_->RecordCount(), 50);
  cursor_.reset();
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", "B"), 50);
}

// Persistent and temporary indexes added and removed in different orders;
// the table must stay sound and every persistent index complete.
TEST_F(MaintenanceTest, SecondaryAndTemporaryIndexesInEveryOrder) {
  struct Step {
    bool add;
    const char* name;
    bool temporary;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{true, "TMP", true}, {false, "TMP", true}, {true, "P1", false}},
      {{true, "P1", false},
       {true, "TMP", true},
       {true, "P2", false},
       {false, "TMP", true},
       {true, "P3", false}},
      {{true, "P1", false},
       {true, "P2", false},
       {false, "P1", false},
       {true, "TMP", true},
       {true, "P3", false},
       {false, "TMP", true},
       {true, "P4", false}},
      {{true, "TMP", true},
       {true, "TMP2", true},
       {true, "P1", false},
       {false, "TMP", true},
       {true, "P2", false},
       {false, "P1", false}},
  };
  // Each sequence gets its own table, T1 to T4, filled with 300 records.
  int table_number = 0;
  for (const auto& steps : sequences) {
    const std::string table = "T" + std::to_string(++table_number);
    CreateFilled(table, 300);
    TDataCursor& cursor = Open(table);
    std::vector<std::string> persistent;
    for (const Step& step : steps) {
      if (step.add) {
        TIndexDef def = IndexOn(step.name, {2});
        def.temporary = step.temporary;
        AddIndex(cursor, def);
        // Only persistent names are tracked; temporary indexes are not counted once the cursor
        // closes.
        if (!step.temporary) persistent.push_back(step.name);
      } else {
        DeleteIndex(cursor, step.name);
        std::erase(persistent, std::string(step.name));
      }
      // After an add, the new index is selected; after a delete, the primary one is. Either way
      // all 300 records must be visible.
      cursor.SetIndexByName(step.add ? step.name : "");
      EXPECT_EQ(cursor.RecordCount(), 300) << table << " " << step.name;
    }
    cursor_.reset();
    ExpectSound(table);
    for (const std::string& name : persistent) EXPECT_EQ(CountThrough(table, name), 300) << name;
  }
}

TEST_F(MaintenanceTest, LostIndexFileIsRebuiltAtOpen) {
  CreateFilled("T", 25);
  {
    TDataCursor& cursor = Open("T");
    // Deleting record 7 leaves 24 live records and one freed slot.
    Remove(cursor, 7);
  }
  cursor_.reset();
  // The index file is removed while no cursor holds the table.
  std::filesystem::remove(Path("T.IDX"));
  TDataCursor& cursor = Open("T");
  // Opening rebuilds what it can: the count is 24, and only one index definition is left, which is
  // not in use.
  EXPECT_EQ(cursor.RecordCount(), 24);
  EXPECT_EQ(cursor.Indexes().size(), 1u);
  EXPECT_FALSE(cursor.Indexes()[0].InUse());
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  // With no index in use, the walk goes in record order, so the record numbers must rise strictly.
  cursor.SetToBegin();
  int32_t previous = 0;
  while (cursor.GetNext(record.data()) == 0) {
    EXPECT_GT(cursor.RecordNumber(), previous);
    previous = cursor.RecordNumber();
  }
  cursor_.reset();
  ExpectSound("T");
}

TEST_F(MaintenanceTest, RepairRebuildsADamagedIndexFile) {
  TTableDefinition def = Definition(true);
  def.secondary = {IndexOn("BYNAME", {2}), IndexOn("BYGRP", {3})};
  CreateFilled("T", 400, def);
  // With record 9 removed, 399 records stay live.
  Remove(Open("T"), 9);
  cursor_.reset();
  // Page 1 belongs to an index: garbage there breaks its tree.
  WriteBytes("T.IDX", 4096 + 16, std::vector<uint8_t>(64, 0xA5));
  // Kept to compare with the backup the repair makes.
  const std::string damaged = FileContent("T.IDX");
  TToolRun check = Run({"check", Dir(), "T"});
  EXPECT_EQ(check.status, 1);
  // check exits with 1, and its error output names the repair command for this directory and
  // table.
  EXPECT_NE(check.err.find("ficha repair " + Dir() + " T"), std::string::npos) << check.err;

  TToolRun repair = Run({"repair", Dir(), "T"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("rebuilt index 'BYGRP'"), std::string::npos) << repair.out;
  EXPECT_NE(repair.out.find("T: sound (399 active records"), std::string::npos) << repair.out;
  // The backup T.IBK holds the damaged index file byte for byte.
  EXPECT_TRUE(FileContent("T.IBK") == damaged);
  EXPECT_EQ(CountThrough("T", ""), 399);
  EXPECT_EQ(CountThrough("T", "BYNAME"), 399);
  EXPECT_EQ(CountThrough("T", "BYGRP"), 399);

  // A second repair replaces the backup with the sound file it rebuilt.
  const std::string rebuilt = FileContent("T.IDX");
  EXPECT_EQ(Run({"repair", Dir(), "T"}).status, 0);
  EXPECT_TRUE(FileContent("T.IBK") == rebuilt);
  ExpectSound("T");
}

TEST_F(MaintenanceTest, RepairOfALostOrUnreadableIndexFileLeavesNoIndexes) {
  CreateFilled("T", 30);
  // The index file is removed outright before check and repair run.
  std::filesystem::remove(Path("T.IDX"));
  TToolRun check = Run({"check", Dir(), "T"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("ficha repair"), std::string::npos) << check.err;
  TToolRun repair = Run({"repair", Dir(), "T"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("was missing"), std::string::npos) << repair.out;
  // No backup is made, since there was no index file to keep.
  EXPECT_FALSE(Exists("T.IBK"));
  EXPECT_EQ(CountThrough("T", ""), 30);

  // A header cut short: the definitions it held are unknown.
  std::filesystem::resize_file(Path("T.IDX"), 1000);
  repair = Run({"repair", Dir(), "T"});
  EXPECT_EQ(repair.status, 1) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("could not be read"), std::string::npos) << repair.out;
  EXPECT_NE(repair.err.find("define the indexes again"), std::string::npos) << repair.err;
  // The backup keeps the 1000 bytes that could not be read.
  EXPECT_EQ(std::filesystem::file_size(Path("T.IBK")), 1000u);
  ExpectSound("T");
}

// Damage to one index definition costs that index only: every other one is
// rebuilt, the one left out is named, and its definition stays in the
// backup, which a second repair keeps.
TEST_F(MaintenanceTest, RepairRebuildsEveryReadableIndexAndNamesTheOthers) {
  // kSlot1 is BYNAME's definition slot and kSlot2 is BYGRP's; each is one kIndexSlotSize after the
  // last, starting from kIdxHdrSlots, as the cases show by what they leave out.
  constexpr int kSlot1 = kIdxHdrSlots + kIndexSlotSize;
  constexpr int kSlot2 = kIdxHdrSlots + 2 * kIndexSlotSize;
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    std::vector<std::string> rebuilt;  // "" for the primary index
    std::string left_out;              // as the error names it; "" none
  };
  // The first three cases each cost exactly one index. The last three damage nothing that stops an
  // index from being rebuilt, so they expect status 0 and all three indexes.
  const std::vector<Case> cases = {
      {"primary field count 0", kIdxHdrSlots + 37, {0}, {"BYNAME", "BYGRP"}, "the primary index"},
      {"unknown field number", kSlot1 + 54, {99, 0}, {"", "BYGRP"}, "index 'BYNAME'"},
      {"name starting with a digit", kSlot1 + 1, {'1'}, {"", "BYGRP"}, "index '1YNAME'"},
      {"key size", kSlot2 + 31, {0xE7, 0x03}, {"", "BYNAME", "BYGRP"}, ""},
      {"no-primary byte", kIdxHdrNoPrimary, {1}, {"", "BYNAME", "BYGRP"}, ""},
      {"format version", kIdxHdrVersion, {9}, {"", "BYNAME", "BYGRP"}, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string table = "T" + std::to_string(i);
    TTableDefinition def = Definition();
    def.secondary = {IndexOn("BYNAME", {2}), IndexOn("BYGRP", {3})};
    CreateFilled(table, 60, def);
    // Each case gets its own table, T0 to T5, so damage does not carry over from one case to the
    // next.
    WriteBytes(table + ".IDX", c.offset, c.bytes);
    const std::string damaged = FileContent(table + ".IDX");

    TToolRun repair = Run({"repair", Dir(), table});
    // The status is 1 exactly when an index was left out.
    EXPECT_EQ(repair.status, c.left_out.empty() ? 0 : 1) << repair.out << repair.err;
    for (const std::string& index : c.rebuilt) {
      EXPECT_NE(repair.out.find(index.empty() ? "rebuilt the primary index"
                                              : "rebuilt index '" + index + "'"),
                std::string::npos)
          << repair.out;
      // Every rebuilt index must show all 60 records.
      EXPECT_EQ(CountThrough(table, index), 60);
    }
    if (!c.left_out.empty()) {
      EXPECT_NE(repair.err.find(c.left_out + " was not rebuilt: Ficha Engine Error # "),
                std::string::npos)
          << repair.err;
    }
    EXPECT_NE(repair.out.find(table + ": sound (60 active records"), std::string::npos)
        << repair.out;
    EXPECT_TRUE(FileContent(table + ".IBK") == damaged);
    // Neither T.IRB nor T.IRO is left behind.
    EXPECT_FALSE(Exists(table + ".IRB") || Exists(table + ".IRO"));

    // The backup that holds the definition left out is never replaced by
    // the file rebuilt without it.
    TToolRun again = Run({"repair", Dir(), table});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    // After the second repair, the backup still equals the damaged file only in the cases that
    // left something out; otherwise it now holds the file the first repair rebuilt.
    EXPECT_EQ(FileContent(table + ".IBK") == damaged, !c.left_out.empty());
    ExpectSound(table);
  }
}

// A repair that cannot build an index it can read (here: equal keys of a
// unique index after damage to the data file) changes nothing, however
// often it is run, and keeps the backup of an earlier repair.
TEST_F(MaintenanceTest, FailedRepairLeavesEveryFileAsItWas) {
  TTableDefinition def = Definition(true);
  def.secondary = {IndexOn("BYNAME", {2}, true)};
  CreateFilled("T", 40, def);
  // A first, successful repair leaves a T.IBK, so the rounds below show that an earlier backup is
  // kept.
  ASSERT_EQ(Run({"repair", Dir(), "T"}).status, 0);
  // Record 8's NAME becomes "N7", equal to record 7's, which the unique BYNAME cannot hold.
  DamageField("T", 8, 1, {'N', '7'});
  std::vector<std::string> before;
  const std::vector<std::string> files = {"T.DAT", "T.IDX", "T.IBK", "T.BLB"};
  // The contents of every file, the backup included, before any failing repair.
  for (const std::string& file : files) before.push_back(FileContent(file));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    TToolRun repair = Run({"repair", Dir(), "T"});
    EXPECT_EQ(repair.status, 1);
    // The error output carries the code 9729 and names BYNAME.
    EXPECT_NE(repair.err.find("9729"), std::string::npos) << repair.err;
    EXPECT_NE(repair.err.find("BYNAME"), std::string::npos) << repair.err;
    EXPECT_NE(repair.err.find("every file of the table was left as it was"), std::string::npos)
        << repair.err;
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(FileContent(files[i]) == before[i]) << files[i];
    EXPECT_FALSE(Exists("T.IRB") || Exists("T.IRO"));
  }
}

// A no-primary-index byte set over a defined primary index would let
// changes skip that unique index: check names the byte, the engine refuses
// the table, and repair rebuilds the primary index.
TEST_F(MaintenanceTest, ContradictedNoPrimaryByteIsReportedAndRefused) {
  CreateFilled("T", 10);
  // The no-primary-index byte is set while the primary index stays defined.
  WriteBytes("T.IDX", kIdxHdrNoPrimary, {1});
  TToolRun check = Run({"check", Dir(), "T"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("T: index header: the no-primary-index byte is 1, but the primary "
                           "index is defined"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.err.find("ficha repair"), std::string::npos) << check.err;
  // Opening fails with FICHA_HEADERCORRUPT. Open had already stored the new cursor in cursor_, so
  // it is reset here.
  EXPECT_EQ(ErrorCode([&] { Open("T"); }), FICHA_HEADERCORRUPT);
  cursor_.reset();
  // Repair rebuilds the primary index, and all 10 records are visible through it.
  EXPECT_EQ(Run({"repair", Dir(), "T"}).status, 0);
  EXPECT_EQ(CountThrough("T", ""), 10);
}

TEST_F(MaintenanceTest, CheckReportsDatesAndTimesOutsideTheirRange) {
  TTableDefinition def = Definition();
  // DT, TM and TS are field numbers 4 to 6, at positions 3 to 5 for DamageField.
  def.info.fields.push_back(MakeFieldDef(4, "DT", kFldDate));
  def.info.fields.push_back(MakeFieldDef(5, "TM", kFldTime));
  def.info.fields.push_back(MakeFieldDef(6, "TS", kFldTimestamp));
  CreateFilled("T", 6, def);
  // Eight bytes serve both the 32-bit values and the 64-bit float; each Put writes over the start
  // of the buffer.
  std::vector<uint8_t> bytes(8);
  PutI32(bytes.data(), 3652059);  // 9999-12-31
  // The largest values the comments give are still in range, so the table stays sound after these
  // two writes.
  DamageField("T", 1, 3, bytes);
  PutI32(bytes.data(), 86399999);  // 23:59:59.999
  DamageField("T", 1, 4, bytes);
  ExpectSound("T");
  // One past each limit, plus -1 for a time and 0.0 for a timestamp, is written to records 2 to 5,
  // one bad value per record, and each must be reported.
  PutI32(bytes.data(), 3652060);
  DamageField("T", 2, 3, bytes);
  PutI32(bytes.data(), 86400000);
  DamageField("T", 3, 4, bytes);
  PutI32(bytes.data(), -1);
  DamageField("T", 4, 4, bytes);
  PutF64(bytes.data(), 0.0);
  DamageField("T", 5, 5, bytes);
  TToolRun check = Run({"check", Dir(), "T"});
  EXPECT_EQ(check.status, 1);
  for (const char* line : {"record 2: field 'DT'", "record 3: field 'TM'", "record 4: field 'TM'",
                           "record 5: field 'TS'"}) {
    EXPECT_NE(
        check.out.find(std::string("T: ") + line + " holds a value outside the range of its type"),
        std::string::npos)
        << line << "\n"
        << check.out;
  }
}

TEST_F(MaintenanceTest, ChangeCountersWrapAsUnsignedNumbers) {
  CreateFilled("T", 3);
  // Both change counters, at offset 0 of each file, are set to INT32_MAX.
  WriteI32("T.DAT", 0, INT32_MAX);
  WriteI32("T.IDX", 0, INT32_MAX);
  // One insert moves the counters past INT32_MAX. They must wrap to a value just above INT32_MIN,
  // up to eight steps on.
  Insert(Open("T"), "N4", 1);
  cursor_.reset();
  for (const char* file : {"T.DAT", "T.IDX"}) {
    const int32_t count = ReadI32(file, 0);
    EXPECT_TRUE(count >= INT32_MIN && count < INT32_MIN + 8) << file << " " << count;
  }
  ExpectSound("T");
}

TEST_F(MaintenanceTest, RepairOfAnEncryptedTableNeedsItsPassword) {
  CreateBig("ENC", 300, "secret");
  WriteBytes("ENC.IDX", 4096 + 16, std::vector<uint8_t>(64, 0x5A));
  // Without the password the repair fails, with 10498 in its error output, and makes no backup.
  TToolRun refused = Run({"repair", Dir(), "ENC"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("10498"), std::string::npos) << refused.err;
  EXPECT_FALSE(Exists("ENC.IBK"));
  // With --password the repair can read the table and rebuild BYNAME.
  TToolRun repair = Run({"repair", Dir(), "ENC", "--password", "secret"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("rebuilt index 'BYNAME'"), std::string::npos) << repair.out;
  EXPECT_EQ(Run({"check", Dir(), "ENC", "--password", "secret"}).status, 0);
}

TEST_F(MaintenanceTest, RepairRefusesATableInUseAndBadArguments) {
  TTableDefinition def = Definition();
  def.secondary = {IndexOn("BYNAME", {2})};
  CreateFilled("T", 10, def);
  const std::string before = FileContent("T.IDX");
  {
    // A shared cursor holds T open in this process while the repair runs, and the repair is
    // refused with 11013.
    auto shared = NewCursor("T", false);
    shared->Open();
    TToolRun repair = Run({"repair", Dir(), "T"});
    EXPECT_EQ(repair.status, 1);
    EXPECT_NE(repair.err.find("11013"), std::string::npos) << repair.err;
  }
  // After the cursor closes at the brace, the unchanged index file and the missing backup show
  // that the refused repair wrote nothing.
  EXPECT_TRUE(FileContent("T.IDX") == before);
  EXPECT_FALSE(Exists("T.IBK"));
  EXPECT_EQ(Run({"repair", Dir(), "NONE"}).status, 1);
  // A missing table argument exits with 2, a table that does not exist with 1, and --help with 0
  // and the usage text.
  EXPECT_EQ(Run({"repair", Dir()}).status, 2);
  TToolRun help = Run({"repair", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: ficha repair"), std::string::npos);
}

// The alteration of T (made by CreateFilled) that keeps everything as it is.
TAlterDefinition SameStructure(TTableDefinition def = Definition()) {
  // source maps each field of the new definition, in order, to the number of the old field whose
  // values it takes: {1, 2, 3} for Definition(). The tests use 0 for a new field that has no
  // source.
  TAlterDefinition alter;
  alter.table = std::move(def);
  for (size_t i = 0; i < alter.table.info.fields.size(); ++i)
    alter.source.push_back(static_cast<uint16_t>(i + 1));
  return alter;
}

class AlterTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    // The private directory sits inside the test directory. The copy an alteration builds goes
    // there, and PrivateEmpty checks that nothing is left in it.
    std::filesystem::create_directory(Path("private"));
    session_.SetPrivateDirectory(Path("private").string());
  }
  bool PrivateEmpty() const { return std::filesystem::is_empty(Path("private")); }
  // Alters T; returns the way it went.
  TAlterKind Alter(TAlterDefinition def, bool no_backups = false,
                   const TDataLossCallback& loss = {}) {
    // An unopened, exclusive cursor with no progress callback. AlterTable must return true, and
    // the kind it reports is returned.
    auto cursor = NewCursor("T");
    TAlterKind kind{};
    EXPECT_TRUE(AlterTable(*cursor, std::move(def), no_backups, {}, loss, &kind));
    return kind;
  }
  // Data and index contents together, for before-and-after comparisons.
  std::string TableFiles() const { return FileContent("T.DAT") + FileContent("T.IDX"); }
};

TEST_F(AlterTest, RenamesAndDescriptionsRewriteOnlyTheHeader) {
  CreateFilled("T", 20);
  TAlterDefinition def = SameStructure();
  // Renaming a field, changing the description and setting last_autoinc rewrite only the header:
  // kHeaderOnly, with no backups.
  def.table.info.fields[1].name = "TITLE";
  def.table.info.description = "renamed";
  def.last_autoinc = 100;
  EXPECT_EQ(Alter(def), TAlterKind::kHeaderOnly);
  EXPECT_FALSE(Exists("T.IBK") || Exists("T.DBK"));
  ExpectSound("T");
  TDataCursor& cursor = Open("T");
  EXPECT_EQ(cursor.Fields()[1].name, "TITLE");
  EXPECT_EQ(cursor.RecordCount(), 20);
  // With last_autoinc at 100, the next ID is 101, not 21.
  EXPECT_EQ(Insert(cursor, "X", 1), 101);
}

TEST_F(AlterTest, ChangingAnIndexKeepsOnlyAnIndexBackupAndTheNextReplacesIt) {
  CreateFilled("T", 120);
  TAlterDefinition def = SameStructure();
  // The same BYNAME index with BYGRP placed before it makes an index-only alteration; the old
  // index file is kept in T.IBK, and the data file gets no backup.
  def.table.secondary = {IndexOn("BYGRP", {3}), IndexOn("BYNAME", {2})};
  std::vector<int> reported;
  auto cursor = NewCursor("T");
  TAlterKind kind{};
  const std::string before = FileContent("T.IDX");
  EXPECT_TRUE(AlterTable(
      *cursor, def, false, [&](int p) { reported.push_back(p); }, {}, &kind));
  EXPECT_EQ(kind, TAlterKind::kIndexesOnly);
  EXPECT_FALSE(reported.empty());
  EXPECT_TRUE(FileContent("T.IBK") == before);
  EXPECT_FALSE(Exists("T.DBK"));
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", "BYGRP"), 120);
  EXPECT_EQ(CountThrough("T", "BYNAME"), 120);

  // Dropping the first index rebuilds the one after it; the backup is now
  // the previous index file.
  const std::string second = FileContent("T.IDX");
  def.table.secondary = {IndexOn("BYNAME", {2})};
  EXPECT_EQ(Alter(def), TAlterKind::kIndexesOnly);
  EXPECT_TRUE(FileContent("T.IBK") == second);
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", "BYNAME"), 120);

  // The backup is removed first, so its absence afterwards comes from no_backups alone.
  std::filesystem::remove(Path("T.IBK"));
  // field_count 0 drops the primary index. With no_backups set, no T.IBK is made.
  def.table.primary.field_count = 0;
  EXPECT_EQ(Alter(def, true), TAlterKind::kIndexesOnly);
  EXPECT_FALSE(Exists("T.IBK"));
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", "BYNAME"), 120);
}

TEST_F(AlterTest, AddingAFieldCopiesTheRecordsAndKeepsBackupsOfEveryFile) {
  TTableDefinition table = Definition(true);
  table.secondary = {IndexOn("BYNAME", {2})};
  CreateFilled("T", 150, table);
  Remove(Open("T"), 5);
  cursor_.reset();
  TAlterDefinition def = SameStructure(table);
  def.table.info.fields.insert(def.table.info.fields.begin() + 1,
                               MakeFieldDef(2, "EXTRA", kFldLargeInt));
  for (size_t i = 2; i < def.table.info.fields.size(); ++i)
    def.table.info.fields[i].number = static_cast<uint16_t>(i + 1);
  // New field 1 comes from old field 1, field 2 is new, and fields 3 to 5 come from the old NAME,
  // GRP and NOTES.
  def.source = {1, 0, 2, 3, 4};
  // The index fields follow the renumbering: NAME is now 3 and GRP is 4.
  def.table.secondary = {IndexOn("BYNAME", {3}), IndexOn("BYGRP", {4, 3})};
  // T.DBK and T.BBK must equal these contents after the copy.
  const std::string data = FileContent("T.DAT");
  const std::string blob = FileContent("T.BLB");
  EXPECT_EQ(Alter(def), TAlterKind::kCopy);
  EXPECT_TRUE(FileContent("T.DBK") == data);
  EXPECT_TRUE(FileContent("T.BBK") == blob);
  EXPECT_TRUE(Exists("T.IBK"));
  EXPECT_TRUE(PrivateEmpty());
  ExpectSound("T");
  // 149, since record 5 was removed before the copy.
  EXPECT_EQ(CountThrough("T", "BYGRP"), 149);
  {
    TDataCursor& cursor = Open("T");
    ASSERT_EQ(cursor.Fields().size(), 5u);
    std::vector<uint8_t> record(cursor.RecordBuffer().size());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNext(record.data()), 0);
    // The first record keeps ID 1, EXTRA is empty and NAME is "N1". The next Insert gets 151,
    // since IDs 1 to 150 had been given, record 5's included.
    EXPECT_EQ(GetI32(FieldValue(record.data(), cursor.Fields()[0])), 1);
    EXPECT_TRUE(FieldIsNull(record.data(), cursor.Fields()[1]));
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(FieldValue(record.data(), cursor.Fields()[2]))),
        "N1");
    // Auto-increment values go on from the original's.
    EXPECT_EQ(Insert(cursor, "NEW", 1), 151);
  }
  cursor_.reset();

  // A private directory on another file system: the new table is copied
  // beside the original before it takes its place.
  if (std::filesystem::is_directory("/dev/shm")) {
    std::string pattern = "/dev/shm/fichaprivXXXXXX";
    // mkdtemp replaces the X's in place with the name of the directory it made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    session_.SetPrivateDirectory(pattern);
    TAlterDefinition same = SameStructure(def.table);
    // Changing EXTRA from a large integer to an integer needs another copy.
    same.table.info.fields[1].size = 0;  // EXTRA: large integer to integer
    same.table.info.fields[1].type = kFldInteger;
    EXPECT_EQ(Alter(same), TAlterKind::kCopy);
    // Nothing is left in the other private directory once the table has taken its place.
    EXPECT_TRUE(std::filesystem::is_empty(pattern));
    std::filesystem::remove_all(pattern);
    session_.SetPrivateDirectory(Path("private").string());
    ExpectSound("T");
    // 150 now, counting the record inserted above.
    EXPECT_EQ(CountThrough("T", "BYGRP"), 150);
    // def carries the current structure forward to the next alteration.
    def = same;
  }

  // A second alteration replaces the first backups.
  const std::string altered = FileContent("T.DAT");
  def = SameStructure(def.table);
  // Dropping the last field, the memo NOTES, leaves the new table with no blob file.
  def.table.info.fields.pop_back();
  def.source.pop_back();
  EXPECT_EQ(Alter(def), TAlterKind::kCopy);
  // T.DBK now holds the data file of the previous alteration, not the first backup.
  EXPECT_TRUE(FileContent("T.DBK") == altered);
  EXPECT_FALSE(Exists("T.BLB"));
  ExpectSound("T");
}

// A value that does not fit its new type is never dropped silently.
TEST_F(AlterTest, ConversionLossStopsWithoutACallbackAndTheCallbackDecides) {
  CreateFilled("T", 30);
  const std::string before = TableFiles();
  TAlterDefinition def = SameStructure();
  // With NAME cut to 2 characters, "N1" to "N9" fit, and "N10" to "N30" do not.
  def.table.info.fields[1].size = 2;  // "N10" and on do not fit
  auto cursor = NewCursor("T");
  try {
    // With no callback, the first value that does not fit throws.
    AlterTable(*cursor, def, false);
    ADD_FAILURE() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_INVALIDFLDTYPE);
    EXPECT_NE(std::string(e.what()).find("NAME"), std::string::npos) << e.what();
  }
  // Interrupted half-way: the original is untouched and usable.
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_TRUE(TableFiles() == before);
  EXPECT_FALSE(Exists("T.DBK") || Exists("T.IBK"));
  EXPECT_TRUE(PrivateEmpty());
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", ""), 30);

  // go_on set to false abandons the alteration. AlterTable returns false after asking once, and
  // the files stay as they were.
  int asked = 0;
  auto abandon = [&](TDataCursor&, TDataLossKind kind, bool*, bool* go_on, std::string_view name) {
    ++asked;
    EXPECT_EQ(kind, kLossConversion);
    EXPECT_EQ(name, "NAME");
    *go_on = false;
  };
  EXPECT_FALSE(AlterTable(*cursor, def, false, {}, abandon));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(TableFiles() == before);
  EXPECT_TRUE(PrivateEmpty());

  asked = 0;
  // stop_asking set to true means one question covers all 21 values that are cut. go_on is left
  // alone, and the alteration completes.
  auto accept = [&](TDataCursor&, TDataLossKind, bool* stop_asking, bool*, std::string_view) {
    ++asked;
    *stop_asking = true;
  };
  // no_backups is true, so no T.DBK is made.
  EXPECT_TRUE(AlterTable(*cursor, def, true, {}, accept));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(Exists("T.DBK"));
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", ""), 30);
}

TEST_F(AlterTest, RequiredFieldsDuplicatesAndDroppedFields) {
  CreateFilled("T", 12);
  const std::string before = TableFiles();
  TAlterDefinition required = SameStructure();
  // REQ is a new required integer with no source and no default, so it cannot be filled:
  // FICHA_REQDERR.
  required.table.info.fields.push_back(MakeFieldDef(4, "REQ", kFldInteger));
  required.table.info.fields.back().required = true;
  required.source.push_back(0);
  auto cursor = NewCursor("T");
  EXPECT_EQ(ErrorCode([&] { AlterTable(*cursor, required, false); }), FICHA_REQDERR);
  EXPECT_TRUE(TableFiles() == before);

  // A unique index over equal keys: the callback is told, the records stay.
  TAlterDefinition unique = SameStructure();
  // A unique index on GRP, which holds only three values over 12 records.
  unique.table.secondary = {IndexOn("UGRP", {3}, true)};
  std::vector<TDataLossKind> kinds;
  auto go_on = [&](TDataCursor&, TDataLossKind kind, bool*, bool*, std::string_view name) {
    kinds.push_back(kind);
    EXPECT_EQ(name, "UGRP");
  };
  // The callback is told kLossDuplicateKey once, naming UGRP, yet AlterTable still throws
  // FICHA_KEYVIOL and keeps every record.
  EXPECT_EQ(ErrorCode([&] { AlterTable(*cursor, unique, false, {}, go_on); }), FICHA_KEYVIOL);
  EXPECT_EQ(kinds, std::vector<TDataLossKind>{kLossDuplicateKey});
  EXPECT_TRUE(TableFiles() == before);
  EXPECT_FALSE(Exists("T.IBK"));
  ExpectSound("T");

  // Dropping a field is what the definition asks for.
  TAlterDefinition dropped = SameStructure();
  // Dropping GRP tells the callback kLossFieldDropped with the field's name, and the alteration
  // completes.
  dropped.table.info.fields.pop_back();
  dropped.source.pop_back();
  std::vector<std::string> names;
  auto note = [&](TDataCursor&, TDataLossKind kind, bool*, bool*, std::string_view name) {
    EXPECT_EQ(kind, kLossFieldDropped);
    names.emplace_back(name);
  };
  EXPECT_TRUE(AlterTable(*cursor, dropped, false, {}, note));
  EXPECT_EQ(names, std::vector<std::string>{"GRP"});
  ExpectSound("T");
  EXPECT_EQ(CountThrough("T", ""), 12);
}

// The records and blobs of a table survive a copy into a new structure:
// the listing is the same but for the record numbers and the new, empty
// column.
TEST_F(AlterTest, ACopyKeepsEveryRecordAndBlob) {
  CreateBig("BIG", 600);
  TToolRun before = Run({"dump", Dir(), "BIG", "--csv"});
  ASSERT_EQ(before.status, 0) << before.err;
  TAlterDefinition def;
  {
    TDataCursor& cursor = Open("BIG");
    // The new definition is built from the open table's fields and its first two index
    // definitions.
    def.table.info.fields = cursor.Fields();
    def.table.info.blob_block_size = 64;
    def.table.primary = cursor.Indexes()[0];
    def.table.secondary = {cursor.Indexes()[1]};
  }
  cursor_.reset();
  def.table.info.fields.push_back(MakeFieldDef(4, "EXTRA", kFldInteger));
  // The three old fields keep their places in order, and EXTRA is new.
  def.source = {1, 2, 3, 0};
  auto cursor = NewCursor("BIG");
  // no_backups is true, so none of the three backups may exist afterwards.
  ASSERT_TRUE(AlterTable(*cursor, def, true));
  EXPECT_FALSE(Exists("BIG.DBK") || Exists("BIG.IBK") || Exists("BIG.BBK"));
  ExpectSound("BIG");
  TToolRun after = Run({"dump", Dir(), "BIG", "--csv"});
  ASSERT_EQ(after.status, 0) << after.err;
  std::istringstream old_lines(before.out);
  std::istringstream new_lines(after.out);
  std::string old_line;
  std::string new_line;
  std::getline(old_lines, old_line);  // headings
  std::getline(new_lines, new_line);
  int lines = 0;
  while (std::getline(old_lines, old_line)) {
    ASSERT_TRUE(std::getline(new_lines, new_line));
    // Record numbers close up over the deleted slots.
    EXPECT_EQ(new_line.substr(new_line.find(',')), old_line.substr(old_line.find(',')) + ",");
    ++lines;
  }
  // 598 data rows were listed before, and each has its match.
  EXPECT_EQ(lines, 598);
  // The new listing holds no extra row.
  EXPECT_FALSE(std::getline(new_lines, new_line));
}

// The text index over NAME: what a TEXTSEARCH finds through it must be what
// a search record by record finds.
class TextIndexTest : public AlterTest {
 protected:
  static TTableDefinition WithText(TTableDefinition def = Definition()) {
    // NAME, field 2, is the only text field.
    def.text_fields = {2};
    return def;
  }
  // Records of T whose NAME has a word starting with prefix, found through
  // the text index (use_indexes) or record by record.
  std::vector<int32_t> Found(const std::string& prefix, bool use_indexes,
                             const std::string& table = "T", const std::string& field = "NAME") {
    // A shared cursor, so that searches can run while no other cursor holds the table.
    auto cursor = NewCursor(table, false);
    cursor->Open();
    TFilterOptions options;
    options.use_indexes = use_indexes;
    auto filter = TExpressionFilter::FromText(
        *cursor, "TEXTSEARCH('" + prefix + "*' IN " + field + ") = True", options);
    uint8_t level = filter->OptimizationLevel();
    if (use_indexes) {
      // When indexes may be used, the filter must report optimization level 2.
      EXPECT_EQ(level, 2) << prefix;
    }
    const auto handle = cursor->AddFilter(std::move(filter));
    cursor->ActivateFilter(handle);
    std::vector<int32_t> out;
    const TRecordsBitmap& set = cursor->VisibleSet();
    // Record numbers in the visible set are collected in rising order, 1 to Size.
    for (int32_t r = 1; r <= set.Size(); ++r)
      if (set.IsMember(r)) out.push_back(r);
    // The filter is dropped before the cursor goes out of scope.
    cursor->DropFilter(handle);
    return out;
  }
  // The text index holds the words of every live record, and only those.
  void ExpectTextIndexComplete(size_t n12_records) {
    ExpectSound("T");
    {
      auto cursor = NewCursor("T", false);
      cursor->Open();
      const TIndexDef text = cursor->Table()->IndexFile().IndexDefinition(kSysTextIndex);
      EXPECT_EQ(TextIndexedFields(text), (std::vector<uint16_t>{2}));
      // Each NAME, "N" + i, is a single word, so the text index holds exactly one key per live
      // record.
      EXPECT_EQ(cursor->Table()->IndexFile().KeyCount(kSysTextIndex), cursor->RecordCount());
    }
    const std::vector<int32_t> through_index = Found("N12", true);
    EXPECT_EQ(through_index.size(), n12_records);
    // The index and the record-by-record search must find the same record numbers.
    EXPECT_EQ(through_index, Found("N12", false));
  }
};

TEST_F(TextIndexTest, CreateTableDefinesItAndChecksItsFields) {
  // Creating with a text field defines the text index over NAME.
  Create("T", WithText());
  {
    TDataCursor& cursor = Open("T");
    EXPECT_EQ(TextIndexedFields(cursor.Table()->IndexFile().IndexDefinition(kSysTextIndex)),
              (std::vector<uint16_t>{2}));
  }
  cursor_.reset();
  ExpectSound("T");
  struct Case {
    std::vector<uint16_t> fields;
    int code;
  };
  // With Definition(true), NOTES is field 4, so {2, 4} pairs a string with a memo and is accepted.
  // A list of 17 fields is refused.
  const Case cases[] = {
      {{3}, FICHA_SEARCHCOLREQD},   // an integer has no words
      {{9}, FICHA_INVALIDIDXDESC},  // no such field
      {{2, 4}, 0},                  // a string and a memo
      {std::vector<uint16_t>(17, 2), FICHA_INVALIDIDXDESC},
  };
  for (const Case& c : cases) {
    TTableDefinition def = Definition(true);
    def.text_fields = c.fields;
    auto cursor = NewCursor("U");
    // Overwrite is set, so each case replaces U and the accepted case leaves no obstacle for the
    // next.
    EXPECT_EQ(ErrorCode([&] { CreateTable(*cursor, def, true); }), c.code) << c.fields.size();
  }
}

TEST_F(TextIndexTest, AlterationsBuildItFromTheRecords) {
  CreateFilled("T", 400);
  // Removing record 120 takes "N120" out of the N12 matches.
  Remove(Open("T"), 120);
  cursor_.reset();
  // Defining it rebuilds only the indexes.
  EXPECT_EQ(Alter(SameStructure(WithText())), TAlterKind::kIndexesOnly);
  EXPECT_TRUE(Exists("T.IBK"));
  ExpectTextIndexComplete(10);  // N12, N121..N129 (N120 deleted)

  // New stop words rebuild it: "n125" is no longer a word of record 125.
  TAlterDefinition stop = SameStructure(WithText());
  stop.table.text_settings = TTextIndexSettings::Defaults();
  // The stop word is lower case, yet it removes record 125's "N125".
  stop.table.text_settings->stop_words.push_back("n125");
  EXPECT_EQ(Alter(stop), TAlterKind::kIndexesOnly);
  ExpectSound("T");
  EXPECT_EQ(Found("N12", true), (std::vector<int32_t>{12, 121, 122, 123, 124, 126, 127, 128, 129}));

  // A copy into a new structure fills it in the new table (back to the
  // default stop words).
  TAlterDefinition copy = SameStructure(WithText());
  // Back to the default stop words, with EXTRA added, so the alteration copies the table.
  copy.table.text_settings = TTextIndexSettings::Defaults();
  copy.table.info.fields.push_back(MakeFieldDef(4, "EXTRA", kFldInteger));
  copy.source.push_back(0);
  EXPECT_EQ(Alter(copy), TAlterKind::kCopy);
  ExpectTextIndexComplete(10);

  // Leaving it out of the definition removes it and its pages.
  TAlterDefinition without = SameStructure(copy.table);
  // Clearing text_fields needs only an index rebuild and leaves the text index with no fields.
  without.table.text_fields.clear();
  EXPECT_EQ(Alter(without), TAlterKind::kIndexesOnly);
  ExpectSound("T");
  TDataCursor& cursor = Open("T");
  EXPECT_EQ(cursor.Table()->IndexFile().IndexDefinition(kSysTextIndex).field_count, 0);
}

TEST_F(TextIndexTest, RepairRebuildsItFromTheOldHeader) {
  // 400 records and none removed, so N12 matches 12 and 120 to 129: 11 records.
  CreateFilled("T", 400, Definition(true));
  EXPECT_EQ(Alter(SameStructure(WithText(Definition(true)))), TAlterKind::kIndexesOnly);
  // The backup from the alteration is removed before the damage.
  std::filesystem::remove(Path("T.IBK"));
  // Damage a page after the header; the header still says what to rebuild.
  WriteBytes("T.IDX", 4096 + 16, std::vector<uint8_t>(64, 0xA5));
  // Repair takes the text index's definition from the header and rebuilds it.
  TToolRun repair = Run({"repair", Dir(), "T"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("rebuilt the text index"), std::string::npos) << repair.out;
  ExpectTextIndexComplete(11);
}

TEST_F(AlterTest, NewFieldsTakeTheirDefaultsAndFillRequiredOnes) {
  CreateFilled("T", 5);
  TAlterDefinition def = SameStructure();
  // COUNT is required but has the default 42, which fills every copied record; LABEL takes "none",
  // and PLAIN, with no default, stays empty.
  TFieldDef count = MakeFieldDef(4, "COUNT", kFldInteger);
  count.default_value = "42";
  count.required = true;
  TFieldDef label = MakeFieldDef(5, "LABEL", kFldString, 8);
  label.default_value = "none";
  TFieldDef plain = MakeFieldDef(6, "PLAIN", kFldInteger);
  def.table.info.fields.insert(def.table.info.fields.end(), {count, label, plain});
  // None of the three new fields has a source.
  def.source.insert(def.source.end(), {0, 0, 0});
  EXPECT_EQ(Alter(def), TAlterKind::kCopy);
  ExpectSound("T");
  TDataCursor& cursor = Open("T");
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  cursor.SetToBegin();
  int read = 0;
  // IDs read back are 1 to 5 in order, kept from the old records rather than replaced.
  while (cursor.GetNext(record.data()) == 0) {
    ++read;
    const auto& f = cursor.Fields();
    ASSERT_FALSE(FieldIsNull(record.data(), f[3]));
    EXPECT_EQ(GetI32(FieldValue(record.data(), f[3])), 42);
    ASSERT_FALSE(FieldIsNull(record.data(), f[4]));
    EXPECT_STREQ(reinterpret_cast<const char*>(FieldValue(record.data(), f[4])), "none");
    EXPECT_TRUE(FieldIsNull(record.data(), f[5]));
    // Values the old record had are kept over the defaults.
    EXPECT_EQ(GetI32(FieldValue(record.data(), f[0])), read);
  }
  EXPECT_EQ(read, 5);
}

TEST_F(TextIndexTest, MemoWordsComeFromTheBlobFile) {
  CreateBig("BIG", 600);  // NOTES: one word of 200 letters every 50 records
  TAlterDefinition def;
  {
    TDataCursor& cursor = Open("BIG");
    def.table.info.fields = cursor.Fields();
    def.table.info.blob_block_size = 64;
    def.table.primary = cursor.Indexes()[0];
    def.table.secondary = {cursor.Indexes()[1]};
    // Each field maps to itself, so only the indexes change: kIndexesOnly.
    def.source = {1, 2, 3};
  }
  cursor_.reset();
  // Both NAME and the memo NOTES are text fields.
  def.table.text_fields = {2, 3};
  auto cursor = NewCursor("BIG");
  TAlterKind kind{};
  ASSERT_TRUE(AlterTable(*cursor, def, true, {}, {}, &kind));
  EXPECT_EQ(kind, TAlterKind::kIndexesOnly);
  ExpectSound("BIG");
  // Prefix "c" matches a word only in record 100, through the index and record by record alike.
  EXPECT_EQ(Found("c", true, "BIG", "NOTES"), (std::vector<int32_t>{100}));
  EXPECT_EQ(Found("c", false, "BIG", "NOTES"), (std::vector<int32_t>{100}));
  EXPECT_EQ(Found("N1", true, "BIG", "NAME"), Found("N1", false, "BIG", "NAME"));
  TDataCursor& open = Open("BIG");
  // The key count is one NAME word per record plus 12; the CreateBig comment gives one NOTES word
  // every 50 of 600 records.
  EXPECT_EQ(open.Table()->IndexFile().KeyCount(kSysTextIndex), open.RecordCount() + 12);
}

}  // namespace
}  // namespace ficha::testing
