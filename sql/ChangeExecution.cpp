#include "sql/ChangeExecution.h"

#include <cctype>
#include <chrono>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpPrepare.h"
#include "sql/ChangePlan.h"
#include "sql/ValueAssignment.h"

namespace ficha {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// INSERT: the target's own cursor, opened shared in the statement's database.
void PrepareInsert(TQueryStatement& statement, TDataQuery& query, TChangePlan& plan) {
  if (query.insert_select != nullptr) {
    // INSERT ... SELECT needs SELECT execution, which is not built yet.
    RaiseEngineError(FICHA_SQLPARSE, query.sources[0].name, {}, {},
                     "INSERT ... SELECT statements are not available yet");
  }
  const TSourceTable& table = query.sources[0];
  plan.insert_cursor = std::make_unique<TDataCursor>(statement.Database());
  plan.insert_cursor->SetTableName(table.name);
  plan.insert_cursor->SetInMemory(table.in_memory);
  plan.insert_cursor->Open();
  plan.target = plan.insert_cursor.get();
  ResolveTargetColumns(query, plan);

  TNoColumns no_columns;
  TExpBindSettings settings;
  settings.table_name = table.name;
  settings.context = "insert values";
  for (TUpdateValue& value : query.update_values) BindExpression(value.value, no_columns, settings);
  CheckValues(query, plan, "insert values");
}

TStatementOutcome ExecuteInsertValues(TDataQuery& query, TChangePlan& plan) {
  TDataCursor& target = *plan.target;
  target.SetSuppressAutoInc(query.no_auto_inc);
  TExpPrepareSettings prepare;
  prepare.language = target.LanguageId();
  prepare.sort = target.SortId();
  prepare.errors.table_name = target.TableName();
  prepare.errors.context = "insert values";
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
  TStatementOutcome outcome;
  outcome.rows_affected = 1;
  return outcome;
}

}  // namespace

TChangePlan::TChangePlan() = default;
TChangePlan::~TChangePlan() = default;

void ResolveTargetColumns(const TDataQuery& query, TChangePlan& plan) {
  const std::vector<TFieldDef>& fields = plan.target->Fields();
  const std::string& correlation = query.sources[0].CorrelationName();
  plan.fields.clear();
  for (const TUpdateField& target : query.update_fields) {
    if (target.all_columns) {
      for (const TFieldDef& f : fields)
        if (!f.calculated) plan.fields.push_back(f.number);
      continue;
    }
    const TExpToken& column = *target.column;
    int found = 0;
    if (column.table_name.empty() || SameName(column.table_name, correlation) ||
        SameName(column.table_name, query.sources[0].name)) {
      for (const TFieldDef& f : fields) {
        if (SameName(f.name, column.column_name)) {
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
  auto plan = std::make_unique<TChangePlan>();
  switch (query.kind) {
    case TStatementKind::kInsert:
      PrepareInsert(statement, query, *plan);
      break;
    default:
      RaiseEngineError(
          FICHA_SQLPARSE, {}, {}, {},
          std::string(StatementKindName(query.kind)) + " statements cannot be executed yet");
  }
  query.plan = std::move(plan);
}

TStatementOutcome ExecuteChange(TQueryStatement&, TDataQuery& query) {
  const auto start = std::chrono::steady_clock::now();
  auto& plan = static_cast<TChangePlan&>(*query.plan);
  TStatementOutcome outcome;
  switch (query.kind) {
    case TStatementKind::kInsert:
      outcome = ExecuteInsertValues(query, plan);
      break;
    default:
      RaiseEngineError(
          FICHA_SQLPARSE, {}, {}, {},
          std::string(StatementKindName(query.kind)) + " statements cannot be executed yet");
  }
  outcome.execution_time = MillisecondsSince(start);
  return outcome;
}

}  // namespace ficha
