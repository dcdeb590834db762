// SELECT execution end to end: statements parsed, prepared and executed
// against small tables, results compared with rows worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "lib/lang/LanguageTable.h"
#include "sql/ResultTable.h"
#include "sql/SelectExecution.h"
#include "tests/sql/SelectTestSupport.h"

namespace ficha::testing {
namespace {

// EMP (primary index on ID):
//   1 ana  10  100  2020-01-01
//   2 Bia  20  200  2020-01-03
//   3 caio 10  ~    ~
//   4 Duda ~   400  2021-05-05
//   5 ana  20  500  2020-01-02
// DEPT: 10 Sales, 20 Dev, 30 Empty.  PROJ: 1 10 Alpha, 2 20 Beta.
// PAIS: empty.
class SelectExecutionTest : public SelectTest {
 protected:
  // Each test starts from the same four tables, built again in every SetUp, so the row orders and
  // NULLs below can be relied on by every expected result in this file.
  void SetUp() override {
    // The base SetUp must run first: it points the session at the private directory that result
    // tables spill into.
    SelectTest::SetUp();
    // The primary index on field 1 (ID) makes plain reads come in ID order, which is why unsorted
    // results such as "1|ana; 3|caio" list IDs upward. The "~" cells give caio a NULL SAL and
    // HIRED and Duda a NULL DEPT, which the NULL group and NULL sorting cases depend on.
    MakeTable("EMP",
              {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 10),
               MakeFieldDef(3, "DEPT", kFldInteger), MakeFieldDef(4, "SAL", kFldFloat),
               MakeFieldDef(5, "HIRED", kFldDate)},
              {{"1", "ana", "10", "100", "2020-01-01"},
               {"2", "Bia", "20", "200", "2020-01-03"},
               {"3", "caio", "10", "~", "~"},
               {"4", "Duda", "~", "400", "2021-05-05"},
               {"5", "ana", "20", "500", "2020-01-02"}},
              {1});
    // Department 30 has no employees, so outer joins and NOT IN have a row that matches nothing.
    MakeTable("DEPT", {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 10)},
              {{"10", "Sales"}, {"20", "Dev"}, {"30", "Empty"}}, {1});
    MakeTable("PROJ",
              {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "DEPT", kFldInteger),
               MakeFieldDef(3, "TITLE", kFldString, 10)},
              {{"1", "10", "Alpha"}, {"2", "20", "Beta"}}, {1});
    // PAIS gets no rows and no primary index. It serves the aggregates-over-nothing cases, which
    // also name it in lower case.
    MakeTable(
        "PAIS",
        {MakeFieldDef(1, "PAI_CODIGO", kFldInteger), MakeFieldDef(2, "PAI_NOME", kFldString, 20)},
        {});
  }
};

// Row 4, whose DEPT is NULL, passes DEPT <> 10, so a NULL compares unequal here rather than
// dropping the row. LIKE 'a%' matches both ana rows, and SAL > 200 then keeps only ID 5 (500).
TEST_F(SelectExecutionTest, ColumnsAndConditions) {
  RunCases({
      {"SELECT ID, NAME FROM EMP WHERE DEPT = 10", "1|ana; 3|caio"},
      {"SELECT * FROM EMP WHERE ID = 2", "2|Bia|20|200|2020-01-03"},
      {"SELECT ID FROM EMP WHERE SAL IS NULL OR HIRED > '2021-01-01'", "3; 4"},
      {"SELECT ID FROM EMP WHERE NAME LIKE 'a%' AND SAL > 200", "5"},
      {"SELECT ID FROM EMP WHERE DEPT <> 10", "2; 4; 5"},
      // A quoted column name selects the column, not a text.
      {"SELECT 'NAME' FROM EMP WHERE ID = 1", "ana"},
      {"SELECT ID * 2, UPPER(NAME) FROM EMP WHERE ID < 3", "2|ANA; 4|BIA"},
  });
}

