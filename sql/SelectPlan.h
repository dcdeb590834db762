// TSelectPlan: what the preparation of a SELECT keeps for its executions:
// the open source tables, the result columns and fields, the live/copied
// decision and the sort orders of the passes after the fill.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/index/SortRecords.h"
#include "lib/expr/ExpToken.h"
#include "sql/DataQuery.h"
#include "sql/QuerySources.h"
#include "sql/ResultColumns.h"
#include "sql/ResultRows.h"
#include "sql/ResultValues.h"

namespace ficha {

class TSelectPlan : public TQueryPlan {
 public:
  TSelectPlan() = default;
  TSelectPlan(const TSelectPlan&) = delete;
  TSelectPlan& operator=(const TSelectPlan&) = delete;

  std::unique_ptr<TQuerySources> sources;
  std::vector<TResultColumn> columns;
  // Row fields: the result table's first (hidden count columns last), then
  // sort-only columns.
  std::vector<TFieldDef> fields;
  size_t table_fields = 0;
  size_t record_size = 0;
  // The visible columns (the front of `columns`).
  size_t visible_columns = 0;

  bool live = false;
  bool has_blobs = false;  // a BLOB column
  int live_index = -1;     // the index of a live ORDER BY, -1 for none

  bool grouped = false;          // GROUP BY, or an aggregate-only query
  bool aggregate_only = false;   // one row of aggregates
  bool count_star_only = false;  // SELECT COUNT(*) FROM one table
  std::vector<TSortField> group_fields;
  std::vector<TSortField> order_fields;
  std::vector<TSortField> distinct_fields;  // every visible column
  bool order_kept = false;                  // the GROUP BY or DISTINCT order is the ORDER BY

  // HAVING bound against the result fields, with its reader.
  std::unique_ptr<TResultRecordColumns> result_columns;
  TExpTokenPtr having;

  // Rows of the last run as a sub-select (UNION partner, INSERT ... SELECT,
  // IN (SELECT ...)), and the keys of an IN sub-select's column.
  std::unique_ptr<TResultRows> rows;
  bool rows_current = false;
  std::unique_ptr<TResultSortKey> in_key;
  std::unique_ptr<std::set<std::string, TResultKeyLess>> in_values;
};

}  // namespace ficha
