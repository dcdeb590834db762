/*
 * Turns a parsed select list into the result's columns and then into the result table's field
 * layout. BuildResultColumns expands `*` items, binds each expression against the query sources,
 * types each column from its source field or from its bound expression, and gives each a unique
 * name. ResultFieldDefs then orders the fields (selected, hidden AVG counts, sort-only) and lays
 * them out. ResolveResultItem maps GROUP BY or ORDER BY items onto these columns, and
 * AddSortColumn appends a sort-only column that ResultFieldDefs later renumbers.
 */
#include "sql/ResultColumns.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/AsciiCase.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "engine/session/TableNames.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeQueries.h"
#include "sql/QuerySources.h"
#include "sql/SelectError.h"

namespace ficha {

namespace {

constexpr size_t kMaxNameLength = kMaxFieldNameLength;

bool IsHiddenColumn(const TFieldDef& f) {
  // sizeof counts the terminating zero, so subtracting one compares only the prefix's characters;
  // a field whose name starts with it is a hidden AVG count column and is never expanded.
  return f.name.compare(0, sizeof(kAvgCountPrefix) - 1, kAvgCountPrefix) == 0;
}

TExpTokenPtr ColumnNode(const std::string& correlation, const std::string& name) {
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kColumn;
  node->column_name = name;
  node->table_name = correlation;
  // The display text is qualified, e.g. "t.Name", only when a correlation is given; otherwise it
  // is the bare column name.
  node->text = correlation.empty() ? name : correlation + "." + name;
  return node;
}

// `*` or `correlation.*` as the columns they stand for.
void Expand(const TExpToken& star, TQuerySources& sources, std::vector<TResultColumn>* out) {
  bool found = false;
  for (int i = 0; i < sources.Count(); ++i) {
    const std::string& correlation = sources.Source(i).table->CorrelationName();
    // An unqualified `*` takes every source; a qualified one takes only the sources whose
    // correlation matches, ignoring case.
    if (!star.table_name.empty() && !EqualIgnoringCase(star.table_name, correlation)) continue;
    found = true;
    for (const TFieldDef& f : sources.Cursor(i).Fields()) {
      if (IsHiddenColumn(f)) continue;
      TResultColumn column;
      column.expanded = ColumnNode(correlation, f.name);
      // tree points at the node held in expanded; the binding loop in BuildResultColumns re-reads
      // it after Bind.
      column.tree = column.expanded.get();
      column.text = f.name;
      out->push_back(std::move(column));
    }
  }
  if (!found) {
    RaiseSelectError("Invalid column name '*' or table correlation name '" + star.table_name +
                     "' specified in source columns");
  }
}

// The source a bound column node came from, -1 for none.
int SourceOf(const TExpToken& column, TQuerySources& sources) {
  for (int i = 0; i < sources.Count(); ++i) {
    // Sources are matched by address, so only the source object the bound node points at counts.
    if (column.source == &sources.Source(i)) return i;
  }
  return -1;
}

const char* AggregatePrefix(TExpCode code) {
  switch (code) {
    case TExpCode::kSum:
      return "Sum Of ";
    case TExpCode::kRunSum:
      return "Running Sum Of ";
    case TExpCode::kMin:
      return "Min Of ";
    case TExpCode::kMax:
      return "Max Of ";
    case TExpCode::kAvg:
      return "Average Of ";
    default:
      return "Count Of ";
  }
}

std::string BaseName(const TResultColumn& column, const TResultField* parsed) {
  // An alias always wins and a plain column keeps its source name. An aggregate is named from its
  // prefix and argument: SUM(Price) gives "Sum Of Price", COUNT(*) gives "Count Of *", and
  // SUM(Price*2) gives "Sum Of Expr".
  if (parsed != nullptr && !parsed->alias.empty()) return parsed->alias;
  if (column.plain) return column.def.name;
  if (column.aggregate != TExpCode::kNone) {
    const TExpToken& root = *column.tree;
    std::string argument = "Expr";
    if (column.count_star) {
      argument = "*";
    } else if (!root.args.empty() && root.args[0]->IsColumn()) {
      argument = root.args[0]->column_name;
    }
    return AggregatePrefix(column.aggregate) + argument;
  }
  return "Expression";
}

// The result field of a calculated column from its bound expression.
void TypeCalculated(TResultColumn& column) {
  const TExpToken& root = *column.tree;
  TFieldDef& def = column.def;
  def.type = root.type;
  def.subtype = root.subtype;
  // Only BCD fields carry decimals, taken from the expression's scale.
  def.decimals = root.type == kFldBcd ? static_cast<uint8_t>(root.scale) : 0;
  if (root.type == kFldString) {
    // A string column's size is one less than the expression's size. A result of 0 or less, from
    // an expression size of 0 or 1, becomes kMaxResultStringSize, and anything above it is
    // refused, so the uint8_t cast below keeps the value.
    int32_t size = root.size - 1;
    if (size <= 0) size = kMaxResultStringSize;
    if (size > kMaxResultStringSize) {
      RaiseSelectError("Column expression '" + column.text +
                       "' exceeds the maximum allowable field size");
    }
    def.size = static_cast<uint8_t>(size);
  } else if (root.type == kFldBytes || root.type == kFldVarBytes) {
    // Bytes sizes are used as they are, with the same widening of a non-positive size and the same
    // upper limit.
    int32_t size = root.size;
    if (size <= 0) size = kMaxResultStringSize;
    if (size > kMaxResultStringSize) {
      RaiseSelectError("Column expression '" + column.text +
                       "' exceeds the maximum allowable field size");
    }
    def.size = static_cast<uint8_t>(size);
  }
  if (def.subtype == kSubAutoInc) def.subtype = kSubNone;
}

// The form under which names compare equal (EqualIgnoringCase).
std::string NameKey(std::string_view name) { return AsciiLowerCopy(name); }

// Unique names: "_1", "_2", ... with the base cut so the whole fits. The
// names taken are looked up in a set, and the numbers tried for a base go on
// from where its last search ended (names are only ever added, so those
// before stay taken): linear in the number of columns.
void MakeNamesUnique(std::vector<TResultColumn>& columns) {
  // A short list whose names are distinct and short enough, the usual
  // case, is settled by comparing them pairwise, without building sets.
  constexpr size_t kPairwiseLimit = 16;
  if (columns.size() <= kPairwiseLimit) {
    bool distinct = true;
    for (size_t i = 0; distinct && i < columns.size(); ++i) {
      // Any name over the length limit also forces the full pass, which cuts it.
      distinct = columns[i].name.size() <= kMaxNameLength;
      for (size_t j = 0; distinct && j < i; ++j)
        distinct = !EqualIgnoringCase(columns[i].name, columns[j].name);
    }
    if (distinct) return;
  }
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, int> next_number;
  for (TResultColumn& column : columns) {
    std::string& name = column.name;
    // Names are cut before the lookup, so two long names that differ only past the limit collide
    // and one of them gets a suffix.
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    // Keys are lowercased, so "Total" and "TOTAL" are the same name; the first one seen keeps its
    // name.
    if (taken.insert(NameKey(name)).second) continue;
    const std::string base = name;
    // The counter is shared by every column with this lowercased base and only goes up. Three
    // columns named "Total" become "Total", "Total_1" and "Total_2", and a fourth goes on from the
    // last number used to "Total_3".
    int& n = next_number.try_emplace(NameKey(base), 1).first->second;
    for (;; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      // A base already at kMaxNameLength with suffix "_1" loses two characters, so the whole
      // candidate stays within the limit.
      std::string candidate = base.substr(0, std::min(base.size(), kMaxNameLength - suffix.size()));
      candidate += suffix;
      if (taken.insert(NameKey(candidate)).second) {
        name = candidate;
        break;
      }
    }
  }
}

}  // namespace

std::vector<TResultColumn> BuildResultColumns(TDataQuery& query, TQuerySources& sources,
                                              bool allow_mixed_aggregates) {
  std::vector<TResultColumn> columns;
  std::vector<TResultField*> parsed;  // per column, null for an expansion
  columns.reserve(query.columns.size());
  parsed.reserve(query.columns.size());
  for (TResultField& field : query.columns) {
    if (field.expression->IsAllColumns()) {
      const size_t before = columns.size();
      Expand(*field.expression, sources, &columns);
      // Expanded columns get null entries, so parsed stays index-aligned with columns and binding
      // below uses each expanded column's own node.
      parsed.resize(parsed.size() + (columns.size() - before), nullptr);
      continue;
    }
    TResultColumn column;
    column.text = field.text;
    // Carriage returns and line feeds are removed from the written text, which error messages
    // quote.
    column.text.erase(std::remove_if(column.text.begin(), column.text.end(),
                                     [](char c) { return c == '\r' || c == '\n'; }),
                      column.text.end());
    column.tree = field.expression.get();
    column.aggregate = field.aggregate;
    columns.push_back(std::move(column));
    parsed.push_back(&field);
  }
  // Checked after expansion, so every column a `*` produced counts toward the limit.
  if (columns.size() > kMaxResultColumns) {
    RaiseSelectError("Maximum number of columns (1024) in result set exceeded");
  }

  TExpBindSettings settings;
  settings.context = "source columns";
  settings.strings_may_name_columns = true;
  bool any_aggregate = false;
  bool any_ungrouped_column = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    TResultColumn& column = columns[i];
    // NULL written as such; '' is an empty string column.
    if (column.tree->IsNullConstant() && column.tree->type == kFldUnknown) {
      RaiseSelectError(
          "Column expression cannot be a NULL constant, use the CAST() function to specify a "
          "data type");
    }
    // Bind gets the owning pointer rather than the raw tree, and tree is re-read from it
    // afterwards, so the column uses whatever node the pointer holds after binding.
    TExpTokenPtr& owner = parsed[i] != nullptr ? parsed[i]->expression : column.expanded;
    sources.Bind(owner, settings);
    column.tree = owner.get();
    const TExpToken& root = *column.tree;
    // COUNT(*) is recognised by its first argument being the all-columns node.
    column.count_star =
        column.aggregate == TExpCode::kCount && !root.args.empty() && root.args[0]->IsAllColumns();
    column.constant = !ContainsColumn(root) && column.aggregate == TExpCode::kNone;
    if (column.aggregate != TExpCode::kNone) any_aggregate = true;
    // A column that is itself an aggregate never counts as ungrouped.
    if (column.aggregate == TExpCode::kNone && ContainsColumnOutsideAggregates(root)) {
      any_ungrouped_column = true;
    }

    // Set before typing, so a calculated column's def carries its 1-based place; a plain column's
    // def is rebuilt below with the same number.
    column.def.number = static_cast<uint16_t>(i + 1);
    // Only a bare, non-aggregate column reference can be plain; everything else is typed as
    // calculated.
    if (root.IsColumn() && column.aggregate == TExpCode::kNone) {
      column.source = SourceOf(root, sources);
    }
    if (column.source >= 0) {
      column.plain = true;
      const TFieldDef& f =
          sources.Cursor(column.source).Fields()[static_cast<size_t>(root.field_number - 1)];
      column.def = MakeFieldDef(static_cast<uint16_t>(i + 1), f.name, f.type, f.size,
                                f.subtype == kSubAutoInc ? kSubNone : f.subtype, f.decimals);
      column.def.description = f.description;
    } else {
      TypeCalculated(column);
    }
    column.name = BaseName(column, parsed[i]);
  }
  // The refusal needs no GROUP BY, at least one aggregate and at least one ungrouped column, and
  // is skipped when the caller allows mixing.
  if (!query.has_group_by && any_aggregate && any_ungrouped_column && !allow_mixed_aggregates) {
    RaiseSelectError(
        "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  }
  MakeNamesUnique(columns);
  // Names go into the field definitions only once they are unique.
  for (TResultColumn& column : columns) column.def.name = column.name;
  return columns;
}

std::vector<TFieldDef> ResultFieldDefs(std::vector<TResultColumn>& columns, size_t* table_fields,
                                       size_t* record_size) {
  std::vector<TFieldDef> defs;
  defs.reserve(columns.size() + 1);
  for (const TResultColumn& column : columns) {
    // Selected columns come first, in order, so a column that BuildResultColumns numbered n lands
    // at defs[n-1].
    if (!column.sort_only) defs.push_back(column.def);
  }
  for (TResultColumn& column : columns) {
    if (column.aggregate != TExpCode::kAvg) continue;
    const uint16_t number = static_cast<uint16_t>(defs.size() + 1);
    // With three selected columns and an AVG as column 2, the hidden integer field is number 4,
    // named with the prefix followed by "2", the AVG's own number.
    column.avg_count_field = number;
    defs.push_back(
        MakeFieldDef(number, kAvgCountPrefix + std::to_string(column.def.number), kFldInteger));
  }
  *table_fields = defs.size();
  // Sort-only columns come last: the table's record is the front of a row.
  for (TResultColumn& column : columns) {
    if (!column.sort_only) continue;
    // Sort-only columns are renumbered and renamed here to follow the count fields, replacing the
    // number AddSortColumn gave them.
    column.def.number = static_cast<uint16_t>(defs.size() + 1);
    column.def.name = "Sys__Order__" + std::to_string(column.def.number);
    defs.push_back(column.def);
  }
  *record_size = static_cast<size_t>(AssignFieldLayout(defs));
  // Copies the laid-out definitions back, which relies on each def.number being its 1-based place
  // in defs.
  for (TResultColumn& column : columns) column.def = defs[column.def.number - 1u];
  return defs;
}

uint16_t ResolveResultItem(const std::vector<TResultColumn>& columns, const std::string& column,
                           const std::string& correlation, int number, const char* clause) {
  // An empty name means the item is a column number, 1-based over all columns: with 3 columns, 0
  // and 4 raise and 3 returns 3.
  if (column.empty()) {
    if (number < 1 || static_cast<size_t>(number) > columns.size()) {
      RaiseSelectError("Invalid column number '" + std::to_string(number) + "' specified in " +
                       clause + " clause");
    }
    return static_cast<uint16_t>(number);
  }
  if (correlation.empty()) {
    // A bare name is matched first against result column names, aliases included.
    for (const TResultColumn& c : columns) {
      if (EqualIgnoringCase(c.name, column)) return c.def.number;
    }
  }
  for (const TResultColumn& c : columns) {
    // Next, only plain columns match, by source column name or result name.
    if (!c.plain) continue;
    const TExpToken& root = *c.tree;
    if (!EqualIgnoringCase(root.column_name, column) && !EqualIgnoringCase(c.def.name, column))
      continue;
    // A differing correlation is still accepted when the node was written without one.
    if (!correlation.empty() && !EqualIgnoringCase(root.table_name, correlation)) {
      // The column node keeps the correlation as written (may be empty).
      if (!root.table_name.empty()) continue;
    }
    return c.def.number;
  }
  // Neither a result name nor a selected source column; the caller decides what follows.
  return 0;
}

void RaiseInvalidItem(const std::string& column, const std::string& correlation,
                      const char* clause) {
  const std::string shown = correlation.empty() ? column : correlation + "." + column;
  RaiseSelectError("Invalid column name '" + shown + "' specified in " + clause + " clause");
}

uint16_t AddSortColumn(std::vector<TResultColumn>& columns, TQuerySources& sources,
                       const std::string& column, const std::string& correlation) {
  TResultColumn extra;
  extra.expanded = ColumnNode(correlation, column);
  {
    // Resolved on a separate node, so a name that no source has returns 0 before extra.expanded is
    // bound.
    TExpTokenPtr probe = ColumnNode(correlation, column);
    if (!sources.ResolveColumn(*probe)) return 0;
  }
  TExpBindSettings settings;
  settings.context = "ORDER BY clause";
  sources.Bind(extra.expanded, settings);
  extra.tree = extra.expanded.get();
  extra.source = SourceOf(*extra.tree, sources);
  if (extra.source < 0) return 0;
  extra.plain = true;
  extra.sort_only = true;
  extra.text = extra.tree->text;
  const TFieldDef& f =
      sources.Cursor(extra.source).Fields()[static_cast<size_t>(extra.tree->field_number - 1)];
  // Its place after every existing column; ResultFieldDefs later moves it after the count fields.
  const uint16_t number = static_cast<uint16_t>(columns.size() + 1);
  extra.def = MakeFieldDef(number, "Sys__Order__" + std::to_string(number), f.type, f.size,
                           f.subtype == kSubAutoInc ? kSubNone : f.subtype, f.decimals);
  extra.name = extra.def.name;
  columns.push_back(std::move(extra));
  return number;
}

}  // namespace ficha
