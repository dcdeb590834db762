// INSERT, UPDATE and DELETE execution.
//
// Preparation opens the target table (the first source), resolves the
// target columns against it ("Invalid column name ..."), checks the number
// of values and binds them: INSERT values without columns in the context
// "insert values", UPDATE values against the query's source tables, string
// constants naming columns, in the context "update values". Constants of
// another type than their column are settled then (ValueAssignment.h).
//
// Execution: INSERT ... VALUES adds one record, without a transaction of
// its own. UPDATE and DELETE walk the accepted row combinations of their
// source tables (the target always leading) inside a portioned transaction
// (StatementTransaction.h). UPDATE evaluates every SET value against the
// row as it was before the statement and changes each target row at most
// once; DELETE deletes the target row of each combination. NOAUTOINC turns
// the target cursor's suppress-auto-increment mode on (off without it). The
// statement's progress callback gets the percentage of target rows passed
// and may stop the statement; what changed so far is committed.
//
// On an error, a transaction the statement started is rolled back and the
// error passes on; the rows of the portions committed before are added to
// the statement's rows affected.
//
// INSERT ... SELECT runs its nested query into rows held in memory first
// (so a statement that reads its own target sees none of its new rows),
// then adds one record per row in the portioned transaction, reporting the
// percentage of nested rows done.
#pragma once

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

// Opens the target (and FROM) tables and binds target columns and values;
// keeps them in query.plan. REQUIRES: statement.Database() is not null.
void PrepareChange(TQueryStatement& statement, TDataQuery& query);

// Performs the change; no result cursor. REQUIRES: PrepareChange ran.
TStatementOutcome ExecuteChange(TQueryStatement& statement, TDataQuery& query);

}  // namespace ficha
