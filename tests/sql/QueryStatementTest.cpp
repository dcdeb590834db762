// The statement object: what a parse leaves for execution (query objects,
// parameters, sub-selects, column texts), and how a script is run: preparation
// order, parameter binding, rows affected over transactions, the result of
// the last statement, and a failure part-way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "engine/session/DataCursor.h"
#include "lib/expr/ExpTokenStack.h"
#include "sql/QueryStatement.h"
#include "sql/StatementText.h"

namespace ficha {
namespace {

// Returns the engine error text from preparing text, or an empty string when preparation succeeds,
// so each test can compare messages directly; exceptions of any other type pass through to the
// test.
std::string ErrorOf(TQueryStatement& statement, const std::string& text) {
  try {
    statement.Prepare(text);
  } catch (const EFichaEngineError& e) {
    return e.ErrorText();
  }
  return "";
}

// Parameters are numbered by where each `?` appears in the whole text: the JOIN condition's first,
// then the outer WHERE's, then the one inside the sub-select, even though that one belongs to a
// second query object.
TEST(QueryStatementTest, ParametersInOrderOfAppearanceAcrossSubSelects) {
  TQueryStatement statement(nullptr);
  statement.Prepare(
      "SELECT a FROM t JOIN u ON u.k = ? WHERE b = ? AND c IN (SELECT d FROM v WHERE e = ?)");
  ASSERT_EQ(statement.ParameterCount(), 3);
  const TDataQuery& master = statement.Master();
  // The first parameter is the right operand of the join condition `u.k = ?`.
  EXPECT_EQ(statement.Parameters()[0], master.joins[0].condition->right.get());
  // The WHERE root is the AND node; its left child is `b = ?`, whose right operand is the second
  // parameter.
  EXPECT_EQ(statement.Parameters()[1], master.where->left->right.get());

  // The sub-select is the statement's second query object, reached through
  // the IN node's handle.
  ASSERT_EQ(statement.Queries().size(), 2u);
  // The AND's right operand is the IN node, and its second argument carries the sub-select.
  const TExpToken& in = *master.where->right;
  // The cast yields null if the argument's sub-select is of another kind, and the ASSERT then
  // stops the test.
  const auto* handle = dynamic_cast<const TSubSelectQuery*>(in.args[1]->sub_select.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->Query(), statement.Queries()[1].get());
  // Only the outer query object is flagged as master; the nested one is not.
  EXPECT_FALSE(handle->Query()->is_master);
  EXPECT_EQ(statement.Parameters()[2], handle->Query()->where->right.get());
}

// Column text keeps the spacing inside each item as written, such as the two spaces in "a  +  1".
// An alias may follow AS or stand alone after the expression, and only the outermost aggregate
// function is recorded.
TEST(QueryStatementTest, ResultColumnsKeepTextAliasAndAggregate) {
  TQueryStatement statement(nullptr);
  statement.Prepare("SELECT COUNT( * ) AS n, a  +  1, MAX (b) m FROM t");
  const std::vector<TResultField>& columns = statement.Master().columns;
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].text, "COUNT( * )");
  EXPECT_EQ(columns[0].alias, "n");
  EXPECT_EQ(columns[0].aggregate, TExpCode::kCount);
  EXPECT_EQ(columns[1].text, "a  +  1");
  EXPECT_EQ(columns[1].aggregate, TExpCode::kNone);
  EXPECT_EQ(columns[2].aggregate, TExpCode::kMax);
  EXPECT_EQ(columns[2].alias, "m");
  // Naming the columns one by one is not select-all, even though the statement still returns a
  // result set.
  EXPECT_FALSE(statement.SelectsAllColumns());
  EXPECT_TRUE(statement.ReturnsResultSet());

