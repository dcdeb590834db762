// UPDATE and DELETE through the SQL executor: the utility's statements,
// the value rules of UPDATE, portioned transactions, failures half-way,
// user transactions, progress and two programs updating one row.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/session/ChildProcess.h"
#include "tests/sql/ChangeTestSupport.h"

namespace ficha::testing {
namespace {

// Adds two helpers to ChangeTest: a numbered test table and a raw read of a table file.
class RowChangeTest : public ChangeTest {
 protected:
  // Creates a table with K INTEGER, SI SMALLINT and NAME STRING(20) and an index KK on field 1,
  // then inserts rows i = 1..rows with K = SI = i and NAME = "N" + i, one statement per row.
  void CreateNumbers(const std::string& table, int rows) {
    Create(table, {{"K", kFldInteger}, {"SI", kFldSmallInt}, {"NAME", kFldString, 20}},
           {{"KK", {1}, true}});
    for (int i = 1; i <= rows; ++i)
      Run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + std::to_string(i) +
          ", 'N" + std::to_string(i) + "')");
  }
  // Reads a whole table file from the test directory as raw bytes, so files can be compared byte
  // for byte before and after a statement.
  std::vector<char> FileBytes(const std::string& file) const {
    std::ifstream in(dir_ / file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
};

// Locks row `locked` (1-based, in record order) of table through a cursor
// of its own, as another edit of this program would.
class RowEditor {
 public:
  // Opens a separate cursor with no index, so rows are stepped in record order. It steps `locked`
  // times, which puts it on row `locked` (8 lands on the eighth record), then locks that row with
  // GetCurrent's second argument. The lock lasts until the destructor cancels the record.
  RowEditor(TDataDirectory* db, const std::string& table, int locked) : cursor_(db) {
    cursor_.SetTableName(table);
    cursor_.Open();
    cursor_.SetIndexByNumber(TDataCursor::kNoIndex);
    cursor_.SetToBegin();
    std::vector<uint8_t> record(cursor_.RecordBuffer().size());
    for (int i = 0; i < locked; ++i) cursor_.GetNext(record.data());
    cursor_.GetCurrent(nullptr, true);
  }
  ~RowEditor() { cursor_.CancelRecord(); }

 private:
  TDataCursor cursor_;
};

TEST_F(RowChangeTest, UtilityStatementsOnPrefixTables) {
  CreatePrefixo();
  Create("PREFGEN", {{"PFG_CODIGO", kFldInteger},
                     {"PFG_PREF", kFldString, 10},
                     {"PFG_TIPO", kFldString, 1},
                     {"PFG_A", kFldString, 3},
                     {"PFG_B", kFldString, 3},
                     {"PFG_UF", kFldString, 2},
                     {"OPE_CODIGO", kFldString, 3},
                     {"PFG_C", kFldInteger}});
  // Four of the six prefixes start with "0116" (01160, 011612, 01168, 01169), so the LIKE update
  // at 469 changes 4 rows.
  for (const char* prefix : {"01160", "0117", "011612", "01168", "0218", "01169"})
    Run(std::string("INSERT INTO \"PREFIXO\" VALUES (\"") + prefix +
        "\", \"C\", 1, Null , Null) NOAUTOINC");
  Run("INSERT INTO \"PREFGEN\" VALUES (1 ,\"0116\" ,\"C\" ,\"011\" ,\"011\" ,\"SP\" , \"31\" , "
      "31)");
  Run("INSERT INTO \"PREFGEN\" VALUES (1 ,\"01170\" ,\"C\" ,\"011\" ,\"011\" ,\"SP\" , Null , 31)");

  EXPECT_EQ(Run("UPDATE PREFIXO SET pre_tipo = \"C\",CID_CODIGO=16832 WHERE pre_prefix like "
                "\"0116%\""),
            4);
  EXPECT_EQ(Run("UPDATE \"PREFIXO\" SET pre_tipo=\"CX\" where pre_prefix=\"011612\""), 1);
  // PRE_TIPO LIKE 'C%' matches both "C" and "CX", and only 0218 matches '021%', so one row
  // changes.
  EXPECT_EQ(Run("UPDATE PREFIXO SET CID_CODIGO=10021 WHERE PRE_TIPO LIKE 'C%' AND PRE_PREFIX "
                "LIKE '021%'"),
            1);
  // A WHERE that matches nothing reports 0 and raises no error.
  EXPECT_EQ(Run("UPDATE \"PREFIXO\" SET pre_tipo=\"CX\" where pre_prefix=\"0999\""), 0);
  EXPECT_EQ(Rows("PREFIXO"),
            (std::vector<std::string>{"01160|C|16832|NULL|NULL", "0117|C|1|NULL|NULL",
                                      "011612|CX|16832|NULL|NULL", "01168|C|16832|NULL|NULL",
                                      "0218|C|10021|NULL|NULL", "01169|C|16832|NULL|NULL"}));
  // "" is NULL.
  EXPECT_EQ(Run("UPDATE \"PREFGEN\" SET PFG_TIPO=\"F\",OPE_CODIGO=\"\" WHERE PFG_PREF=\"0116\""),
            1);
  EXPECT_EQ(Rows("PREFGEN"), (std::vector<std::string>{"1|0116|F|011|011|SP|NULL|31",
                                                       "1|01170|C|011|011|SP|NULL|31"}));

  // Adjacent matches go too: the cursor stands on the next row after each
  // deletion.
  Run("UPDATE PREFIXO SET PRE_TIPO='CX' WHERE PRE_PREFIX LIKE '0116%'");
  // "0117" matches '011%' but its type is still "C", so it stays and exactly the four CX rows go.
  EXPECT_EQ(Run("DELETE FROM \"PREFIXO\" WHERE pre_prefix like \"011%\" and pre_tipo = \"CX\""), 4);
  EXPECT_EQ(Rows("PREFIXO"),
            (std::vector<std::string>{"0117|C|1|NULL|NULL", "0218|C|10021|NULL|NULL"}));
  EXPECT_EQ(Run("DELETE FROM \"PREFIXO\" WHERE PRE_PREFIX='0218'"), 1);
  EXPECT_EQ(Run("DELETE FROM \"PREFGEN\" WHERE PFG_PREF='01170'"), 1);
  // Running the same DELETE again finds nothing and reports 0.
  EXPECT_EQ(Run("DELETE FROM \"PREFGEN\" WHERE PFG_PREF='01170'"), 0);
  EXPECT_EQ(Rows("PREFIXO"), (std::vector<std::string>{"0117|C|1|NULL|NULL"}));
  // Every test ends by expecting Check to report nothing for each table it changed.
  EXPECT_EQ(Check("PREFIXO"), "");
  EXPECT_EQ(Check("PREFGEN"), "");
}

TEST_F(RowChangeTest, UtilityStatementsOnScheduleAndPhoneBook) {
  CreateDigito9();
  CreateTelefone();
  for (const char* ddd : {"11", "41", "12"})
    Run(std::string("INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('") +
        ddd + "', '2013-08-01 00:00:00','2013-11-25 00:00:00', 0)");
  // The timestamp literal in 'YYYY-MM-DD hh:mm:ss' form is accepted; Rows prints the values to the
  // minute.
  EXPECT_EQ(Run("UPDATE DIGITO9 SET DIG_DATA='2016-11-06 00:00:00',DIG_DATAFIM='2016-12-16 "
                "00:00:00' WHERE DIG_DDD = '41'"),
            1);
  EXPECT_EQ(Run("UPDATE DIGITO9 SET DIG_STATUS=1 WHERE DIG_DDD='11'"), 1);
  EXPECT_EQ(Run("UPDATE DIGITO9 SET DIG_STATUS=2 WHERE DIG_DDD='12'"), 1);
  EXPECT_EQ(Rows("DIGITO9"), (std::vector<std::string>{"11|2013-08-01 00:00|2013-11-25 00:00|1",
                                                       "41|2016-11-06 00:00|2016-12-16 00:00|0",
                                                       "12|2013-08-01 00:00|2013-11-25 00:00|2"}));
  // A day/month/year literal is refused, and the error names the update values as its context.
  EXPECT_EQ(Error("UPDATE DIGITO9 SET DIG_DATA='06/11/2016' WHERE DIG_DDD = '41'"),
            "Date, time, or timestamp expression expected, instead found '06/11/2016' in update "
            "values");

  // TLF_CODIGO is auto-increment, so the three rows get 1, 2 and 3 whatever value is given. The
  // plain update keeps 3 and sets only TLF_PREF to 5, NOAUTOINC then sets 91, and the two deletes
  // remove codes 1 and 2, which leaves "91|8|0113333|F|5".
  Run("INSERT INTO \"TELEFONE\" VALUES (1,7,\"01181234567\",\"C\",1)");
  Run("INSERT INTO \"TELEFONE\" VALUES (1,7,\"011981234567\",\"C\",1)");
  Run("INSERT INTO \"TELEFONE\" VALUES (1,8,\"0113333\",\"F\",0)");
  // The auto-increment column keeps its value unless NOAUTOINC.
  EXPECT_EQ(Run("UPDATE TELEFONE SET TLF_CODIGO=90, TLF_PREF=5 WHERE AGE_CODIGO=8"), 1);
  EXPECT_EQ(Run("UPDATE TELEFONE SET TLF_CODIGO=91 WHERE AGE_CODIGO=8 NOAUTOINC"), 1);
  EXPECT_EQ(Run("DELETE FROM \"TELEFONE\" WHERE TLF_NUMERO='01181234567'"), 1);
  EXPECT_EQ(Run("DELETE FROM TELEFONE WHERE TLF_CODIGO=2"), 1);
  EXPECT_EQ(Rows("TELEFONE"), (std::vector<std::string>{"91|8|0113333|F|5"}));
  EXPECT_EQ(Check("DIGITO9"), "");
  EXPECT_EQ(Check("TELEFONE"), "");
}

TEST_F(RowChangeTest, UtilityStatementsOnCarrierConfiguration) {
  Create("operadora", {{"ope_codigo", kFldString, 2},
                       {"ope_descri", kFldString, 30},
                       {"ope_habil", kFldSmallInt},
                       {"ope_fixo", kFldBoolean}});
  Create("planotar", {{"plt_codigo", kFldString, 3},
                      {"ope_codigo", kFldString, 2},
                      {"plt_habili", kFldBoolean},
                      {"plt_celular", kFldBoolean}});
  Create("optarifa", {{"ope_codigo", kFldString, 2},
                      {"plt_codigo", kFldString, 3},
                      {"opt_contro", kFldBoolean},
                      {"opt_sequen", kFldSmallInt},
                      {"opt_descri", kFldString, 40},
                      {"opt_dados", kFldString, 60},
                      {"opt_tipo", kFldSmallInt},
                      {"opt_vigen", kFldDate}});
  Create("grupoint", {{"gr_codigo", kFldInteger},
                      {"pai_codigo", kFldInteger},
                      {"plt_codigo", kFldString, 3},
                      {"ope_codigo", kFldString, 2},
                      {"gr_ngrupo", kFldString, 10},
                      {"gr_tipo", kFldSmallInt}});
  Run("INSERT INTO operadora VALUES ('21', 'EMBRATEL', 1, True)");
  Run("INSERT INTO operadora VALUES ('41', 'TIM', 1, False)");
  Run("INSERT INTO operadora VALUES ('15', 'VIVO', 1, True)");
  Run("INSERT INTO planotar VALUES ('001', '21', True, False)");
  Run("INSERT INTO planotar VALUES ('002', '21', True, True)");
  Run("INSERT INTO planotar VALUES ('003', '41', True, False)");
  // An UPDATE without WHERE changes every row, here all 3; the trailing space is accepted.
  EXPECT_EQ(Run("UPDATE operadora SET ope_habil=0 "), 3);
  EXPECT_EQ(Run("UPDATE operadora SET ope_habil=1 WHERE ope_codigo=\"21\" AND ope_fixo=True"), 1);
  EXPECT_EQ(Run("UPDATE operadora SET ope_habil=1 WHERE ope_descri=\"VIVO\""), 1);
  // Rows 001 and 003 have plt_celular False, hence 2.
  EXPECT_EQ(Run("UPDATE planotar SET plt_habili=False WHERE plt_celular=False"), 2);
  EXPECT_EQ(Run("UPDATE planotar SET plt_habili=True WHERE plt_codigo = \"003\" AND "
                "ope_codigo=\"41\" AND plt_celular=False"),
            1);
  EXPECT_EQ(Rows("operadora"),
            (std::vector<std::string>{"21|EMBRATEL|1|True", "41|TIM|0|False", "15|VIVO|1|True"}));
  EXPECT_EQ(Rows("planotar"), (std::vector<std::string>{"001|21|False|False", "002|21|True|True",
                                                        "003|41|True|False"}));

  Run("INSERT INTO optarifa (ope_codigo,plt_codigo,opt_contro,opt_sequen,opt_descri,opt_dados,"
      "opt_tipo,opt_vigen) VALUES ('21','001',False,1,\"Local\",\"0.10/0.20\",1,\"2011-06-01\")");
  Run("INSERT INTO optarifa (ope_codigo,plt_codigo,opt_contro,opt_sequen,opt_descri,opt_dados,"
      "opt_tipo,opt_vigen) VALUES ('21','001',True,2,\"DDD\",\"0.30\",2,\"2012-06-01\")");
  EXPECT_EQ(Run("UPDATE optarifa SET opt_descri=\"DDD 2\", opt_dados=\"0.35\", opt_tipo=3, "
                "opt_contro=False, opt_vigen=\"2012-07-01\" WHERE ope_codigo=\"21\" AND "
                "plt_codigo=\"001\" AND opt_sequen=2"),
            1);
  // Date comparison with a string literal: only the row dated 2011-06-01 lies before 2011-12-31.
  EXPECT_EQ(Run("DELETE FROM OPTARIFA WHERE OPT_VIGEN < '2011-12-31'"), 1);
  EXPECT_EQ(Rows("optarifa"), (std::vector<std::string>{"21|001|False|2|DDD 2|0.35|3|2012-07-01"}));

  Run("INSERT INTO grupoint (gr_codigo,pai_codigo,plt_codigo,ope_codigo,gr_ngrupo,gr_tipo) VALUES "
      "(7,55,\"001\",\"21\",\"G1\",1)");
  EXPECT_EQ(Run("UPDATE grupoint SET gr_ngrupo=\"G2\" WHERE gr_codigo=7"), 1);
  EXPECT_EQ(Rows("grupoint"), (std::vector<std::string>{"7|55|001|21|G2|1"}));
  for (const char* table : {"operadora", "planotar", "optarifa", "grupoint"})
    EXPECT_EQ(Check(table), "") << table;
}

TEST_F(RowChangeTest, SetExpressionsSeeTheRowBeforeTheStatement) {
  Create("T", {{"A", kFldInteger}, {"B", kFldInteger}, {"S", kFldString, 3}});
  Run("INSERT INTO T VALUES (1, 2, 'x')");
  Run("INSERT INTO T VALUES (3, 4, 'y')");
  // Every SET expression reads the row as it was before the statement, so A = B, B = A swaps the
  // two: (1, 2) becomes (2, 1).
  EXPECT_EQ(Run("UPDATE T SET A = B, B = A"), 2);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"2|1|x", "4|3|y"}));
  // A string constant naming a column is that column; cut to three
  // characters.
  EXPECT_EQ(Run("UPDATE T SET S = 'ABCDE' WHERE A = 2"), 1);
  // The value is cut to fit the three-character column S.
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"2|1|ABC", "4|3|y"}));
  // An unknown column and a string for an integer column are each refused when the statement is
  // prepared, with the clause named.
  EXPECT_EQ(Error("UPDATE T SET NADA = 1"),
            "Invalid column name 'NADA' or table correlation name '' specified in table columns");
  EXPECT_EQ(Error("UPDATE T SET A = 'abc'"),
            "Type mismatch between column 'A' and constant 'abc' in update values");
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, ChangedKeyIsNotChangedAgainWhenTheWalkMeetsItOnceMore) {
  CreateNumbers("T", 5);
  // With K indexed, a changed key such as 1→11 moves ahead in the walk. Each row must still change
  // once, giving 5 rows and keys 11..15, not repeated additions.
  EXPECT_EQ(Run("UPDATE T SET K = K + 10 WHERE K > 0"), 5);
  EXPECT_EQ(Rows("T"),
            (std::vector<std::string>{"11|1|N1", "12|2|N2", "13|3|N3", "14|4|N4", "15|5|N5"}));
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, FailureHalfwayLeavesTheTableExactlyAsBefore) {
  CreateNumbers("T", 6);
  // Closing every cursor writes the table; its files are then compared.
  const std::vector<std::string> before = Rows("T");
  // Raw bytes of the data and index files, read before the failing statement.
  const std::vector<char> data = FileBytes("T.DAT");
  const std::vector<char> index = FileBytes("T.IDX");
  int64_t rows = -1;
  // Rows 1 to 3 fit a SMALLINT, row 4 (40000) does not.
  EXPECT_EQ(Error("UPDATE T SET SI = SI * 10000", &rows),
            "Type mismatch between column SI and constant value 40000 in UPDATE statement");
  // SI * 10000 gives 10000, 20000 and 30000 for rows 1 to 3 before row 4 fails. The count of 0 and
  // the byte-identical files show that none of those changes was kept.
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(Rows("T"), before);
  EXPECT_EQ(FileBytes("T.DAT"), data);
  EXPECT_EQ(FileBytes("T.IDX"), index);
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, DeleteFailingHalfwayKeepsTheCommittedPortions) {
  CreateNumbers("T", 10);
  int64_t rows = -1;
  {
    // Another cursor of this program edits row 8: its deletion fails.
    RowEditor editor(db_, "T", 8);
    // With an interval of 3 over 10 rows, the portions 1-3 and 4-6 commit. The third portion fails
    // at the locked row 8 and is undone, so 6 rows are reported and rows 7 to 10 remain.
    const std::string error = Error("DELETE FROM T COMMIT INTERVAL 3", &rows);
    EXPECT_NE(error.find("(code 10258)"), std::string::npos) << error;
  }
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"7|7|N7", "8|8|N8", "9|9|N9", "10|10|N10"}));
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, InsideAUserTransactionDeleteCommitsNothing) {
  // Long records: the computed commit interval is far below the row count.
  Create("T", {{"K", kFldInteger}, {"PAD", kFldString, 250}});
  db_->StartTransaction();
  // All 300 inserts run inside one transaction and are committed together.
  for (int i = 1; i <= 300; ++i) Run("INSERT INTO T VALUES (" + std::to_string(i) + ", 'p')");
  db_->Commit(true, false);
  db_->StartTransaction();
  // Inside the caller's transaction the DELETE commits no portion of its own, so the Rollback
  // brings all 300 rows back.
  EXPECT_EQ(Run("DELETE FROM T"), 300);
  EXPECT_TRUE(Rows("T").empty());
  db_->Rollback();
  EXPECT_EQ(Rows("T").size(), 300u);
  // Outside a transaction the same statement commits in portions and at
  // the end.
  EXPECT_EQ(Run("DELETE FROM T WHERE K > 100"), 200);
  // Outside a transaction the statement leaves no transaction open behind it.
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Rows("T").size(), 100u);
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, ProgressMayStopTheStatement) {
  CreateNumbers("T", 40);
  TQueryStatement statement(db_);
  std::vector<int> seen;
  // Asks to stop once progress reaches 50 percent. Execute is called without expecting an
  // exception, and the rows changed before the stop stay changed and are counted.
  statement.SetProgressCallback([&](int percent, bool* abort) {
    seen.push_back(percent);
    if (percent >= 50) *abort = true;
  });
  statement.Prepare("UPDATE T SET NAME = 'changed'", &executor_);
  statement.Execute({}, executor_);
  ASSERT_FALSE(seen.empty());
  const int64_t rows = statement.RowsAffected();
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 40);
  int changed = 0;
  // Counts the rows whose NAME became "changed"; it must equal the rows affected the statement
  // reported.
  for (const std::string& row : Rows("T")) changed += row.ends_with("|changed");
  EXPECT_EQ(changed, rows);
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, BlobColumnsAreReplacedAndEmptied) {
  Create("NOTAS", {{"ID", kFldInteger}, {"TEXTO", kFldBlob, 0, kSubMemo}});
  Run("INSERT INTO NOTAS VALUES (1, 'primeira')");
  Run("INSERT INTO NOTAS VALUES (2, 'segunda')");
  // A memo blob column can be replaced by a string and emptied to NULL.
  EXPECT_EQ(Run("UPDATE NOTAS SET TEXTO = 'outra nota' WHERE ID = 1"), 1);
  EXPECT_EQ(Run("UPDATE NOTAS SET TEXTO = NULL WHERE ID = 2"), 1);
  EXPECT_EQ(Rows("NOTAS"), (std::vector<std::string>{"1|outra nota", "2|NULL"}));
  EXPECT_EQ(Check("NOTAS"), "");
}