// A repeated name gets "_N" with the lowest number no earlier column holds. In the last case the
// fourth ID skips ID_2, which is taken, and becomes ID_3. id_1 clashes with ID_1 regardless of
// case and becomes id_1_1. A 30-character name is cut to 28 so "_1" still fits in 30.
TEST_F(SelectExecutionTest, ResultColumnNamesAndTypes) {
  RunCases(
      {
          {"SELECT ID, ID FROM EMP WHERE ID = 1", "ID|ID_1: 1|1"},
          {"SELECT ID + 1, ID * 2 AS X, 'a' FROM EMP WHERE ID = 1",
           "Expression|X|Expression_1: 2|2|a"},
          {"SELECT E.NAME, D.NAME FROM EMP E JOIN DEPT D ON E.DEPT = D.ID WHERE E.ID = 1",
           "NAME|NAME_1: ana|Sales"},
          {"SELECT COUNT(*), SUM(SAL), MIN(ID + 1), AVG(SAL), RUNSUM(SAL), MAX(HIRED) FROM EMP",
           "Count Of *|Sum Of SAL|Min Of Expr|Average Of SAL|Running Sum Of SAL|Max Of HIRED: "
           "5|1200|2|300|1200|2021-05-05"},
          {"SELECT ID AS ABCDEFGHIJKLMNOPQRSTUVWXYZ0123, NAME AS ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 "
           "FROM EMP WHERE ID = 1",
           "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123|ABCDEFGHIJKLMNOPQRSTUVWXYZ01_1: 1|ana"},
          // A number an earlier name holds already is passed over.
          {"SELECT ID, ID AS ID_2, ID, ID, ID AS id_1 FROM DEPT WHERE ID = 10",
           "ID|ID_2|ID_1|ID_3|id_1_1: 10|10|10|10|10"},
      },
      true);
  // The names of many equal columns (once cubic in their number).
  std::string copies = "SELECT DISTINCT ID";
  // 1024 copies of ID give 1023 repeated names. DISTINCT folds DEPT's three rows into one, since
  // every column holds the same ID.
  for (int i = 1; i < 1024; ++i) copies += ", ID";
  const std::string many = Run(copies + " FROM DEPT", true);
  // The first 16 characters cover the bare name, the first two suffixes and the start of the
  // third.
  EXPECT_EQ(many.substr(0, 16), "ID|ID_1|ID_2|ID_");
  // The last two names must be ID_1022 and ID_1023, directly followed by the header separator and
  // the values.
  EXPECT_NE(many.find("|ID_1022|ID_1023: 10|10|"), std::string::npos);
  // An empty string constant is a 250-character string column.
  ASSERT_EQ(Run("SELECT '' FROM EMP WHERE ID = 1"), "~");
  // Run leaves statement_ alive, so its master result can still be inspected after the rendering.
  const TDataCursor& result = *statement_->Master().result;
  EXPECT_EQ(result.Fields()[0].type, kFldString);
  EXPECT_EQ(result.Fields()[0].size, 250);
}

// Run turns each thrown engine error into "error: " plus its text, and the text is compared
// verbatim, including the doubled blanks in the UNION column-count message.
TEST_F(SelectExecutionTest, PreparationErrors) {
  RunCases({
      {"SELECT NULL FROM EMP",
       "error: Column expression cannot be a NULL constant, use the CAST() function to "
       "specify a data type"},
      {"SELECT NAME, COUNT(*) FROM EMP",
       "error: Invalid use of aggregate function(s), the necessary GROUP BY clause is "
       "missing"},
      {"SELECT ID FROM EMP HAVING COUNT(*) > 1",
       "error: A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT ID FROM EMP ORDER BY 2",
       "error: Invalid column number '2' specified in ORDER BY clause"},
      {"SELECT DEPT, COUNT(*) FROM EMP GROUP BY 3",
       "error: Invalid column number '3' specified in GROUP BY clause"},
      {"SELECT ID FROM EMP ORDER BY NOSUCH",
       "error: Invalid column name 'NOSUCH' specified in ORDER BY clause"},
      {"SELECT DEPT, COUNT(*) FROM EMP GROUP BY DEPT HAVING MAX(SAL) > 1",
       "error: Expression in HAVING clause not found in source columns"},
      {"SELECT ID FROM DEPT UNION SELECT ID, NAME FROM EMP",
       "error: The number of columns  in the UNION query must match the  number of columns "
       "in the master query"},
      {"SELECT ID FROM DEPT UNION ALL SELECT NAME FROM EMP",
       "error: Type mismatch between column expression 'NAME' in the UNION ALL query and "
       "column expression 'ID' in the master query"},
  });
}

