// The columns of a SELECT's result: the select list with `*` expanded,
// bound against the source tables, typed and named, and the result table's
// field definitions made from them.
//
// Rules kept here: `*` and `correlation.*` expand to the tables' columns in
// position order (hidden AVG count columns of a result table left out); the
// NULL constant and an aggregate next to ungrouped columns are refused; a
// plain column keeps its source definition (an auto-increment becomes a
// plain integer), a calculated one takes its expression's type, with an
// empty string or a bytes value of no size widened to 250; names are the
// alias, the source column, "Sum Of x" and the like, or "Expression", made
// unique by "_1", "_2", ... within 30 characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/data/FieldDef.h"
#include "lib/expr/ExpToken.h"
#include "sql/DataQuery.h"

namespace ficha {

class TQuerySources;

// Limits of the result.
constexpr size_t kMaxResultColumns = 1024;
constexpr int kMaxResultStringSize = 250;

// Prefix of the hidden count column of an AVG column.
inline constexpr char kAvgCountPrefix[] = "Sys__Avg__Count";

struct TResultColumn {
  TExpTokenPtr expanded;      // the column node of a `*` expansion (owned here)
  TExpToken* tree = nullptr;  // the bound tree: in the query, or `expanded`
  std::string text;           // the expression as written
  std::string name;           // the result column name
  TExpCode aggregate = TExpCode::kNone;
  bool count_star = false;
  bool plain = false;     // a column of a source table as it is
  int source = -1;        // 0-based source of a plain column
  bool constant = false;  // holds no column
  // An ORDER BY column that is not selected: sorted on, then left out.
  bool sort_only = false;
  TFieldDef def;                 // the result field (def.number is its place)
  uint16_t avg_count_field = 0;  // an AVG's hidden count field
};

// Expands, binds, checks, types and names the select columns of query.
// allow_mixed_aggregates: a sub-select of INSERT may mix aggregates and
// columns without GROUP BY.
std::vector<TResultColumn> BuildResultColumns(TDataQuery& query, TQuerySources& sources,
                                              bool allow_mixed_aggregates);

// The fields of result rows, laid out: the selected columns, one hidden
// integer count column per AVG column (whose avg_count_field is set) --
// these *table_fields make the result table -- and then the sort-only
// columns. The row's record size into *record_size.
std::vector<TFieldDef> ResultFieldDefs(std::vector<TResultColumn>& columns, size_t* table_fields,
                                       size_t* record_size);

// The result field a GROUP BY or ORDER BY item names: its number, or a
// result column or a selected source column of that name; 0 for a name
// that is neither. A number out of range raises. clause: "ORDER BY" or
// "GROUP BY".
uint16_t ResolveResultItem(const std::vector<TResultColumn>& columns, const std::string& column,
                           const std::string& correlation, int number, const char* clause);

// Raises "Invalid column name ..." for an item ResolveResultItem did not find.
[[noreturn]] void RaiseInvalidItem(const std::string& column, const std::string& correlation,
                                   const char* clause);

// An ORDER BY item naming a source column that is not selected: a
// sort-only column appended to columns; its number, or 0 when no source
// has the column.
uint16_t AddSortColumn(std::vector<TResultColumn>& columns, TQuerySources& sources,
                       const std::string& column, const std::string& correlation);

}  // namespace ficha
