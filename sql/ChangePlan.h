// TChangePlan: what the preparation of an INSERT, UPDATE or DELETE keeps
// for its execution (the query's `plan`): the target table's cursor, the
// target columns (one per value) and, for UPDATE and DELETE, the query's
// source tables. Internal to change execution.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/expr/ExpColumns.h"
#include "sql/DataQuery.h"

namespace ficha {

class TDataCursor;
class TDataDirectory;
class TQuerySources;
class TQueryStatement;

class TChangePlan : public TQueryPlan {
 public:
  TChangePlan();
  ~TChangePlan() override;
  TChangePlan(const TChangePlan&) = delete;
  TChangePlan& operator=(const TChangePlan&) = delete;

  // INSERT: the target's own cursor; UPDATE and DELETE: null (the target is
  // the first of `sources`).
  std::unique_ptr<TDataCursor> insert_cursor;
  // The target table's cursor (owned by one of the above).
  TDataCursor* target = nullptr;
  // Target field numbers (1-based), one per value.
  std::vector<int> fields;
};

// A resolver that knows no columns: INSERT ... VALUES cannot refer to any.
class TNoColumns : public TExpColumnResolver {
 public:
  bool ResolveColumn(TExpToken&) override { return false; }
};

// Resolves the target columns of query (`update_fields`; `*` for every
// column in table order) against the target cursor into plan.fields.
// Raises the invalid-column message for a name the table lacks.
void ResolveTargetColumns(const TDataQuery& query, TChangePlan& plan);

// The value-count check and the settling of constants (ValueAssignment.h).
void CheckValues(TDataQuery& query, const TChangePlan& plan, const char* context);

}  // namespace ficha
