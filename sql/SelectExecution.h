// SELECT execution: turns a parsed SELECT (and the sub-selects of UNION,
// IN (SELECT ...) and INSERT ... SELECT) into a result cursor.
//
// A result is live (the source table's own cursor, with the WHERE
// condition as its filter and an index as its ORDER BY) when the caller
// asked for one and the query allows it, else copied: the rows are built in
// memory (ResultRows.h), grouped, made distinct, joined with UNION partners,
// sorted and cut to TOP there, and then handed over in a result table
// (ResultTable.h) -- or, with a row sink, to the caller one by one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/data/FieldDef.h"
#include "lib/expr/ExpValue.h"
#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

class TResultRows;

// Receives a SELECT's rows instead of a result table (a shell printing a
// result): prepare the statement with a TSqlExecutor, then call
// ExecuteSelect(statement, statement.Master(), &sink) in place of
// TQueryStatement::Execute. A query that needs no pass after its rows are read (no ORDER BY,
// GROUP BY, aggregate, DISTINCT or UNION) hands each row over as soon as it
// is made, so nothing is collected; the others hand their rows over once
// they are finished. A live result hands over its cursor's rows.
class TSelectRowSink {
 public:
  virtual ~TSelectRowSink() = default;
  // Once, before the first row: the fields of the records that follow
  // (laid out; hidden AVG count columns included, named "Sys__Avg__Count"
  // followed by the AVG column's number).
  virtual void Begin(const std::vector<TFieldDef>& fields) = 0;
  // One row (valid during the call only). Returning false ends the query
  // with the rows handed over so far. Blob fields of the record hold no
  // blob file reference: their texts come before the row through
  // BlobValue.
  virtual bool Row(const uint8_t* record) = 0;
  // The text of blob field `field` (1-based) of the row that follows; not
  // called for a NULL blob. A live result's rows keep their references.
  virtual void BlobValue(int /*field*/, std::string_view /*text*/) {}
};

// Opens the source tables, binds and checks the select columns, decides
// live or copied. The query's `plan` keeps what it made. A copied result's
// table is made when the query runs (it never exists empty).
void PrepareSelect(TQueryStatement& statement, TDataQuery& query);

// Fills the result of a prepared SELECT (the master query) and leaves its
// cursor in query.result, standing on the first row. With a sink the rows
// go to the sink instead and query.result stays empty. Rows affected is the
// number of result rows; running again empties and refills the result.
// REQUIRES: PrepareSelect ran on query.
TStatementOutcome ExecuteSelect(TQueryStatement& statement, TDataQuery& query,
                                TSelectRowSink* sink = nullptr);

// Runs a prepared sub-select into rows held in memory (INSERT ... SELECT,
// UNION partners), with the result fields in *fields.
// REQUIRES: PrepareSelect ran on query.
void ExecuteSelectRows(TQueryStatement& statement, TDataQuery& query, TResultRows** rows,
                       const std::vector<TFieldDef>** fields);

// IN (SELECT c ...): whether the nested query yields a row whose single
// column equals tested (converted to c's type; NULL equals NULL as a filter
// `c = value` has it). The nested query runs at the first test after
// ForgetSubSelectRows; later tests look its rows up.
// REQUIRES: PrepareSelect ran on query.
bool SubSelectHasRow(TQueryStatement& statement, TDataQuery& query, const TExpValue& tested);

// Drops the rows that the sub-selects of the statement's current queries
// keep, so that they run again. Each execution of a statement calls it
// first (ExecuteSelect does for its master query).
void ForgetSubSelectRows(TQueryStatement& statement);

}  // namespace ficha
