/*
 * Renders parsed statements as one line of text. Each query kind is written as its keyword
 * followed by labelled parts such as cols=[...], from=[...] and where=...; expressions are printed
 * by ExpTreeText, and enum values are looked up in small string tables. DataQueryText renders one
 * query, following its UNION chain and its INSERT ... SELECT link. StatementText renders the
 * master, then appends after " | sub=" each remaining query that no other query links to. Nothing
 * here changes the queries.
 */
#include "sql/StatementText.h"

#include <set>

#include "lib/expr/ExpTreeText.h"

namespace ficha {

namespace {

// Writes " label=[a, b]" with a leading space, so parts can be appended back to back; an empty
// list gives " label=[]".
void AppendList(std::string& out, std::string_view label, const std::vector<std::string>& items) {
  out += ' ';
  out += label;
  out += "=[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  out += ']';
}

// A source as [MEMORY ] plus its full name plus " AS alias" when it has one.
std::string TableText(const TSourceTable& table) {
  std::string out = table.in_memory ? "MEMORY " : "";
  out += table.FullName();
  if (!table.correlation.empty()) out += " AS " + table.correlation;
  return out;
}

// The target of a data definition statement, taken from the query's own table fields rather than
// its sources, with a backslash between database and table when a database is named.
std::string TargetText(const TDataQuery& query) {
  std::string out = query.table_in_memory ? "MEMORY " : "";
  if (!query.table_database.empty()) out += query.table_database + "\\";
  out += query.table_name;
  return out;
}

// The type as raw numbers in the form type/subtype/size/scale.
std::string TypeText(const TExpToken& node) {
  return std::to_string(node.type) + "/" + std::to_string(node.subtype) + "/" +
         std::to_string(node.size) + "/" + std::to_string(node.scale);
}

// A GROUP BY or ORDER BY item. A positive number is a column given by position and prints as, for
// example, #2; otherwise the column is printed, qualified by its correlation name when there is
// one.
std::string ItemText(const std::string& correlation, const std::string& column, int number) {
  if (number > 0) return "#" + std::to_string(number);
  return correlation.empty() ? column : correlation + "." + column;
}

void AppendCommon(std::string& out, const TDataQuery& query) {
  for (const TJoin& join : query.joins) {
    // This table is indexed by the join type's enum value, so its order must follow the enum.
    static constexpr const char* kTypes[] = {"INNER", "LEFT", "RIGHT"};
    out += " join=";
    out += kTypes[static_cast<int>(join.type)];
    // join.table indexes the query's sources, so the join prints that source's correlation name.
    out += ':' + query.sources[join.table].CorrelationName();
    out += " ON " + ExpTreeText(*join.condition);
  }
  if (query.where) out += " where=" + ExpTreeText(*query.where);
}

// CONSTRAINT name is printed only for a primary key, and UNIQUE only for an index that is not
// primary.
std::string IndexText(const TCreateIndex& index) {
  std::string out;
  if (index.primary && !index.name.empty()) out += "CONSTRAINT " + index.name + " ";
  if (index.primary) out += "PRIMARY ";
  if (!index.primary && index.unique) out += "UNIQUE ";
  if (index.descending) out += "DESC ";
  if (index.no_case) out += "NOCASE ";
  out += "(";
  for (size_t i = 0; i < index.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += index.columns[i];
  }
  out += ")";
  static constexpr const char* kCompression[] = {"", " COMPRESS FULL", " COMPRESS DUPBYTE",
                                                 " COMPRESS TRAILBYTE"};
  // Indexed by the compression enum; entry 0 is empty, so an index without compression adds
  // nothing.
  out += kCompression[static_cast<int>(index.compression)];
  return out;
}

std::string FieldText(const TCreateField& field) {
  std::string out = field.Name();
  // A field whose type is kFldUnknown prints its name only.
  if (field.name->type != kFldUnknown) out += " " + TypeText(*field.name);
  // A rename prints as old -> new, with the new type when it is known.
  if (field.new_name) {
    out += " -> " + field.new_name->column_name;
    if (field.new_name->type != kFldUnknown) out += " " + TypeText(*field.new_name);
  }
  // Only a positive position is printed.
  if (field.position > 0) out += " AT " + std::to_string(field.position);
  if (field.has_description) out += " DESCRIPTION '" + field.description + "'";
  if (field.not_null) out += " NOT NULL";
  if (!field.default_value.empty()) out += " DEFAULT " + field.default_value;
  if (!field.minimum.empty()) out += " MIN " + field.minimum;
  if (!field.maximum.empty()) out += " MAX " + field.maximum;
  static constexpr const char* kCase[] = {"", " CHARCASE UPPER", " CHARCASE LOWER",
                                          " CHARCASE NOCHANGE"};
  out += kCase[static_cast<int>(field.char_case)];
  return out;
}

// Each option is printed only when it is set. The encryption password is printed as it was
// written.
void AppendOptions(std::string& out, const TTableOptions& o) {
  if (o.has_text_index) AppendList(out, "textindex", o.text_index_columns);
  if (o.stop_words) out += " stop=" + ExpTreeText(*o.stop_words);
  if (o.space_chars) out += " space=" + ExpTreeText(*o.space_chars);
  if (o.include_chars) out += " include=" + ExpTreeText(*o.include_chars);
  if (o.has_description) out += " description='" + o.description + "'";
  if (o.blob_block_size > 0) out += " blocksize=" + std::to_string(o.blob_block_size);
  if (o.has_language) {
    out += " lang=" + std::to_string(o.language_id) + "/" + std::to_string(o.sort_id);
  }
  if (o.encrypted) out += " encrypted=" + o.password;
  if (o.has_user_major) out += " major=" + std::to_string(o.user_major);
  if (o.has_user_minor) out += " minor=" + std::to_string(o.user_minor);
  if (o.has_last_autoinc) out += " lastautoinc=" + std::to_string(o.last_autoinc);
  if (o.no_backup) out += " NOBACKUP";
}

void AppendCommit(std::string& out, const TDataQuery& query) {
  if (query.no_auto_inc) out += " NOAUTOINC";
  // The commit part is INTERVAL n, FLUSH, or both separated by a space; for example, interval 100
  // with FLUSH gives " commit=INTERVAL 100 FLUSH".
  if (query.has_commit_interval || query.commit_flush) {
    out += " commit=";
    if (query.has_commit_interval) {
      out += "INTERVAL " + std::to_string(query.commit_interval);
      if (query.commit_flush) out += " ";
    }
    if (query.commit_flush) out += "FLUSH";
  }
  if (query.no_join_optimize) out += " NOJOINOPTIMIZE";
}

// Pairs the i-th SET column with the i-th value; a column with no matching value prints without
// =value.
std::string SetText(const TDataQuery& query) {
  std::vector<std::string> items;
  for (size_t i = 0; i < query.update_fields.size(); ++i) {
    std::string item = ExpTreeText(*query.update_fields[i].column);
    if (i < query.update_values.size()) item += "=" + ExpTreeText(*query.update_values[i].value);
    items.push_back(std::move(item));
  }
  std::string out;
  AppendList(out, "set", items);
  return out;
}

// Lists the sources from index first onward; with 0 it prints the whole FROM list.
std::string SourcesText(const TDataQuery& query, size_t first) {
  std::vector<std::string> items;
  for (size_t i = first; i < query.sources.size(); ++i)
    items.push_back(TableText(query.sources[i]));
  std::string out;
  AppendList(out, "from", items);
  return out;
}

// One SELECT without its UNION partners, wrapped in parentheses when the query began with one.
std::string SelectText(const TDataQuery& q) {
  std::string out = q.began_with_parenthesis ? "(SELECT" : "SELECT";
  if (q.all) out += " ALL";
  if (q.distinct) out += " DISTINCT";
  std::vector<std::string> columns;
  for (const TResultField& c : q.columns) {
    std::string item = ExpTreeText(*c.expression);
    if (!c.alias.empty()) item += " AS " + c.alias;
    columns.push_back(std::move(item));
  }
  AppendList(out, "cols", columns);
  if (q.has_into) {
    out += " into=";
    // INTO MEMORY with no table name prints MEMORY alone, without the trailing space.
    if (q.into_memory) out += q.into_table.empty() ? "MEMORY" : "MEMORY ";
    if (!q.into_database.empty()) out += q.into_database + "\\";
    out += q.into_table;
  }
  out += SourcesText(q, 0);
  AppendCommon(out, q);
  if (q.has_group_by) {
    std::vector<std::string> items;
    for (const TGroupByField& g : q.group_by)
      items.push_back(ItemText(g.correlation, g.column, g.number));
    AppendList(out, "group", items);
  }
  if (q.having) out += " having=" + ExpTreeText(*q.having);
  if (!q.order_by.empty()) {
    std::vector<std::string> items;
    for (const TOrderByField& o : q.order_by) {
      items.push_back(ItemText(o.correlation, o.column, o.number) + (o.descending ? " DESC" : ""));
    }
    AppendList(out, "order", items);
    if (q.order_by_no_case) out += " NOCASE";
  }
  if (q.has_top) out += " top=" + std::to_string(q.top);
  if (q.with_locks) out += " WITH LOCKS";
  AppendOptions(out, q.options);
  if (q.no_join_optimize) out += " NOJOINOPTIMIZE";
  if (q.began_with_parenthesis) out += ")";
  return out;
}

}  // namespace

std::string DataQueryText(const TDataQuery& q) {
  std::string out;
  switch (q.kind) {
    case TStatementKind::kSelect:
      // A UNION chain may be long: walk it rather than recurse.
      out = SelectText(q);
      // The union_all flag sits on the left query of each pair. For example, A UNION ALL B UNION C
      // prints A's text, " union=ALL ", B's text, " union=", then C's text.
      for (const TDataQuery* part = &q; part->union_query != nullptr; part = part->union_query) {
        out += part->union_all ? " union=ALL " : " union=";
        out += SelectText(*part->union_query);
      }
      return out;
    case TStatementKind::kInsert: {
      // REQUIRES: the INSERT target is the query's first source.
      out = "INSERT into=" + TableText(q.sources.front());
      std::vector<std::string> columns;
      for (const TUpdateField& f : q.update_fields) columns.push_back(ExpTreeText(*f.column));
      AppendList(out, "cols", columns);
      // An INSERT ... SELECT recurses into its select query instead of printing values.
      if (q.insert_select != nullptr) {
        out += " select=" + DataQueryText(*q.insert_select);
      } else {
        std::vector<std::string> values;
        for (const TUpdateValue& v : q.update_values) values.push_back(ExpTreeText(*v.value));
        AppendList(out, "values", values);
      }
      AppendCommit(out, q);
      return out;
    }
    case TStatementKind::kUpdate:
      out = "UPDATE " + TableText(q.sources.front()) + SetText(q);
      // The FROM list is printed only when there is more than the target table or there are joins,
      // and it then starts again at the target, index 0.
      if (q.sources.size() > 1 || !q.joins.empty()) out += SourcesText(q, 0);
      AppendCommon(out, q);
      AppendCommit(out, q);
      return out;
    case TStatementKind::kDelete:
      out = "DELETE" + SourcesText(q, 0);
      AppendCommon(out, q);
      AppendCommit(out, q);
      return out;
    case TStatementKind::kCreateTable: {
      out = "CREATE TABLE ";
      if (q.if_not_exists) out += "IF NOT EXISTS ";
      out += TargetText(q);
      std::vector<std::string> fields;
      for (const TCreateField& f : q.fields) fields.push_back(FieldText(f));
      AppendList(out, "fields", fields);
      for (const TCreateIndex& index : q.indexes) out += " key=" + IndexText(index);
      AppendOptions(out, q.options);
      return out;
    }
    case TStatementKind::kAlterTable: {
      out = "ALTER TABLE " + TargetText(q);
      // Indexed by the alter action; entry 0 is empty, so a change with no action prints without a
      // verb.
      static constexpr const char* kActions[] = {"", "ADD ", "REDEFINE ", "DROP "};
      std::vector<std::string> changes;
      for (const TCreateField& f : q.fields) {
        changes.push_back(kActions[static_cast<int>(f.action)] + FieldText(f));
      }
      for (const TCreateIndex& index : q.indexes) {
        // Dropping a primary key prints only the optional CONSTRAINT name and PRIMARY KEY, because
        // no columns are shown.
        changes.push_back(kActions[static_cast<int>(index.action)] +
                          (index.action == TAlterAction::kDrop
                               ? (index.name.empty() ? "" : "CONSTRAINT " + index.name + " ") +
                                     std::string("PRIMARY KEY")
                               : IndexText(index)));
      }
      AppendList(out, "changes", changes);
      AppendOptions(out, q.options);
      return out;
    }
    case TStatementKind::kCreateIndex: {
      const TCreateIndex& index = q.indexes.front();
      out = "CREATE ";
      if (index.unique) out += "UNIQUE ";
      if (index.descending) out += "DESC ";
      if (index.no_case) out += "NOCASE ";
      out += "INDEX ";
      if (q.if_not_exists) out += "IF NOT EXISTS ";
      out += index.name + " ON " + TargetText(q) + " ";
      // A fresh index that holds only the columns and compression, so IndexText does not repeat
      // UNIQUE, DESC or NOCASE, which were already written before INDEX.
      TCreateIndex columns_only;
      columns_only.columns = index.columns;
      columns_only.compression = index.compression;
      out += IndexText(columns_only);
      return out;
    }
    case TStatementKind::kDropTable:
      return std::string("DROP TABLE ") + (q.if_exists ? "IF EXISTS " : "") + TargetText(q);
    case TStatementKind::kDropIndex:
      return std::string("DROP INDEX ") + (q.if_exists ? "IF EXISTS " : "") + TargetText(q) + "." +
             q.index_name;
    case TStatementKind::kCommit:
      return q.commit_flush ? "COMMIT FLUSH" : "COMMIT";
    case TStatementKind::kStartTransaction:
    case TStatementKind::kRollback:
      return std::string(StatementKindName(q.kind));
    case TStatementKind::kNone:
      break;
  }
  // kNone prints as (none), and so does any kind this switch does not name.
  return "(none)";
}

std::string StatementText(const TQueryStatement& statement) {
  // Nothing is rendered until the statement has been prepared.
  if (!statement.Prepared()) return "(not prepared)";
  std::string out = DataQueryText(statement.Master());
  // Sub-selects are the query objects that no other query links to.
  std::set<const TDataQuery*> linked;
  for (const auto& q : statement.Queries()) {
    if (q->union_query != nullptr) linked.insert(q->union_query);
    if (q->insert_select != nullptr) linked.insert(q->insert_select);
  }
  // Skips the master, which is already printed, and every query reached through union_query or
  // insert_select. The sub-selects that remain are printed in list order.
  for (const auto& q : statement.Queries()) {
    if (q.get() == &statement.Master() || linked.count(q.get()) > 0) continue;
    out += " | sub=" + DataQueryText(*q);
  }
  return out;
}

}  // namespace ficha
