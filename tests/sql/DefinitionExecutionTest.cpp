// Data definition and transaction statements executed against real tables,
// each table checked with `ficha check` after the statements changed it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineError.h"
#include "common/FieldTypeCodes.h"
#include "engine/blob/BlobFile.h"
#include "engine/data/DataFile.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableMaintenance.h"
#include "tests/sql/ScheduleScript.h"
#include "tests/sql/SqlDatabaseFixture.h"

namespace ficha::testing {
namespace {

// Besides giving CreatePeople its table, this statement is run a second time in the error cases
// below, where the table's existing already makes it fail.
const char* kPeople =
    "CREATE TABLE PEOPLE (ID INTEGER, NAME VARCHAR(10), AGE SMALLINT, "
    "PRIMARY KEY (ID))";

// Adds two things to the shared SQL fixture: PEOPLE with three rows and a BYNAME index, and a byte
// snapshot of the schedule table's two files.
class DefinitionTest : public SqlDatabaseTest {
 protected:
  // PEOPLE with three rows and the secondary index BYNAME.
  void CreatePeople() {
    Run(kPeople);
    Run("CREATE INDEX BYNAME ON PEOPLE (NAME)");
    auto cursor = OpenCursor("PEOPLE");
    InsertRow(*cursor, {"1", "Ana", "30"});
    InsertRow(*cursor, {"2", "Bia", "41"});
    // Caio's AGE is given as an empty string and reads back as an empty last field ("3|Caio|") in
    // the Rows checks below.
    InsertRow(*cursor, {"3", "Caio", ""});
  }
  // Data file bytes followed by index file bytes. Comparing two snapshots shows whether a run
  // rewrote anything at all, not just whether the rows still match.
  std::string ScheduleFiles() const { return FileBytes("DIGITO9.DAT") + FileBytes("DIGITO9.IDX"); }
};

// Both runs must report zero rows affected and leave a table that `ficha check` accepts. The
// second run must also leave both files byte for byte as the first run left them.
TEST_F(DefinitionTest, ScheduleScriptCreatesTheTableOnceAndChangesNothingTheSecondTime) {
  // As the utility runs it: inside a transaction committed with flush.
  for (int run = 0; run < 2; ++run) {
    // Taken before every run but compared only on run 1, when it holds the bytes that run 0
    // produced.
    const std::string before = ScheduleFiles();
    db_->StartTransaction();
    EXPECT_EQ(Run(kScheduleScript), 0);
    db_->Commit(true, true);
    EXPECT_EQ(CheckTable("DIGITO9"), "");
    if (run == 1) {
      EXPECT_EQ(ScheduleFiles(), before);
    }
  }
  auto cursor = OpenCursor("DIGITO9");
  ASSERT_EQ(cursor->Fields().size(), 4u);
  EXPECT_EQ(FieldNames("DIGITO9"), "DIG_DDD,DIG_DATA,DIG_DATAFIM,DIG_STATUS");
  EXPECT_EQ(cursor->Fields()[0].type, kFldString);
  EXPECT_EQ(cursor->Fields()[0].size, 3);
  EXPECT_EQ(cursor->Fields()[1].type, kFldTimestamp);
  EXPECT_EQ(cursor->Fields()[3].type, kFldSmallInt);
  TDataTable& table = *cursor->Table();
  EXPECT_EQ(table.DataFile().UserMajorVersion(), 1);
  EXPECT_EQ(table.DataFile().UserMinorVersion(), 0);
  EXPECT_EQ(table.DataFile().Language(), 0);
  // The schedule table has no primary key: the index file records none, or slot 0 is not in use.
  // The two secondary indexes take numbers 1 and 2 in the script's order.
  EXPECT_TRUE(table.IndexFile().NoPrimaryIndex() || !table.IndexFile().IndexInUse(0));
  EXPECT_EQ(table.IndexFile().IndexNumber("KDIGDDD"), 1);
  EXPECT_EQ(table.IndexFile().IndexNumber("KDIGDATA"), 2);
}

// A single CREATE TABLE with column attributes and table options. AUTOINC becomes an integer with
// the auto-increment subtype, NUMERIC(10,2) becomes a BCD field with 2 decimals, and MEMO becomes
// a blob field.
TEST_F(DefinitionTest, CreateTableTurnsColumnsIntoFieldDefinitions) {
  Run("CREATE TABLE T (ID AUTOINC, CODE CHAR(4) DESCRIPTION 'the code' NOT NULL DEFAULT 'X' "
      "CHARCASE UPPER, PRICE NUMERIC(10,2) MIN 0 MAX 1000, NOTE MEMO, RAW BYTES(6), "
      "PRIMARY KEY (ID) DESCRIPTION 'catalogue' BLOB BLOCK SIZE 1024 USER MINOR VERSION 3)");
  EXPECT_EQ(CheckTable("T"), "");
  auto cursor = OpenCursor("T");
  const auto& f = cursor->Fields();
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].type, kFldInteger);
  EXPECT_EQ(f[0].subtype, kSubAutoInc);
  EXPECT_EQ(f[1].type, kFldString);
  EXPECT_EQ(f[1].size, 4);
  EXPECT_EQ(f[1].description, "the code");
  EXPECT_TRUE(f[1].required);
  EXPECT_EQ(f[1].default_value, "X");
  EXPECT_EQ(f[1].char_case, kCaseUpper);
  EXPECT_EQ(f[2].type, kFldBcd);
  EXPECT_EQ(f[2].decimals, 2);
  EXPECT_EQ(f[2].min_value, "0");
  EXPECT_EQ(f[2].max_value, "1000");
  EXPECT_EQ(f[3].type, kFldBlob);
  EXPECT_EQ(f[4].type, kFldBytes);
  EXPECT_EQ(f[4].size, 6);
  TDataTable& table = *cursor->Table();
  EXPECT_EQ(table.DataFile().Description(), "catalogue");
  EXPECT_EQ(table.DataFile().BlobBlockSize(), 1024);
  // USER MAJOR VERSION is not in the statement, so it stays at 1, while the minor version takes
  // the 3 that was given.
  EXPECT_EQ(table.DataFile().UserMajorVersion(), 1);
  EXPECT_EQ(table.DataFile().UserMinorVersion(), 3);
  EXPECT_EQ(table.IndexFile().IndexDefinition(0).field_count, 1);
  // The memo column gives the table a blob file next to its data file.
  EXPECT_TRUE(FileExists("T.BLB"));
}

