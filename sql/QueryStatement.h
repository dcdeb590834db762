// TQueryStatement: the SQL statement of one query component. It owns the
// parser, the query objects of the current statement and its parameter
// list, and runs a text of several statements separated by `;` (a script).
//
// Prepare parses the first statement of a text. Execute binds parameter
// values, executes it and then parses and executes the rest of the script
// one statement at a time. Rows affected are added up over the script,
// except that START TRANSACTION remembers the total so far and ROLLBACK
// sets it back to that value; execution times are added up.
//
// Executing the statement kinds themselves is supplied through
// TStatementExecutor (TSqlExecutor in SqlExecutor.h). Without an executor the statement object is a
// parser only: Prepare and ParseNextStatement give a complete, inspectable description of every
// statement of a text.
//
// A statement belongs to one query component and is used by one thread at a
// time. Copying makes no sense and is disabled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/expr/ExpressionParser.h"
#include "sql/DataQuery.h"
#include "sql/StatementParser.h"

namespace ficha {

class TDataCursor;
class TDataDirectory;
class TQueryStatement;

// What executing one statement yielded.
struct TStatementOutcome {
  int64_t rows_affected = 0;
  double execution_time = 0;  // milliseconds
  // The master query's `result` holds the rows (a SELECT that returns rows).
  bool returns_rows = false;
};

// Executes parsed statements: the later step of the SQL engine.
class TStatementExecutor {
 public:
  virtual ~TStatementExecutor() = default;
  // Per-statement preparation of one query object; called for every query
  // object of the statement, in reverse order of creation.
  virtual void PrepareQuery(TQueryStatement& statement, TDataQuery& query) = 0;
  // Executes the prepared current statement.
  virtual TStatementOutcome Execute(TQueryStatement& statement) = 0;
};

class TQueryStatement : public TExpParserOwner {
 public:
  // Progress of a running statement in percent; setting *abort stops it.
  // Called by execution on the statement's thread.
  using ProgressCallback = std::function<void(int percent, bool* abort)>;
  // Told after every successful Prepare: the statement kind, whether a
  // SELECT's result is live, and whether its select list is `*` alone.
  using StatusCallback =
      std::function<void(TStatementKind kind, bool live_result, bool selects_all_columns)>;

  // database: not owned, may be null for a statement that is only parsed.
  explicit TQueryStatement(TDataDirectory* database);
  ~TQueryStatement() override;

  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  TDataDirectory* Database() const { return database_; }

  // Settings of the query component, read by execution.
  void SetProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }
  const ProgressCallback& Progress() const { return progress_; }
  void SetStatusCallback(StatusCallback callback) { status_ = std::move(callback); }
  void SetMaxRowCount(int32_t rows) { max_row_count_ = rows; }  // -1: no limit
  int32_t MaxRowCount() const { return max_row_count_; }
  // The bytes of a driving table's records a SELECT keeps while it reads
  // them in record order (0: the engine's default; tests set small ones).
  void SetKeptScanBudget(size_t bytes) { kept_scan_budget_ = bytes; }
  size_t KeptScanBudget() const { return kept_scan_budget_; }
  void SetRequestLive(bool live) { request_live_ = live; }
  bool RequestLive() const { return request_live_; }
  TExpressionParser& Parser() { return parser_; }

  // Loads text, parses its first statement and, with an executor, prepares
  // its query objects. Replaces the previous text and query objects. On an
  // error the statement is left unprepared (no query objects) and the error
  // propagates.
  void Prepare(std::string_view text, TStatementExecutor* executor = nullptr);

  // Parses the next statement of the script in place of the current one
  // (its query objects and parameters are dropped first). False, with
  // nothing changed, at the end of the text. REQUIRES: Prepared().
  bool ParseNextStatement(TStatementExecutor* executor = nullptr);

  // Binds `values` to the parameters of the current statement in order
  // (each parameter node takes the value, its type, size and scale; extra
  // values are ignored, missing ones leave NULL), executes it, then parses,
  // prepares and executes the rest of the script. Returns the result cursor
  // of the last statement when that returns rows, else null; the cursor is
  // owned by this object until the next statement is parsed. A failing
  // statement stops the script; those before it stay executed.
  // REQUIRES: Prepared().
  TDataCursor* Execute(const std::vector<const TExpToken*>& values, TStatementExecutor& executor);

  // Frees the query objects and the text.
  void Unprepare();

  bool Prepared() const { return master_ != nullptr; }
  // Whether the whole text has been parsed.
  bool AtEndOfText() const { return parser_.AtEnd(); }

  TStatementKind Kind() const { return master_ ? master_->kind : TStatementKind::kNone; }
  // REQUIRES: Prepared().
  TDataQuery& Master() const { return *master_; }
  // Every query object of the current statement in order of creation.
  const std::vector<std::unique_ptr<TDataQuery>>& Queries() const { return queries_; }
  const std::vector<TExpToken*>& Parameters() const { return parameters_; }
  int ParameterCount() const { return static_cast<int>(parameters_.size()); }
  bool ReturnsResultSet() const { return Kind() == TStatementKind::kSelect; }
  bool SelectsAllColumns() const { return master_ != nullptr && master_->selects_all_columns; }
  // Set by the preparation of a SELECT: its result is live, not a copy.
  bool LiveResult() const { return live_result_; }
  void SetLiveResult(bool live) { live_result_ = live; }

  int64_t RowsAffected() const { return rows_affected_; }
  // For an execution that fails after some of its changes became lasting
  // (committed portions): counts them before the error passes on.
  void AddRowsAffected(int64_t rows) { rows_affected_ += rows; }
  double ExecutionTime() const { return execution_time_; }

  // TExpParserOwner.
  void AddParameter(TExpToken* node) override;
  std::unique_ptr<TExpSubSelect> ParseSubSelect(TExpressionParser& parser) override;

 private:
  void DropQueries();
  // Creates the master, parses one statement into it and prepares it.
  void ParseOne(TStatementExecutor* executor);
  TDataCursor* ExecuteCurrent(TStatementExecutor& executor, int64_t* transaction_start);

  TDataDirectory* database_;
  TExpressionParser parser_;
  std::vector<std::unique_ptr<TDataQuery>> queries_;
  TStatementParser statement_parser_;
  TDataQuery* master_ = nullptr;
  std::vector<TExpToken*> parameters_;
  bool live_result_ = false;
  ProgressCallback progress_;
  StatusCallback status_;
  int32_t max_row_count_ = -1;
  size_t kept_scan_budget_ = 0;
  bool request_live_ = false;
  int64_t rows_affected_ = 0;
  double execution_time_ = 0;
};

}  // namespace ficha
