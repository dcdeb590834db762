// TStatementParser: the grammar of the SQL dialect. It drives the
// statement's TExpressionParser as its lexer and hands it every expression
// position, filling TDataQuery objects (DataQuery.h).
//
// No word is reserved: keywords are recognised by position and without
// regard to case. Wherever a name is asked for, an identifier, a bracketed
// name or a string in either quote is accepted and its text is the name.
//
// Statement-level errors raise the expression parser's engine error (11949
// for SQL) with the message as detail text; they end with the offending
// token in single quotes and carry no context phrase. Expression positions
// set the parser's context phrase ("WHERE clause", ...) and put back
// "SQL statement" afterwards.
//
// The parser checks nothing against the database: table and column names
// are resolved when the statement is executed. LANGUAGE and SORT names are
// checked against the languages the engine knows.
//
// One parser belongs to one statement object and is used by one thread at a
// time. Copying makes no sense and is disabled.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/expr/ExpressionParser.h"
#include "sql/DataQuery.h"

namespace ficha {

class TStatementParser {
 public:
  // Sub-selects nested deeper than this raise "Expression is nested too
  // deeply in " + context, so that no text can exhaust the stack.
  static constexpr int kMaxSubSelectDepth = 32;

  // The parser does not own `parser` or `queries`; every query object it
  // creates is appended to `queries`, which owns it. Both must outlive it.
  TStatementParser(TExpressionParser& parser, std::vector<std::unique_ptr<TDataQuery>>& queries)
      : parser_(parser), queries_(queries) {}

  TStatementParser(const TStatementParser&) = delete;
  TStatementParser& operator=(const TStatementParser&) = delete;

  // Parses one statement from the current token into `master` (already in
  // the query list), then requires `;` (consumed) or the end of the text.
  void ParseStatement(TDataQuery& master);

  // Parses the SELECT of an IN (SELECT ...) in place. REQUIRES: the current
  // token is SELECT. Leaves the parser on the token after the query (the
  // closing parenthesis of the IN). Returns the new query object, owned by
  // the query list.
  TDataQuery& ParseSubSelect();

  // A LANGUAGE name and optional SORT name (either quote), checked against
  // the languages the engine knows. Exposed for the tests of the checks.
  void ParseLanguage(TTableOptions& options);

 private:
  // Where a table reference stands: decides which words after a table name
  // are keywords of the statement rather than a bare alias.
  enum class AliasContext {
    kSelectFrom,        // FROM of a SELECT
    kInsertSelectFrom,  // FROM of the SELECT of an INSERT
    kJoin,              // the table of a JOIN
    kUpdateTarget,      // UPDATE's table
    kUpdateFrom,        // FROM of an UPDATE
    kDeleteFrom,        // FROM of a DELETE
    kInsertTarget,      // INSERT INTO's table
  };
  bool EndsAlias(AliasContext context) const;

  TDataQuery& NewQuery();

  // A SELECT with its UNION partners; `from_context` is that of its FROM.
  void ParseSelect(TDataQuery& query, AliasContext from_context);
  // One SELECT up to UNION; a partner leaves ORDER BY and TOP to the master.
  void ParseSelectCore(TDataQuery& query, bool partner, AliasContext from_context);
  void ParseSelectColumns(TDataQuery& query);
  void ParseInto(TDataQuery& query);
  void ParseFromList(TDataQuery& query, AliasContext context, std::string_view table_message,
                     bool first_is_target);
  void ParseJoins(TDataQuery& query, int* open_parentheses);
  void ParseWhere(TDataQuery& query);
  void ParseItemReference(std::string_view missing, int& number, std::string& correlation,
                          std::string& column);
  void ParseGroupBy(TDataQuery& query);
  void ParseHaving(TDataQuery& query);
  void ParseOrderBy(TDataQuery& query);
  void ParseTop(TDataQuery& query);
  void ParseSelectOptions(TDataQuery& query);

  void ParseInsert(TDataQuery& query);
  void ParseUpdate(TDataQuery& query);
  void ParseDelete(TDataQuery& query);
  void ParseCommitClause(TDataQuery& query);

  void ParseCreate(TDataQuery& query);
  void ParseCreateTable(TDataQuery& query);
  void ParseCreateIndex(TDataQuery& query);
  void ParseAlterTable(TDataQuery& query);
  void ParseDrop(TDataQuery& query);
  void ParseDropIndex(TDataQuery& query);

  // Table reference: [ ( ... ] [MEMORY] name [\ name] [AS alias | alias].
  // `parentheses` null refuses leading parentheses.
  TSourceTable ParseTableReference(AliasContext context, std::string_view missing_message,
                                   int* parentheses);
  // [MEMORY] name [\ name] of the data definition statements.
  void ParseDefinitionTarget(TDataQuery& query, std::string_view missing_message);
  void ParseIfNotExists(TDataQuery& query);
  void AddSource(TDataQuery& query, TSourceTable table);

  void ParseColumnDefinition(TCreateField& field, bool type_optional);
  void ParseColumnAttributes(TCreateField& field);
  void ParseAtPosition(TCreateField& field);
  std::string ParseLiteral(std::string_view message);
  bool AtPrimaryKeyStart() const;
  void ParsePrimaryKey(TCreateIndex& index);
  // [ASC | ASCENDING | DESC | DESCENDING] [NOCASE] of an index.
  void ParseIndexOrder(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index, std::string_view left_message,
                         std::string_view right_message);
  void ParseCompression(TCreateIndex& index);
  void ParseTableOptions(TTableOptions& options);
  void ParseTextIndex(TTableOptions& options);

  // Expression positions: sets the context phrase, parses, raises the
  // position's empty message when nothing could be read, and puts the
  // context back.
  // REQUIRES: context outlives the parse (a string literal).
  enum class Reach { kExpression, kSum, kPrimary };
  TExpTokenPtr ParsePosition(std::string_view context, std::string_view empty_message, int flags,
                             Reach reach);
  std::string ParseIndexColumnName();
  // A primary that names a column: a column reference, or a quoted string
  // taken as a column name.
  TExpTokenPtr ParseColumnReference(std::string_view context, std::string_view empty_message);

  bool IsKeyword(std::string_view keyword) const { return parser_.IsKeyword(keyword); }
  bool IsSymbol(char c) const { return parser_.IsSymbol(c); }
  void Next() { parser_.NextToken(); }
  // Whether the token after the current one is a name.
  bool NextIsName() const;
  // Raises prefix + current token text + "'".
  [[noreturn]] void RaiseFound(std::string_view prefix) const;
  [[noreturn]] void Raise(std::string_view message) const;
  void ExpectKeyword(std::string_view keyword, std::string_view prefix);
  void ExpectSymbol(char c, std::string_view prefix);
  int64_t ExpectInteger(std::string_view prefix);

  TExpressionParser& parser_;
  std::vector<std::unique_ptr<TDataQuery>>& queries_;
  int sub_select_depth_ = 0;
  // Correlation names taken so far per query of the statement with a long
  // FROM list (trimmed, upper case).
  std::unordered_map<const TDataQuery*, std::unordered_set<std::string>> correlations_;
};

}  // namespace ficha