// COUNT(SAL) is 4 because caio's SAL is NULL. SUM is 100+200+400+500 = 1200 and AVG is 1200/4 =
// 300. In the third case only Bia (200) and Duda (400) pass: caio's NULL SAL fails SAL > 150.
TEST_F(SelectExecutionTest, AggregateOnlyQueries) {
  RunCases({
      {"SELECT COUNT(*) FROM EMP", "5"},
      {"SELECT COUNT(*) FROM EMP WHERE DEPT = 10", "2"},
      {"SELECT COUNT(*) FROM EMP WHERE SAL > 150 AND NAME <> 'ana'", "2"},
      {"SELECT COUNT(SAL), SUM(SAL), MIN(SAL), MAX(SAL), AVG(SAL) FROM EMP", "4|1200|100|500|300"},
      {"SELECT MIN(HIRED), MAX(HIRED), MIN(ID), MAX(SAL) FROM EMP", "2020-01-01|2021-05-05|1|500"},
      {"SELECT COUNT(*), 'x' FROM EMP WHERE ID > 3", "2|x"},
      // Over no rows: COUNT and AVG give 0, the others nothing.
      {"SELECT MAX (pai_codigo) FROM pais", "~"},
      {"SELECT COUNT(*), COUNT(PAI_CODIGO), AVG(PAI_CODIGO), SUM(PAI_CODIGO) FROM PAIS", "0|0|0|~"},
      {"SELECT COUNT(*) FROM EMP WHERE ID > 99", "0"},
  });
}

// A total beyond its column's type is an error, never a wrapped value.
TEST_F(SelectExecutionTest, SumBeyondItsTypeIsAnOverflow) {
  // Both BIG values sit at the largest 64-bit integer, so MAX is fine but adding them goes past
  // the type's range.
  MakeTable("BIGS", {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "BIG", kFldLargeInt)},
            {{"1", "9223372036854775807"}, {"2", "9223372036854775807"}}, {1});
  RunCases({
      {"SELECT SUM(ID), MAX(BIG) FROM BIGS", "3|9223372036854775807"},
      {"SELECT SUM(BIG) FROM BIGS",
       "error: Arithmetic overflow in expression 'SUM(BIG)' in SQL statement"},
  });
}

// AVG(DIA) skips row 3's NULL day and averages two days. GROUP BY ID makes groups of one row with
// averages 1, 2 and 2, and HAVING > 1 keeps IDs 2 and 3.
TEST_F(SelectExecutionTest, AveragesOfBcdAndDates) {
  MakeTable("PAGTO",
            {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "VALOR", kFldBcd, 0, 0, 2),
             MakeFieldDef(3, "DIA", kFldDate)},
            {{"1", "1", "2020-01-01"}, {"2", "2", "2020-01-02"}, {"3", "2", "~"}}, {1});
  // 5/3 is 1.6667 to the ten-thousandth, stored with two places; the mean
  // of two days falls half-way and is cut to the earlier one.
  RunCases({
      {"SELECT AVG(VALOR), AVG(DIA), SUM(VALOR) FROM PAGTO", "1.67|2020-01-01|5"},
      {"SELECT ID, AVG(VALOR) FROM PAGTO GROUP BY ID HAVING AVG(VALOR) > 1", "2|2; 3|2"},
  });
}

