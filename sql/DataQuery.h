// TDataQuery: one parsed statement or sub-select, a complete description of
// what the text asked for. The statement parser (StatementParser.h) fills
// it; execution (SqlExecutor.h) reads it and keeps what it prepared in the
// query's `plan`.
//
// A query owns its expression trees (TExpTokenPtr give their nodes back to
// the node pool). Query objects of one statement are owned by the
// statement's list (QueryStatement.h); the links between them (`union_query`,
// `insert_select`, the sub-select handle of an IN node) are plain pointers
// into that list. Copying makes no sense and is disabled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/expr/ExpToken.h"

namespace ficha {

class TDataCursor;

// The statement kinds; the numbers are the system's own.
enum class TStatementKind : uint8_t {
  kNone = 0,
  kSelect = 1,
  kInsert = 2,
  kUpdate = 3,
  kDelete = 4,
  kCreateTable = 5,
  kAlterTable = 6,
  kDropTable = 7,
  kCreateIndex = 8,
  kDropIndex = 9,
  kStartTransaction = 10,
  kRollback = 11,
  kCommit = 12,
};

// "SELECT", "CREATE TABLE", ...: the name used in messages; empty for kNone.
std::string_view StatementKindName(TStatementKind kind);

// A table a statement reads or changes.
struct TSourceTable {
  std::string name;         // table name, without extension
  std::string database;     // prefix written as database `\` name; empty when none
  std::string correlation;  // alias as written; empty when none
  bool in_memory = false;   // MEMORY
  int position = 0;         // 0-based place among the statement's source tables

  // database + "\" + name, or name alone.
  std::string FullName() const;
  // The alias, or the table name when there is none.
  const std::string& CorrelationName() const { return correlation.empty() ? name : correlation; }
};

enum class TJoinType : uint8_t { kInner = 0, kLeftOuter = 1, kRightOuter = 2 };

// One JOIN: the source table it brings in and its ON condition.
struct TJoin {
  TJoinType type = TJoinType::kInner;
  int table = 0;  // index into TDataQuery::sources
  TExpTokenPtr condition;
};

// A select column.
struct TResultField {
  TExpTokenPtr expression;
  std::string alias;                     // empty when none; "a.b" when written with a dot
  std::string text;                      // the expression as written
  TExpCode aggregate = TExpCode::kNone;  // the aggregate that is the whole column
};

// A GROUP BY or ORDER BY item: a column name (with its correlation name) or
// a 1-based column number.
struct TGroupByField {
  std::string column;
  std::string correlation;
  int number = 0;  // 0 when a name was given
};

struct TOrderByField {
  std::string column;
  std::string correlation;
  int number = 0;
  bool descending = false;
};

// An INSERT or UPDATE target column: a column reference, `*` standing for
// every column of the table (INSERT without a column list).
struct TUpdateField {
  TExpTokenPtr column;
  bool all_columns = false;
};

struct TUpdateValue {
  TExpTokenPtr value;
};

enum class TCharCase : uint8_t { kNone = 0, kUpper = 1, kLower = 2, kNoChange = 3 };
enum class TAlterAction : uint8_t { kNone = 0, kAdd = 1, kRedefine = 2, kDrop = 3 };
enum class TIndexCompression : uint8_t { kNone = 0, kFull = 1, kDupByte = 2, kTrailByte = 3 };

// A column of CREATE TABLE or a column change of ALTER TABLE. The name node
// carries the data type in its type, subtype, size and scale (type 0 when a
// REDEFINE keeps the old one).
struct TCreateField {
  TExpTokenPtr name;
  TExpTokenPtr new_name;  // REDEFINE to another name, else null
  std::string description;
  bool has_description = false;
  bool not_null = false;
  // Literal texts (sign and token text); empty when not given.
  std::string default_value;
  std::string minimum;
  std::string maximum;
  TCharCase char_case = TCharCase::kNone;
  TAlterAction action = TAlterAction::kNone;
  int position = 0;  // AT position, 1-based; 0 when not given