// Each failing statement must produce exactly its text. Of the expected texts, only the duplicate
// CREATE TABLE ends with an engine code; the name lookup failures do not.
TEST_F(DefinitionTest, NameLookupsAndExistingTablesRaiseTheirMessages) {
  Run(kPeople);
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {kPeople, "Ficha Engine Error # 13060 The table 'PEOPLE' already exists (code 13060)"},
      {"CREATE TABLE T2 (A INTEGER, CONSTRAINT PK PRIMARY KEY (B))",
       "Invalid field name 'B' specified for index 'PK'"},
      {"CREATE TABLE T2 (A INTEGER, B VARCHAR(4) TEXT INDEX (A, C))",
       "Invalid field name 'C' specified for text index"},
      {"CREATE INDEX KX ON PEOPLE (NAME, NOPE)",
       "Invalid field name 'NOPE' specified for index 'KX'"},
      {"ALTER TABLE PEOPLE REDEFINE X INTEGER", "Column X not found"},
      {"ALTER TABLE PEOPLE DROP X", "Column X not found"},
      {"ALTER TABLE PEOPLE ADD PRIMARY KEY (NAME)",
       "Cannot REDEFINE the primary key using the ADD keyword"},
      {"ALTER TABLE PEOPLE REDEFINE PRIMARY KEY (NOPE)",
       "Invalid field name 'NOPE' specified for index ''"},
      {"ALTER TABLE PEOPLE ADD X INTEGER TEXT INDEX (NOPE)",
       "Invalid field name 'NOPE' specified for text index"},
  };
  // The primary key case reports an empty index name ('') where the secondary index cases name
  // their index.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.sql), c.error) << c.sql;
  // No T2 statement left a data file behind, and PEOPLE kept its three columns and still passes
  // the check.
  EXPECT_FALSE(FileExists("T2.DAT"));
  EXPECT_EQ(FieldNames("PEOPLE"), "ID,NAME,AGE");
  EXPECT_EQ(CheckTable("PEOPLE"), "");
}