// Traced on EMP: the NULL group is Duda alone (400). Dept 10 has ana 100 plus caio's NULL SAL,
// giving COUNT(*) 2 and SUM 100. Dept 20 gives 200+500 = 700, and RUNSUM goes 400, 500, 1200.
// Names in the HAVING case count ana 2 and the others 1, leaving Duda and caio in byte order. The
// join drops Duda, who has no department.
TEST_F(SelectExecutionTest, GroupByAndHaving) {
  RunCases(
      {
          // Groups come in GROUP BY order, the NULL group first.
          {"SELECT DEPT, COUNT(*), SUM(SAL) FROM EMP GROUP BY DEPT",
           "DEPT|Count Of *|Sum Of SAL: ~|1|400; 10|2|100; 20|2|700"},
          {"SELECT DEPT, COUNT(SAL), AVG(SAL), MIN(ID), MAX(HIRED) FROM EMP GROUP BY DEPT",
           "DEPT|Count Of SAL|Average Of SAL|Min Of ID|Max Of HIRED: "
           "~|1|400|4|2021-05-05; 10|1|100|1|2020-01-01; 20|2|350|2|2020-01-03"},
          // RUNSUM keeps adding across the groups.
          {"SELECT DEPT, RUNSUM(SAL) FROM EMP GROUP BY DEPT",
           "DEPT|Running Sum Of SAL: ~|400; 10|500; 20|1200"},
          {"SELECT DEPT, COUNT(ID) FROM EMP GROUP BY DEPT HAVING COUNT(ID) > 1",
           "DEPT|Count Of ID: 10|2; 20|2"},
          {"SELECT NAME, COUNT(*) AS N FROM EMP GROUP BY NAME HAVING N = 1 AND NAME <> 'Bia'",
           "NAME|N: Duda|1; caio|1"},
          {"SELECT DEPT, COUNT(*) AS N FROM EMP GROUP BY DEPT ORDER BY N DESC, DEPT",
           "DEPT|N: 10|2; 20|2; ~|1"},
          {"SELECT D.NAME, SUM(E.SAL) FROM EMP E JOIN DEPT D ON E.DEPT = D.ID GROUP BY 1",
           "NAME|Sum Of SAL: Dev|700; Sales|100"},
      },
      true);
}

// The same names that EMP (language 0) sorts in byte order (Bia, Duda, ana, caio) here sort as a
// dictionary would. The two caio rows tie on NAME DESC and fall back to ID ascending, 1 then 5.
TEST_F(SelectExecutionTest, GroupingAndSortingFollowTheTableLanguage) {
  MakeTable("GENTE", {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 10)},
            {{"1", "caio"}, {"2", "Bia"}, {"3", "ana"}, {"4", "Duda"}, {"5", "caio"}, {"6", "ana"}},
            {1}, {}, kLanguageEnglishUsa);
  // Words in dictionary order, not byte order; equal names are one group.
  RunCases({
      {"SELECT NAME, COUNT(*) FROM GENTE GROUP BY NAME", "ana|2; Bia|1; caio|2; Duda|1"},
      {"SELECT DISTINCT NAME FROM GENTE", "ana; Bia; caio; Duda"},
      {"SELECT NAME, ID FROM GENTE ORDER BY NAME DESC, ID",
       "Duda|4; caio|1; caio|5; Bia|2; ana|3; ana|6"},
  });
}

// Without a table language, DISTINCT gives byte order, capitals first. ORDER BY HIRED puts caio's
// NULL first (3), then the dates 01-01 (1), 01-02 (5), 01-03 (2) and 2021 (4). DISTINCT with TOP 3
// takes the first three of the distinct, sorted names.
TEST_F(SelectExecutionTest, DistinctOrderByAndTop) {
  RunCases({
      {"SELECT DISTINCT NAME FROM EMP", "Bia; Duda; ana; caio"},
      {"SELECT DISTINCT DEPT FROM EMP ORDER BY DEPT DESC", "20; 10; ~"},
      // NULL before every value ascending, after them descending.
      {"SELECT NAME, SAL FROM EMP ORDER BY SAL", "caio|~; ana|100; Bia|200; Duda|400; ana|500"},
      {"SELECT NAME, SAL FROM EMP ORDER BY SAL DESC",
       "ana|500; Duda|400; Bia|200; ana|100; caio|~"},
      {"SELECT NAME, ID FROM EMP ORDER BY NAME, ID DESC", "Bia|2; Duda|4; ana|5; ana|1; caio|3"},
      // NOCASE; equal names keep the order they came in.
      {"SELECT NAME, ID FROM EMP ORDER BY NAME NOCASE", "ana|1; ana|5; Bia|2; caio|3; Duda|4"},
      {"SELECT NAME, ID FROM EMP ORDER BY 2 DESC", "ana|5; Duda|4; caio|3; Bia|2; ana|1"},
      {"SELECT ID FROM EMP ORDER BY HIRED, ID", "3; 1; 5; 2; 4"},
      // TOP after sorting, not the first rows read.
      {"SELECT ID FROM EMP ORDER BY SAL DESC TOP 2", "5; 4"},
      {"SELECT ID FROM EMP TOP 2", "1; 2"},
      {"SELECT DISTINCT NAME FROM EMP TOP 3", "Bia; Duda; ana"},
  });
}

