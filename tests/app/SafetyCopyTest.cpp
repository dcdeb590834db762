/*
 * Tests making a safety copy, changing the installation through SQL and plain file writes, and
 * restoring. Each test snapshots every file outside BACKUP and compares it byte for byte. The
 * restore must undo changed, created and deleted files. It must remove an INI that was absent when
 * the copy was made. It must refuse, changing nothing, while a table is open or when the directory
 * holds no COPY.TXT.
 */
#include "app/SafetyCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "components/FichaTb.h"
#include "tests/app/TempDir.h"

namespace ficha {
namespace {

// An installation with KOLBAR.INI and two tables, changed through a query of
// the default session on its data directory.
class SafetyCopyTest : public ::testing::Test {
 protected:
  // DADOS must exist before the query opens it. The TELEFONE memo column gives the copy a blob to
  // cover as well as the table data.
  void SetUp() override {
    std::filesystem::create_directory(dir_.File("DADOS"));
    dir_.Write("KOLBAR.INI", "[Controle]\r\nInst=0\r\n");
    Run(
        {"CREATE TABLE PREFIXO (PRE_PREFIX VARCHAR(10), PRE_TIPO VARCHAR(2), PRIMARY KEY "
         "(PRE_PREFIX))",
         "INSERT INTO PREFIXO VALUES ('0119', 'C')", "INSERT INTO PREFIXO VALUES ('0488', 'F')",
         "CREATE TABLE TELEFONE (TLF_CODIGO AUTOINC, TLF_NUMERO VARCHAR(20), TLF_OBS MEMO)",
         "INSERT INTO TELEFONE (TLF_NUMERO, TLF_OBS) VALUES ('01187654321', 'x')"});
  }

  // Each statement replaces the previous SQL text before ExecSQL, so the statements run one at a
  // time, in the order given.
  void Run(const std::vector<std::string>& statements) {
    TComponent owner(nullptr);
    auto* query = new TFichaQuery(&owner);
    query->SetDatabaseName(dir_.File("DADOS"));
    for (const std::string& s : statements) {
      query->SQL().Clear();
      query->SQL().Add(s);
      query->ExecSQL();
    }
  }

  // Every file of the installation (outside BACKUP) with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string rel = std::filesystem::relative(e.path(), dir_.path()).string();
      // BACKUP is skipped because the copy lives inside the installation and would otherwise count
      // as a change.
      if (!e.is_regular_file() || rel.rfind("BACKUP", 0) == 0) continue;
      files[rel] = dir_.Read(rel);
    }
    return files;
  }

  TempDir dir_;
};

TEST_F(SafetyCopyTest, RestorePutsBackEveryFileAsItWas) {
  dir_.Write("DADOS/AGENDA912.CSV", "1;2;01287654321;C;0\r\n");
  dir_.Write("DADOS/OTHER.TXT", "not saved");
  const std::map<std::string, std::string> before = Files();
  const std::string copy = dir_.File("BACKUP/" + SafetyCopyName());
  MakeSafetyCopy(dir_.path() + "/", {"PREFIXO", "TELEFONE", "DIGITO9"}, copy);
  // The listed tables that exist are named plainly. DIGITO9, absent when the copy is made, carries
  // '-'. Then come a pattern for the phone-book backups and '=' for the one that already exists,
  // AGENDA912.CSV.
  EXPECT_EQ(dir_.Read(copy.substr(dir_.path().size() + 1) + "/COPY.TXT"),
            "PREFIXO\nTELEFONE\n-DIGITO9\n*AGENDA9*.CSV\n=AGENDA912.CSV\n");

  // What a run does: tables changed and created, a blob written, the INI.
  Run({"UPDATE PREFIXO SET PRE_TIPO = 'CX'", "INSERT INTO PREFIXO VALUES ('01199', 'C')",
       "UPDATE TELEFONE SET TLF_OBS = 'a much longer memo than before'",
       "CREATE TABLE DIGITO9 (DIG_DDD VARCHAR(3))", "INSERT INTO DIGITO9 VALUES ('11')"});
  dir_.Write("KOLBAR.INI", "[Controle]\r\nInst=0\r\n[Localidade]\r\nDigitosLocais=9\r\n");
  // The phone-book backup files: one written, one deleted, one rewritten.
  dir_.Write("DADOS/AGENDA911.CSV", "1;2;01187654321;C;0\r\n");
  // The restore must recreate AGENDA912.CSV, delete the new AGENDA911.CSV and DIGITO9, and leave
  // OTHER.TXT as it was.
  std::filesystem::remove(dir_.File("DADOS/AGENDA912.CSV"));
  ASSERT_NE(Files(), before);

  RestoreSafetyCopy(dir_.path() + "/", copy);
  EXPECT_EQ(Files(), before);
}

TEST_F(SafetyCopyTest, MissingIniIsRemovedAgain) {
  std::filesystem::remove(dir_.File("KOLBAR.INI"));
  const std::string copy = dir_.File("BACKUP/c1");
  MakeSafetyCopy(dir_.path() + "/", {"PREFIXO"}, copy);
  dir_.Write("KOLBAR.INI", "[Controle]\r\nInst=0\r\n");
  // The copy recorded that KOLBAR.INI was missing, so the restore deletes the one written
  // afterwards.
  RestoreSafetyCopy(dir_.path() + "/", copy);
  EXPECT_FALSE(dir_.Exists("KOLBAR.INI"));
}

TEST_F(SafetyCopyTest, RestoreIsRefusedWhileATableIsInUse) {
  const std::string copy = dir_.File("BACKUP/c1");
  MakeSafetyCopy(dir_.path() + "/", InstallationTables(dir_.path() + "/"), copy);
  Run({"DELETE FROM PREFIXO"});
  const std::map<std::string, std::string> changed = Files();

  TComponent owner(nullptr);
  auto* table = new TFichaTable(&owner);
  table->SetDatabaseName(dir_.File("DADOS"));
  table->SetTableName("TELEFONE");
  // TELEFONE stays open through the restore attempt and is closed only after the refusal is
  // checked.
  table->Open();
  try {
    RestoreSafetyCopy(dir_.path() + "/", copy);
    ADD_FAILURE() << "restored over an open table";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find("Restore refused, nothing was changed: the table TELEFONE"),
              std::string::npos)
        << e.Message();
  }
  table->Close();
  // Files equal to the state after the DELETE show that the refusal came before anything was
  // written.
  EXPECT_EQ(Files(), changed);

  // DADOS holds no COPY.TXT, so it is rejected as a copy.
  EXPECT_THROW(RestoreSafetyCopy(dir_.path() + "/", dir_.File("DADOS")), EDatabaseError)
      << "a directory without COPY.TXT is no copy";
}

}  // namespace
}  // namespace ficha
