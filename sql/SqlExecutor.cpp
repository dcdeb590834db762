/*
 * Routes each statement to its family's code by statement kind. PrepareQuery is called per query,
 * and only SELECT and the three change kinds prepare anything there. Execute looks only at the
 * master query: it sends the transaction kinds to their own execution and every other kind but
 * kNone to the definition execution.
 */
#include "sql/SqlExecutor.h"

#include "sql/ChangeExecution.h"
#include "sql/DefinitionExecution.h"
#include "sql/SelectExecution.h"

namespace ficha {

void TSqlExecutor::PrepareQuery(TQueryStatement& statement, TDataQuery& query) {
  switch (query.kind) {
    case TStatementKind::kSelect:
      PrepareSelect(statement, query);
      break;
    case TStatementKind::kInsert:
    case TStatementKind::kUpdate:
    case TStatementKind::kDelete:
      PrepareChange(statement, query);
      break;
    default:
      // Data definition and transaction statements open their tables only
      // when they run.
      break;
  }
}

TStatementOutcome TSqlExecutor::Execute(TQueryStatement& statement) {
  TDataQuery& master = statement.Master();
  switch (master.kind) {
    case TStatementKind::kSelect:
      return ExecuteSelect(statement, master);
    case TStatementKind::kInsert:
    case TStatementKind::kUpdate:
    case TStatementKind::kDelete:
      return ExecuteChange(statement, master);
    case TStatementKind::kStartTransaction:
    case TStatementKind::kRollback:
    case TStatementKind::kCommit:
      return ExecuteTransaction(statement, master);
    // An empty statement runs nothing and returns a default-constructed outcome.
    case TStatementKind::kNone:
      return {};
    default:
      return ExecuteDefinition(statement, master);
  }
}

}  // namespace ficha
