/*
 * Prepares and runs INSERT, UPDATE and DELETE. PrepareChange builds a TChangePlan (opened sources,
 * target cursor, 1-based target field numbers) and stores it in query.plan; ExecuteChange casts
 * that plan back and dispatches on the statement kind, so it must run only after PrepareChange on
 * the same query. UPDATE and DELETE go to PrepareRowChange and ExecuteRowChange. INSERT ... VALUES
 * builds one record and inserts it with no statement transaction. INSERT ... SELECT first runs its
 * nested query into in-memory rows, then inserts one record per row inside a
 * TStatementTransaction, reporting progress through TRowProgress.
 */
#include "sql/ChangeExecution.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/TableNames.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpPrepare.h"
#include "sql/ChangePlan.h"
#include "sql/QuerySources.h"
#include "sql/ResultRows.h"
#include "sql/ResultValues.h"
#include "sql/RowChangeExecution.h"
#include "sql/SelectExecution.h"
#include "sql/SelectPlan.h"
#include "sql/StatementTransaction.h"
#include "sql/ValueAssignment.h"

namespace ficha {
namespace {

// Uses the monotonic steady_clock, so a change of the system clock cannot skew the result; the
// result is a fractional count of milliseconds.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// INSERT: the target opened shared as the query's one source (in the
// database its prefix names). The values of INSERT ... SELECT are the nested query's columns,
// which is prepared before this query.
void PrepareInsert(TQueryStatement& statement, TDataQuery& query, TChangePlan& plan) {
  // sources[0] is the INSERT target, added first by the parser.
  const TSourceTable& table = query.sources[0];
  plan.sources = std::make_unique<TQuerySources>(statement, query);
  plan.sources->Open();
  // Cursor 0 is the target. The pointer stays valid only as long as plan.sources lives, because
  // the sources own the cursor.
  plan.target = &plan.sources->Cursor(0);
  // Must follow the line above: ResolveTargetColumns reads plan.target->Fields().
  ResolveTargetColumns(query, plan);

  // For INSERT ... SELECT only the column count is checked here. The nested rows are converted to
  // the target types at execution, by the assigner.
  if (query.insert_select != nullptr) {
    const auto& select = static_cast<const TSelectPlan&>(*query.insert_select->plan);
    if (select.columns.size() != plan.fields.size()) {
      RaiseEngineError(FICHA_SQLPARSE, table.name, {}, {},
                       "The number of values must match the number of table columns");
    }
    return;
  }
  // Values are bound against a resolver that finds no column, so any column reference in VALUES
  // fails to bind.
  TNoColumns no_columns;
  TExpBindSettings settings;
  settings.table_name = table.name;
  settings.context = "insert values";
  for (TUpdateValue& value : query.update_values) BindExpression(value.value, no_columns, settings);
  // Counts are compared only after binding, so a binding error in a value is reported before a
  // count mismatch.
  CheckValues(query, plan, "insert values");
}

// Reports the percentage of i rows out of total through the statement's
// callback whenever it grew by the session's progress step; false when the
// callback asks to stop.
class TRowProgress {
 public:
  // step_ is the percentage gap between reports. Steps 4 gives 25; steps 300 gives 100/300 = 0,
  // raised to 1; no session or steps 0 gives 100, so only completion is reported.
  TRowProgress(TQueryStatement& statement, size_t total) : statement_(statement), total_(total) {
    const TDataSession* session =
        statement.Database() != nullptr ? statement.Database()->Session() : nullptr;
    const int steps = session != nullptr ? session->ProgressSteps() : 0;
    step_ = steps > 0 ? std::max(1, 100 / steps) : 100;
  }
  // With no callback, or no rows to pass, the statement always continues. Example: total 8, step
  // 25. Rows 2 give 25 >= 0+25, so 25 is reported and last_ becomes 25. Rows 3 give 37, which is
  // below 50, so nothing is reported.
  bool Passed(size_t rows) {
    if (!statement_.Progress() || total_ == 0) return true;
    const int percent = static_cast<int>(rows * 100 / total_);
    if (percent < last_ + step_) return true;
    last_ = percent;
    bool abort = false;
    statement_.Progress()(percent, &abort);
    return !abort;
  }