// Two programs increment one counter at once; no increment is lost.
TEST_F(RowChangeTest, TwoProgramsUpdatingOneRowLoseNoUpdate) {
  // Two child processes each run `rounds` increments of SI on K = 1, each with its own session.
  // Starting from 1, no lost update means 1 + 2 * rounds, such as 81 for 40 rounds.
  CreateNumbers("T", 3);
  session_.reset();  // no table file open while forking
  int rounds = 40;
  // FICHA_STRESS_ROUNDS may raise the round count; a value that is not positive is ignored.
  if (const char* env = getenv("FICHA_STRESS_ROUNDS"); env != nullptr && atoi(env) > 0)
    rounds = atoi(env);
  auto body = [&](Channel&) {
    TDataSession session;
    TDataDirectory* db = session.OpenDirectory("", dir_.string());
    TSqlExecutor executor;
    for (int i = 0; i < rounds; ++i) {
      TQueryStatement statement(db);
      statement.Prepare("UPDATE T SET SI = SI + 1 WHERE K = 1", &executor);
      statement.Execute({}, executor);
      // A child exits with 1 if any of its updates did not change exactly one row.
      if (statement.RowsAffected() != 1) return 1;
    }
    return 0;
  };
  ChildProcess first(body);
  ChildProcess second(body);
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  // The fixture's session was dropped before forking, so it is reopened to read the result.
  session_ = std::make_unique<TDataSession>();
  db_ = session_->OpenDirectory("", dir_.string());
  EXPECT_EQ(Rows("T")[0], "1|" + std::to_string(1 + 2 * rounds) + "|N1");
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, UpdateFromAndDeleteWithJoinedTables) {
  CreateNumbers("T", 6);
  Create("NOVOS", {{"K", kFldInteger}, {"NOME", kFldString, 20}}, {{"KN", {1}}});
  Run("INSERT INTO NOVOS VALUES (2, 'dois')");
  Run("INSERT INTO NOVOS VALUES (4, 'quatro')");
  Run("INSERT INTO NOVOS VALUES (4, 'quatro outra vez')");
  // Row 4 meets two rows of NOVOS: it changes once, and counts once.
  EXPECT_EQ(Run("UPDATE T SET NAME = N.NOME, SI = SI + 100 FROM T, NOVOS N WHERE T.K = N.K"), 2);
  // Row 4 takes its SI + 100 once (4 → 104), and its NAME becomes "quatro"; the second NOVOS match
  // changes nothing more.
  const std::vector<std::string> rows = Rows("T");
  EXPECT_EQ(rows[1], "2|102|dois");
  EXPECT_EQ(rows[3], "4|104|quatro");
  // Only rows of T, the first table listed, are deleted and counted: K = 2 and K = 4.
  EXPECT_EQ(Run("DELETE FROM T, NOVOS WHERE T.K = NOVOS.K"), 2);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|1|N1", "3|3|N3", "5|5|N5", "6|6|N6"}));
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, ComputedIntervalFitsTwiceIntoTheDataBuffer) {
  // A record of 4 + 251 bytes and a 5-byte prefix: 2 * 16384 / 260 = 126.
  Create("T", {{"K", kFldInteger}, {"PAD", kFldString, 250}});
  // Opens the table only to learn its record size.
  TDataCursor probe(db_);
  probe.SetTableName("T");
  probe.Open();
  const size_t record = probe.RecordBuffer().size();
  probe.Close();
  // Integer division. For a 260-byte record, 32768 / 260 = 126.
  const int64_t interval = 2 * 16384 / static_cast<int64_t>(record);
  ASSERT_LT(interval, 200);
  db_->StartTransaction();
  for (int i = 1; i <= 300; ++i) Run("INSERT INTO T VALUES (" + std::to_string(i) + ", 'p')");
  db_->Commit(true, false);
  int64_t rows = -1;
  {
    // The lock on row 250 makes the walk in record order fail there after deleting rows 1-249.
    RowEditor editor(db_, "T", 250);
    EXPECT_NE(Error("DELETE FROM T", &rows).find("(code 10258)"), std::string::npos);
  }
  // Only whole portions stay deleted.
  EXPECT_EQ(rows, 249 / interval * interval);
  // Only whole portions stay deleted: 249 / 126 = 1 portion of 126 rows, so 174 rows remain.
  EXPECT_EQ(static_cast<int64_t>(Rows("T").size()), 300 - rows);
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, ExplicitIntervalCommitsPortionsOfAUserTransaction) {
  CreateNumbers("T", 5);
  db_->StartTransaction();
  // An explicit COMMIT INTERVAL commits even inside the caller's transaction, and the transaction
  // is still open afterwards.
  EXPECT_EQ(Run("DELETE FROM T COMMIT INTERVAL 2"), 5);
  EXPECT_TRUE(db_->InTransaction());
  db_->Rollback();
  // Two portions of two were committed; the fifth row comes back.
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"5|5|N5"}));
  // Rows 1-4 went in two committed portions; only the fifth deletion was undone by the Rollback.
  EXPECT_EQ(Check("T"), "");
}

TEST_F(RowChangeTest, ConditionsWithSubSelects) {
  CreateNumbers("T", 6);
  Create("FORA", {{"K", kFldInteger}});
  Run("INSERT INTO FORA VALUES (2)");
  Run("INSERT INTO FORA VALUES (5)");
  EXPECT_EQ(Run("UPDATE T SET NAME = 'fora' WHERE K IN (SELECT K FROM FORA)"), 2);
  EXPECT_EQ(Run("DELETE FROM T WHERE K IN (SELECT K FROM FORA)"), 2);
  // Run again with other rows in the nested table.
  TQueryStatement statement(db_);
  // The statement is prepared before FORA gains the value 6, yet when it runs its sub-select sees
  // the new row. Rows 2 and 5 are already gone, so only row 6 is deleted.
  statement.Prepare("DELETE FROM T WHERE K IN (SELECT K FROM FORA)", &executor_);
  Run("INSERT INTO FORA VALUES (6)");
  statement.Execute({}, executor_);
  EXPECT_EQ(statement.RowsAffected(), 1);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|1|N1", "3|3|N3", "4|4|N4"}));
  EXPECT_EQ(Check("T"), "");
}

}  // namespace
}  // namespace ficha::testing
