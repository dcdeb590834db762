#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/Unit1.h"
#include "tests/app/FormFixture.h"
#include "tools/ficha/Ficha.h"

namespace ficha {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StructureCheckTest : public FormTest {
 protected:
  // A table of phone-book entries with a memo, a primary and a secondary
  // index and the table settings a rewrite must keep, in the collation of
  // `language`.
  void CreatePhoneBook(const std::string& name, const std::string& language) {
    Exec("CREATE TABLE \"" + name +
         "\" (\"ID\" AUTOINC, \"NOME\" VARCHAR(30), \"NOTA\" MEMO, \"VALOR\" FLOAT, "
         "PRIMARY KEY (\"ID\") DESCRIPTION 'Agenda' BLOB BLOCK SIZE 1024 LANGUAGE \"" +
         language + "\" SORT \"Default Order\" USER MAJOR VERSION 2 USER MINOR VERSION 3);" +
         "CREATE INDEX \"KNOME\" ON \"" + name + "\" (\"NOME\");" +
         "CREATE UNIQUE DESC NOCASE INDEX \"KVALOR\" ON \"" + name + "\" (\"VALOR\", \"NOME\")");
    const std::string long_note(3000, 'x');
    for (const char* nome : {"\xC1vila", "Zeca", "avi\xE3o", "\xC9rica", "Abel"}) {
      Exec("INSERT INTO \"" + name + "\" (\"NOME\", \"NOTA\", \"VALOR\") VALUES ('" + nome +
           "', '" + nome + long_note + "', " + std::to_string(std::string(nome).size()) + ".5)");
    }
    Exec("DELETE FROM \"" + name + "\" WHERE \"NOME\"='Zeca'");
  }

  // The table's settings as the structure check reads them, its indexes,
  // and its rows in the order of its primary index.
  struct TableState {
    uint16_t language;
    std::tuple<std::string, int, int, int, int32_t, uint16_t> settings;
    std::vector<std::string> indexes;
    std::vector<std::string> rows;
  };
  uint16_t Language(const std::string& name) {
    TFichaTable table(nullptr);
    table.SetDatabaseName(dir_.path() + "\\DADOS");
    table.SetTableName(name);
    return table.LanguageID();
  }
  TableState State(const std::string& name) {
    TFichaTable table(nullptr);
    table.SetDatabaseName(dir_.path() + "\\DADOS");
    table.SetTableName(name);
    TableState state;
    state.language = table.LanguageID();
    state.settings = {table.Description(),   table.UserMajorVersion(), table.UserMinorVersion(),
                      table.BlobBlockSize(), table.LastAutoIncValue(), table.SortID()};
    table.Open();
    for (const TIndexDefItem& index : table.IndexDefs()) {
      state.indexes.push_back(index.name + ":" + index.fields + ":" +
                              std::to_string(index.options));
    }
    table.Close();
    state.rows = Rows("SELECT * FROM \"" + name + "\" ORDER BY \"ID\"");
    return state;
  }