  // Preparing again replaces the earlier state. Only a bare `*` counts as select-all; a qualified
  // `t.*` does not.
  statement.Prepare("SELECT * FROM t");
  EXPECT_TRUE(statement.SelectsAllColumns());
  statement.Prepare("SELECT t.* FROM t");
  EXPECT_FALSE(statement.SelectsAllColumns());
  // A DELETE returns no result set, and its kind is reported as kDelete.
  statement.Prepare("DELETE FROM t");
  EXPECT_FALSE(statement.ReturnsResultSet());
  EXPECT_EQ(statement.Kind(), TStatementKind::kDelete);
}

TEST(QueryStatementTest, PrepareReportsKindLiveFlagAndSelectAll) {
  struct Executor : TStatementExecutor {
    // The live flag of the result is copied from the request only while the master query is being
    // prepared, so the status callback sees it only when it was asked for.
    void PrepareQuery(TQueryStatement& statement, TDataQuery& query) override {
      if (&query == &statement.Master()) statement.SetLiveResult(statement.RequestLive());
    }
    TStatementOutcome Execute(TQueryStatement&) override { return {}; }
  } executor;
  std::vector<std::string> reports;
  TQueryStatement statement(nullptr);
  // Each successful Prepare calls back once with the kind, the live flag and the select-all flag;
  // this builds strings such as "SELECT live *".
  statement.SetStatusCallback([&](TStatementKind kind, bool live, bool all) {
    reports.push_back(std::string(StatementKindName(kind)) + (live ? " live" : "") +
                      (all ? " *" : ""));
  });
  statement.SetRequestLive(true);
  statement.Prepare("SELECT * FROM t", &executor);
  statement.SetRequestLive(false);
  statement.Prepare("SELECT a FROM t", &executor);
  statement.Prepare("CREATE INDEX k ON t (a)", &executor);
  // A DROP with nothing after it fails during Prepare and adds no report, so exactly three reports
  // remain.
  EXPECT_EQ(ErrorOf(statement, "DROP"), "TABLE or INDEX keyword expected, instead found ''");
  EXPECT_EQ(reports, (std::vector<std::string>{"SELECT live *", "SELECT", "CREATE INDEX"}));
}

// Each source keeps its qualified name, its correlation name, the MEMORY flag and its position in
// the FROM list, and a join refers to its table by that position.
TEST(QueryStatementTest, SourceTablesKeepPositionsAndCorrelationNames) {
  TQueryStatement statement(nullptr);
  // The C++ escape `\\` puts a single backslash into the SQL, so the first table name is db\t.
  statement.Prepare("SELECT a FROM db\\t x, MEMORY u LEFT JOIN \"v\" ON u.a = v.a");
  const std::vector<TSourceTable>& sources = statement.Master().sources;
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].FullName(), "db\\t");
  EXPECT_EQ(sources[0].CorrelationName(), "x");
  EXPECT_TRUE(sources[1].in_memory);
  EXPECT_EQ(sources[1].CorrelationName(), "u");
  // "v" is the third source, so its position is 2 counting from zero, and the LEFT JOIN's table
  // field names that position.
  EXPECT_EQ(sources[2].position, 2);
  EXPECT_EQ(statement.Master().joins[0].table, 2);
}

TEST(QueryStatementTest, FailedPrepareLeavesNothingPrepared) {
  TQueryStatement statement(nullptr);
  statement.Prepare("SELECT a FROM t WHERE b = ?");
  // The sub-select breaks off right after FROM, so the whole Prepare fails even though its first
  // part parsed.
  EXPECT_EQ(ErrorOf(statement, "SELECT a FROM t WHERE b = ? AND c IN (SELECT d FROM"),
            "Table name expected after FROM keyword, instead found ''");
  // A failed Prepare throws away the earlier prepared statement, its query objects and its
  // parameters.
  EXPECT_FALSE(statement.Prepared());
  EXPECT_TRUE(statement.Queries().empty());
  EXPECT_EQ(statement.ParameterCount(), 0);
  // The context phrase of the failed clause does not leak into the next text.
  EXPECT_EQ(ErrorOf(statement, "SELECT a FROM t WHERE b = 'x"),
            "Missing single quote after 'x' in WHERE clause");
  // Each error names the clause that was being parsed (WHERE clause, value expression or SQL
  // statement), so the phrase left by one failure must not appear in the next.
  EXPECT_EQ(ErrorOf(statement, "UPDATE t SET a = 1 /*"),
            "Missing ending comment slash and asterisk in value expression");
  EXPECT_EQ(ErrorOf(statement, "DROP TABLE 'x"), "Missing single quote after 'x' in SQL statement");
  // After three failures in a row the statement still prepares normally.
  statement.Prepare("COMMIT");
  EXPECT_EQ(statement.Kind(), TStatementKind::kCommit);
}

