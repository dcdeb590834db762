// Data definition (CREATE/ALTER/DROP TABLE, CREATE/DROP INDEX) and
// transaction statements (START TRANSACTION, COMMIT, ROLLBACK).
#pragma once

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

// Both return no result cursor and no rows affected.
TStatementOutcome ExecuteDefinition(TQueryStatement& statement, TDataQuery& query);
TStatementOutcome ExecuteTransaction(TQueryStatement& statement, TDataQuery& query);

}  // namespace ficha