// Employee 4 has a NULL DEPT, so it matches no department and every inner join here gives four
// rows. LEFT and RIGHT outer joins with the tables swapped both keep the unmatched "Empty" with a
// NULL E.ID.
TEST_F(SelectExecutionTest, Joins) {
  RunCases({
      {"SELECT E.ID, D.NAME FROM EMP E JOIN DEPT D ON E.DEPT = D.ID ORDER BY E.ID",
       "1|Sales; 2|Dev; 3|Sales; 5|Dev"},
      {"SELECT E.ID, D.NAME FROM EMP E, DEPT D WHERE D.ID = E.DEPT AND D.NAME = 'Dev'",
       "2|Dev; 5|Dev"},
      {"SELECT D.NAME, E.ID FROM DEPT D LEFT OUTER JOIN EMP E ON E.DEPT = D.ID "
       "ORDER BY D.ID, E.ID",
       "Sales|1; Sales|3; Dev|2; Dev|5; Empty|~"},
      {"SELECT D.NAME, E.ID FROM EMP E RIGHT OUTER JOIN DEPT D ON E.DEPT = D.ID "
       "ORDER BY D.ID, E.ID",
       "Sales|1; Sales|3; Dev|2; Dev|5; Empty|~"},
      {"SELECT E.ID, D.NAME, P.TITLE FROM EMP E, DEPT D, PROJ P "
       "WHERE E.DEPT = D.ID AND P.DEPT = D.ID ORDER BY E.ID",
       "1|Sales|Alpha; 2|Dev|Beta; 3|Sales|Alpha; 5|Dev|Beta"},
      {"SELECT COUNT(*) FROM EMP E JOIN DEPT D ON E.DEPT = D.ID", "4"},
  });
}

// The first UNION collects DEPT's 10, 20, 30 and EMP's 10, 20, NULL, 10, 20, and keeps each value
// once, NULL first. In "A UNION ALL B UNION C" only B and C are folded together, so A's 10, 20, 30
// come before ~, 10, 20, 30. NOT IN still returns Empty although EMP's DEPT values include a NULL.
TEST_F(SelectExecutionTest, UnionsAndSubSelects) {
  RunCases({
      {"SELECT ID FROM DEPT UNION SELECT DEPT FROM EMP", "~; 10; 20; 30"},
      {"SELECT ID FROM DEPT WHERE ID > 10 UNION ALL SELECT ID FROM EMP WHERE ID < 3",
       "20; 30; 1; 2"},
      {"SELECT ID FROM DEPT UNION ALL SELECT ID FROM EMP WHERE ID < 3 ORDER BY 1 DESC",
       "30; 20; 10; 2; 1"},
      // Each UNION without ALL keeps once what it and the partners after it
      // bring.
      {"SELECT ID FROM DEPT UNION ALL SELECT DEPT FROM EMP UNION SELECT ID FROM DEPT",
       "10; 20; 30; ~; 10; 20; 30"},
      {"SELECT ID FROM DEPT UNION SELECT DEPT FROM EMP UNION ALL SELECT ID FROM DEPT",
       "~; 10; 20; 30"},
      {"SELECT ID FROM DEPT WHERE ID = 30 UNION ALL SELECT ID FROM EMP WHERE ID = 4 "
       "UNION ALL SELECT ID FROM DEPT WHERE ID = 10",
       "30; 4; 10"},
      {"SELECT NAME FROM EMP WHERE DEPT IN (SELECT ID FROM DEPT WHERE NAME = 'Dev')", "Bia; ana"},
      {"SELECT NAME FROM DEPT WHERE ID NOT IN (SELECT DEPT FROM EMP)", "Empty"},
  });
}