TEST(QueryStatementTest, DeeplyNestedSubSelectsAreRefused) {
  std::string text = "SELECT a FROM t WHERE a";
  // 200 nested IN sub-selects go past the nesting limit, and Prepare refuses them with a depth
  // error instead of preparing.
  for (int i = 0; i < 200; ++i) text += " IN (SELECT a FROM t WHERE a";
  text += " = 1";
  for (int i = 0; i < 200; ++i) text += ")";
  TQueryStatement statement(nullptr);
  EXPECT_EQ(ErrorOf(statement, text), "Expression is nested too deeply in WHERE clause");
  EXPECT_FALSE(statement.Prepared());

  // A long UNION chain is no recursion.
  std::string chain = "SELECT a FROM t";
  // 2000 UNION parts build 2001 query objects side by side at one depth, so the depth limit does
  // not refuse them.
  for (int i = 0; i < 2000; ++i) chain += " UNION SELECT a FROM t";
  statement.Prepare(chain);
  EXPECT_EQ(statement.Queries().size(), 2001u);
}

// Records what the statement asks of execution; rows affected per statement
// kind come from a table, and one statement can be made to fail.
class FakeExecutor : public TStatementExecutor {
 public:
  // Records each query object in the order preparation visits it.
  void PrepareQuery(TQueryStatement& statement, TDataQuery& query) override {
    (void)statement;
    prepared.push_back(&query);
  }
  // Renders the master query as text and records it. If the text equals fail_on it throws, and
  // this happens before any parameter is recorded. Otherwise it records parameter values, gives a
  // SELECT a cursor, and reports rows affected for UPDATE, DELETE and INSERT: 100 when the first
  // source is "big", 3 otherwise. Every call adds 1.5 to the execution time.
  TStatementOutcome Execute(TQueryStatement& statement) override {
    TDataQuery& master = statement.Master();
    const std::string text = DataQueryText(master);
    executed.push_back(text);
    if (text == fail_on) RaiseEngineError(11949, {}, {}, {}, "execution failed");
    for (TExpToken* p : statement.Parameters()) {
      // A parameter that was given no value shows as "null".
      bound.push_back(p->is_null ? "null" : std::to_string(p->IntegerValue()));
    }
    TStatementOutcome outcome;
    outcome.execution_time = 1.5;
    if (master.kind == TStatementKind::kSelect) {
      master.result = std::make_unique<TDataCursor>(nullptr);
      outcome.returns_rows = true;
    } else if (master.kind == TStatementKind::kUpdate || master.kind == TStatementKind::kDelete ||
               master.kind == TStatementKind::kInsert) {
      outcome.rows_affected = master.sources.front().name == "big" ? 100 : 3;
    }
    return outcome;
  }

  // Query objects in the order PrepareQuery received them.
  std::vector<TDataQuery*> prepared;
  // Rendered text of each statement passed to Execute, including transaction statements.
  std::vector<std::string> executed;
  // Parameter values, in parameter order, across all executed statements.
  std::vector<std::string> bound;
  // Rendered statement text that makes Execute throw; when empty, no statement matches.
  std::string fail_on;
};