  const std::string& Name() const { return name->column_name; }
};

// An index of CREATE INDEX, the primary key of CREATE TABLE, or a primary
// key change of ALTER TABLE.
struct TCreateIndex {
  std::string name;  // index name; the constraint name of a primary key
  std::vector<std::string> columns;
  bool unique = false;
  bool descending = false;
  bool no_case = false;
  bool primary = false;
  TIndexCompression compression = TIndexCompression::kNone;
  TAlterAction action = TAlterAction::kNone;
};

// Table options of CREATE TABLE and ALTER TABLE (and LANGUAGE/SORT and
// ENCRYPTED of a SELECT's result table).
struct TTableOptions {
  bool has_language = false;
  uint16_t language_id = 0;
  uint16_t sort_id = 0;
  std::string language_name;
  std::string sort_name;
  bool encrypted = false;
  std::string password;
  bool has_description = false;
  std::string description;
  int32_t blob_block_size = 0;  // 0 when not given
  bool has_user_major = false;
  int32_t user_major = 0;
  bool has_user_minor = false;
  int32_t user_minor = 0;
  bool has_last_autoinc = false;
  int64_t last_autoinc = 0;
  std::vector<std::string> text_index_columns;
  bool has_text_index = false;
  TExpTokenPtr stop_words;     // a sum; null when not given
  TExpTokenPtr space_chars;    // a sum; null when not given
  TExpTokenPtr include_chars;  // a sum; null when not given
  bool no_backup = false;      // ALTER TABLE only
};

class TDataQuery;

// What execution keeps for one query between Prepare and Execute: open
// source cursors, bound columns, the result table. Each statement family's
// execution defines its own kind; the query owns it.
class TQueryPlan {
 public:
  virtual ~TQueryPlan() = default;
};

// What an IN (SELECT ...) node owns: a handle on the nested query, which the
// statement's query list owns.
class TSubSelectQuery : public TExpSubSelect {
 public:
  explicit TSubSelectQuery(TDataQuery* query) : query_(query) {}
  TDataQuery* Query() const { return query_; }

 private:
  TDataQuery* query_;
};

class TDataQuery {
 public:
  TDataQuery();
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  TStatementKind kind = TStatementKind::kNone;
  bool began_with_parenthesis = false;
  bool is_master = false;  // the statement's first query object

  // Sources. UPDATE and DELETE keep the changed table as sources[0].
  std::vector<TSourceTable> sources;
  std::vector<TJoin> joins;
  TExpTokenPtr where;
  TExpTokenPtr having;

  // SELECT.
  std::vector<TResultField> columns;
  bool all = false;  // SELECT ALL
  bool distinct = false;
  bool selects_all_columns = false;  // the select list is `*` alone
  bool has_top = false;
  int64_t top = 0;
  bool has_into = false;
  std::string into_table;
  std::string into_database;
  bool into_memory = false;
  std::vector<TGroupByField> group_by;
  bool has_group_by = false;
  std::vector<TOrderByField> order_by;
  bool order_by_no_case = false;
  TDataQuery* union_query = nullptr;  // the UNION partner; owned by the statement
  bool union_all = false;
  bool with_locks = false;
  bool no_join_optimize = false;

  // INSERT, UPDATE.
  std::vector<TUpdateField> update_fields;
  std::vector<TUpdateValue> update_values;
  TDataQuery* insert_select = nullptr;  // INSERT ... SELECT; owned by the statement
  bool no_auto_inc = false;
  bool has_commit_interval = false;
  int64_t commit_interval = 0;
  bool commit_flush = false;  // COMMIT ... FLUSH (also COMMIT [WORK] FLUSH)

  // Data definition.
  std::string table_name;  // CREATE/ALTER/DROP TABLE, CREATE/DROP INDEX target
  std::string table_database;
  bool table_in_memory = false;
  std::string index_name;  // CREATE INDEX, DROP INDEX
  std::vector<TCreateField> fields;
  std::vector<TCreateIndex> indexes;
  TTableOptions options;
  bool if_exists = false;
  bool if_not_exists = false;

  // Filled by execution: what Prepare made for this query, and the result
  // cursor of a SELECT that returns rows. The result goes first (it may
  // read through the plan's cursors).
  std::unique_ptr<TQueryPlan> plan;
  std::unique_ptr<TDataCursor> result;
};

}  // namespace ficha