  std::string Check(const std::string& table) {
    std::ostringstream out, err;
    const int status = RunFicha({"check", dir_.File("DADOS"), table}, out, err);
    return status == 0 ? "" : out.str() + err.str();
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines = form_->Memo1->Lines();
    return {lines.begin() + 2, lines.end()};  // after the window's two lines
  }
};

TEST_F(StructureCheckTest, RewritesALocaleTableInByteOrderWithItsRowsIndexesAndSettings) {
  CreatePhoneBook("FONES", "Portuguese (Brazilian)");
  const TableState before = State("FONES");
  ASSERT_EQ(before.language, 0x0416);
  ASSERT_EQ(before.rows.size(), 4u);

  form_->RestruturaBaseDados();

  EXPECT_THAT(Log(), ElementsAre("Verificando estruturas...", "Verificando: FONES.DAT"));
  const TableState after = State("FONES");
  EXPECT_EQ(after.language, 0);
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_EQ(after.indexes, before.indexes);
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(Check("FONES"), "");
  // The index now orders in bytes: upper case before lower, accents last.
  EXPECT_THAT(Rows("SELECT \"NOME\" FROM \"FONES\" ORDER BY \"NOME\""),
              ElementsAre("Abel", "avi\xE3o", "\xC1vila", "\xC9rica"));
  // The old data and index files go; the old blob file stays.
  EXPECT_FALSE(dir_.Exists("DADOS/FONES.DBK"));
  EXPECT_FALSE(dir_.Exists("DADOS/FONES.IBK"));
  EXPECT_TRUE(dir_.Exists("DADOS/FONES.BBK"));
}

// The one table component checks every table: each is rewritten with its
// own structure, not with that of the table before it.
TEST_F(StructureCheckTest, RewritesSeveralLocaleTablesEachWithItsOwnStructure) {
  CreatePhoneBook("AFONES", "German (Standard)");
  Exec(
      "CREATE TABLE \"BCIDADES\" (\"COD\" INTEGER, \"NOME\" VARCHAR(40), PRIMARY KEY (\"COD\") "
      "LANGUAGE \"French (Standard)\" SORT \"Default Order\");"
      "INSERT INTO \"BCIDADES\" VALUES (1, 'S\xE3o Jos\xE9');"
      "INSERT INTO \"BCIDADES\" VALUES (2, 'Bigua\xE7u')");
  const std::vector<std::string> phones = Rows("SELECT * FROM \"AFONES\"");

  form_->RestruturaBaseDados();

  EXPECT_EQ(Rows("SELECT * FROM \"AFONES\""), phones);
  EXPECT_THAT(Rows("SELECT * FROM \"BCIDADES\""), ElementsAre("1|S\xE3o Jos\xE9", "2|Bigua\xE7u"));
  for (const char* table : {"AFONES", "BCIDADES"}) {
    EXPECT_EQ(Language(table), 0) << table;
    EXPECT_EQ(Check(table), "") << table;
  }
}

TEST_F(StructureCheckTest, LeavesATableInByteOrderUntouched) {
  CreatePhoneBook("FONES", "ANSI Standard");
  std::vector<std::string> files;
  for (const char* file : {"DADOS/FONES.DAT", "DADOS/FONES.IDX", "DADOS/FONES.BLB"}) {
    files.push_back(dir_.Read(file));
  }
  form_->RestruturaBaseDados();
  EXPECT_THAT(Log(), ElementsAre("Verificando estruturas...", "Verificando: FONES.DAT"));
  int i = 0;
  for (const char* file : {"DADOS/FONES.DAT", "DADOS/FONES.IDX", "DADOS/FONES.BLB"}) {
    EXPECT_EQ(dir_.Read(file), files[i++]) << file;
  }
  EXPECT_FALSE(dir_.Exists("DADOS/FONES.DBK"));
}

TEST_F(StructureCheckTest, SkipsFilesOfOtherProgramsByNameWithCase) {
  Exec(
      "CREATE TABLE \"PREFIXO\" (\"PRE_PREFIX\" VARCHAR(10));"
      "CREATE TABLE \"rc32xyz\" (\"A\" INTEGER)");
  // Not tables: visiting any of them would fail.
  for (const char* junk :
       {"RC16ABC.DAT", "RC32.DAT", "LOG-2012.DAT", "RBK-0001.dat", ".OCULTO.DAT"}) {
    dir_.Write(std::string("DADOS/") + junk, "not a table");
  }
  std::filesystem::create_directory(Data("PASTA.DAT"));
  // Backups left by earlier rewrites.
  for (const char* backup : {"VELHO.DBK", "VELHO.IBK", "velho2.dbk", "VELHO.BBK"}) {
    dir_.Write(std::string("DADOS/") + backup, "old");
  }

  form_->RestruturaBaseDados();

  EXPECT_THAT(Log(), ElementsAre("Verificando estruturas...", "Verificando: PREFIXO.DAT",
                                 "Verificando: rc32xyz.DAT"));
  EXPECT_FALSE(dir_.Exists("DADOS/VELHO.DBK"));
  EXPECT_FALSE(dir_.Exists("DADOS/VELHO.IBK"));
  EXPECT_FALSE(dir_.Exists("DADOS/velho2.dbk"));
  EXPECT_TRUE(dir_.Exists("DADOS/VELHO.BBK"));
  EXPECT_TRUE(dir_.Exists("DADOS/RC16ABC.DAT"));
}

// Another program has a table open: the check stops with the engine's
// message naming the table; what was rewritten before stays rewritten and
// the table itself is unchanged.
TEST_F(StructureCheckTest, ATableOpenInAnotherProgramStopsTheCheck) {
  CreatePhoneBook("AFONES", "Portuguese (Brazilian)");
  CreatePhoneBook("BFONES", "Portuguese (Brazilian)");
  const std::vector<std::string> rows = Rows("SELECT * FROM \"BFONES\"");
  const std::string data_file = dir_.File("DADOS/BFONES.DAT");

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other program: holds the table's data file open, shared, as the
    // engine does, until the test lets it go.
    close(ready[0]);
    close(release[1]);
    const int fd = open(data_file.c_str(), O_RDWR);
    char c = (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0) ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');

  std::string message;
  try {
    form_->RestruturaBaseDados();
  } catch (const EFichaEngineError& e) {
    message = e.what();
  }
  close(release[1]);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);

  EXPECT_THAT(message, HasSubstr("BFONES"));
  EXPECT_EQ(Log().back(), "Verificando: BFONES.DAT");
  EXPECT_EQ(Language("AFONES"), 0);
  EXPECT_EQ(Language("BFONES"), 0x0416);
  EXPECT_EQ(Rows("SELECT * FROM \"BFONES\""), rows);
  EXPECT_EQ(Check("BFONES"), "");
  // The step ended before the backups were deleted.
  EXPECT_TRUE(dir_.Exists("DADOS/AFONES.DBK"));
}

}  // namespace
}  // namespace ficha