// The INSERT's master is created first at [0] and the IN sub-select last at [2]. Preparation
// visits them newest first, so the innermost query is prepared before the queries that contain it.
TEST(QueryStatementTest, PreparationRunsInReverseOrderOfCreation) {
  FakeExecutor executor;
  TQueryStatement statement(nullptr);
  statement.Prepare("INSERT INTO t SELECT a FROM u WHERE a IN (SELECT b FROM v)", &executor);
  ASSERT_EQ(statement.Queries().size(), 3u);
  ASSERT_EQ(executor.prepared.size(), 3u);
  EXPECT_EQ(executor.prepared[0], statement.Queries()[2].get());
  EXPECT_EQ(executor.prepared[2], statement.Queries()[0].get());
}

TEST(QueryStatementTest, RowsAffectedLeaveOutRolledBackTransactions) {
  struct Case {
    const char* script;
    int64_t rows;
  };
  // Each change counts 3 rows, or 100 on "big". For example: 3 + 100 rolled back gives 3; 100
  // committed + 3 gives 103; 3 + 100 rolled back + 3 gives 6; and 100 followed by a ROLLBACK with
  // no START gives 0.
  const Case cases[] = {
      {"UPDATE t SET a = 1", 3},
      {"UPDATE t SET a = 1; DELETE FROM t;", 6},
      {"UPDATE t SET a = 1; START TRANSACTION; DELETE FROM big; ROLLBACK", 3},
      {"START TRANSACTION; DELETE FROM big; COMMIT; UPDATE t SET a = 1", 103},
      {"UPDATE t SET a = 1; START TRANSACTION; DELETE FROM big; ROLLBACK WORK; "
       "INSERT INTO t VALUES (1)",
       6},
      // ROLLBACK without START goes back to the start of the script.
      {"DELETE FROM big; ROLLBACK", 0},
  };
  for (const Case& c : cases) {
    FakeExecutor executor;
    TQueryStatement statement(nullptr);
    statement.Prepare(c.script, &executor);
    EXPECT_EQ(statement.Execute({}, executor), nullptr) << c.script;
    EXPECT_EQ(statement.RowsAffected(), c.rows) << c.script;
    // Every statement of the script, transaction statements included, passes through the executor
    // and adds 1.5.
    EXPECT_DOUBLE_EQ(statement.ExecutionTime(), 1.5 * executor.executed.size()) << c.script;
    // A trailing semicolon still leaves the text position at the end.
    EXPECT_TRUE(statement.AtEndOfText());
  }
}

TEST(QueryStatementTest, TheScheduleScriptRunsAllThreeStatements) {
  // The statements are separated by carriage returns. The CREATE TABLE has extra trailing clauses,
  // and each statement must be split off and run on its own.
  const char script[] =
      "CREATE TABLE IF NOT EXISTS \"DIGITO9\"\r(\r   \"DIG_DDD\" VARCHAR(3),\r   \"DIG_DATA\" "
      "TIMESTAMP,\r   \"DIG_DATAFIM\" TIMESTAMP,\r   \"DIG_STATUS\" SMALLINT \rLANGUAGE \"ANSI "
      "Standard\" SORT \"Default Order\"\rUSER MAJOR VERSION 1\r);\rCREATE INDEX IF NOT EXISTS "
      "\"KDIGDDD\" ON \"DIGITO9\" (\"DIG_DDD\");\rCREATE INDEX IF NOT EXISTS \"KDIGDATA\" ON "
      "\"DIGITO9\" (\"DIG_DATA\");";
  FakeExecutor executor;
  TQueryStatement statement(nullptr);
  statement.Prepare(script, &executor);
  EXPECT_EQ(statement.Execute({}, executor), nullptr);
  ASSERT_EQ(executor.executed.size(), 3u);
  // The rendered text drops the double quotes around identifiers.
  EXPECT_EQ(executor.executed[1], "CREATE INDEX IF NOT EXISTS KDIGDDD ON DIGITO9 (DIG_DDD)");
  EXPECT_EQ(executor.executed[2], "CREATE INDEX IF NOT EXISTS KDIGDATA ON DIGITO9 (DIG_DATA)");
  // CREATE statements add no rows affected.
  EXPECT_EQ(statement.RowsAffected(), 0);
}