// These failures come from the engine, not from the SQL layer, and arrive as EFichaEngineError
// with the engine's code and the table the statement named. The cases are a second index called
// BYNAME and a CREATE TABLE that lists column A twice.
TEST_F(DefinitionTest, EngineErrorsPassThroughWithTheTableName) {
  CreatePeople();
  try {
    Run("CREATE INDEX BYNAME ON PEOPLE (AGE)");
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 10027);
    EXPECT_EQ(e.ErrorTableName(), "PEOPLE");
  }
  try {
    Run("CREATE TABLE BAD (A VARCHAR(10), A INTEGER)");
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 10038);
    EXPECT_EQ(e.ErrorTableName(), "BAD");
  }
}

// DESC, NOCASE and COMPRESS FULL all end up on the index definition, with FULL stored as
// compression 3. IF NOT EXISTS on an existing name, even with other columns, leaves the index file
// bytes unchanged.
TEST_F(DefinitionTest, CreateIndexBuildsOverRowsAndIfNotExistsLeavesAnIndexAlone) {
  CreatePeople();
  Run("CREATE DESC NOCASE INDEX BYAGE ON PEOPLE (AGE, NAME) COMPRESS FULL");
  EXPECT_EQ(CheckTable("PEOPLE"), "");
  const std::string before = FileBytes("PEOPLE.IDX");
  Run("CREATE INDEX IF NOT EXISTS BYAGE ON PEOPLE (ID)");
  EXPECT_EQ(FileBytes("PEOPLE.IDX"), before);
  auto cursor = OpenCursor("PEOPLE");
  // BYAGE is index 2, after the primary index at 0 and BYNAME at 1.
  const TIndexDef def = cursor->Table()->IndexFile().IndexDefinition(2);
  EXPECT_EQ(def.name, "BYAGE");
  EXPECT_TRUE(def.descending);
  EXPECT_TRUE(def.case_insensitive);
  EXPECT_EQ(def.compression, 3);
  EXPECT_EQ(def.field_count, 2);
}

// Three statements fail at different stages: in the engine, over an unknown column, and over an
// unknown index. Afterwards the table must still open exclusively, so none of them may leave its
// own cursor open on it.
TEST_F(DefinitionTest, TheExclusiveCursorIsClosedAlsoOnFailure) {
  CreatePeople();
  {
    // This cursor lives only in the inner scope, so the test's own handle is gone before the
    // failing statements run.
    auto cursor = OpenCursor("PEOPLE");
    InsertRow(*cursor, {"4", "Ana", "50"});
  }
  // A unique index over duplicate names fails in the engine.
  EXPECT_EQ(ErrorOf("CREATE UNIQUE INDEX UNAME ON PEOPLE (NAME)"),
            "Ficha Engine Error # 9729 Duplicate key found in the index 'UNAME' of the table "
            "'PEOPLE' (code 9729)");
  EXPECT_NE(ErrorOf("ALTER TABLE PEOPLE REDEFINE NOPE INTEGER"), "");
  EXPECT_NE(ErrorOf("DROP INDEX PEOPLE.NOPE"), "");
  // Nothing of the failed statements holds the table: it opens exclusively.
  EXPECT_NO_THROW(OpenCursor("PEOPLE", true));
  EXPECT_EQ(CheckTable("PEOPLE"), "");
}

// While another cursor holds PEOPLE, every statement that needs the table alone raises 11013
// naming PEOPLE. ADD_FAILURE is used instead of FAIL so the loop goes on to the remaining
// statements.
TEST_F(DefinitionTest, StatementsNeedingTheTableExclusivelyFailWhileItIsOpen) {
  CreatePeople();
  auto other = OpenCursor("PEOPLE");
  for (const char* sql : {"CREATE INDEX BYAGE ON PEOPLE (AGE)", "ALTER TABLE PEOPLE DROP AGE",
                          "DROP INDEX PEOPLE.BYNAME", "DROP TABLE PEOPLE"}) {
    try {
      Run(sql);
      ADD_FAILURE() << sql << ": no error";
    } catch (const EFichaEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), 11013) << sql;
      EXPECT_EQ(e.ErrorTableName(), "PEOPLE") << sql;
    }
  }
  // With the other cursor released, the column list shows that the refused DROP AGE changed
  // nothing.
  other.reset();
  EXPECT_EQ(FieldNames("PEOPLE"), "ID,NAME,AGE");
}

