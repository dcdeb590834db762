/*
 * Feeds SQL text to a query statement, either run as a script through an executor that executes
 * nothing or parsed statement after statement, and checks each parsed statement's structure. The
 * executor's hooks call CheckStatement in script mode, and the loop calls it directly otherwise.
 * Only a FICHA_SQLPARSE error with a bounded message that leaves the statement unprepared is
 * accepted; any other exception or broken promise aborts.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "lib/expr/ExpTokenStack.h"
#include "sql/QueryStatement.h"
#include "sql/StatementText.h"
#include "tests/fuzz/harness/FuzzTargets.h"

namespace ficha {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "statement parser fuzz: %s\n", what);
  std::abort();
}

// Promises of a parsed statement that execution will rely on.
void CheckStatement(const TQueryStatement& statement) {
  if (!statement.Prepared()) Fail("parsed statement not prepared");
  const TDataQuery& master = statement.Master();
  if (master.kind == TStatementKind::kNone || !master.is_master) Fail("master query");
  // The master query must be the first entry of the statement's query list.
  if (statement.Queries().empty() || statement.Queries().front().get() != &master) {
    Fail("master not first in the query list");
  }
  for (const auto& query : statement.Queries()) {
    // Each join must index a source of its own query and carry a condition.
    for (const TJoin& join : query->joins) {
      if (join.table < 0 || join.table >= static_cast<int>(query->sources.size()) ||
          !join.condition) {
        Fail("join");
      }
    }
    if (query->kind == TStatementKind::kSelect && query->columns.empty()) Fail("select list");
    // Insert, update and delete need at least one source, the table they change.
    if ((query->kind == TStatementKind::kInsert || query->kind == TStatementKind::kUpdate ||
         query->kind == TStatementKind::kDelete) &&
        query->sources.empty()) {
      Fail("changed table");
    }
  }
  for (const TExpToken* parameter : statement.Parameters()) {
    if (parameter == nullptr || !parameter->is_param) Fail("parameter");
  }
  if (StatementText(statement).empty()) Fail("empty printed statement");
}

// Executes nothing; lets the script loop run over every statement.
class NullExecutor : public TStatementExecutor {
 public:
  // Both hooks check the statement, so script mode covers the same promises as stepwise parsing.
  void PrepareQuery(TQueryStatement& statement, TDataQuery& query) override {
    (void)query;
    CheckStatement(statement);
  }
  TStatementOutcome Execute(TQueryStatement& statement) override {
    CheckStatement(statement);
    TStatementOutcome outcome;
    outcome.rows_affected = 1;
    return outcome;
  }
};

}  // namespace

int FuzzStatementParser(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool execute = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    // The inner block destroys the statement and executor before FreeSpares runs below.
    NullExecutor executor;
    TQueryStatement statement(nullptr);
    try {
      if (execute) {
        statement.Prepare(text, &executor);
        statement.Execute({}, executor);
        if (!statement.AtEndOfText()) Fail("script stopped before its end");
      } else {
        statement.Prepare(text);
        // Checks the statement Prepare parsed first, then each one ParseNextStatement yields until
        // it returns false.
        do {
          CheckStatement(statement);
        } while (statement.ParseNextStatement());
      }
    } catch (const EFichaEngineError& e) {
      if (e.ErrorCode() != FICHA_SQLPARSE) Fail("error code");
      if (e.ErrorText().empty() || e.ErrorText().size() > kMaxErrorContextText) Fail("message");
      // A failed parse must not leave the statement marked prepared.
      if (statement.Prepared()) Fail("prepared after an error");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "statement parser fuzz: %s\n", e.what());
      Fail("unexpected exception");
    }
  }
  ExpTokenPool().FreeSpares();
  return 0;
}

}  // namespace ficha