// Partners run one after the other: a chain of thousands neither exhausts
// the stack nor copies each partner's rows once per query before it.
TEST_F(SelectExecutionTest, LongUnionChainRunsPartnerAfterPartner) {
  // 12001 queries in all, the first giving 10 and each partner giving 20.
  constexpr int kPartners = 12000;
  std::string chain = "SELECT ID FROM DEPT WHERE ID = 10";
  for (int i = 0; i < kPartners; ++i) chain += " UNION ALL SELECT ID FROM DEPT WHERE ID = 20";
  const std::string rows = Run(chain);
  // 12001 rows are separated by exactly 12000 "; ".
  EXPECT_EQ(std::count(rows.begin(), rows.end(), ';'), kPartners);
  EXPECT_EQ(rows.substr(0, 8), "10; 20; ");
}

TEST_F(SelectExecutionTest, MaxRowCountStopsTheFillBeforeSorting) {
  // Run passes this to SetMaxRowCount. The limit cuts the fill at IDs 1 and 2, and only those two
  // are sorted.
  max_rows_ = 2;
  // The first two rows read (ID order), then sorted.
  EXPECT_EQ(Run("SELECT ID FROM EMP ORDER BY ID DESC"), "2; 1");
  // RowsAffected counts the rows kept, not the five the table holds.
  EXPECT_EQ(statement_->RowsAffected(), 2);
}

TEST_F(SelectExecutionTest, LiveOrCopied) {
  // Run hands this to SetRequestLive, and it stays set for every Run until it is cleared below.
  live_ = true;
  EXPECT_EQ(Run("SELECT * FROM EMP WHERE DEPT = 20"),
            "2|Bia|20|200|2020-01-03; 5|ana|20|500|2020-01-02");
  EXPECT_TRUE(statement_->LiveResult());
  // A live result is a cursor on the base table itself, so it reports EMP's name.
  EXPECT_EQ(statement_->Master().result->TableName(), "EMP");
  // The primary index gives the order.
  EXPECT_EQ(Run("SELECT * FROM DEPT ORDER BY ID"), "10|Sales; 20|Dev; 30|Empty");
  EXPECT_TRUE(statement_->LiveResult());
  // No index on NAME, a column list, DISTINCT: copied.
  for (const char* sql : {"SELECT * FROM DEPT ORDER BY NAME", "SELECT ID FROM DEPT",
                          "SELECT DISTINCT * FROM DEPT", "SELECT * FROM DEPT ORDER BY ID DESC"}) {
    // Names the failing statement if one of the loop's checks fails.
    SCOPED_TRACE(sql);
    Run(sql);
    EXPECT_FALSE(statement_->LiveResult());
  }
  // Without the request, the same indexed query that was live above is copied.
  live_ = false;
  EXPECT_EQ(Run("SELECT * FROM DEPT ORDER BY ID"), "10|Sales; 20|Dev; 30|Empty");
  EXPECT_FALSE(statement_->LiveResult());
}

// A second Execute on the prepared statement must start the result afresh. RowsAffected stays 2
// rather than adding up to 4.
TEST_F(SelectExecutionTest, ReExecutionRefillsTheResult) {
  ASSERT_EQ(Run("SELECT ID FROM DEPT WHERE ID > 10"), "20; 30");
  // No new Prepare: the plan from Run's Prepare is executed again with the same executor.
  TDataCursor* again = statement_->Execute({}, executor_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Render(*again, false), "20; 30");
  EXPECT_EQ(statement_->RowsAffected(), 2);
}