TEST_F(DefinitionTest, AlterTableChangesColumnsAndKeepsTheirValues) {
  CreatePeople();
  // AT 1 puts the new column first. Existing rows get it empty, which is why each row starts with
  // "|".
  Run("ALTER TABLE PEOPLE ADD Y VARCHAR(5) AT 1");
  EXPECT_EQ(FieldNames("PEOPLE"), "Y,ID,NAME,AGE");
  EXPECT_EQ(Rows("PEOPLE"), (std::vector<std::string>{"|1|Ana|30", "|2|Bia|41", "|3|Caio|"}));
  EXPECT_EQ(CheckTable("PEOPLE"), "");

  // Three changes in one ALTER, with AT counted on the column list from before the DROP.
  // Y,ID,NAME,AGE with NAME moved to 4 gives Y,ID,AGE,FULLNAME. Dropping Y gives ID,AGE,FULLNAME,
  // and CITY is appended at the end.
  Run("ALTER TABLE PEOPLE REDEFINE NAME FULLNAME VARCHAR(20) AT 4, DROP Y, "
      "ADD CITY VARCHAR(8) DEFAULT 'Recife'");
  EXPECT_EQ(FieldNames("PEOPLE"), "ID,AGE,FULLNAME,CITY");
  // The added column starts with its default.
  EXPECT_EQ(Rows("PEOPLE"),
            (std::vector<std::string>{"1|30|Ana|Recife", "2|41|Bia|Recife", "3||Caio|Recife"}));
  auto cursor = OpenCursor("PEOPLE");
  EXPECT_EQ(cursor->Fields()[2].size, 20);
  EXPECT_EQ(cursor->Fields()[3].default_value, "Recife");
  // BYNAME followed its column to its new place.
  const TIndexDef byname = cursor->Table()->IndexFile().IndexDefinition(1);
  EXPECT_EQ(byname.name, "BYNAME");
  // Field 3 is FULLNAME in ID,AGE,FULLNAME,CITY, so the index now points at the renamed column.
  EXPECT_EQ(byname.field_numbers[0], 3);
  cursor.reset();
  EXPECT_EQ(CheckTable("PEOPLE"), "");
  // Backups of the old files are kept unless NOBACKUP is given.
  EXPECT_TRUE(FileExists("PEOPLE.DBK"));
}

// A REDEFINE keeps every attribute it does not mention. Changing size and MAX leaves the
// description, NOT NULL and the default in place, and a later CHARCASE-only REDEFINE leaves the
// size at 9.
TEST_F(DefinitionTest, AlterTableRedefineKeepsAttributesNotGiven) {
  Run("CREATE TABLE T (A VARCHAR(5) DESCRIPTION 'first' NOT NULL DEFAULT 'x', B INTEGER)");
  Run("ALTER TABLE T REDEFINE A VARCHAR(9) MAX 'zz'");
  auto cursor = OpenCursor("T");
  const TFieldDef& a = cursor->Fields()[0];
  EXPECT_EQ(a.size, 9);
  EXPECT_EQ(a.description, "first");
  EXPECT_TRUE(a.required);
  EXPECT_EQ(a.default_value, "x");
  EXPECT_EQ(a.max_value, "zz");
  cursor.reset();
  Run("ALTER TABLE T REDEFINE A CHARCASE LOWER");
  EXPECT_EQ(OpenCursor("T")->Fields()[0].char_case, kCaseLower);
  EXPECT_EQ(OpenCursor("T")->Fields()[0].size, 9);
  EXPECT_EQ(CheckTable("T"), "");
}

