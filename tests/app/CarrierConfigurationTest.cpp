/*
 * Tests the tax gross-up of tariff prices and the carrier configuration step that
 * GravaConfiguracaoOperadora runs against a small set of reference tables. Before each test the
 * fixture loads the tables after FormTest's own setup, and SetCity writes the city and state into
 * KOLBAR.INI. Each test then runs the step and compares whole tables, given as rows of '|'-joined
 * values. The cases cover a city with its sector in cidade, a state with its own rate in uf, a
 * city not in cidade, the default city, and a failing statement that leaves the transaction open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/IniFile.h"
#include "app/Unit1.h"
#include "components/dataset/FormatSettings.h"
#include "tests/app/FormFixture.h"

namespace ficha {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each price is divided by (1 - t/100) and its text kept at seven characters. For t = 28.65, 1 /
// 0.7135 = 1.401541… is cut to 1,40154 and 1000 gives 1401,54. At t = 17, 0.5 / 0.83 = 0.602409…
// becomes 0,60240, so the digits are cut, not rounded. Shorter texts are padded with zeros: 0
// becomes 0000000 and 1,5 becomes 1,50000.
TEST(AplicaImpostos, GrossesUpEveryPriceInItsStoredForm) {
  // Prices are read and written with the separator the utility sets.
  const char separator = FormatSettings().DecimalSeparator;
  // The cases are written with ',', so the global separator is switched here and put back after
  // the loop. A failing EXPECT does not leave the test early, so the restore still runs.
  FormatSettings().DecimalSeparator = ',';
  // contro marks a final price, dados is the stored list of '/'-separated prices, t is the rate in
  // percent and result is the expected stored form.
  struct Case {
    bool contro;
    const char* dados;
    double t;
    const char* result;
  } cases[] = {
      {false, "1", 28.65, "1,40154"},
      {false, "0,35/0,2", 28.65, "0,49053/0,28030"},
      {false, "0", 28.65, "0000000"},
      {false, "", 28.65, ""},
      {false, "  1/2  ", 28.65, "1,40154/2,80308"},
      {false, "1000", 28.65, "1401,54"},
      {false, "0,5", 17, "0,60240"},
      // The stored form keeps seven characters even where that misreads:
      // these are the prices the call-accounting system expects.
      {false, "1", 0, "1000000"},
      {false, "1,5", 0, "1,50000"},
      // A price written with "." or not a number at all counts as 0.
      {false, "1.5", 28.65, "0000000"},
      {false, "abc", 28.65, "0000000"},
      {false, "1//2", 28.65, "1,40154/0000000/2,80308"},
      {false, "1/", 28.65, "1,40154"},
      // Prices marked as final stay as they are, untrimmed.
      {true, " 0,99/1.5 ", 28.65, " 0,99/1.5 "},
  };
  // As the '1//2' and '1/' cases show, an empty price between two separators becomes 0000000,
  // while one after the last separator is dropped. Blanks around the whole list are trimmed first.
  for (const Case& c : cases) {
    EXPECT_EQ(TForm1::AplicaImpostos(c.contro, c.dados, c.t), c.result)
        << c.dados << " at " << c.t << (c.contro ? " (final)" : "");
  }
  FormatSettings().DecimalSeparator = separator;
}

// The reference tables of a small installation. The city DIAS D'AVILA (BA,
// sector 7) has no row in uf, so its prices are grossed up at 28.65%.
constexpr char kReferenceTables[] =
    "CREATE TABLE cidade (cid_codigo INTEGER, cid_descri VARCHAR(40), uf_codigo VARCHAR(2), "
    "ddd_codigo VARCHAR(3), setor INTEGER, cid_area SMALLINT, cid_capital BOOLEAN, "
    "PRIMARY KEY (cid_codigo));"
    "INSERT INTO cidade VALUES (1, 'DIAS D''AVILA', 'BA', '071', 7, 1, False);"
    "INSERT INTO cidade VALUES (2, 'SAO JOSE', 'SC', '048', 3, 1, False);"
    "CREATE TABLE uf (uf_codigo VARCHAR(2), uf_descri VARCHAR(30), UF_IMPOSTOS FLOAT, "
    "PRIMARY KEY (uf_codigo));"
    "INSERT INTO uf VALUES ('SC', 'Santa Catarina', 17);"
    "CREATE TABLE operadora (ope_codigo VARCHAR(2), ope_descri VARCHAR(30), ope_habil SMALLINT, "
    "ope_fixo BOOLEAN, PRIMARY KEY (ope_codigo));"
    "INSERT INTO operadora VALUES ('15', 'VIVO', 0, True);"
    "INSERT INTO operadora VALUES ('21', 'EMBRATEL', 1, True);"
    "INSERT INTO operadora VALUES ('31', 'OI', 0, False);"
    "INSERT INTO operadora VALUES ('41', 'TIM', 0, False);"
    "INSERT INTO operadora VALUES ('99', 'OUTRA', 1, False);"
    "CREATE TABLE setorope (setor INTEGER, operadora VARCHAR(2));"
    "INSERT INTO setorope VALUES (7, '31');"
    "INSERT INTO setorope VALUES (7, '15');"
    "INSERT INTO setorope VALUES (3, '21');"
    "CREATE TABLE setoropc (setor INTEGER, DESCRICAO VARCHAR(30));"
    "INSERT INTO setoropc VALUES (7, 'TIM');"
    "INSERT INTO setoropc VALUES (3, 'OUTRA');"
    "CREATE TABLE planotar (plt_codigo VARCHAR(3), ope_codigo VARCHAR(2), plt_descri VARCHAR(40), "
    "plt_habili BOOLEAN, plt_celular BOOLEAN, PRIMARY KEY (ope_codigo, plt_codigo));"
    "INSERT INTO planotar VALUES ('001', '15', 'Fixo basico', False, False);"
    "INSERT INTO planotar VALUES ('002', '15', 'Fixo antigo', True, False);"
    "INSERT INTO planotar VALUES ('003', '15', 'Celular', True, True);"
    "INSERT INTO planotar VALUES ('004', '41', 'TIM fixo', True, False);"
    "INSERT INTO planotar VALUES ('005', '41', 'TIM movel', False, True);"
    "CREATE TABLE setplano (setor INTEGER, OPERADORA VARCHAR(2), PLT_CODIGO VARCHAR(3));"
    "INSERT INTO setplano VALUES (7, '15', '001');"
    "INSERT INTO setplano VALUES (7, '15', '003');"
    "INSERT INTO setplano VALUES (3, '15', '002');"
    "CREATE TABLE setplanc (setor INTEGER, OPERADORA VARCHAR(2), PLT_CODIGO VARCHAR(3));"
    "INSERT INTO setplanc VALUES (7, '41', '004');"
    "CREATE TABLE cicmstar (ope_codigo VARCHAR(2), plt_codigo VARCHAR(3), OPT_SEQUEN INTEGER, "
    "OPT_DESCRI VARCHAR(40), OPT_DADOS VARCHAR(60), OPT_TIPO SMALLINT, OPT_CONTRO BOOLEAN, "
    "OPT_VIGEN DATE);"
    "INSERT INTO cicmstar VALUES ('15', '001', 1, 'Local', '0,10', 1, False, '2012-01-01');"
    "INSERT INTO cicmstar VALUES ('15', '001', 2, 'DDD \"D1\" D''Agua', '0,35/0,2', 2, False, "
    "'2012-02-01');"
    "INSERT INTO cicmstar VALUES ('41', '004', 1, 'TIM local', '0,50', 1, False, '2012-06-01');"
    "CREATE TABLE sicmstar (ope_codigo VARCHAR(2), plt_codigo VARCHAR(3), OPT_SEQUEN INTEGER, "
    "OPT_DESCRI VARCHAR(40), OPT_DADOS VARCHAR(60), OPT_TIPO SMALLINT, OPT_CONTRO BOOLEAN, "
    "OPT_VIGEN DATE);"
    "INSERT INTO sicmstar VALUES ('15', '001', 3, 'VC1', '1', 3, False, '2012-01-01');"
    "INSERT INTO sicmstar VALUES ('15', '001', 4, 'Final', '0,99', 3, True, '2012-01-01');"
    "INSERT INTO sicmstar (ope_codigo, plt_codigo, OPT_DESCRI, OPT_DADOS, OPT_VIGEN) "
    "VALUES ('15', '001', 'Incompleta', '0', '2012-01-01');"
    "INSERT INTO sicmstar VALUES ('41', '004', 2, 'TIM VC1', '1', 3, False, '2012-06-01');"
    "CREATE TABLE cicmstuf (ope_codigo VARCHAR(2), plt_codigo VARCHAR(3), OPT_SEQUEN INTEGER, "
    "OPT_DESCRI VARCHAR(40), OPT_DADOS VARCHAR(60), OPT_TIPO SMALLINT, OPT_CONTRO BOOLEAN, "
    "OPT_VIGEN DATE, opt_uf VARCHAR(2));"
    "INSERT INTO cicmstuf VALUES ('15', '001', 10, 'Estadual', '0,20', 1, False, '2012-01-01', "
    "'BA');"
    "INSERT INTO cicmstuf VALUES ('15', '001', 11, 'Todos', '0,30', 1, False, '2012-01-01', "
    "'**');"
    "INSERT INTO cicmstuf VALUES ('15', '001', 12, 'Outro estado', '0,40', 1, False, "
    "'2012-01-01', 'SC');"
    "CREATE TABLE sicmstuf (ope_codigo VARCHAR(2), plt_codigo VARCHAR(3), OPT_SEQUEN INTEGER, "
    "OPT_DESCRI VARCHAR(40), OPT_DADOS VARCHAR(60), OPT_TIPO SMALLINT, OPT_CONTRO BOOLEAN, "
    "OPT_VIGEN DATE, opt_uf VARCHAR(2));"
    "INSERT INTO sicmstuf VALUES ('15', '001', 13, 'Estadual s/ imposto', '0,35/0,2', 1, False, "
    "'2012-01-01', 'BA');"
    "INSERT INTO sicmstuf VALUES ('15', '003', 1, 'Movel', '2', 4, False, '2012-01-01', '**');"
    "CREATE TABLE optarifa (ope_codigo VARCHAR(2), plt_codigo VARCHAR(3), opt_contro BOOLEAN, "
    "opt_sequen INTEGER, opt_descri VARCHAR(40), opt_dados VARCHAR(60), opt_tipo SMALLINT, "
    "opt_vigen DATE);"
    "CREATE INDEX KOPTPLANO ON optarifa (ope_codigo, plt_codigo, opt_sequen);"
    "INSERT INTO optarifa VALUES ('15', '001', False, 1, 'Antiga', '9,99', 9, '2012-01-01');"
    "INSERT INTO optarifa VALUES ('15', '002', False, 1, 'Vencida', '1,00', 1, '2010-05-01');"
    "INSERT INTO optarifa VALUES ('21', '009', True, 1, 'Outra', '2,00', 1, '2013-01-01');"
    "CREATE TABLE paisreg (reg_estado VARCHAR(2), REG_OPERADORA VARCHAR(2), REG_PLANO VARCHAR(3), "
    "REG_PAISDESC VARCHAR(40), REG_INFO VARCHAR(20), REG_PREFIXO VARCHAR(10), REG_TIPO SMALLINT, "
    "REG_GRUPO VARCHAR(10));"
    "INSERT INTO paisreg VALUES ('BA', '15', '001', 'ARGENTINA', 'AR', '54', 1, 'G2');"
    "INSERT INTO paisreg (reg_estado, REG_OPERADORA, REG_PLANO, REG_PAISDESC, REG_INFO, "
    "REG_PREFIXO, REG_GRUPO) VALUES ('BA', '15', '001', 'COTE D''IVOIRE', 'Costa \"CI\"', '225', "
    "'G5');"
    "INSERT INTO paisreg VALUES ('BA', '41', '005', 'CHILE', 'CL', '56', 1, 'G1');"
    "INSERT INTO paisreg VALUES ('SC', '15', '001', 'URUGUAI', 'UY', '598', 1, 'G1');"
    "CREATE TABLE pais (pai_codigo INTEGER, pai_descri VARCHAR(40), pai_grupo VARCHAR(10), "
    "pai_info VARCHAR(20), pai_cont VARCHAR(10), PRIMARY KEY (pai_codigo));"
    "INSERT INTO pais VALUES (10, 'ARGENTINA', 'A', 'AR', 'AM SUL');"
    "INSERT INTO pais VALUES (20, 'BOLIVIA', 'A', 'BO', 'AM SUL');"
    "CREATE TABLE prefixoint (pi_codigo INTEGER, pi_prefixo VARCHAR(10), pai_codigo INTEGER, "
    "pi_subpref BOOLEAN, PRIMARY KEY (pi_codigo));"
    "INSERT INTO prefixoint VALUES (5, '54', 10, False);"
    "INSERT INTO prefixoint VALUES (8, '591', 20, False);"
    "CREATE TABLE grupoint (gr_codigo INTEGER, pai_codigo INTEGER, plt_codigo VARCHAR(3), "
    "ope_codigo VARCHAR(2), gr_ngrupo VARCHAR(10), gr_tipo SMALLINT, PRIMARY KEY (gr_codigo));"
    "INSERT INTO grupoint VALUES (3, 10, '001', '15', 'G1', 1)";

// Every test starts from the same reference rows and may change them freely.
class CarrierConfigurationTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    Exec(kReferenceTables);
  }
  // Only the Cidade and UF keys of [Localidade] are written. A test that never calls this leaves
  // the run to its default city.
  void SetCity(const std::string& cidade, const std::string& uf) {
    TIniFile ini(dir_.File("KOLBAR.INI"));
    ini.WriteString("Localidade", "Cidade", cidade);
    ini.WriteString("Localidade", "UF", uf);
  }
};

// Sector 7 selects carrier 15, a fixed-line carrier listed in setorope, and carrier 41, named by
// its description in setoropc. Carrier 31 is in setorope too but is not fixed-line, so it stays
// disabled, and 21 and 99, enabled before, are disabled. The setplanc entry for 41/004 does not
// keep that plan enabled.
TEST_F(CarrierConfigurationTest, ConfiguresTheSectorOfTheCity) {
  SetCity("DIAS D'AVILA", "BA");
  form_->GravaConfiguracaoOperadora();
  // On success the step commits, so no transaction is left open, and its progress line is the last
  // one in the memo.
  EXPECT_FALSE(form_->FichaDados->InTransaction());
  EXPECT_EQ(form_->Memo1->Lines().back(), "Verificando tarifas...");

  // Enabled: the sector's fixed-line carriers and those named for it.
  EXPECT_THAT(Rows("SELECT ope_codigo, ope_habil FROM operadora ORDER BY ope_codigo"),
              ElementsAre("15|1", "21|0", "31|0", "41|1", "99|0"));
  // The sector's fixed-line plans are enabled, every other fixed-line plan
  // disabled; mobile plans and those only synchronised keep theirs.
  EXPECT_THAT(
      Rows("SELECT ope_codigo, plt_codigo, plt_habili FROM planotar ORDER BY ope_codigo, "
           "plt_codigo"),
      ElementsAre("15|001|True", "15|002|False", "15|003|True", "41|004|False", "41|005|False"));

  // The rows come from the c* and s* source tables. Prices from cicmstar and cicmstuf are kept as
  // they are, and those from sicmstar and sicmstuf are grossed up at 28.65% (1 becomes 1,40154, 2
  // becomes 2,80308). Of the per-state tables only rows for BA or '**' are taken, so sequence 12
  // (SC) is missing. The row without a sequence is listed first.
  EXPECT_THAT(
      Rows("SELECT ope_codigo, plt_codigo, opt_sequen, opt_descri, opt_dados, opt_tipo, "
           "opt_contro, opt_vigen FROM optarifa ORDER BY ope_codigo, plt_codigo, opt_sequen"),
      ElementsAreArray<std::string>(
          {// A row without sequence or type is written with them empty.
           "15|001||Incompleta|0000000|||01/01/2012",
           // Updated in place.
           "15|001|1|Local|0,10|1|False|01/01/2012",
           "15|001|2|DDD \"D1\" D'Agua|0,35/0,2|2|False|01/02/2012",
           "15|001|3|VC1|1,40154|3|False|01/01/2012", "15|001|4|Final|0,99|3|True|01/01/2012",
           // Per-state rows: the state's and those of every state ("**").
           "15|001|10|Estadual|0,20|1|False|01/01/2012", "15|001|11|Todos|0,30|1|False|01/01/2012",
           "15|001|13|Estadual s/ imposto|0,49053/0,28030|1|False|01/01/2012",
           "15|003|1|Movel|2,80308|4|False|01/01/2012",
           // Rows in force before 31/12/2011 are gone; other plans' rows stay.
           "21|009|1|Outra|2,00|1|True|01/01/2013", "41|004|1|TIM local|0,50|1|False|01/06/2012",
           "41|004|2|TIM VC1|1,40154|3|False|01/06/2012"}));

  // A known country keeps its code, a new one is numbered after the
  // highest; the destination of a disabled plan (CHILE) and those of
  // other states (URUGUAI) are left out.
  EXPECT_THAT(Rows("SELECT * FROM pais ORDER BY pai_codigo"),
              ElementsAre("10|ARGENTINA|A|AR|AM SUL", "20|BOLIVIA|A|BO|AM SUL",
                          "21|COTE D'IVOIRE||Costa \"CI\"|AM SUL"));
  // Prefix 225 gets code 9, one after the highest existing code 8, and points to the new country
  // 21.
  EXPECT_THAT(Rows("SELECT * FROM prefixoint ORDER BY pi_codigo"),
              ElementsAre("5|54|10|False", "8|591|20|False", "9|225|21|False"));
  // An existing tariff group is renamed; a destination without a type gets
  // a new group without one.
  EXPECT_THAT(Rows("SELECT * FROM grupoint ORDER BY gr_codigo"),
              ElementsAre("3|10|001|15|G2|1", "4|21|001|15|G5|"));
}

// This city is in sector 7 of SC, whose uf row sets the rate to 17. The sicmstar price 1 becomes 1
// / 0.83 = 1.204819…, cut to 1,20481, and the final price 0,99 stays. Of the per-state rows only
// those for SC (12) and for every state (11) are taken; 10 and 13 belong to BA.
TEST_F(CarrierConfigurationTest, UsesTheTaxRateOfTheState) {
  Exec("INSERT INTO cidade VALUES (3, 'BLUMENAU', 'SC', '047', 7, 1, False)");
  SetCity("BLUMENAU", "SC");
  form_->GravaConfiguracaoOperadora();
  EXPECT_THAT(Rows("SELECT opt_sequen, opt_dados FROM optarifa WHERE ope_codigo='15' AND "
                   "plt_codigo='001' AND opt_sequen >= 3 ORDER BY opt_sequen"),
              ElementsAre("3|1,20481", "4|0,99", "11|0,30", "12|0,40"));
}

// A city missing from cidade gives no sector, so carriers and plans must equal their state before
// the run. Only the expired 15/002 row leaves optarifa, and nothing is copied in, so 15/001 keeps
// 9,99.
TEST_F(CarrierConfigurationTest, ACityNotInCidadeOnlyDropsOldTariffs) {
  SetCity("NENHUMA", "BA");
  const std::vector<std::string> carriers = Rows("SELECT * FROM operadora");
  const std::vector<std::string> plans = Rows("SELECT * FROM planotar");
  form_->GravaConfiguracaoOperadora();
  EXPECT_FALSE(form_->FichaDados->InTransaction());
  EXPECT_EQ(Rows("SELECT * FROM operadora"), carriers);
  EXPECT_EQ(Rows("SELECT * FROM planotar"), plans);
  EXPECT_THAT(Rows("SELECT ope_codigo, plt_codigo, opt_dados FROM optarifa ORDER BY ope_codigo"),
              ElementsAre("15|001|9,99", "21|009|2,00"));
}

// With no KOLBAR.INI written, the run uses its default city in sector 3. Carrier 21 from setorope
// and carrier 99, named in setoropc, are the only ones enabled. The added row lists plan 41/004
// for that sector. Its sicmstar price 1 is grossed up at SC's 17% to 1,20481, and the cicmstar
// price 0,50 is copied as it is.
TEST_F(CarrierConfigurationTest, TheDefaultCityIsSaoJoseSc) {
  Exec("INSERT INTO setplano VALUES (3, '41', '004')");
  form_->GravaConfiguracaoOperadora();
  EXPECT_THAT(Rows("SELECT ope_codigo, ope_habil FROM operadora WHERE ope_habil=1"),
              ElementsAre("21|1", "99|1"));
  EXPECT_THAT(Rows("SELECT opt_sequen, opt_dados FROM optarifa WHERE ope_codigo='41'"),
              ElementsAre("1|0,50", "2|1,20481"));
}

// Any failure other than writing one tariff row stops the step before its
// commit: none of its changes are kept.
TEST_F(CarrierConfigurationTest, AFailingStatementLeavesNothingCommitted) {
  // Without grupoint a later statement of the step fails, and the step lets the engine error
  // escape.
  Exec("DROP TABLE grupoint");
  SetCity("DIAS D'AVILA", "BA");
  const std::vector<std::string> carriers = Rows("SELECT * FROM operadora");
  EXPECT_THROW(form_->GravaConfiguracaoOperadora(), EFichaEngineError);
  // The error leaves the transaction open for the caller. Rolling it back restores the carriers
  // and the three original tariff rows.
  EXPECT_TRUE(form_->FichaDados->InTransaction());
  form_->FichaDados->Rollback();
  EXPECT_EQ(Rows("SELECT * FROM operadora"), carriers);
  EXPECT_EQ(Rows("SELECT * FROM optarifa").size(), 3u);
}

}  // namespace
}  // namespace ficha
