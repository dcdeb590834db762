// INSERT, UPDATE and DELETE execution.
#pragma once

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

// Opens the target (and FROM) tables and binds target columns and values.
void PrepareChange(TQueryStatement& statement, TDataQuery& query);

// Performs the change; no result cursor. REQUIRES: PrepareChange ran.
TStatementOutcome ExecuteChange(TQueryStatement& statement, TDataQuery& query);

}  // namespace ficha