TEST_F(DefinitionTest, AlterTablePrimaryKeyAndDroppedIndexColumns) {
  CreatePeople();
  // With NOBACKUP neither the data nor the index backup file is written.
  Run("ALTER TABLE PEOPLE DROP PRIMARY KEY NOBACKUP");
  EXPECT_FALSE(FileExists("PEOPLE.IBK"));
  EXPECT_FALSE(FileExists("PEOPLE.DBK"));
  {
    auto cursor = OpenCursor("PEOPLE");
    EXPECT_EQ(cursor->Table()->IndexFile().IndexDefinition(0).field_count, 0);
  }
  EXPECT_EQ(CheckTable("PEOPLE"), "");
  // This ADD PRIMARY KEY succeeds because the key was just dropped; with a key in place it raises
  // the error listed in the earlier case table. NAME is field 2.
  Run("ALTER TABLE PEOPLE ADD PRIMARY KEY (NAME)");
  EXPECT_EQ(OpenCursor("PEOPLE")->Table()->IndexFile().IndexDefinition(0).field_numbers[0], 2);
  Run("ALTER TABLE PEOPLE REDEFINE PRIMARY KEY (ID, NAME)");
  EXPECT_EQ(OpenCursor("PEOPLE")->Table()->IndexFile().IndexDefinition(0).field_count, 2);
  EXPECT_EQ(CheckTable("PEOPLE"), "");
  // Dropping NAME takes the indexes over it along.
  Run("ALTER TABLE PEOPLE DROP NAME");
  {
    auto cursor = OpenCursor("PEOPLE");
    // The whole two-column key (ID, NAME) is gone after the drop, not shortened to ID, and BYNAME
    // is gone too.
    EXPECT_EQ(cursor->Table()->IndexFile().IndexDefinition(0).field_count, 0);
    EXPECT_LT(cursor->Table()->IndexFile().IndexNumber("BYNAME"), 0);
  }
  // The remaining ID and AGE values survive the record copy.
  EXPECT_EQ(Rows("PEOPLE"), (std::vector<std::string>{"1|30", "2|41", "3|"}));
  EXPECT_EQ(CheckTable("PEOPLE"), "");
}

// One ALTER adds a memo column, a text index over two columns and two table options. The major
// version becomes 4 while the minor version, not given, stays at 0.
TEST_F(DefinitionTest, AlterTableOptionsAndTextIndex) {
  CreatePeople();
  Run("ALTER TABLE PEOPLE ADD NOTES MEMO TEXT INDEX (NAME, NOTES) DESCRIPTION 'people' "
      "USER MAJOR VERSION 4");
  auto cursor = OpenCursor("PEOPLE");
  TDataTable& table = *cursor->Table();
  EXPECT_EQ(table.DataFile().Description(), "people");
  EXPECT_EQ(table.DataFile().UserMajorVersion(), 4);
  EXPECT_EQ(table.DataFile().UserMinorVersion(), 0);
  // The text index is kept in the reserved slot kSysTextIndex rather than among the numbered
  // indexes.
  EXPECT_EQ(table.IndexFile().IndexDefinition(kSysTextIndex).field_count, 2);
  cursor.reset();
  EXPECT_EQ(CheckTable("PEOPLE"), "");
}

TEST_F(DefinitionTest, DropTableAndDropIndex) {
  CreatePeople();
  // IF EXISTS turns a missing table or index into no error, while the same statement without it
  // fails.
  EXPECT_EQ(ErrorOf("DROP TABLE IF EXISTS MISSING"), "");
  EXPECT_NE(ErrorOf("DROP TABLE MISSING"), "");
  EXPECT_EQ(ErrorOf("DROP INDEX IF EXISTS PEOPLE.NOPE"), "");
  EXPECT_NE(ErrorOf("DROP INDEX PEOPLE.NOPE"), "");
  Run("DROP INDEX PEOPLE.BYNAME");
  EXPECT_LT(OpenCursor("PEOPLE")->Table()->IndexFile().IndexNumber("BYNAME"), 0);
  Run("DROP INDEX PEOPLE.primary");
  EXPECT_EQ(OpenCursor("PEOPLE")->Table()->IndexFile().IndexDefinition(0).field_count, 0);
  // Once the primary index is dropped, IF EXISTS on PRIMARY raises nothing.
  EXPECT_EQ(ErrorOf("DROP INDEX IF EXISTS PEOPLE.PRIMARY"), "");
  // Dropping indexes does not touch the records.
  EXPECT_EQ(Rows("PEOPLE").size(), 3u);
  EXPECT_EQ(CheckTable("PEOPLE"), "");
  Run("DROP TABLE PEOPLE");
  EXPECT_FALSE(FileExists("PEOPLE.DAT"));
  EXPECT_FALSE(FileExists("PEOPLE.IDX"));
}