TEST_F(SelectExecutionTest, SubSelectRunsAgainOnEachExecution) {
  ASSERT_EQ(Run("SELECT ID FROM EMP WHERE DEPT IN (SELECT ID FROM DEPT WHERE NAME = 'Dev')"),
            "2; 5");
  // Department 10 becomes "Dev" too.
  TDataCursor dept(db_);
  dept.SetTableName("DEPT");
  dept.Open();
  std::vector<uint8_t> record(dept.RecordBuffer().size());
  dept.SetToBegin();
  // In primary-index order the first record is department 10.
  ASSERT_EQ(dept.GetNext(record.data()), 0);
  ASSERT_EQ(dept.GetCurrent(record.data(), true), 0);
  // The buffer has the field's full physical size and starts zeroed, so the bytes after "Dev" are
  // zero.
  std::vector<uint8_t> name(dept.Fields()[1].phys_size, 0);
  std::memcpy(name.data(), "Dev", 3);
  // Field 2 is NAME.
  dept.PutField(2, record.data(), name.data());
  dept.ModifyRecord(record.data(), true, false);
  // The subselect now yields 10 and 20, so employees 1, 3 (dept 10) and 2, 5 (dept 20) match,
  // listed in ID order.
  TDataCursor* again = statement_->Execute({}, executor_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Render(*again, false), "1; 2; 3; 5");
}

TEST_F(SelectExecutionTest, ProgressAndAbort) {
  std::vector<int> reported;
  auto run = [&](int abort_at) {
    // Each call builds a new statement so that the callback it registers sees this call's
    // abort_at.
    statement_ = std::make_unique<TQueryStatement>(db_);
    statement_->SetProgressCallback([&](int percent, bool* abort) {
      reported.push_back(percent);
      if (percent >= abort_at) *abort = true;
    });
    statement_->Prepare("SELECT ID FROM EMP", &executor_);
    return Render(*statement_->Execute({}, executor_), false);
  };
  // 101 is never reached, so nothing aborts and the last report is the full 100.
  EXPECT_EQ(run(101), "1; 2; 3; 4; 5");
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  reported.clear();
  // Each driving row counts when the walk comes to it (20 percent each
  // here); stopping at the third keeps the two rows collected before.
  EXPECT_EQ(run(60), "1; 2");
}

// Begin stores the result's fields. Row formats the first column of each record and returns false
// once stop_after_ rows are held, which ends the execution.
class RecordingSink : public TSelectRowSink {
 public:
  explicit RecordingSink(size_t stop_after) : stop_after_(stop_after) {}
  void Begin(const std::vector<TFieldDef>& fields) override { fields_ = fields; }
  bool Row(const uint8_t* record) override {
    TExpValue value;
    ReadRecordValue(fields_[0], record, &value);
    std::string text;
    FormatValue(value, &text);
    rows_.push_back(text);
    // With stop_after_ 2, the row "caio" brings the size to 2 and stops the walk.
    return rows_.size() < stop_after_;
  }
  std::vector<TFieldDef> fields_;
  std::vector<std::string> rows_;
  size_t stop_after_;
};

TEST_F(SelectExecutionTest, RowSinkReceivesRowsInsteadOfATable) {
  TQueryStatement statement(db_);
  statement.Prepare("SELECT NAME FROM EMP WHERE ID > 1", &executor_);
  RecordingSink sink(2);
  // With a sink, rows go to it instead of a result table, which is why Master().result stays null.
  const TStatementOutcome outcome = ExecuteSelect(statement, statement.Master(), &sink);
  EXPECT_EQ(sink.rows_, (std::vector<std::string>{"Bia", "caio"}));
  // rows_affected counts only the rows delivered before the sink stopped.
  EXPECT_EQ(outcome.rows_affected, 2);
  EXPECT_EQ(statement.Master().result, nullptr);

  // A query with a pass after the fill hands over its finished rows.
  statement.Prepare("SELECT NAME FROM EMP ORDER BY NAME DESC", &executor_);
  RecordingSink all(100);
  ExecuteSelect(statement, statement.Master(), &all);
  // Descending byte order: lower-case names come before capitals, so caio, ana, ana, Duda, Bia.
  EXPECT_EQ(all.rows_, (std::vector<std::string>{"caio", "ana", "ana", "Duda", "Bia"}));
}

