// SELECT execution: turns a parsed SELECT (and the sub-selects of UNION,
// IN (SELECT ...) and INSERT ... SELECT) into a result cursor.
#pragma once

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

// Opens the source tables, binds the select columns, decides live or
// copied and, for a copied result, creates the (empty) result table. The
// query's `plan` keeps what it made.
void PrepareSelect(TQueryStatement& statement, TDataQuery& query);

// Fills the result of a prepared SELECT (the master query) and leaves its
// cursor in query.result, positioned on the first row.
// REQUIRES: PrepareSelect ran on query.
TStatementOutcome ExecuteSelect(TQueryStatement& statement, TDataQuery& query);

}  // namespace ficha