TEST_F(DefinitionTest, MemoryAndDatabasePrefixTargets) {
  // A MEMORY table leaves no file in the directory, yet TableExists with true finds it until it is
  // dropped.
  Run("CREATE TABLE MEMORY SCRATCH (A INTEGER)");
  EXPECT_FALSE(FileExists("SCRATCH.DAT"));
  EXPECT_TRUE(db_->TableExists("SCRATCH", true));
  Run("DROP TABLE MEMORY SCRATCH");
  EXPECT_FALSE(db_->TableExists("SCRATCH", true));

  std::filesystem::create_directory(dir_ / "other");
  TDataDirectory* other = session_.OpenDirectory("OTHER", (dir_ / "other").string());
  Run("CREATE TABLE OTHER\\T (A INTEGER); CREATE INDEX KA ON OTHER\\T (A)");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "other" / "T.DAT"));
  EXPECT_FALSE(FileExists("T.DAT"));
  session_.CloseDirectory(other);
  EXPECT_EQ(CheckTable("T", (dir_ / "other").string()), "");
}

// ---- Transactions ----

TEST_F(DefinitionTest, TransactionStateMessagesNameTheDatabase) {
  // The unnamed database is named in the messages by its Directory(), and the one opened below by
  // its name DADOS.
  const std::string name = db_->Directory();
  EXPECT_EQ(ErrorOf("COMMIT"), "Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(ErrorOf("COMMIT WORK FLUSH"),
            "Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(ErrorOf("ROLLBACK WORK"), "Transaction not in progress for database '" + name + "'");
  // The second START fails, but the first transaction stays open; the plain ROLLBACK then succeeds
  // and ends it.
  EXPECT_EQ(ErrorOf("START TRANSACTION; START TRANSACTION"),
            "Transaction already in progress for database '" + name + "'");
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(ErrorOf("ROLLBACK"), "");
  EXPECT_FALSE(db_->InTransaction());

  // The statement is prepared against this named directory directly, so the message must use its
  // name rather than its path.
  TDataDirectory* named = session_.OpenDirectory("DADOS", (dir_ / "private").string());
  TQueryStatement statement(named);
  statement.Prepare("COMMIT", &executor_);
  try {
    statement.Execute({}, executor_);
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorText(), "Transaction not in progress for database 'DADOS'");
  }
  session_.CloseDirectory(named);
}

// Changes made through an open cursor inside the transaction are undone by ROLLBACK WORK, down to
// the exact file bytes. One insert and one delete leave the count at 3, so only the contents show
// the difference.
TEST_F(DefinitionTest, RollbackRestoresRowsChangedInside) {
  CreatePeople();
  const std::string before = FileBytes("PEOPLE.DAT") + FileBytes("PEOPLE.IDX");
  auto cursor = OpenCursor("PEOPLE");
  Run("START TRANSACTION");
  InsertRow(*cursor, {"9", "Zeca", "9"});
  cursor->SetToBegin();
  std::vector<uint8_t> record(cursor->RecordBuffer().size());
  ASSERT_EQ(cursor->GetNext(record.data()), 0);
  cursor->DeleteRecord(record.data(), false);
  EXPECT_EQ(cursor->RecordCount(), 3);
  Run("ROLLBACK WORK");
  cursor.reset();
  EXPECT_EQ(Rows("PEOPLE"), (std::vector<std::string>{"1|Ana|30", "2|Bia|41", "3|Caio|"}));
  EXPECT_EQ(FileBytes("PEOPLE.DAT") + FileBytes("PEOPLE.IDX"), before);
  EXPECT_EQ(CheckTable("PEOPLE"), "");
}

// The first pass commits without FLUSH and the second with it, and the unsynced flags of both
// files must follow that choice.
TEST_F(DefinitionTest, CommitWritesRowsAndFlushTakesEveryFileToTheDevice) {
  Run("CREATE TABLE NOTES (ID INTEGER, BODY MEMO, PRIMARY KEY (ID))");
  auto cursor = OpenCursor("NOTES");
  TDataTable& table = *cursor->Table();
  for (const bool flush : {false, true}) {
    Run("START TRANSACTION");
    // Only ID is given, so BODY is left unset.
    InsertRow(*cursor, {flush ? "2" : "1"});
    Run(flush ? "COMMIT FLUSH" : "COMMIT");
    EXPECT_FALSE(db_->InTransaction());
    // Without FLUSH the writes may still be in the system's buffers; with
    // it none of the table's files holds a write that was not synced.
    EXPECT_EQ(table.DataFile().HasUnsyncedWrites(), !flush);
    EXPECT_EQ(table.IndexFile().HasUnsyncedWrites(), !flush);
  }
  // Rows written outside a transaction reach the system at once, unsynced;
  // a flushed commit takes them to the device although it writes nothing
  // of its own to the table.
  InsertRow(*cursor, {"3"});
  EXPECT_TRUE(table.DataFile().HasUnsyncedWrites());
  Run("START TRANSACTION; COMMIT FLUSH");
  EXPECT_FALSE(table.DataFile().HasUnsyncedWrites());
  EXPECT_FALSE(table.IndexFile().HasUnsyncedWrites());
  cursor.reset();
  EXPECT_EQ(Rows("NOTES").size(), 3u);
  EXPECT_EQ(CheckTable("NOTES"), "");
}

