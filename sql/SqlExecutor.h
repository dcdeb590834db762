// TSqlExecutor: runs parsed statements against the tables of their
// statement's database (TQueryStatement::Database()). It hands each
// statement family to its own execution: SELECT (SelectExecution.h),
// INSERT/UPDATE/DELETE (ChangeExecution.h), data definition and transaction
// statements (DefinitionExecution.h). What a query prepared lives in the
// query's `plan`, so one executor serves any number of statements.
//
// Stateless; copying is harmless but pointless.
#pragma once

#include "sql/QueryStatement.h"

namespace ficha {

class TSqlExecutor : public TStatementExecutor {
 public:
  // REQUIRES: statement.Database() is not null.
  void PrepareQuery(TQueryStatement& statement, TDataQuery& query) override;
  TStatementOutcome Execute(TQueryStatement& statement) override;
};

}  // namespace ficha
