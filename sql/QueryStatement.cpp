/*
 * Parses SQL text one statement at a time into a list of queries and executes the current
 * statement, keeping running totals across statements. Each statement becomes a master query,
 * followed by the sub-select queries parsed from it; the executor prepares them after parsing, and
 * a failure drops them all. Parameters found while parsing point into those trees, so they are
 * forgotten whenever the queries go. Execute copies parameter values in, runs the first statement,
 * then parses and runs any remaining text in turn.
 */
#include "sql/QueryStatement.h"

#include "common/ErrorCodes.h"
#include "engine/session/DataCursor.h"

namespace ficha {

TQueryStatement::TQueryStatement(TDataDirectory* database)
    : database_(database), parser_(this), statement_parser_(parser_, queries_) {
  // Parse errors carry this code and the context phrase, with no table name.
  parser_.SetErrorCode(FICHA_SQLPARSE);
  parser_.SetTableName({});
  parser_.SetContext("SQL statement");
}

// The parameter list points into the trees; forget it before they go.
TQueryStatement::~TQueryStatement() { DropQueries(); }

void TQueryStatement::DropQueries() {
  parameters_.clear();
  master_ = nullptr;
  live_result_ = false;
  // Later queries may be sub-selects of earlier ones: free in reverse order.
  while (!queries_.empty()) queries_.pop_back();
}

void TQueryStatement::Unprepare() {
  DropQueries();
  parser_.LoadText({});
}

void TQueryStatement::AddParameter(TExpToken* node) { parameters_.push_back(node); }

std::unique_ptr<TExpSubSelect> TQueryStatement::ParseSubSelect(TExpressionParser& parser) {
  (void)parser;  // the statement parser drives the same parser
  return std::make_unique<TSubSelectQuery>(&statement_parser_.ParseSubSelect());
}

void TQueryStatement::ParseOne(TStatementExecutor* executor) {
  DropQueries();
  try {
    // The master is pushed first, so any sub-selects it parses follow it in the list.
    queries_.push_back(std::make_unique<TDataQuery>());
    TDataQuery& master = *queries_.back();
    statement_parser_.ParseStatement(master);
    master_ = &master;
    if (executor != nullptr) {
      // The queries parsed last are prepared first.
      for (auto it = queries_.rbegin(); it != queries_.rend(); ++it) {
        executor->PrepareQuery(*this, **it);
      }
    }
  } catch (...) {
    DropQueries();
    // Parsing may have changed the context phrase, so it is restored before the error passes on.
    parser_.SetContext("SQL statement");
    throw;
  }
}

void TQueryStatement::Prepare(std::string_view text, TStatementExecutor* executor) {
  DropQueries();
  rows_affected_ = 0;
  execution_time_ = 0;
  parser_.SetContext("SQL statement");
  try {
    parser_.LoadText(text);
  } catch (...) {
    // A text that failed to load is replaced by an empty one.
    parser_.LoadText({});
    throw;
  }
  ParseOne(executor);
  if (status_) status_(master_->kind, live_result_, master_->selects_all_columns);
}

bool TQueryStatement::ParseNextStatement(TStatementExecutor* executor) {
  if (parser_.AtEnd()) return false;
  ParseOne(executor);
  return true;
}

TDataCursor* TQueryStatement::ExecuteCurrent(TStatementExecutor& executor,
                                             int64_t* transaction_start) {
  const TStatementOutcome outcome = executor.Execute(*this);
  execution_time_ += outcome.execution_time;
  switch (master_->kind) {
    case TStatementKind::kStartTransaction:
      *transaction_start = rows_affected_;
      break;
    case TStatementKind::kRollback:
      // Rows changed inside a rolled-back transaction do not count.
      rows_affected_ = *transaction_start;
      break;
    default:
      rows_affected_ += outcome.rows_affected;
      break;
  }
  return outcome.returns_rows ? master_->result.get() : nullptr;
}

TDataCursor* TQueryStatement::Execute(const std::vector<const TExpToken*>& values,
                                      TStatementExecutor& executor) {
  // Values match parameters by position, and any extra on either side is ignored; a null value
  // keeps the parameter's previous one.
  for (size_t i = 0; i < parameters_.size() && i < values.size(); ++i) {
    if (values[i] == nullptr) continue;
    parameters_[i]->CopyValueFrom(*values[i]);
    parameters_[i]->is_param = true;
  }
  rows_affected_ = 0;
  execution_time_ = 0;
  int64_t transaction_start = 0;
  TDataCursor* result = ExecuteCurrent(executor, &transaction_start);
  // Only the last statement's result is returned, while rows_affected_ and execution_time_ add up
  // over all of them.
  while (!parser_.AtEnd()) {
    // The previous statement's query objects, and with them its result,
    // go before the next statement is parsed.
    result = nullptr;
    ParseOne(&executor);
    result = ExecuteCurrent(executor, &transaction_start);
  }
  return result;
}

}  // namespace ficha
