// TFichaQuery: the text of one or more SQL statements, run by the SQL
// engine. ExecSQL runs it; Open runs it and opens its rows as a dataset
// (a SELECT); the rows are then read with Eof, FieldByName and Next.
//
// The text is SQL()'s lines joined with CR LF. Several statements separated
// by ";" run one after the other in one execution; rows affected and the
// execution time are summed over them, and the rows are those of the last
// statement when it returns any. Parameters (":NAME") are parsed out of the
// text when ParamCheck is on and bound from Params() or, for those without
// a value, from the master DataSource's current row.
//
// Life: unprepared → prepared (statement parsed) → open (a result cursor)
// → closed, and unprepared again once nothing holds the query's database.
// A query used only with ExecSQL therefore parses its text anew each time.
// Changing SQL always closes and unprepares.
//
// Errors: "No SQL statement available" for an empty text, engine errors
// (EFichaEngineError) as the engine raises them; a parse error (11949)
// leaves the query unprepared. Open of a statement without rows raises
// "Error creating table handle." after the statement has run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "components/FichaDataSet.h"
#include "components/dataset/Params.h"
#include "components/dataset/Strings.h"

namespace ficha {

class TQueryStatement;
class TSqlExecutor;

class TFichaQuery : public TFichaDBDataSet {
 public:
  explicit TFichaQuery(TComponent* owner);
  ~TFichaQuery() override;

  // The statement text. Every change closes and unprepares the query and
  // parses the parameters again (keeping the values of names still there).
  TStrings& SQL() { return sql_; }
  // The text the engine is given: the joined lines, parameters as "?".
  const std::string& Text() const { return text_; }

  TParams& Params() { return params_; }
  // Raises "Parameter '%s' not found" when missing.
  TParam* ParamByName(std::string_view name);
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool on) { param_check_ = on; }
  // A master whose current row gives values to unbound parameters.
  TDataSource* DataSource = nullptr;

  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool on);
  // -1: no limit. Goes to a prepared statement at once.
  int32_t MaxRowCount() const { return max_row_count_; }
  void SetMaxRowCount(int32_t rows);
  // Set when the engine's result is read-only; may be set by the caller.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }

  void Prepare();
  void UnPrepare();
  bool Prepared() const;

  // Runs the text. When the statement that ran last returns rows the query
  // is left open on them. REQUIRES: closed.
  void ExecSQL();
  // Results of the last execution.
  int32_t RowsAffected() const { return rows_affected_; }
  double ExecutionTime() const { return execution_time_; }

  // Progress of a running statement in percent; setting abort stops it.
  std::function<void(TFichaQuery&, int percent, bool& abort)> OnQueryProgress;

  bool CanModify() const override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void OnLastReasonRemoved() override;

 private:
  void SqlChanged();
  // Creates and prepares the engine statement (nothing when prepared).
  void PrepareStatement();
  // Prepares when needed, binds the parameters and runs the text; returns
  // the result cursor of the last statement, or null.
  TDataCursor* Execute();
  void BindMasterValues();

  TStrings sql_;
  std::string text_;
  TParams params_;
  bool param_check_ = true;
  bool request_live_ = false;
  int32_t max_row_count_ = -1;
  bool read_only_ = false;
  int32_t rows_affected_ = 0;
  double execution_time_ = 0;
  std::unique_ptr<TQueryStatement> statement_;
  std::unique_ptr<TSqlExecutor> executor_;
  // The cursor ExecSQL left for Open.
  TDataCursor* pending_cursor_ = nullptr;
};

}  // namespace ficha
