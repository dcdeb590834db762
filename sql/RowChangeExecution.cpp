// UPDATE and DELETE: the target and FROM tables walked with TQuerySources,
// the target always leading, each accepted row combination changing the
// target's current row inside the statement's portioned transaction.
#include "sql/RowChangeExecution.h"

#include <unordered_set>

#include "common/EngineError.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "lib/expr/ExpPrepare.h"
#include "sql/ChangePlan.h"
#include "sql/QuerySources.h"
#include "sql/SelectExecution.h"
#include "sql/StatementTransaction.h"
#include "sql/ValueAssignment.h"

namespace ficha {

void PrepareRowChange(TQueryStatement& statement, TDataQuery& query, TChangePlan& plan) {
  plan.sources = std::make_unique<TQuerySources>(statement, query);
  TQuerySources& sources = *plan.sources;
  sources.Open();
  plan.target = &sources.Cursor(0);
  sources.SetSubSelectTest([&statement](const TExpSubSelect& sub, const TExpValue& tested) {
    return SubSelectHasRow(statement, *static_cast<const TSubSelectQuery&>(sub).Query(), tested);
  });
  sources.BindConditions();
  if (query.kind != TStatementKind::kUpdate) return;
  ResolveTargetColumns(query, plan);
  TExpBindSettings settings;
  settings.table_name = query.sources[0].name;
  settings.context = "update values";
  settings.strings_may_name_columns = true;
  for (TUpdateValue& value : query.update_values) sources.Bind(value.value, settings);
  CheckValues(query, plan, "update values");
}

namespace {

// The progress of the walk through the statement's callback; false stops.
std::function<bool(int)> ProgressOf(TQueryStatement& statement) {
  if (!statement.Progress()) return {};
  return [&statement](int percent) {
    bool abort = false;
    statement.Progress()(percent, &abort);
    return !abort;
  };
}

}  // namespace

TStatementOutcome ExecuteRowChange(TQueryStatement& statement, TDataQuery& query,
                                   TChangePlan& plan) {
  TQuerySources& sources = *plan.sources;
  TDataCursor& target = *plan.target;
  const bool update = query.kind == TStatementKind::kUpdate;
  sources.Plan(query.where, true);

  std::vector<TExpTokenPtr> values;
  if (update) {
    target.SetSuppressAutoInc(query.no_auto_inc);
    TExpPrepareSettings prepare;
    prepare.language = sources.Language();
    prepare.sort = sources.Sort();
    prepare.errors.table_name = target.TableName();
    prepare.errors.context = "update values";
    for (const TUpdateValue& value : query.update_values)
      values.push_back(PrepareExpression(*value.value, &sources, prepare));
  }
  TValueAssigner assigner(target, "UPDATE");
  TStatementTransaction transaction(*target.Database(), target, query);
  TSourceCursor& source = sources.Source(0);
  std::vector<uint8_t> row(target.RecordBuffer().size());
  // Target rows this statement changed: each is changed once, from the
  // values it had before the statement, even when a later combination (or
  // an index walk meeting the changed key again) finds it once more.
  std::unordered_set<int32_t> changed;

  auto update_row = [&]() {
    if (!changed.insert(target.RecordNumber()).second) return;
    // Locks the row and reads it again: another program may have changed
    // it since the walk read it.
    target.GetCurrent(nullptr, true);
    source.record = target.RecordBuffer();
    row = source.record;
    try {
      for (size_t i = 0; i < values.size(); ++i) {
        const TFieldDef& field = target.Fields()[static_cast<size_t>(plan.fields[i] - 1)];
        // Without NOAUTOINC the row keeps its number.
        if (IsAutoIncField(field.type, field.subtype) && !query.no_auto_inc) continue;
        TExpValue value;
        sources.Evaluator().EvaluateValue(*values[i], source.record.data(), &value);
        assigner.Assign(field, value, row.data());
      }
      target.ModifyRecord(row.data(), true, false);
    } catch (...) {
      target.ReleaseOpenBlobs();
      try {
        target.CancelRecord();
      } catch (...) {
      }
      throw;
    }
    transaction.RowChanged();
  };

  return transaction.Run(statement, [&]() {
    sources.ForEachRow(
        [&]() {
          if (update) {
            update_row();
            return TRowVisit::kNext;
          }
          target.DeleteRecord(nullptr, true);
          transaction.RowChanged();
          return TRowVisit::kCurrentRemoved;
        },
        ProgressOf(statement));
  });
}

}  // namespace ficha