TEST(QueryStatementTest, ParametersAreBoundToTheFirstStatementOnly) {
  FakeExecutor executor;
  TQueryStatement statement(nullptr);
  statement.Prepare("UPDATE t SET a = ? WHERE b = ?; DELETE FROM t WHERE c = ?", &executor);
  // Only the first statement's two `?` are counted when the script is prepared.
  ASSERT_EQ(statement.ParameterCount(), 2);
  TExpTokenPtr seven = TakeExpToken();
  seven->SetInteger(7);
  TExpTokenPtr nine = TakeExpToken();
  nine->SetInteger(9);
  // The three values reach only the UPDATE's two parameters. The DELETE's `?` stays unbound and is
  // recorded as "null", so the third value is not carried over to it.
  statement.Execute({seven.get(), nine.get(), seven.get()}, executor);
  EXPECT_EQ(executor.bound, (std::vector<std::string>{"7", "9", "null"}));
  // After execution the count is that of the last statement run, the DELETE with one parameter.
  EXPECT_EQ(statement.ParameterCount(), 1);
}

TEST(QueryStatementTest, TheResultIsThatOfTheLastStatement) {
  FakeExecutor executor;
  TQueryStatement statement(nullptr);
  statement.Prepare("SELECT a FROM t", &executor);
  TDataCursor* result = statement.Execute({}, executor);
  ASSERT_NE(result, nullptr);
  // The returned cursor is the one the executor stored in the master query.
  EXPECT_EQ(result, statement.Master().result.get());

  statement.Prepare("UPDATE t SET a = 1; SELECT a FROM t", &executor);
  result = statement.Execute({}, executor);
  EXPECT_NE(result, nullptr);
  // After a script, Kind reports the last statement's kind, not the first one's.
  EXPECT_EQ(statement.Kind(), TStatementKind::kSelect);

  // A row-returning statement followed by a change hands back nothing.
  statement.Prepare("SELECT a FROM t; DELETE FROM t", &executor);
  EXPECT_EQ(statement.Execute({}, executor), nullptr);
}

TEST(QueryStatementTest, AFailingStatementStopsTheScript) {
  FakeExecutor executor;
  // Matches the rendered form of the second statement, so the UPDATE runs first and the second
  // DELETE never runs.
  executor.fail_on = "DELETE from=[u]";
  TQueryStatement statement(nullptr);
  statement.Prepare("UPDATE t SET a = 1; DELETE FROM u; DELETE FROM v", &executor);
  // The executor's exception passes out of Execute unchanged.
  EXPECT_THROW(statement.Execute({}, executor), EFichaEngineError);
  EXPECT_EQ(executor.executed,
            (std::vector<std::string>{"UPDATE t set=[col:a=int:1]", "DELETE from=[u]"}));

  // A statement that does not parse stops the script the same way.
  FakeExecutor second;
  // "DELETE u" lacks FROM. Later statements of a script are parsed only when their turn comes, so
  // the UPDATE has already run when the parse fails.
  statement.Prepare("UPDATE t SET a = 1; DELETE u; DELETE FROM v", &second);
  try {
    statement.Execute({}, second);
    ADD_FAILURE() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorText(), "FROM keyword expected, instead found 'u'");
  }
  EXPECT_EQ(second.executed, (std::vector<std::string>{"UPDATE t set=[col:a=int:1]"}));
  // A parse failure during Execute also leaves the statement unprepared.
  EXPECT_FALSE(statement.Prepared());
}

}  // namespace
}  // namespace ficha