 private:
  TQueryStatement& statement_;
  size_t total_;
  int step_ = 100;
  int last_ = 0;
};

// The nested query runs to completion before the transaction starts, so it never reads rows this
// statement inserts.
TStatementOutcome ExecuteInsertSelect(TQueryStatement& statement, TDataQuery& query,
                                      TChangePlan& plan) {
  TDataCursor& target = *plan.target;
  // Set on every execution, either on or off, so a previous statement's mode does not carry over
  // to the cursor.
  target.SetSuppressAutoInc(query.no_auto_inc);
  TResultRows* rows = nullptr;
  const std::vector<TFieldDef>* fields = nullptr;
  ExecuteSelectRows(statement, *query.insert_select, &rows, &fields);

  TValueAssigner assigner(target, "INSERT");
  TStatementTransaction transaction(*target.Database(), target, query);
  TRowProgress progress(statement, rows->Count());
  // One buffer of the target's record size is reused for every row. InitRecord resets it before
  // each row is filled.
  std::vector<uint8_t> record(target.RecordBuffer().size());
  return transaction.Run(statement, [&]() {
    for (size_t r = 0; r < rows->Count(); ++r) {
      const uint8_t* row = rows->Row(r);
      target.InitRecord(record.data());
      try {
        for (size_t i = 0; i < plan.fields.size(); ++i) {
          // plan.fields holds 1-based field numbers, hence the -1.
          const TFieldDef& field = target.Fields()[static_cast<size_t>(plan.fields[i] - 1)];
          // Skipping an auto-increment target still advances i, so nested column i stays paired
          // with target field i; that nested value is simply dropped.
          if (IsAutoIncField(field.type, field.subtype) && !query.no_auto_inc) continue;
          const TFieldDef& column = (*fields)[i];
          TExpValue value;
          if (column.type == kFldBlob) {
            // The nested rows keep blob texts beside the records.
            value.SetText(kFldBlob, rows->Blob(column, row));
            value.subtype = column.subtype;
          } else {
            ReadRecordValue(column, row, &value);
          }
          assigner.Assign(field, value, record.data());
        }
        target.InsertRecord(record.data(), false);
      } catch (...) {
        target.ReleaseOpenBlobs();
        throw;
      }
      // Counts the row for the transaction's portioning and for the rows affected.
      transaction.RowChanged();
      // A stop from the callback only ends the loop. Run then finishes normally with the rows
      // inserted so far.
      if (!progress.Passed(r + 1)) break;
    }
  });
}

TStatementOutcome ExecuteInsertValues(TDataQuery& query, TChangePlan& plan) {
  TDataCursor& target = *plan.target;
  target.SetSuppressAutoInc(query.no_auto_inc);
  TExpPrepareSettings prepare;
  prepare.language = target.LanguageId();
  prepare.sort = target.SortId();
  prepare.errors.table_name = target.TableName();
  prepare.errors.context = "insert values";
  // The evaluator gets no cursor, since VALUES expressions never refer to columns.
  TExpEvaluator evaluator(nullptr, prepare.language, prepare.sort, prepare.errors);
  TValueAssigner assigner(target, "INSERT");

  std::vector<uint8_t> record(target.RecordBuffer().size());
  target.InitRecord(record.data());
  try {
    for (size_t i = 0; i < plan.fields.size(); ++i) {
      const TFieldDef& field = target.Fields()[static_cast<size_t>(plan.fields[i] - 1)];
      // Without NOAUTOINC the table numbers the row itself.
      if (IsAutoIncField(field.type, field.subtype) && !query.no_auto_inc) continue;
      const TExpToken& bound = *query.update_values[i].value;
      TExpValue value;
      // Constants are loaded directly. Other expressions, such as those with parameters, are
      // prepared again at each execution and evaluated with no row.
      if (bound.IsConstant()) {
        LoadValue(bound, &value);
        assigner.Assign(field, value, record.data());
      } else {
        const TExpTokenPtr prepared = PrepareExpression(bound, nullptr, prepare);
        evaluator.EvaluateValue(*prepared, nullptr, &value);
        assigner.Assign(field, value, record.data());
      }
    }
    target.InsertRecord(record.data(), false);
  } catch (...) {
    target.ReleaseOpenBlobs();
    throw;
  }
  // A single VALUES row always reports one affected row.
  TStatementOutcome outcome;
  outcome.rows_affected = 1;
  return outcome;
}

}  // namespace

TChangePlan::TChangePlan() = default;
TChangePlan::~TChangePlan() = default;

// A qualified column matches only when its qualifier is the correlation name or the plain table
// name; anything else leaves found at 0 and raises the error.
void ResolveTargetColumns(const TDataQuery& query, TChangePlan& plan) {
  const std::vector<TFieldDef>& fields = plan.target->Fields();
  const std::string& correlation = query.sources[0].CorrelationName();
  // Cleared first, so preparing the same plan again does not append the columns twice.
  plan.fields.clear();
  for (const TUpdateField& target : query.update_fields) {
    if (target.all_columns) {
      for (const TFieldDef& f : fields)
        if (!f.calculated) plan.fields.push_back(f.number);
      continue;
    }
    const TExpToken& column = *target.column;
    // 0 means not found, because field numbers start at 1.
    int found = 0;
    if (column.table_name.empty() || EqualIgnoringCase(column.table_name, correlation) ||
        EqualIgnoringCase(column.table_name, query.sources[0].name)) {
      for (const TFieldDef& f : fields) {
        if (EqualIgnoringCase(f.name, column.column_name)) {
          found = f.number;
          break;
        }
      }
    }
    if (found == 0) {
      RaiseEngineError(FICHA_SQLPARSE, query.sources[0].name, column.column_name, {},
                       "Invalid column name '" + column.column_name + "'" +
                           " or table correlation name " + "'" + column.table_name + "'" +
                           " specified in table columns");
    }
    plan.fields.push_back(found);
  }
}

void CheckValues(TDataQuery& query, const TChangePlan& plan, const char* context) {
  // The count check comes first, so the loop below never indexes past update_values.
  if (query.update_values.size() != plan.fields.size()) {
    RaiseEngineError(FICHA_SQLPARSE, query.sources[0].name, {}, {},
                     "The number of values must match the number of table columns");
  }
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    SettleConstant(*query.update_values[i].value,
                   plan.target->Fields()[static_cast<size_t>(plan.fields[i] - 1)],
                   query.sources[0].name, context);
  }
}

