// UPDATE and DELETE execution (see ChangeExecution.h for the rules).
// Internal to change execution.
#pragma once

#include "sql/ChangePlan.h"
#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

// Opens the target and FROM tables (TQuerySources), binds the WHERE and
// JOIN conditions and, for UPDATE, resolves the SET columns and binds their
// values against the sources.
void PrepareRowChange(TQueryStatement& statement, TDataQuery& query, TChangePlan& plan);

// Walks the accepted row combinations and changes the target's rows in the
// statement's portioned transaction. REQUIRES: PrepareRowChange ran.
TStatementOutcome ExecuteRowChange(TQueryStatement& statement, TDataQuery& query,
                                   TChangePlan& plan);

}  // namespace ficha