TEST_F(SelectExecutionTest, BlobColumnsAreCopiedIntoTheResult) {
  // kSubMemo makes a text blob, and MakeTable writes it through OpenBlob and PutBlob.
  TFieldDef notes = MakeFieldDef(2, "NOTES", kFldBlob, 0, kSubMemo);
  MakeTable("NOTA", {MakeFieldDef(1, "ID", kFldInteger), notes},
            {{"1", "first note"}, {"2", "~"}, {"3", std::string(5000, 'x')}}, {1});
  EXPECT_EQ(Run("SELECT * FROM NOTA WHERE ID < 3 ORDER BY ID DESC"), "2|~; 1|first note");
  const std::string long_note = Run("SELECT NOTES FROM NOTA WHERE ID = 3");
  // 5000 bytes must come back whole through the result's own blob.
  EXPECT_EQ(long_note, std::string(5000, 'x'));
  // UNION ALL accepts blob columns. The cases after it show that each clause that compares values
  // (DISTINCT, GROUP BY, ORDER BY, UNION, IN) rejects them.
  EXPECT_EQ(Run("SELECT ID, NOTES FROM NOTA WHERE ID = 1 UNION ALL SELECT ID, NOTES FROM NOTA "
                "WHERE ID = 2"),
            "1|first note; 2|~");
  EXPECT_EQ(Run("SELECT DISTINCT NOTES FROM NOTA"),
            "error: Invalid BLOB column 'NOTES' specified in DISTINCT clause");
  EXPECT_EQ(Run("SELECT NOTES, COUNT(*) FROM NOTA GROUP BY NOTES"),
            "error: Invalid BLOB column 'NOTES' specified in GROUP BY clause");
  EXPECT_EQ(Run("SELECT ID, NOTES FROM NOTA ORDER BY NOTES"),
            "error: Invalid BLOB column 'NOTES' specified in ORDER BY clause");
  EXPECT_EQ(Run("SELECT NOTES FROM NOTA UNION SELECT NOTES FROM NOTA"),
            "error: Invalid BLOB column 'NOTES' specified in UNION clause");
  EXPECT_EQ(Run("SELECT ID FROM NOTA WHERE NOTES IN (SELECT NOTES FROM NOTA)"),
            "error: Invalid BLOB column 'NOTES' specified in IN clause");
}

TEST_F(SelectExecutionTest, ResultTablesAndTheirRemoval) {
  // Counts every entry in the directory, of any kind.
  const auto files_in = [](const std::filesystem::path& dir) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      (void)entry;
      ++n;
    }
    return n;
  };
  const std::filesystem::path private_dir = dir_ / "private";
  // A small result stays in memory.
  ASSERT_EQ(Run("SELECT NAME FROM DEPT"), "Sales; Dev; Empty");
  EXPECT_TRUE(statement_->Master().result->InMemory());
  EXPECT_EQ(files_in(private_dir), 0);

  // Past the limit it goes to the private directory, and goes when done.
  SetMemoryResultLimit(0);
  ASSERT_EQ(Run("SELECT NAME FROM DEPT"), "Sales; Dev; Empty");
  SetMemoryResultLimit(kMemoryResultBytes);
  EXPECT_FALSE(statement_->Master().result->InMemory());
  EXPECT_GT(files_in(private_dir), 0);
  // Destroying the statement takes its result table, and with it the private file, away.
  statement_.reset();
  EXPECT_EQ(files_in(private_dir), 0);

  // INTO a name makes a table that stays.
  ASSERT_EQ(Run("SELECT ID, NAME INTO COPIA FROM DEPT WHERE ID < 30"), "10|Sales; 20|Dev");
  statement_.reset();
  EXPECT_EQ(Run("SELECT * FROM COPIA"), "10|Sales; 20|Dev");
  ASSERT_EQ(Run("SELECT ID INTO MEMORY MEMCOPIA FROM DEPT"), "10; 20; 30");
  EXPECT_TRUE(statement_->Master().result->InMemory());
}

}  // namespace
}  // namespace ficha::testing
