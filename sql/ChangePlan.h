// TChangePlan: what the preparation of an INSERT, UPDATE or DELETE keeps
// for its execution (the query's `plan`): the query's source tables (the
// target first) and the target columns (one per value). Internal to change
// execution.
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

  // The target first, then the FROM tables of UPDATE and DELETE.
  std::unique_ptr<TQuerySources> sources;
  // The target table's cursor (owned by `sources`).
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
