/*
 * Drives the query component through a table built fresh for each test. CreateSchedule runs the
 * schedule script and fills DIGITO9 with three known rows: DDD 11, 12 and 91, with statuses 1, 0
 * and 2. Each test then sets text through SetSql, opens or executes query_, and checks the
 * results, field text, row counts or errors. The checks cover navigation, parameter parsing and
 * binding, master fields, live edits, messages and database transactions. The fixture helpers
 * Rows, Exec and ErrorOf drive the same query_ and database_, so a test closes query_ before using
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ErrorCodes.h"
#include "tests/components/ComponentFixture.h"
#include "tests/sql/ScheduleScript.h"

namespace ficha {
namespace {

using testing::kScheduleScript;

class QueryTest : public ComponentFixture {
 protected:
  // The script must run before the INSERTs because it creates DIGITO9. The three rows are what
  // later expectations are worked from: only '12' has status 0, and only '91' has status 2.
  void CreateSchedule() {
    SetSql(kScheduleScript);
    query_->ExecSQL();
    Exec(
        {"INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('11', "
         "'2012-07-29 00:00:00','2012-10-29 00:00:00',1)",
         "INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('12', "
         "'2013-08-01 00:00:00','2013-11-25 00:00:00', 0)",
         "INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('91', "
         "'2014-11-02 00:00:00','2014-12-11 00:00:00', 2)"});
  }
};

TEST_F(QueryTest, ScheduleScriptOfThreeStatementsRunsInOneExecSQL) {
  CreateSchedule();
  EXPECT_FALSE(query_->Active()) << "a CREATE leaves nothing open";
  EXPECT_FALSE(query_->Prepared()) << "ExecSQL alone unprepares again";
  // The table is created with form_ as its owner, like the other components here, so no delete
  // follows.
  auto* table = new TFichaTable(form_.get());
  table->SetDatabaseName("DBDados");
  table->SetSessionName("KXFICHA");
  table->SetTableName("DIGITO9");
  table->Open();
  std::vector<std::string> names;
  // Indexes are collected as name=fields, so one comparison checks both the order and the key
  // fields of the two indexes the script made.
  for (const TIndexDefItem& index : table->IndexDefs())
    names.push_back(index.name + "=" + index.fields);
  EXPECT_EQ(names, (std::vector<std::string>{"KDIGDDD=DIG_DDD", "KDIGDATA=DIG_DATA"}));
  EXPECT_EQ(table->UserMajorVersion(), 1);
  table->Close();
  // CheckTable gives empty text when it has nothing to report about the table.
  EXPECT_EQ(CheckTable("DIGITO9"), "");
}

TEST_F(QueryTest, SelectIsWalkedWithEofFieldByNameAndNext) {
  CreateSchedule();
  // Only '12' passes both conditions. '11' has status 1, and '91' starts in 2014, after the date
  // limit.
  SetSql("SELECT * FROM DIGITO9 WHERE DIG_DATA <= '2013-09-02' AND DIG_STATUS=0");
  query_->Open();
  std::vector<std::string> due;
  // Eof is tested before each read, so an empty result adds nothing. The lower-case "dig_ddd"
  // shows that FieldByName ignores case.
  while (!query_->Eof()) {
    due.push_back(query_->FieldByName("dig_ddd")->AsString());
    query_->Next();
  }
  query_->Close();
  EXPECT_EQ(due, std::vector<std::string>{"12"});

  // Rows joins each row's columns with '|' and shows dates as dd/mm/yyyy. Ordering by date gives
  // 11, 12, 91.
  EXPECT_EQ(Rows("SELECT DIG_DDD, DIG_DATA, DIG_STATUS FROM DIGITO9 ORDER BY DIG_DATA,DIG_DDD"),
            (std::vector<std::string>{"11|29/07/2012|1", "12|01/08/2013|0", "91|02/11/2014|2"}));
}

TEST_F(QueryTest, NavigationAndCounts) {
  CreateSchedule();
  SetSql("SELECT DIG_DDD FROM DIGITO9 ORDER BY DIG_DDD");
  query_->Open();
  // After Open the first row is current, Bof is set and RecNo counts from 1.
  EXPECT_TRUE(query_->Bof());
  EXPECT_FALSE(query_->Eof());
  EXPECT_EQ(query_->RecordCount(), 3);
  EXPECT_EQ(query_->RecNo(), 1);
  // Last sets Eof even though row 3 is current and readable.
  query_->Last();
  EXPECT_TRUE(query_->Eof());
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "91");
  EXPECT_EQ(query_->RecNo(), 3);
  query_->Next();
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "91") << "a failed move keeps the row";
  // Prior leaves the end and clears Eof, landing on the middle row '12'.
  query_->Prior();
  EXPECT_FALSE(query_->Eof());
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "12");
  // From row 2 only one step back exists, so MoveBy returns the distance actually moved (-1)
  // rather than the distance asked for.
  EXPECT_EQ(query_->MoveBy(-5), -1);
  EXPECT_TRUE(query_->Bof());
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "11");
  // From row 1, two steps forward reach row 3, so the full 2 is returned.
  EXPECT_EQ(query_->MoveBy(2), 2);
  EXPECT_EQ(query_->RecNo(), 3);
  query_->First();
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "11");
  EXPECT_TRUE(query_->Bof());
  query_->Close();
}

TEST_F(QueryTest, EmptyResultIsAtEofAtOnce) {
  CreateSchedule();
  SetSql("SELECT DIG_DDD FROM DIGITO9 WHERE DIG_DDD='31'");
  query_->Open();
  EXPECT_TRUE(query_->Eof());
  EXPECT_TRUE(query_->Bof());
  EXPECT_TRUE(query_->IsEmpty());
  // With no rows RecNo is 0, and a field still resolves by name and reads as empty text.
  EXPECT_EQ(query_->RecNo(), 0);
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "");
  query_->Close();
}

TEST_F(QueryTest, ChangesReportRowsAffectedAndLeaveTheQueryClosed) {
  CreateSchedule();
  struct Case {
    std::string sql;
    int rows;
  };
  // Traced on the three schedule rows: status 0 is only '12' (1 row); the date update hits all 3;
  // '48' is added; status 1 is now '11' and '12' (2 rows); '00' matches nothing; then 2 rows plus
  // '48' make 3.
  const Case cases[] = {
      {"UPDATE DIGITO9 SET DIG_STATUS=1 WHERE DIG_STATUS=0", 1},
      {"UPDATE DIGITO9 SET DIG_DATAFIM='2020-01-01 00:00:00'", 3},
      {"INSERT INTO DIGITO9 (DIG_DDD, DIG_STATUS) VALUES ('48', 0)", 1},
      {"DELETE FROM DIGITO9 WHERE DIG_STATUS=1", 2},
      {"DELETE FROM DIGITO9 WHERE DIG_DDD='00'", 0},
      // Rows of several statements add up.
      {"UPDATE DIGITO9 SET DIG_STATUS=3; UPDATE DIGITO9 SET DIG_STATUS=4 WHERE DIG_DDD='48'", 3},
  };
  for (const Case& c : cases) {
    SetSql(c.sql);
    query_->ExecSQL();
    EXPECT_EQ(query_->RowsAffected(), c.rows) << c.sql;
    EXPECT_FALSE(query_->Active()) << c.sql;
    // Only a non-negative time is required, since a fast statement can measure 0.
    EXPECT_GE(query_->ExecutionTime(), 0) << c.sql;
  }
  EXPECT_EQ(Rows("SELECT DIG_DDD, DIG_STATUS FROM DIGITO9 ORDER BY DIG_DDD"),
            (std::vector<std::string>{"48|4", "91|3"}));
}

TEST_F(QueryTest, ProgressReachesAHandlerSetAfterPrepareAndItsAbortStopsTheChange) {
  CreateSchedule();
  SetSql("UPDATE DIGITO9 SET DIG_STATUS=7");
  // The handler is installed after Prepare, yet it must still receive the progress of the ExecSQL
  // that follows.
  query_->Prepare();
  std::vector<int> seen;
  bool abort_first = false;
  query_->OnQueryProgress = [&](TFichaQuery&, int percent, bool& abort) {
    seen.push_back(percent);
    if (abort_first) abort = true;
  };
  query_->ExecSQL();
  // Each of the three rows reports its share in whole percent: 1/3 gives 33, 2/3 gives 66 and 3/3
  // gives 100.
  EXPECT_EQ(seen, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(query_->RowsAffected(), 3);

  seen.clear();
  // Setting abort in the first call stops the statement at 33 percent, with no row changed.
  abort_first = true;
  SetSql("UPDATE DIGITO9 SET DIG_STATUS=8");
  query_->ExecSQL();
  EXPECT_EQ(seen, std::vector<int>{33});
  EXPECT_EQ(query_->RowsAffected(), 0) << "stopped before the first row";

  // Without a handler any more the statement runs whole.
  query_->OnQueryProgress = nullptr;
  query_->ExecSQL();
  EXPECT_EQ(query_->RowsAffected(), 3);
  // A single distinct value of 8 shows that the last run reached every row.
  EXPECT_EQ(Rows("SELECT DISTINCT DIG_STATUS FROM DIGITO9"), std::vector<std::string>{"8"});
}

TEST_F(QueryTest, ExecSqlOfSelectLeavesTheQueryOpen) {
  CreateSchedule();
  SetSql("SELECT COUNT(*) AS N FROM DIGITO9");
  // A statement that returns rows opens the query even through ExecSQL.
  query_->ExecSQL();
  ASSERT_TRUE(query_->Active());
  EXPECT_EQ(query_->FieldByName("N")->AsInteger(), 3);
  query_->Close();
  // Closing an open that was not preceded by an explicit Prepare unprepares it and drops the
  // query's hold on database_.
  EXPECT_FALSE(query_->Prepared());
  EXPECT_EQ(database_->RefCount(), 0) << "the query let go of its database";
}

TEST_F(QueryTest, SqlLinesAreJoinedAndLineBreaksOfAnyKindSeparate) {
  CreateSchedule();
  // The bare \r, bare \n and \r\n each end a line, and the trailing break adds no empty fourth
  // line.
  query_->SQL().SetText("SELECT DIG_DDD\rFROM DIGITO9\nWHERE DIG_DDD = '91'\r\n");
  EXPECT_EQ(query_->SQL().Count(), 3);
  // Text rejoins the lines with \r\n after each one, the last included.
  EXPECT_EQ(query_->Text(), "SELECT DIG_DDD\r\nFROM DIGITO9\r\nWHERE DIG_DDD = '91'\r\n");
  query_->Open();
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "91");
  query_->Close();
}

TEST_F(QueryTest, OnlyAChangedTextUnprepares) {
  CreateSchedule();
  SetSql("SELECT DIG_DDD FROM DIGITO9");
  query_->Prepare();
  ASSERT_TRUE(query_->Prepared());
  // Assigning identical text does not count as a change, so the preparation stays.
  query_->SQL().Assign({"SELECT DIG_DDD FROM DIGITO9"});
  EXPECT_TRUE(query_->Prepared()) << "the same text again";
  query_->Open();
  query_->Close();
  EXPECT_TRUE(query_->Prepared()) << "an explicit Prepare outlives Close";
  // Different text unprepares the query, and that also releases the database reference held since
  // Prepare.
  query_->SQL().Assign({"SELECT DIG_DATA FROM DIGITO9"});
  EXPECT_FALSE(query_->Prepared());
  EXPECT_EQ(database_->RefCount(), 0);
}

TEST_F(QueryTest, DuplicateColumnNamesGetANumber) {
  CreateSchedule();
  SetSql("SELECT DIG_DDD, DIG_DDD, DIG_DDD FROM DIGITO9 WHERE DIG_DDD='11'");
  query_->Open();
  // A repeated column keeps its name the first time; later copies get _1, _2 and so on in column
  // order.
  ASSERT_EQ(query_->FieldCount(), 3);
  EXPECT_EQ(query_->Fields(0)->FieldName(), "DIG_DDD");
  EXPECT_EQ(query_->Fields(1)->FieldName(), "DIG_DDD_1");
  EXPECT_EQ(query_->Fields(2)->FieldName(), "DIG_DDD_2");
  query_->Close();
}

TEST_F(QueryTest, TextFormsOfEveryFieldType) {
  Exec(
      {"CREATE TABLE T (S VARCHAR(10), I INTEGER, SI SMALLINT, L LARGEINT, F FLOAT, M MONEY, "
       "B BOOLEAN, D DATE, TM TIME, TS TIMESTAMP, N NUMERIC(10,2), MM MEMO, W WORD, AI AUTOINC)",
       "INSERT INTO T (S, I, SI, L, F, M, B, D, TM, TS, N, MM, W) VALUES ('abc', -42, 7, "
       "9000000000, 1.5, 2.25, TRUE, '2013-09-02', '13:45:10', '2013-09-02 08:05:00', 12.5, "
       "'line1' || #13 || #10 || 'line2', 65535)",
       "INSERT INTO T (S) VALUES (NULL)"});
  // The NULL row is inserted second, and ordering by AI puts the filled row first.
  SetSql("SELECT * FROM T ORDER BY AI");
  query_->Open();
  struct Case {
    const char* field;
    TFieldType type;
    std::string text;
  };
  // The text forms shown use a comma as the decimal separator and dd/mm/yyyy dates. A NUMERIC
  // value of 12.5 prints without a trailing zero, and the memo's #13 || #10 joins its lines with
  // CR LF.
  const Case cases[] = {
      {"S", TFieldType::ftString, "abc"},
      {"I", TFieldType::ftInteger, "-42"},
      {"SI", TFieldType::ftSmallint, "7"},
      {"L", TFieldType::ftLargeint, "9000000000"},
      {"F", TFieldType::ftFloat, "1,5"},
      {"M", TFieldType::ftCurrency, "2,25"},
      {"B", TFieldType::ftBoolean, "True"},
      {"D", TFieldType::ftDate, "02/09/2013"},
      {"TM", TFieldType::ftTime, "13:45:10"},
      {"TS", TFieldType::ftDateTime, "02/09/2013 08:05:00"},
      {"N", TFieldType::ftBCD, "12,5"},
      {"MM", TFieldType::ftMemo, "line1\r\nline2"},
      {"W", TFieldType::ftWord, "65535"},
      // A copied result holds the value, not the counter.
      {"AI", TFieldType::ftInteger, "1"},
  };
  for (const Case& c : cases) {
    TField* f = query_->FieldByName(c.field);
    EXPECT_EQ(f->DataType(), c.type) << c.field;
    EXPECT_EQ(f->AsString(), c.text) << c.field;
    EXPECT_FALSE(f->IsNull()) << c.field;
  }
  EXPECT_EQ(query_->FieldByName("I")->AsInteger(), -42);
  EXPECT_DOUBLE_EQ(query_->FieldByName("F")->AsFloat(), 1.5);
  EXPECT_TRUE(query_->FieldByName("B")->AsBoolean());
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", query_->FieldByName("TS")->AsDateTime()),
            "2013-09-02 08:05");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", query_->FieldByName("D")->AsDateTime()), "02/09/2013");
  query_->Next();
  // The second row set only S, and set it to NULL. Every column except AI therefore reads as null,
  // as empty text and as 0.
  for (const Case& c : cases) {
    if (std::string(c.field) == "AI") continue;
    TField* f = query_->FieldByName(c.field);
    EXPECT_TRUE(f->IsNull()) << c.field;
    EXPECT_EQ(f->AsString(), "") << "NULL reads as empty text: " << c.field;
    EXPECT_EQ(f->AsInteger(), 0) << c.field;
  }
  query_->Close();
}

TEST_F(QueryTest, ParametersAreParsedAndBound) {
  CreateSchedule();
  SetSql(
      "SELECT DIG_DDD FROM DIGITO9 WHERE DIG_DDD = :DDD AND DIG_DATA >= "
      "'2012-01-01 00:00:00' AND DIG_STATUS < :status");
  // Both :DDD and :status are found, and names keep the case written in the text.
  ASSERT_EQ(query_->Params().Count(), 2);
  EXPECT_EQ(query_->Params()[0].Name(), "DDD");
  // Each parameter becomes ?, and Text ends the single line with \r\n.
  EXPECT_EQ(query_->Text(),
            "SELECT DIG_DDD FROM DIGITO9 WHERE DIG_DDD = ? AND DIG_DATA >= "
            "'2012-01-01 00:00:00' AND DIG_STATUS < ?\r\n");
  // ParamByName ignores case, so "ddd" and "STATUS" find DDD and status. With '12' and status
  // below 5, row '12' matches.
  query_->ParamByName("ddd")->SetAsString("12");
  query_->ParamByName("STATUS")->SetAsInteger(5);
  query_->Open();
  EXPECT_EQ(query_->FieldByName("DIG_DDD")->AsString(), "12");
  query_->Close();

  // A change of the text keeps the values of the names still there.
  query_->SQL().Add("ORDER BY DIG_DDD");
  // Adding a line reparses the text, and the value bound to DDD is carried over because the name
  // is still present.
  EXPECT_EQ(query_->ParamByName("DDD")->AsString(), "12");

  // A string of blanks is NULL.
  Exec({"INSERT INTO DIGITO9 (DIG_DDD, DIG_STATUS) VALUES ('77', 9)"});
  SetSql("UPDATE DIGITO9 SET DIG_DDD = :V WHERE DIG_STATUS = 9");
  // A value of only blanks is bound as NULL. Row '77' is the only row with status 9, so exactly
  // one DDD becomes NULL.
  query_->ParamByName("V")->SetAsString("   ");
  query_->ExecSQL();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM DIGITO9 WHERE DIG_DDD IS NULL"),
            std::vector<std::string>{"1"});

  // "::" is one ":" and quoted text is not examined.
  TParams params;
  // Single and double quoted text is copied unchanged. A double quote after the colon gives a name
  // with a blank in it, and "::" collapses to one colon.
  EXPECT_EQ(ParseSqlParams("SELECT 'a:b', \"c:d\", x::y FROM T WHERE a=:p1,:\"p 2\")", &params),
            "SELECT 'a:b', \"c:d\", x:y FROM T WHERE a=?,?)");
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[1].Name(), "p 2");
  // A colon naming nothing stays, a quote left open runs to the end.
  const struct {
    const char* text;
    const char* parsed;
    int params;
  } cases[] = {{"a : b", "a : b", 0},
               {"end:", "end:", 0},
               {"`t:x` :p", "`t:x` ?", 1},
               {"x = ':p and :q", "x = ':p and :q", 0},
               {":a,:b)", "?,?)", 2}};
  // In order: a colon followed by a blank, or at the end, stays literal; backtick-quoted text is
  // skipped; an unclosed quote swallows the rest; names end at ',' and ')'.
  for (const auto& c : cases) {
    TParams found;
    EXPECT_EQ(ParseSqlParams(c.text, &found), c.parsed) << c.text;
    EXPECT_EQ(found.Count(), c.params) << c.text;
  }
}

TEST_F(QueryTest, UnboundParametersTakeTheMastersFieldOfTheSameName) {
  CreateSchedule();
  TFichaQuery* master = NewQuery("Master");
  master->SQL().Add("SELECT DIG_DDD FROM DIGITO9 WHERE DIG_STATUS = 2");
  master->Open();
  auto* source = new TDataSource(form_.get());
  source->DataSet = master;
  query_->DataSource = source;
  // No value is set for :DIG_DDD, so it takes the master's current DIG_DDD. That is '91', the only
  // status 2 row, whose end date 2014-12-11 reads as 11/12/2014.
  SetSql("SELECT DIG_DATAFIM FROM DIGITO9 WHERE DIG_DDD = :DIG_DDD");
  query_->Open();
  EXPECT_EQ(query_->FieldByName("DIG_DATAFIM")->AsString(), "11/12/2014");
  query_->Close();
  master->Close();
}

TEST_F(QueryTest, MaxRowCountLimitsTheResult) {
  CreateSchedule();
  // The limit set on query_ shows in the count that Rows returns, so Rows runs through query_. A
  // value of -1 removes the limit again.
  query_->SetMaxRowCount(2);
  EXPECT_EQ(Rows("SELECT DIG_DDD FROM DIGITO9 ORDER BY DIG_DDD").size(), 2u);
  query_->SetMaxRowCount(-1);
  EXPECT_EQ(Rows("SELECT DIG_DDD FROM DIGITO9 ORDER BY DIG_DDD").size(), 3u);
}

TEST_F(QueryTest, LiveResultIsEditedThroughTheQuery) {
  CreateSchedule();
  query_->SetRequestLive(true);
  SetSql("SELECT * FROM DIGITO9 WHERE DIG_DDD = '12'");
  query_->Open();
  // With RequestLive set, the result of a single-table SELECT can be modified, and Edit and Post
  // write straight into DIGITO9.
  ASSERT_TRUE(query_->CanModify());
  query_->Edit();
  query_->FieldByName("DIG_STATUS")->SetAsInteger(1);
  query_->Post();
  query_->Close();
  query_->SetRequestLive(false);
  EXPECT_EQ(Rows("SELECT DIG_STATUS FROM DIGITO9 WHERE DIG_DDD = '12'"),
            std::vector<std::string>{"1"});
  // A query set read-only is not changed.
  query_->SetReadOnly(true);
  SetSql("SELECT * FROM DIGITO9");
  query_->Open();
  // Query1 is the name of query_, and the dataset base adds it as a prefix to this message.
  EXPECT_EQ(ErrorOf([&] { query_->Edit(); }), "Query1: Cannot modify a read-only dataset");
  query_->Close();
}

// Every message of the query component, word for word, with the name
// prefix where the dataset base raises it.
TEST_F(QueryTest, Messages) {
  CreateSchedule();
  struct Case {
    const char* what;
    std::function<void()> body;
    std::string message;
  };
  // Clearing first makes an empty case leave no lines at all, because SetSql is skipped for empty
  // text.
  auto set_sql = [&](const std::string& text) {
    query_->SQL().Clear();
    if (!text.empty()) SetSql(text);
  };
  const Case cases[] = {
      {"empty text, ExecSQL",
       [&] {
         set_sql("");
         query_->ExecSQL();
       },
       "No SQL statement available"},
      {"empty text, Open",
       [&] {
         set_sql("");
         query_->Open();
       },
       "No SQL statement available"},
      {"empty text, Prepare",
       [&] {
         set_sql("");
         query_->Prepare();
       },
       "No SQL statement available"},
      {"no rows to open",
       [&] {
         // Open runs the UPDATE and then fails because no rows come back. The check after the loop
         // proves the change stayed.
         set_sql("UPDATE DIGITO9 SET DIG_STATUS = 7 WHERE DIG_DDD = '91'");
         query_->Open();
       },
       "Error creating table handle."},
      {"unknown field",
       [&] {
         set_sql("SELECT DIG_DDD FROM DIGITO9");
         query_->Open();
         query_->FieldByName("XYZ");
       },
       "Query1: Field 'XYZ' not found"},
      {"ExecSQL while open",
       [&] {
         set_sql("SELECT DIG_DDD FROM DIGITO9");
         query_->Open();
         query_->ExecSQL();
       },
       "Query1: Cannot perform this operation on an open dataset"},
      {"setting a field while browsing",
       [&] {
         set_sql("SELECT DIG_DDD FROM DIGITO9");
         query_->Open();
         query_->FieldByName("DIG_DDD")->SetAsString("x");
       },
       "Query1: Table is not in edit or insert mode."},
      {"unbound parameter",
       [&] {
         set_sql("SELECT DIG_DDD FROM DIGITO9 WHERE DIG_DDD = :D");
         query_->Open();
       },
       "No value for parameter 'D'"},
      {"database name while held",
       [&] {
         set_sql("SELECT DIG_DDD FROM DIGITO9");
         query_->Open();
         query_->SetDatabaseName("Other");
       },
       "Cannot perform this operation on an open database."},
      {"parse error",
       [&] {
         set_sql("SELEC DIG_DDD FROM DIGITO9");
         query_->ExecSQL();
       },
       ""},
  };
  for (const Case& c : cases) {
    const std::string message = ErrorOf(c.body);
    // An empty expected message marks the parse error, where only the engine error text is looked
    // for.
    if (c.message.empty()) {
      EXPECT_NE(message.find("Ficha Engine Error # 11949"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.message) << c.what;
    }
    // Every case, including those that failed midway, must leave the query unprepared once it is
    // closed.
    if (query_->Active()) query_->Close();
    EXPECT_FALSE(query_->Prepared()) << c.what;
  }
  // The UPDATE of "no rows to open" ran before the error.
  EXPECT_EQ(Rows("SELECT DIG_STATUS FROM DIGITO9 WHERE DIG_DDD = '91'"),
            std::vector<std::string>{"7"});
  // After all the failures the query must hold no reference to database_.
  EXPECT_EQ(database_->RefCount(), 0);
}

TEST_F(QueryTest, FailingStatementPassesTheEngineErrorAndLeavesTheQueryClosed) {
  CreateSchedule();
  SetSql("SELECT * FROM NOSUCHTABLE");
  try {
    query_->Open();
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    // The engine error reaches the caller with its own code rather than being wrapped, and Open
    // leaves the query inactive.
    EXPECT_EQ(e.ErrorCode(), FICHA_OSENOENT) << e.Message();
  }
  EXPECT_FALSE(query_->Active());
}

TEST_F(QueryTest, TransactionsOfTheDatabaseCoverQueryChanges) {
  CreateSchedule();
  database_->StartTransaction();
  // Exec's UPDATE goes through database_, so the rollback undoes it and the count of status 5
  // stays 0.
  Exec({"UPDATE DIGITO9 SET DIG_STATUS = 5"});
  database_->Rollback();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM DIGITO9 WHERE DIG_STATUS = 5"),
            std::vector<std::string>{"0"});
  database_->StartTransaction();
  Exec({"UPDATE DIGITO9 SET DIG_STATUS = 5"});
  // After the commit the update stays, and all three rows have status 5.
  database_->Commit(true);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM DIGITO9 WHERE DIG_STATUS = 5"),
            std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace ficha