void PrepareChange(TQueryStatement& statement, TDataQuery& query) {
  // The plan is moved into query.plan only after preparation succeeds. If preparation throws, the
  // partial plan and its opened sources are destroyed here.
  auto plan = std::make_unique<TChangePlan>();
  if (query.kind == TStatementKind::kInsert) {
    PrepareInsert(statement, query, *plan);
  } else {
    PrepareRowChange(statement, query, *plan);
  }
  query.plan = std::move(plan);
}

TStatementOutcome ExecuteChange(TQueryStatement& statement, TDataQuery& query) {
  const auto start = std::chrono::steady_clock::now();
  // Valid only because PrepareChange stored a TChangePlan in this query.
  auto& plan = static_cast<TChangePlan&>(*query.plan);
  // Sub-selects of IN conditions run again for every execution.
  ForgetSubSelectRows(statement);
  TStatementOutcome outcome;
  if (query.kind != TStatementKind::kInsert) {
    outcome = ExecuteRowChange(statement, query, plan);
  } else if (query.insert_select != nullptr) {
    outcome = ExecuteInsertSelect(statement, query, plan);
  } else {
    outcome = ExecuteInsertValues(query, plan);
  }
  // The time covers the whole change, including the nested SELECT of INSERT ... SELECT.
  outcome.execution_time = MillisecondsSince(start);
  return outcome;
}

}  // namespace ficha