// Statements run inside the transaction take effect at commit. The ALTER that must copy records is
// refused up front, and it leaves no backup file behind.
TEST_F(DefinitionTest, DefinitionsInsideATransactionTakeEffectAtCommit) {
  CreatePeople();
  Run("START TRANSACTION; CREATE INDEX BYAGE ON PEOPLE (AGE); "
      "ALTER TABLE PEOPLE REDEFINE NAME FULLNAME, REDEFINE PRIMARY KEY (ID, FULLNAME) "
      "DESCRIPTION 'people'");
  // Copying the records cannot replace files that the transaction holds
  // open: refused up front, nothing left behind.
  EXPECT_EQ(ErrorOf("ALTER TABLE PEOPLE ADD CITY VARCHAR(8)"),
            "Ficha Engine Error # 11013 Access denied to table 'PEOPLE' (code 11013)");
  EXPECT_FALSE(FileExists("PEOPLE.DBK"));
  Run("COMMIT FLUSH");
  // After the commit, every regular file in the directory belongs to PEOPLE: no temporary or
  // backup files are left.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().stem(), "PEOPLE") << "left behind: " << entry.path();
    }
  }
  EXPECT_EQ(FieldNames("PEOPLE"), "ID,FULLNAME,AGE");
  auto cursor = OpenCursor("PEOPLE");
  EXPECT_GT(cursor->Table()->IndexFile().IndexNumber("BYAGE"), 0);
  EXPECT_EQ(cursor->Table()->DataFile().Description(), "people");
  cursor.reset();
  EXPECT_EQ(CheckTable("PEOPLE"), "");
}

// Counts every data definition statement as one row, so that the script's
// total shows which statements a ROLLBACK took back.
class CountingExecutor : public TSqlExecutor {
 public:
  // Runs the statement through the base executor, then sets the count to 1 for CREATE TABLE,
  // CREATE INDEX and DROP TABLE. Every other kind keeps the count the base executor reported.
  TStatementOutcome Execute(TQueryStatement& statement) override {
    TStatementOutcome outcome = TSqlExecutor::Execute(statement);
    const TStatementKind kind = statement.Kind();
    if (kind == TStatementKind::kCreateTable || kind == TStatementKind::kCreateIndex ||
        kind == TStatementKind::kDropTable)
      outcome.rows_affected = 1;
    return outcome;
  }
};

// Worked count: CREATE TABLE A1 gives 1, and CREATE INDEX gives 1 that the ROLLBACK takes back.
// CREATE TABLE A2 adds 1, and the empty committed transaction adds nothing, for a total of 2.
TEST_F(DefinitionTest, RowsAffectedInsideARolledBackTransactionAreTakenBack) {
  CountingExecutor counting;
  TQueryStatement statement(db_);
  statement.Prepare(
      "CREATE TABLE A1 (X INTEGER); START TRANSACTION; CREATE INDEX KX ON A1 (X); "
      "ROLLBACK; CREATE TABLE A2 (X INTEGER); START TRANSACTION; COMMIT",
      &counting);
  // Execute receives the same CountingExecutor that Prepare was given, so every statement in the
  // script is counted by it.
  statement.Execute({}, counting);
  EXPECT_EQ(statement.RowsAffected(), 2);
  EXPECT_FALSE(db_->InTransaction());
  // The rolled-back index never reached the table.
  EXPECT_LT(OpenCursor("A1")->Table()->IndexFile().IndexNumber("KX"), 0);
  EXPECT_EQ(CheckTable("A1"), "");
}

}  // namespace
}  // namespace ficha::testing
