/*
 * Checks CompareInstallations and DiffLines on a small installation: a program directory with
 * KOLBAR.INI and tables in DADOS. A safety copy is made first, and right after it the comparison
 * must be empty. The data, an area file and the INI are then changed. The expected lines give
 * counts per table and per area code, the written file and each changed INI key.
 */
#include "app/InstallationDiff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/SafetyCopy.h"
#include "components/FichaTb.h"
#include "tests/app/TempDir.h"

namespace ficha {
namespace {

// Each statement replaces the query's SQL text and runs on its own, in the order given.
void RunStatements(const std::string& data_dir, const std::vector<std::string>& statements) {
  TComponent owner(nullptr);
  auto* query = new TFichaQuery(&owner);
  query->SetDatabaseName(data_dir);
  for (const std::string& s : statements) {
    query->SQL().Clear();
    query->SQL().Add(s);
    query->ExecSQL();
  }
}

TEST(InstallationDiff, CountsRowsPerTableAndAreaFilesAndIniKeys) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("app/DADOS"));
  // The program directory is passed with a trailing slash, while the data directory is passed
  // without one.
  const std::string app = dir.File("app") + "/";
  const std::string data = dir.File("app/DADOS");
  dir.Write("app/KOLBAR.INI", "[Localidade]\r\nDDD=048\r\n[Controle]\r\nInst=1\r\n");
  RunStatements(
      data,
      {"CREATE TABLE PREFIXO (PRE_PREFIX VARCHAR(10), PRE_TIPO VARCHAR(2))",
       "INSERT INTO PREFIXO VALUES ('01198', 'C')", "INSERT INTO PREFIXO VALUES ('04888', 'C')",
       "CREATE TABLE TELEFONE (TLF_CODIGO AUTOINC, TLF_NUMERO VARCHAR(20))",
       "INSERT INTO TELEFONE (TLF_NUMERO) VALUES ('01187654321')",
       "INSERT INTO TELEFONE (TLF_NUMERO) VALUES ('88887777')", "CREATE TABLE OTHER (X INTEGER)"});
  const std::string before = dir.File("before");
  // As a run copies: DIGITO9, which it creates, is recorded as absent.
  std::vector<std::string> tables = InstallationTables(app);
  tables.push_back("DIGITO9");
  MakeSafetyCopy(app, tables, before);
  // Nothing differs right after the copy, and DiffLines then gives a single line instead of an
  // empty list.
  EXPECT_TRUE(CompareInstallations(before, app).Empty());
  EXPECT_EQ(DiffLines(CompareInstallations(before, app)),
            std::vector<std::string>{"Nenhuma altera\xE7\xE3o"});

  // PREFIXO gets one insert, one update and one delete, and TELEFONE gets two inserts. DIGITO9 is
  // created with one row, so against its absent record it counts as one row included.
  RunStatements(data,
                {"INSERT INTO PREFIXO VALUES ('011998', 'C')",
                 "UPDATE PREFIXO SET PRE_TIPO = 'CX' WHERE PRE_PREFIX = '01198'",
                 "DELETE FROM PREFIXO WHERE PRE_PREFIX = '04888'",
                 "INSERT INTO TELEFONE (TLF_NUMERO) VALUES ('011987654321')",
                 "INSERT INTO TELEFONE (TLF_NUMERO) VALUES ('988887777')",
                 "CREATE TABLE DIGITO9 (DIG_DDD VARCHAR(3))", "INSERT INTO DIGITO9 VALUES ('11')"});
  dir.Write("app/DADOS/AGENDA911.CSV", "1;2;01187654321;C;0\r\n");
  dir.Write("app/KOLBAR.INI",
            "[Localidade]\r\nDDD=048\r\nDigitosLocais=9\r\n[Controle]\r\nInst=0\r\n");

  // Area lines count only rows included and excluded, so the update of '01198' shows in the
  // PREFIXO table line alone. '988887777' carries no area code and is counted under 48, the INI's
  // DDD. A key that was absent before shows as "(nenhum)".
  EXPECT_EQ(DiffLines(CompareInstallations(before, app)),
            (std::vector<std::string>{
                "Tabela DIGITO9: 1 inclu\xED"
                "das, 0 alteradas, 0 exclu\xED"
                "das",
                "Tabela PREFIXO: 1 inclu\xED"
                "das, 1 alteradas, 1 exclu\xED"
                "das",
                "Tabela TELEFONE: 2 inclu\xED"
                "das, 0 alteradas, 0 exclu\xED"
                "das",
                "DDD 11: prefixos 1 inclu\xED"
                "dos, 0 exclu\xED"
                "dos; telefones 1 inclu\xED"
                "dos, 0 "
                "exclu\xED"
                "dos",
                "DDD 48: prefixos 0 inclu\xED"
                "dos, 1 exclu\xED"
                "dos; telefones 1 inclu\xED"
                "dos, 0 "
                "exclu\xED"
                "dos",
                "Arquivo gravado: DADOS\\AGENDA911.CSV",
                "KOLBAR.INI [Controle] Inst: 1 -> 0",
                "KOLBAR.INI [Localidade] DigitosLocais: (nenhum) -> 9",
            }));
}

}  // namespace
}  // namespace ficha
