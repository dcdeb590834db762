/*
 * Drives the TFichaTable component against tables that the fixture creates with SQL. It covers
 * opening, walking in index order, ranges and filters, editing with its event order, and blob
 * streams. It also covers header properties read without opening, and restructuring. Most tests
 * start from CreatePrefixes, get a configured component from NewTable and read results back with
 * Walk. They then cross-check through the fixture's SQL Rows and CheckTable, so component state
 * and on-disk data are verified separately.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ErrorCodes.h"
#include "tests/components/ComponentFixture.h"

namespace ficha {
namespace {

class TableTest : public ComponentFixture {
 protected:
  // PREFIXO-like table of a locale collation with a memo and three indexes.
  void CreatePrefixes(const std::string& language) {
    // The language parameter picks the collation per test, and the description and user major
    // version 3 are what the header tests read back; KPRETIPO is the NOCASE index.
    Exec(
        {"CREATE TABLE PREFIXO (PRE_PREFIX VARCHAR(10), PRE_CIDADE VARCHAR(30), PRE_TIPO "
         "VARCHAR(2), PRE_VALOR NUMERIC(10,2), PRE_OBS MEMO, PRIMARY KEY (PRE_PREFIX) "
         "DESCRIPTION 'prefixos' LANGUAGE \"" +
             language + "\" SORT \"Default Order\" USER MAJOR VERSION 3)",
         "CREATE INDEX KPRECIDADE ON PREFIXO (PRE_CIDADE)",
         "CREATE NOCASE INDEX KPRETIPO ON PREFIXO (PRE_TIPO, PRE_PREFIX)"});
    // The rows are chosen for the checks below: "Évora" probes collation order, "CX" must fall
    // outside a range on "C", the empty note becomes NULL, and "longer observation" is the 18-byte
    // memo the blob test reads.
    const char* rows[][4] = {{"0119", "SAO PAULO", "C", "obs 1"},
                             {"0488", "FLORIANOPOLIS", "CX", ""},
                             {"0489", "Évora", "F", "obs 3"},
                             {"0218", "RIO", "C", "longer observation"}};
    for (auto& r : rows) {
      // For example, the second row builds INSERT INTO PREFIXO VALUES ('0488', 'FLORIANOPOLIS',
      // 'CX', 1.5, NULL); every row gets PRE_VALOR 1.5.
      Exec({std::string("INSERT INTO PREFIXO VALUES ('") + r[0] + "', '" + r[1] + "', '" + r[2] +
            "', 1.5, " + (r[3][0] ? std::string("'") + r[3] + "'" : "NULL") + ")"});
    }
  }

  TFichaTable* NewTable(const std::string& name) {
    auto* table = new TFichaTable(form_.get());
    // Every component gets this name, which is why the expected error messages begin with
    // "SourceTable:".
    table->SetName("SourceTable");
    table->SetDatabaseName("DBDados");
    table->SetSessionName("KXFICHA");
    table->SetTableName(name);
    return table;
  }

  std::vector<std::string> Walk(TFichaTable* table, const std::string& field) {
    std::vector<std::string> values;
    // Starting from First makes the walk reflect the current index, range and filter, whatever the
    // cursor position was; it leaves the cursor at Eof.
    for (table->First(); !table->Eof(); table->Next()) {
      values.push_back(table->FieldByName(field)->AsString());
    }
    return values;
  }

  // A file that cannot be opened yields an empty string, which the backup check relies on.
  std::string FileBytes(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
};

TEST_F(TableTest, TableNameWithAPathSetsTheDatabase) {
  auto* table = new TFichaTable(form_.get());
  // The path splits at the last separator: the directory, with a trailing backslash, becomes
  // DatabaseName, and only the file name, extension kept, stays as TableName.
  table->SetTableName("C:\\APP\\DADOS\\PREFIXO.DAT");
  EXPECT_EQ(table->DatabaseName(), "C:\\APP\\DADOS\\");
  EXPECT_EQ(table->TableName(), "PREFIXO.DAT");
  // Forward slashes come back as backslashes in the database name.
  table->SetTableName("/srv/kolbar/DADOS/TELEFONE");
  EXPECT_EQ(table->DatabaseName(), "\\srv\\kolbar\\DADOS\\");
  EXPECT_EQ(table->TableName(), "TELEFONE");
}

TEST_F(TableTest, OpensWalksIndexesAndRanges) {
  CreatePrefixes("ANSI Standard");
  TFichaTable* table = NewTable("PREFIXO.DAT");
  EXPECT_EQ(ErrorOf([&] {
              auto* t = NewTable("");
              t->Open();
            }),
            "SourceTable: Missing table name.");
  table->Open();
  EXPECT_EQ(table->RecordCount(), 4);
  // With no index chosen, rows follow the primary key.
  EXPECT_EQ(Walk(table, "PRE_PREFIX"), (std::vector<std::string>{"0119", "0218", "0488", "0489"}));
  table->SetIndexName("KPRECIDADE");
  // By city: FLORIANOPOLIS, RIO, SAO PAULO, then "Évora" last.
  EXPECT_EQ(Walk(table, "PRE_PREFIX"), (std::vector<std::string>{"0488", "0218", "0119", "0489"}));
  // Field names match regardless of case, and choosing fields clears IndexName; KPRETIPO order is
  // C/0119, C/0218, CX/0488, F/0489.
  table->SetIndexFieldNames("pre_tipo;PRE_PREFIX");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(Walk(table, "PRE_PREFIX"), (std::vector<std::string>{"0119", "0218", "0488", "0489"}));
  // A range of C to C on the first index field keeps exact matches only, so "CX" is excluded.
  table->SetRange({"C"}, {"C"});
  EXPECT_EQ(Walk(table, "PRE_PREFIX"), (std::vector<std::string>{"0119", "0218"}));
  // Range-start editing accepts only fields of the current index, and PRE_CIDADE is not one.
  table->SetRangeStart();
  EXPECT_EQ(ErrorOf([&] { table->FieldByName("PRE_CIDADE")->SetAsString("X"); }),
            "SourceTable: Field PRE_CIDADE is not in the current index.");
  // Cancel leaves the key-editing state and CancelRange brings all four rows back.
  table->Cancel();
  table->CancelRange();
  EXPECT_EQ(table->RecordCount(), 4);
  table->SetIndexName("");
  EXPECT_TRUE(table->FindKey({"0488"}));
  EXPECT_EQ(table->FieldByName("PRE_CIDADE")->AsString(), "FLORIANOPOLIS");
  // A failed FindKey leaves the cursor on the record found before.
  EXPECT_FALSE(table->FindKey({"0999"}));
  EXPECT_EQ(table->FieldByName("PRE_CIDADE")->AsString(), "FLORIANOPOLIS");
  table->Close();
}

TEST_F(TableTest, FiltersByTextAndByEvent) {
  CreatePrefixes("ANSI Standard");
  TFichaTable* table = NewTable("PREFIXO");
  // Filter text set while closed takes effect on Open.
  table->SetFilter("PRE_TIPO = 'C'");
  table->SetFiltered(true);
  table->Open();
  EXPECT_EQ(Walk(table, "PRE_PREFIX"), (std::vector<std::string>{"0119", "0218"}));
  // The default comparison is case-sensitive, so 'c' matches nothing.
  table->SetFilter("PRE_TIPO = 'c'");
  EXPECT_TRUE(Walk(table, "PRE_PREFIX").empty());
  // The first option flag makes the comparison ignore case, as the two matches show.
  table->SetFilterOptions({true, false});
  EXPECT_EQ(Walk(table, "PRE_PREFIX").size(), 2u);
  // Clearing Filtered shows all rows without reopening.
  table->SetFiltered(false);
  EXPECT_EQ(Walk(table, "PRE_PREFIX").size(), 4u);
  table->Close();

  // With empty filter text, the event alone decides: the prefix "048" keeps 0488 and 0489.
  table->OnFilterRecord = [](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("PRE_PREFIX")->AsString().compare(0, 3, "048") == 0;
  };
  table->SetFilter("");
  table->SetFiltered(true);
  table->Open();
  EXPECT_EQ(Walk(table, "PRE_PREFIX"), (std::vector<std::string>{"0488", "0489"}));
  table->Close();
}

TEST_F(TableTest, EditsInsertsAndDeletesWithEvents) {
  CreatePrefixes("ANSI Standard");
  TFichaTable* table = NewTable("PREFIXO");
  std::vector<std::string> events;
  table->BeforePost = [&](TDataSet&) { events.push_back("BeforePost"); };
  table->AfterPost = [&](TDataSet&) { events.push_back("AfterPost"); };
  table->OnNewRecord = [&](TDataSet&) { events.push_back("OnNewRecord"); };
  table->AfterCancel = [&](TDataSet&) { events.push_back("AfterCancel"); };
  table->BeforeDelete = [&](TDataSet&) { events.push_back("BeforeDelete"); };
  table->Open();
  EXPECT_FALSE(table->ReadOnly());

  table->FindKey({"0218"});
  table->Edit();
  EXPECT_EQ(table->State(), TDataSetState::dsEdit);
  table->FieldByName("PRE_CIDADE")->SetAsString("RIO DE JANEIRO");
  table->FieldByName("PRE_VALOR")->SetAsFloat(2.75);
  table->FieldByName("PRE_OBS")->SetAsString("edited memo");
  // Modified turns true once a field is set in edit state.
  EXPECT_TRUE(table->Modified());
  table->Post();
  EXPECT_EQ(table->FieldByName("PRE_CIDADE")->AsString(), "RIO DE JANEIRO");

  table->Edit();
  table->FieldByName("PRE_CIDADE")->SetAsString("CANCELLED");
  table->FieldByName("PRE_OBS")->SetAsString("cancelled memo");
  // Cancel restores both the plain field and the memo to their posted values and fires
  // AfterCancel.
  table->Cancel();
  EXPECT_EQ(table->FieldByName("PRE_CIDADE")->AsString(), "RIO DE JANEIRO");
  EXPECT_EQ(table->FieldByName("PRE_OBS")->AsString(), "edited memo");

  // Insert fires OnNewRecord; fields left unset are stored as NULL, as the final Rows check shows.
  table->Insert();
  table->FieldByName("PRE_PREFIX")->SetAsString("0311");
  table->FieldByName("PRE_CIDADE")->SetAsString("BELO HORIZONTE");
  table->Post();
  EXPECT_EQ(table->FieldByName("PRE_PREFIX")->AsString(), "0311");
  EXPECT_EQ(table->RecordCount(), 5);

  table->Insert();
  table->FieldByName("PRE_PREFIX")->SetAsString("0119");
  // The duplicate key fails inside Post after BeforePost has run, so no AfterPost follows.
  const std::string duplicate = ErrorOf([&] { table->Post(); });
  EXPECT_NE(duplicate.find("9729"), std::string::npos) << duplicate;
  EXPECT_EQ(table->State(), TDataSetState::dsInsert) << "a failed post stays in insert";
  table->Cancel();

  table->FindKey({"0489"});
  // Delete fires BeforeDelete.
  table->Delete();
  EXPECT_EQ(table->RecordCount(), 4);
  table->Close();
  // Edit-post gives BeforePost and AfterPost, and cancel gives AfterCancel. The good insert gives
  // OnNewRecord, BeforePost and AfterPost, and the failed one OnNewRecord and BeforePost. Its
  // cancel gives AfterCancel and the delete gives BeforeDelete.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "BeforePost", "AfterPost", "AfterCancel", "OnNewRecord", "BeforePost",
                        "AfterPost", "OnNewRecord", "BeforePost", "AfterCancel", "BeforeDelete"}));
  // SQL sees the posted data and no 0489; values print with a comma decimal separator, and NULLs
  // print as empty fields.
  EXPECT_EQ(
      Rows("SELECT PRE_PREFIX, PRE_CIDADE, PRE_VALOR, PRE_OBS FROM PREFIXO ORDER BY "
           "PRE_PREFIX"),
      (std::vector<std::string>{"0119|SAO PAULO|1,5|obs 1", "0218|RIO DE JANEIRO|2,75|edited memo",
                                "0311|BELO HORIZONTE||", "0488|FLORIANOPOLIS|1,5|"}));
  // CheckTable returns an empty string when the structure check finds nothing.
  EXPECT_EQ(CheckTable("PREFIXO"), "");
}

TEST_F(TableTest, BlobStreamsReadAndWrite) {
  CreatePrefixes("ANSI Standard");
  TFichaTable* table = NewTable("PREFIXO");
  table->Open();
  table->FindKey({"0218"});
  {
    // The memo of 0218 is "longer observation", 18 bytes.
    TFichaBlobStream in(table->FieldByName("PRE_OBS"), TBlobStreamMode::bmRead);
    char buf[7] = {};
    EXPECT_EQ(in.Size(), 18);
    // Bytes 7 to 12 are "observ".
    EXPECT_EQ(in.Seek(7, TSeekOrigin::soBeginning), 7);
    EXPECT_EQ(in.Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "observ");
    // Seeking 2 before the end gives position 16, so a 6-byte read returns only 2 bytes and the
    // next returns 0.
    EXPECT_EQ(in.Seek(-2, TSeekOrigin::soEnd), 16);
    EXPECT_EQ(in.Read(buf, 6), 2);
    EXPECT_EQ(in.Read(buf, 6), 0);
  }
  // Constructing a write stream outside edit or insert state throws.
  EXPECT_EQ(ErrorOf([&] {
              TFichaBlobStream out(table->FieldByName("PRE_OBS"), TBlobStreamMode::bmWrite);
            }),
            "SourceTable: Table is not in edit or insert mode.");
  table->Edit();
  {
    // The block ends the stream's life before Post. Writing 13 bytes, seeking to 8 and truncating
    // leaves "new text".
    TFichaBlobStream out(table->FieldByName("PRE_OBS"), TBlobStreamMode::bmWrite);
    EXPECT_EQ(out.Size(), 0) << "write mode empties the value";
    out.Write("new text here", 13);
    out.Seek(8, TSeekOrigin::soBeginning);
    out.Truncate();
  }
  table->Post();
  EXPECT_EQ(table->FieldByName("PRE_OBS")->AsString(), "new text");
  table->Close();
  EXPECT_EQ(CheckTable("PREFIXO"), "");
}

TEST_F(TableTest, HeaderSettingsOfAClosedTableLeaveNothingOpen) {
  CreatePrefixes("Portuguese (Brazilian)");
  TFichaTable* table = NewTable("PREFIXO.DAT");
  // These header values are read from a closed table.
  EXPECT_EQ(table->LanguageID(), 0x0416);
  EXPECT_EQ(table->SortID(), 0);
  EXPECT_EQ(table->Description(), "prefixos");
  EXPECT_EQ(table->UserMajorVersion(), 3);
  EXPECT_FALSE(table->Encrypted());
  EXPECT_EQ(table->BlobBlockSize(), 512);
  EXPECT_TRUE(table->Exists());
  EXPECT_FALSE(table->Active());
  // No database and a zero reference count show the header reads opened nothing.
  EXPECT_EQ(table->Database(), nullptr);
  EXPECT_EQ(database_->RefCount(), 0);
  // Nothing holds the table: another program could have it alone.
  auto* exclusive = NewTable("PREFIXO");
  // An exclusive open succeeding shows no handle was left behind.
  exclusive->SetExclusive(true);
  exclusive->Open();
  exclusive->Close();
}

TEST_F(TableTest, RestructureToByteOrderKeepsRowsBlobsAndIndexes) {
  CreatePrefixes("Portuguese (Brazilian)");
  const std::vector<std::string> before = Rows(
      "SELECT PRE_PREFIX, PRE_CIDADE, PRE_TIPO, PRE_VALOR, PRE_OBS FROM PREFIXO ORDER BY "
      "PRE_PREFIX");
  // The table is opened by full path with no session name.
  TFichaTable* table = NewTable(dir_ + "/PREFIXO.DAT");
  table->SetSessionName("");
  table->Open();
  // The current header settings are captured so the restructure passes them on unchanged.
  const int major = table->UserMajorVersion();
  const int minor = table->UserMinorVersion();
  const std::string description = table->Description();
  const bool encrypted = table->Encrypted();
  const std::string password = table->Password();
  const uint16_t sort = table->SortID();
  const int block = table->BlobBlockSize();
  const int32_t autoinc = table->LastAutoIncValue();
  const std::string text_fields = table->TextIndexFields();
  const std::string spaces = table->TextIndexSpaceChars();
  const std::string includes = table->TextIndexIncludeChars();
  table->Close();
  ASSERT_NE(table->LanguageID(), 0);
  // This loads the table's own definitions: five fields, and three indexes with the primary key
  // first.
  table->LoadRestructureDefs();
  EXPECT_EQ(table->RestructureFieldDefs().Count(), 5);
  ASSERT_EQ(table->RestructureIndexDefs().Count(), 3);
  EXPECT_EQ(table->RestructureIndexDefs()[0].Options & kIndexPrimary, kIndexPrimary);
  // The first argument, 0, becomes the new LanguageID, as the check below shows.
  table->RestructureTable(0, sort, 0, includes, spaces, {}, text_fields, autoinc, block,
                          description, password, encrypted, minor, major);
  // A restructure leaves the table closed, with the rows identical through SQL.
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->LanguageID(), 0);
  EXPECT_EQ(table->UserMajorVersion(), 3);
  EXPECT_EQ(table->Description(), "prefixos");
  EXPECT_EQ(Rows("SELECT PRE_PREFIX, PRE_CIDADE, PRE_TIPO, PRE_VALOR, PRE_OBS FROM PREFIXO "
                 "ORDER BY PRE_PREFIX"),
            before);
  table->Open();
  std::vector<std::string> indexes;
  for (const TIndexDefItem& i : table->IndexDefs()) {
    indexes.push_back(i.name + "=" + i.fields + "/" + std::to_string(i.options));
  }
  // Index names, fields and options survive, with the primary key listed unnamed first.
  EXPECT_EQ(indexes, (std::vector<std::string>{"=PRE_PREFIX/3", "KPRECIDADE=PRE_CIDADE/0",
                                               "KPRETIPO=PRE_TIPO;PRE_PREFIX/8"}));
  // Byte order now: "Évora" (0xC9) after the plain capitals.
  table->SetIndexName("KPRECIDADE");
  EXPECT_EQ(Walk(table, "PRE_PREFIX"), (std::vector<std::string>{"0488", "0218", "0119", "0489"}));
  table->Close();
  EXPECT_EQ(CheckTable("PREFIXO"), "");
  EXPECT_FALSE(FileBytes("PREFIXO.DBK").empty()) << "the old files stay as backups";
}

// One table component checking one table after another (the structure
// check does) loads each table's own definitions.
TEST_F(TableTest, AnotherTableNameForgetsTheLoadedDefinitions) {
  CreatePrefixes("Portuguese (Brazilian)");
  Exec(
      {"CREATE TABLE CIDADES (COD INTEGER, NOME VARCHAR(40), PRIMARY KEY (COD) LANGUAGE "
       "\"French (Standard)\" SORT \"Default Order\")",
       "INSERT INTO CIDADES VALUES (1, 'Bigua\xE7u')"});
  TFichaTable* table = NewTable("PREFIXO");
  table->LoadRestructureDefs();
  ASSERT_EQ(table->RestructureFieldDefs().Count(), 5);
  // A name differing only in case counts as the same table, so the loaded definitions stay.
  table->SetTableName("prefixo");
  EXPECT_EQ(table->RestructureFieldDefs().Count(), 5) << "the same table keeps them";

  // A different table name drops them, so they must be loaded again.
  table->SetTableName("CIDADES");
  table->LoadRestructureDefs();
  ASSERT_EQ(table->RestructureFieldDefs().Count(), 2);
  EXPECT_EQ(table->RestructureFieldDefs()[1].Name, "NOME");
  ASSERT_EQ(table->RestructureIndexDefs().Count(), 1);
  EXPECT_EQ(table->RestructureIndexDefs()[0].Fields, "COD");
  table->RestructureTable(0, 0, 0, "", "", {}, "", table->LastAutoIncValue(), 512, "", "", false, 0,
                          1);
  EXPECT_EQ(Rows("SELECT * FROM CIDADES"), (std::vector<std::string>{"1|Bigua\xE7u"}));
  EXPECT_EQ(CheckTable("CIDADES"), "");
}

TEST_F(TableTest, RestructureDefinitionErrors) {
  TRestructureIndexDefs indexes;
  indexes.Add("KDIGDDD", "DIG_DDD");
  // Index names are compared ignoring case.
  EXPECT_EQ(ErrorOf([&] { indexes.Add("kdigddd", "DIG_DDD"); }), "Duplicate index name 'kdigddd'");
  TRestructureFieldDefs fields;
  struct Case {
    TFieldType type;
    int size;
    bool ok;
  };
  // String sizes 1 to 250 and BCD up to 32 pass, and an integer needs size 0; any other size
  // throws "Invalid field size".
  const Case cases[] = {{TFieldType::ftString, 0, false},   {TFieldType::ftString, 250, true},
                        {TFieldType::ftString, 251, false}, {TFieldType::ftBytes, 1, true},
                        {TFieldType::ftBCD, 32, true},      {TFieldType::ftBCD, 33, false},
                        {TFieldType::ftInteger, 4, false},  {TFieldType::ftInteger, 0, true}};
  for (const Case& c : cases) {
    // ErrorOf yields "(no error)" when nothing is thrown.
    const std::string message = ErrorOf([&] { fields.Add("F", c.type, c.size); });
    EXPECT_EQ(message, c.ok ? "(no error)" : "Invalid field size")
        << FieldTypeName(c.type) << " " << c.size;
  }
  EXPECT_EQ(ErrorOf([&] { fields.ByName("nosuch"); }), "Field 'nosuch' not found");
  // ByName ignores case and returns the stored definition itself.
  EXPECT_EQ(&fields.ByName("f"), &fields[0]);
}

TEST_F(TableTest, TableOpenElsewhereMakesTheRestructureFail) {
  CreatePrefixes("Portuguese (Brazilian)");
  TFichaTable* holder = NewTable("PREFIXO");
  // The holder keeps PREFIXO open while the second component tries to restructure it.
  holder->Open();
  TFichaTable* table = NewTable("PREFIXO");
  table->SetName("Other");
  table->LoadRestructureDefs();
  const std::string message = ErrorOf(
      [&] { table->RestructureTable(0, 0, 0, "", "", {}, "", 0, 512, "", "", false, 0, 1); });
  // The error names the table that is held open.
  EXPECT_NE(message.find("PREFIXO"), std::string::npos) << message;
  holder->Close();
  // The unchanged language ID shows the failed restructure altered nothing.
  EXPECT_EQ(table->LanguageID(), 0x0416) << "nothing changed";
}

}  // namespace
}  // namespace ficha
