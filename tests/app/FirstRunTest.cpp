#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/DirectoryListing.h"
#include "app/IniFile.h"
#include "app/Program.h"
#include "components/FichaTb.h"
#include "tests/app/TempDir.h"
#include "tools/ficha/Ficha.h"

namespace ficha {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The first run after an installation of the demo installation: KOLBAR.INI
// as the installer leaves it (Inst=1), two tables in a locale's collation
// and an update script beside the program.
class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.File("DADOS"));
    Sql("-f", FICHA_DEMO_SCRIPT);
    Sql("-c",
        "ALTER TABLE \"AGENDA\" REDEFINE \"AGE_NOME\" \"AGE_NOME\" LANGUAGE \"Portuguese "
        "(Brazilian)\" SORT \"Default Order\" NOBACKUP;"
        "ALTER TABLE \"TELEFONE\" REDEFINE \"TLF_TIPO\" \"TLF_TIPO\" LANGUAGE \"Portuguese "
        "(Brazilian)\" SORT \"Default Order\" NOBACKUP");
    dir_.Write(
        "KOLBAR.INI",
        "[Localidade]\r\nDDD=048\r\nCidade=SAO JOSE\r\nUF=SC\r\n\r\n[Controle]\r\nInst=1\r\n");
    dir_.Write("ATUALIZA.SQL",
               "UPDATE \"operadora\" SET \"ope_descri\"='VIVO S/A' WHERE "
               "\"ope_codigo\"='15'\r\n");
  }

  void Sql(const std::string& option, const std::string& argument) {
    std::ostringstream out, err;
    ASSERT_EQ(RunFicha({"sql", dir_.File("DADOS"), "--quiet", option, argument}, out, err), 0)
        << err.str();
  }

  // The log of one start of the utility (UTF-8).
  std::string Start() {
    const std::string dir = dir_.path();
    // A date before every area code's start: the first-run steps are the
    // run's work.
    const char* argv[] = {"insere9", "--dir", dir.c_str(), "--no-pause", "--today", "2012-01-01"};
    std::ostringstream out, err;
    EXPECT_EQ(Insere9Main(6, argv, out, err), 0) << err.str();
    return out.str();
  }

  std::string Dump(const std::string& table) {
    std::ostringstream out, err;
    EXPECT_EQ(RunFicha({"dump", dir_.File("DADOS"), table}, out, err), 0) << err.str();
    return out.str();
  }

  TempDir dir_;
};

TEST_F(FirstRunTest, WritesTheConfigurationChecksEveryTableRunsTheScriptsOnce) {
  const std::string tariffs_before = Dump("optarifa");
  const std::vector<std::string> tables_before = ListFiles(dir_.File("DADOS/*.DAT"));
  const std::string log = Start();
  EXPECT_THAT(log, HasSubstr("Banco de dados conectado\nC\u00f3pia de seguran\u00e7a: BACKUP/"));
  EXPECT_THAT(log, HasSubstr("\nVerificando tarifas...\n"
                             "Verificando estruturas...\nVerificando: AGENDA.DAT\n"));
  // The first run may change any table: the safety copy holds them all,
  // and the schedule table it creates as one that did not exist.
  std::string manifest;
  for (const auto& e : std::filesystem::directory_iterator(dir_.File("BACKUP"))) {
    manifest = "\n" + dir_.Read("BACKUP/" + e.path().filename().string() + "/COPY.TXT");
  }
  for (const std::string& file : tables_before) {
    EXPECT_THAT(manifest, HasSubstr("\n" + file.substr(0, file.size() - 4) + "\n")) << file;
  }
  EXPECT_THAT(manifest, HasSubstr("\n-DIGITO9\n"));
  EXPECT_THAT(log, HasSubstr(std::to_string(tables_before.size() + 1) + " tabelas \u00edntegras"));
  EXPECT_EQ(TIniFile(dir_.File("KOLBAR.INI")).ReadString("Controle", "Inst", ""), "0");
  EXPECT_FALSE(dir_.Exists("ATUALIZA.SQL"));
  EXPECT_THAT(Dump("operadora"), HasSubstr("VIVO S/A"));
  const std::string tariffs = Dump("optarifa");
  EXPECT_NE(tariffs, tariffs_before);

  for (const std::string& file : ListFiles(dir_.File("DADOS/*.DAT"))) {
    const std::string table = file.substr(0, file.size() - 4);
    // The schedule table is made after the structure check.
    if (std::find(tables_before.begin(), tables_before.end(), file) != tables_before.end()) {
      EXPECT_THAT(log, HasSubstr("Verificando: " + file + "\n"));
    }
    std::ostringstream out, err;
    EXPECT_EQ(RunFicha({"check", dir_.File("DADOS"), table}, out, err), 0)
        << table << ": " << out.str() << err.str();
    TFichaTable reader(nullptr);
    reader.SetDatabaseName(dir_.path() + "\\DADOS");
    reader.SetTableName(file);
    EXPECT_EQ(reader.LanguageID(), 0) << table;
  }
  EXPECT_TRUE(ListFiles(dir_.File("DADOS/*.DBK")).empty());

  // The second start finds Inst=0: no first-run step runs again.
  dir_.Write("ATUALIZA.SQL", "DELETE FROM \"optarifa\"\r\n");
  const std::string second = Start();
  EXPECT_THAT(second, Not(HasSubstr("Verificando")));
  EXPECT_EQ(Dump("optarifa"), tariffs);
  EXPECT_TRUE(dir_.Exists("ATUALIZA.SQL"));
}

}  // namespace
}  // namespace ficha
