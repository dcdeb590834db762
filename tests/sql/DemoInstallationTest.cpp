// The demo installation (scripts/demo/kolbar_demo.sql) loaded into a fresh
// directory through the SQL engine: every table sound, every row there.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sql/SqlDatabaseFixture.h"

namespace ficha::testing {
namespace {

// Reads the whole demo script as raw bytes. If the file named by FICHA_DEMO_SCRIPT cannot be
// opened, nothing is read and the result is empty, which the first test turns into a failed
// assertion that names the path.
std::string DemoScript() {
  std::ifstream in(FICHA_DEMO_SCRIPT, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The quoted table name after `prefix` at the start of line, or "" when the
// line does not start so.
std::string QuotedNameAfter(const std::string& line, const std::string& prefix) {
  // rfind with position 0 only matches at the start, so the prefix and its opening quote must
  // begin the line. For example, `INSERT INTO "PREFIXO" VALUES ...` gives start 13 and returns
  // PREFIXO. A name whose closing quote is missing yields "".
  if (line.rfind(prefix + "\"", 0) != 0) return {};
  const size_t start = prefix.size() + 1;
  const size_t end = line.find('"', start);
  return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

// The INSERT statements of the script per table.
std::map<std::string, int> InsertsPerTable(const std::string& script) {
  // Counting is by line, so each INSERT statement must sit on its own line starting at column 0 to
  // be counted once. A table that is inserted into but never created still gets an entry through
  // operator[].
  std::map<std::string, int> counts;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string created = QuotedNameAfter(line, "CREATE TABLE ");
    // emplace leaves an existing count as it is, so tables without inserts appear with 0 and
    // nothing already counted is reset.
    if (!created.empty()) counts.emplace(created, 0);
    const std::string inserted = QuotedNameAfter(line, "INSERT INTO ");
    if (!inserted.empty()) ++counts[inserted];
  }
  return counts;
}

// Adds nothing of its own; db_, Run, Rows, OpenCursor and CheckTable all come from
// SqlDatabaseTest.
class DemoInstallationTest : public SqlDatabaseTest {};

TEST_F(DemoInstallationTest, LoadsIntoAFreshDirectoryWithEveryTableSound) {
  const std::string script = DemoScript();
  ASSERT_FALSE(script.empty()) << FICHA_DEMO_SCRIPT;
  // The script runs as one text. The check after it requires that any transaction the script opens
  // is closed by its end.
  Run(script);
  EXPECT_FALSE(db_->InTransaction());

  // The expected row counts are taken from the script itself, so edits to the demo data need no
  // new numbers here.
  const std::map<std::string, int> expected = InsertsPerTable(script);
  for (const char* table :
       {"PREFIXO",  "PREFGEN",  "TELEFONE", "AGENDA",   "cidade",   "uf",         "operadora",
        "setorope", "setoropc", "planotar", "setplano", "setplanc", "cicmstar",   "sicmstar",
        "cicmstuf", "sicmstuf", "optarifa", "paisreg",  "pais",     "prefixoint", "grupoint"}) {
    // This is an ASSERT because expected.at below would throw for a table the script never names.
    ASSERT_EQ(expected.count(table), 1u) << table;
    // Equal counts mean every INSERT line stored exactly one row; CheckTable returning "" means
    // the table passed the check.
    EXPECT_EQ(OpenCursor(table)->RecordCount(), expected.at(table)) << table;
    EXPECT_EQ(CheckTable(table), "") << table;
  }
  // Lower bounds stop the data from shrinking unnoticed, which the per-table equality above would
  // accept.
  EXPECT_GE(expected.at("PREFIXO"), 1000);
  EXPECT_GE(expected.at("TELEFONE"), 1000);

  // The entries a migration has to cope with are there as written.
  const std::vector<std::string> phones = Rows("TELEFONE");
  auto has = [&phones](const std::string& row) {
    return std::find(phones.begin(), phones.end(), row) != phones.end();
  };
  // These three look for a number padded with leading blanks, a number after an empty field, and
  // an area-11 number whose local part already has nine digits.
  EXPECT_TRUE(std::any_of(phones.begin(), phones.end(), [](const std::string& row) {
    return row.find("|  01187654321|CELULAR|") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(phones.begin(), phones.end(), [](const std::string& row) {
    return row.find("||01196543210|CELULAR|") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(phones.begin(), phones.end(), [](const std::string& row) {
    return row.find("|011987654321|") != std::string::npos;
  }));
  // Entry numbers come from the engine, 1, 2, ... in order.
  EXPECT_EQ(phones.front().substr(0, 2), "1|");
  // Numbers run 1..N without gaps, so the last demo entry carries the row count. For 1200 rows it
  // reads "1200|16|0800123456|COMERCIAL|0".
  EXPECT_TRUE(has(std::to_string(phones.size()) + "|16|0800123456|COMERCIAL|0"));

  const std::vector<std::string> prefixes = Rows("PREFIXO");
  // This counts the area-11 prefixes whose type field is C; the migration statements of the next
  // test need them.
  const auto area11_mobile = std::count_if(prefixes.begin(), prefixes.end(), [](const auto& row) {
    return row.rfind("011", 0) == 0 && row.find("|C|") != std::string::npos;
  });
  EXPECT_GE(area11_mobile, 200);
}

// The utility's statements, with values put in as it puts them, run
// against the demo's tables: their layouts are what the statements need.
TEST_F(DemoInstallationTest, TheUtilitysStatementsRunAgainstItsTables) {
  // The demo is loaded first, so every statement below runs against its tables and rows.
  Run(DemoScript());
  // The schedule table the utility creates first.
  Run("CREATE TABLE DIGITO9 (DIG_DDD VARCHAR(3), DIG_DATA TIMESTAMP, DIG_DATAFIM TIMESTAMP, "
      "DIG_STATUS SMALLINT); INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) "
      "VALUES ('11', '2012-07-29 00:00:00','2012-10-29 00:00:00',0)");
  // The statements run in this order and later ones build on earlier ones. Each DELETE of a key
  // comes before the INSERT of that key, so the insert cannot meet a duplicate whether or not the
  // demo already has the row. Double-quoted strings serve as literals, as in the statements the
  // utility sends.
  const char* statements[] = {
      // Prefixes and phone book, area 11 and another area.
      "UPDATE PREFIXO SET pre_tipo = \"C\",CID_CODIGO=16832 WHERE pre_prefix like \"0116%\"",
      "SELECT * FROM PREFIXO WHERE pre_prefix like \"011%\" and pre_tipo <> \"F\"",
      "DELETE FROM \"PREFIXO\" WHERE PRE_PREFIX='01199181'",
      "INSERT INTO \"PREFIXO\" VALUES (\"01199181\", \"C\", 16832, Null , Null) NOAUTOINC",
      "UPDATE \"PREFIXO\" SET pre_tipo=\"CX\" where pre_prefix=\"0119181\"",
      "UPDATE \"PREFGEN\" SET PFG_TIPO=\"F\",OPE_CODIGO=\"\" WHERE PFG_PREF=\"0116\"",
      "DELETE FROM \"PREFGEN\" WHERE PFG_PREF='01170'",
      "INSERT INTO \"PREFGEN\" VALUES (1 ,\"01170\" ,\"C\" ,\"011\" ,\"011\" ,\"SP\" , Null , 31)",
      "SELECT * FROM \"TELEFONE\" WHERE TLF_NUMERO like \"011%\"",
      "SELECT * FROM \"TELEFONE\" WHERE TLF_NUMERO not like \"0%\"",
      "DELETE FROM \"TELEFONE\" WHERE TLF_NUMERO='011985550000'",
      "INSERT INTO \"TELEFONE\" VALUES (1,10,\"011985550000\",\"CELULAR\",1)",
      "UPDATE DIGITO9 SET DIG_STATUS=1 WHERE DIG_DDD='11'",
      "SELECT * FROM PREFIXO WHERE pre_prefix like \"031%\" and pre_tipo <> \"F\"",
      "UPDATE \"PREFGEN\" SET PFG_TIPO=\"F\",OPE_CODIGO=\"\" WHERE PFG_PREF=\"0318\"",
      "UPDATE PREFIXO SET CID_CODIGO=12587 WHERE PRE_TIPO LIKE 'C%' AND PRE_PREFIX LIKE '031%'",
      "DELETE FROM PREFIXO WHERE PRE_PREFIX='01178'",
      "INSERT INTO PREFIXO (PRE_PREFIX, PRE_TIPO, CID_CODIGO, PRE_DEGRAU, OPE_CODIGO) VALUES "
      "('01178', 'C', 10011,'','')",
      "DELETE FROM \"PREFIXO\" WHERE pre_prefix like \"011%\" and pre_tipo = \"CX\"",
      "DELETE FROM TELEFONE WHERE TLF_CODIGO=3",
      // Carrier configuration for Sao Jose (SC).
      "SELECT setor, ddd_codigo, cid_area, cid_codigo, cid_capital FROM cidade WHERE "
      "uf_codigo='SC' AND cid_descri='SAO JOSE'",
      "SELECT operadora FROM setorope WHERE setor=7 ORDER BY operadora",
      "SELECT * FROM uf WHERE uf_codigo=\"SC\"",
      "SELECT * FROM setplano WHERE setor=7",
      "SELECT * FROM cicmstar WHERE ope_codigo=\"14\" AND plt_codigo=\"010\" ORDER BY opt_sequen",
      "SELECT * FROM cicmstuf WHERE ope_codigo=\"14\" AND plt_codigo=\"010\" AND (opt_uf = "
      "\"SC\" OR opt_uf = \"**\") ORDER BY opt_sequen",
      "DELETE FROM OPTARIFA WHERE OPT_VIGEN < '2011-12-31'",
      "UPDATE operadora SET ope_habil=0 ",
      "UPDATE operadora SET ope_habil=1 WHERE ope_codigo=\"14\" AND ope_fixo=True",
      "UPDATE planotar SET plt_habili=False WHERE plt_celular=False",
      "UPDATE planotar SET plt_habili=True WHERE plt_codigo = \"010\" AND ope_codigo=\"14\" "
      "AND plt_celular=False",
      "SELECT * FROM optarifa WHERE ope_codigo=\"14\" AND plt_codigo=\"010\" AND opt_sequen=10",
      "INSERT INTO optarifa (ope_codigo,plt_codigo,opt_contro,opt_sequen,opt_descri,opt_dados,"
      "opt_tipo,opt_vigen) VALUES ('14','010',False,990,\"DDD DEGRAU 1\",\"0,49053/0,28030\",1,"
      "\"2013-05-01\")",
      "UPDATE optarifa SET opt_descri=\"DDD DEGRAU 2\", opt_dados=\"1,40154\", opt_tipo=2, "
      "opt_contro=True, opt_vigen=\"2013-06-01\" WHERE ope_codigo=\"14\" AND plt_codigo=\"010\" "
      "AND opt_sequen=990",
      "SELECT * FROM setoropc WHERE setor=7",
      "UPDATE operadora SET ope_habil=1 WHERE ope_descri=\"GVT LOCAL\"",
      "SELECT * FROM setplanc WHERE setor=7",
      "SELECT * FROM paisreg WHERE reg_estado=\"SC\"",
      "SELECT ope_codigo FROM planotar WHERE ope_codigo=\"14\" AND plt_codigo=\"010\" AND "
      "plt_habili=True",
      "SELECT pai_codigo FROM pais WHERE pai_descri=\"CHILE\"",
      "SELECT MAX (pai_codigo) FROM pais",
      "INSERT INTO pais (pai_codigo,pai_descri,pai_grupo,pai_info,pai_cont) VALUES "
      "(13,\"PORTUGAL\",\" \",\"DDI 351\",\"AM SUL\")",
      "SELECT pi_codigo FROM prefixoint WHERE pi_prefixo=\"00351\"",
      "SELECT MAX (pi_codigo) FROM prefixoint",
      "INSERT INTO prefixoint (pi_codigo,pi_prefixo,pai_codigo,pi_subpref) VALUES "
      "(13,\"00351\",13,False)",
      "SELECT gr_codigo FROM grupoint WHERE pai_codigo=13 AND ope_codigo=\"14\" AND "
      "plt_codigo=\"010\" AND gr_tipo=1",
      "SELECT MAX (gr_codigo) FROM grupoint",
      "INSERT INTO grupoint (gr_codigo,pai_codigo,plt_codigo,ope_codigo,gr_ngrupo,gr_tipo) VALUES "
      "(500,13,\"010\",\"14\",\"G2\",1)",
      "UPDATE grupoint SET gr_ngrupo=\"G3\" WHERE gr_codigo=500",
  };
  // ErrorOf gives "" on success. Each statement is its own EXPECT, so one failure still lets the
  // rest run and be reported.
  for (const char* sql : statements) EXPECT_EQ(ErrorOf(sql), "") << sql;
  // What the statements did: the nine-digit prefix in, its old form marked
  // and removed, old tariffs gone, area 31's mobile prefixes on its city.
  EXPECT_EQ(SelectCount("SELECT * FROM PREFIXO WHERE PRE_PREFIX='01199181' AND CID_CODIGO=16832"),
            1);
  // Traced: the UPDATE set 0119181 to CX, and the later DELETE of area-11 CX prefixes removed it.
  EXPECT_EQ(SelectCount("SELECT * FROM PREFIXO WHERE PRE_PREFIX='0119181'"), 0);
  // The DELETE on OPTARIFA removed every tariff dated before the cutoff; the row inserted as 990
  // was later dated 2013-06-01, so it is not counted.
  EXPECT_EQ(SelectCount("SELECT * FROM optarifa WHERE opt_vigen < '2011-12-31'"), 0);
  // After the UPDATE to 12587, no area-31 prefix of type exactly C may point at another city.
  EXPECT_EQ(SelectCount("SELECT * FROM PREFIXO WHERE PRE_PREFIX LIKE '031%' AND PRE_TIPO = 'C' "
                        "AND CID_CODIGO <> 12587"),
            0);
  // The installation's city has its sector, and the phone book mobile
  // numbers in the local form.
  EXPECT_EQ(SelectCount("SELECT setor FROM cidade WHERE uf_codigo='SC' AND cid_descri='SAO JOSE' "
                        "AND setor=7"),
            1);
  // Numbers starting with 9 are stored without an area code; more than ten are required.
  EXPECT_GT(SelectCount("SELECT * FROM \"TELEFONE\" WHERE TLF_NUMERO like \"9%\""), 10);
  // The area-11 changes must leave at least 200 non-fixed prefixes.
  EXPECT_GE(
      SelectCount("SELECT * FROM PREFIXO WHERE pre_prefix like \"011%\" and pre_tipo <> \"F\""),
      200);
  // Each changed table is checked again, including DIGITO9, which this test created.
  for (const char* table : {"PREFIXO", "PREFGEN", "TELEFONE", "DIGITO9", "optarifa", "operadora",
                            "planotar", "pais", "prefixoint", "grupoint"})
    EXPECT_EQ(CheckTable(table), "") << table;
}

}  // namespace
}  // namespace ficha::testing
