// The SELECT grammar:
//   [ ( ] SELECT [ALL] [DISTINCT] column {, column} [INTO target]
//   FROM table-reference [joins] {, table-reference [joins]}
//   [WHERE e] [GROUP BY item {, item}] [HAVING e]
//   [ORDER BY item [ASC|DESC] {, ...} [NOCASE]] [TOP n] [WITH LOCKS]
//   [LANGUAGE name [SORT name]] [ENCRYPTED WITH password] [NOJOINOPTIMIZE] [ ) ]
//   [UNION [ALL] select ...]  then the master's ORDER BY and TOP.
#include <cstdint>
#include <string>

#include "engine/session/TableNames.h"
#include "sql/StatementParser.h"

namespace ficha {

namespace {

// Walks the whole expression tree depth-first (left, right, then every argument) and stops at the
// first function node whose code is an aggregate. A tree with no such node gives false.
bool ContainsAggregate(const TExpToken& node) {
  if (node.node_class == TExpNodeClass::kFunction && IsAggregateCode(node.code)) return true;
  if (node.left && ContainsAggregate(*node.left)) return true;
  if (node.right && ContainsAggregate(*node.right)) return true;
  for (const TExpTokenPtr& arg : node.args) {
    if (ContainsAggregate(*arg)) return true;
  }
  return false;
}

}  // namespace

// Parses the first SELECT, then each UNION partner, chaining them through union_query so that
// query -> partner1 -> partner2. UNION ALL is recorded on the query before the partner it joins,
// not on the partner itself.
void TStatementParser::ParseSelect(TDataQuery& query, AliasContext from_context) {
  ParseSelectCore(query, false, from_context);
  if (!IsKeyword("UNION")) return;
  // last is always the tail of the chain, so each new partner is linked to the one parsed just
  // before it.
  TDataQuery* last = &query;
  while (IsKeyword("UNION")) {
    Next();
    if (IsKeyword("ALL")) {
      last->union_all = true;
      Next();
    }
    TDataQuery& partner = NewQuery();
    partner.kind = TStatementKind::kSelect;
    // partner = true keeps ORDER BY and TOP out of each partner, so they remain for the master to
    // take after the loop.
    ParseSelectCore(partner, true, from_context);
    last->union_query = &partner;
    last = &partner;
  }
  // ORDER BY and TOP after the last partner order and cut the whole union.
  ParseOrderBy(query);
  ParseTop(query);
}

// Clause order is fixed. Each Parse step returns without consuming anything when its keyword is
// absent, so optional clauses can be left out but not reordered. A parenthesis opened before
// SELECT must be closed after the options.
void TStatementParser::ParseSelectCore(TDataQuery& query, bool partner, AliasContext from_context) {
  if (IsSymbol('(')) {
    query.began_with_parenthesis = true;
    Next();
  }
  ExpectKeyword("SELECT", "SELECT keyword expected, instead found '");
  if (IsKeyword("ALL")) {
    query.all = true;
    Next();
  }
  if (IsKeyword("DISTINCT")) {
    query.distinct = true;
    Next();
  }
  ParseSelectColumns(query);
  ParseInto(query);
  ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  ParseFromList(query, from_context, "Table name expected after FROM keyword, instead found '",
                false);
  ParseWhere(query);
  ParseGroupBy(query);
  ParseHaving(query);
  if (!partner) ParseOrderBy(query);
  if (!partner) ParseTop(query);
  ParseSelectOptions(query);
  if (query.began_with_parenthesis) {
    ExpectSymbol(')', "Right parentheses expected after SELECT statement, instead found '");
  }
}

void TStatementParser::ParseSelectColumns(TDataQuery& query) {
  query.columns.reserve(8);  // the usual list without growing
  for (;;) {
    // start marks the first token of the column, so the stored text spans exactly the tokens the
    // expression consumed. For example "SUM(a + 1)" is kept without a following alias.
    const size_t start = parser_.TokenStart();
    TResultField field;
    field.expression = ParsePosition(
        "source column expression", "Source column expression is empty",
        kExpAllowAggregates | kExpAllowAllColumns | kExpAllowExtended, Reach::kExpression);
    field.text = parser_.Text().substr(start, parser_.PreviousTokenEnd() - start);
    const TExpToken& root = *field.expression;
    // An aggregate is accepted only at the root of a column. SUM(a) sets field.aggregate,
    // SUM(MAX(a)) fails as nested, and a + SUM(b) fails as an aggregate within an expression.
    if (root.node_class == TExpNodeClass::kFunction && IsAggregateCode(root.code)) {
      for (const TExpTokenPtr& arg : root.args) {
        if (ContainsAggregate(*arg)) Raise("Aggregate functions cannot be nested");
      }
      field.aggregate = root.code;
    } else if (ContainsAggregate(root)) {
      Raise("Aggregate functions cannot be used within expressions");
    }

    bool alias = false;
    if (IsKeyword("AS")) {
      Next();
      if (!parser_.IsName()) {
        RaiseFound("Symbol or string expected after AS keyword, instead found '");
      }
      alias = true;
    } else {
      // Without AS, a bare name after the expression is taken as an alias unless it is the INTO or
      // FROM keyword that starts the next clause. For example "SELECT a b FROM t" aliases a as b.
      alias = parser_.IsName() && !IsKeyword("INTO") && !IsKeyword("FROM");
    }
    if (alias) {
      field.alias.assign(parser_.TokenText());
      Next();
      // A dotted alias is kept as one string, so "x.y" is stored as "x.y".
      if (IsSymbol('.')) {
        Next();
        if (!parser_.IsName()) {
          RaiseFound("Symbol or string expected after table correlation name, instead found '");
        }
        field.alias += '.';
        field.alias += parser_.TokenText();
        Next();
      }
    }
    query.columns.push_back(std::move(field));
    if (!IsSymbol(',')) break;
    Next();
  }
  // columns holds at least one field here, because the loop pushes before it can break. The flag
  // is set only for a lone unqualified all-columns item; t.* or a * next to other columns leaves
  // it false.
  const TExpToken& first = *query.columns.front().expression;
  query.selects_all_columns =
      query.columns.size() == 1 && first.IsAllColumns() && first.table_name.empty();
}

void TStatementParser::ParseInto(TDataQuery& query) {
  if (!IsKeyword("INTO")) return;
  // INTO is rejected for any query whose is_master is false.
  if (!query.is_master) Raise("The INTO clause can only be used with the master query");
  Next();
  query.has_into = true;
  constexpr std::string_view kMissing =
      "Result table name expected in INTO clause, instead found '";
  // INTO MEMORY may be followed by an optional table name. A name spelled FROM is left for the
  // FROM clause instead.
  if (IsKeyword("MEMORY")) {
    query.into_memory = true;
    Next();
    if (parser_.IsName() && !IsKeyword("FROM")) {
      query.into_table.assign(parser_.TokenText());
      Next();
    }
    return;
  }
  if (!parser_.IsName() || IsKeyword("FROM")) RaiseFound(kMissing);
  query.into_table.assign(parser_.TokenText());
  Next();
  // With a backslash, the first name moves to into_database and the second becomes the table. For
  // example "INTO db\t" gives database db and table t.
  if (IsSymbol('\\')) {
    Next();
    if (!parser_.IsName()) RaiseFound(kMissing);
    query.into_database = std::move(query.into_table);
    query.into_table.assign(parser_.TokenText());
    Next();
  }
}

void TStatementParser::ParseFromList(TDataQuery& query, AliasContext context,
                                     std::string_view table_message, bool first_is_target) {
  // Counts join parentheses opened by ParseTableReference and closed in ParseJoins across the
  // whole comma list. Any still open at the end raises an error.
  int open_parentheses = 0;
  bool first = true;
  for (;;) {
    TSourceTable table = ParseTableReference(context, table_message, &open_parentheses);
    // With first_is_target, the first reference is only compared with sources[0], which must
    // already exist, and is not added again. Both the full name and the correlation name must
    // match under SameName.
    if (first && first_is_target) {
      // UPDATE ... FROM names the updated table first; it is sources[0].
      const TSourceTable& target = query.sources.front();
      if (!SameName(table.FullName(), target.FullName()) ||
          !SameName(table.CorrelationName(), target.CorrelationName())) {
        Raise(
            "The first source table specified in FROM clause must match the table being "
            "updated in the UPDATE statement");
      }
    } else {
      AddSource(query, std::move(table));
    }
    first = false;
    ParseJoins(query, &open_parentheses);
    if (!IsSymbol(',')) break;
    Next();
  }
  if (open_parentheses > 0) Raise("Mismatched join parentheses");
}

void TStatementParser::ParseJoins(TDataQuery& query, int* open_parentheses) {
  for (;;) {
    // FULL is rejected before any token is consumed.
    if (IsKeyword("FULL")) {
      Raise("Full outer joins are currently not supported in SQL SELECT statements");
    }
    // A plain JOIN or INNER JOIN keeps TJoin's default type. Only LEFT and RIGHT set one.
    TJoin join;
    if (IsKeyword("JOIN")) {
      Next();
    } else if (IsKeyword("INNER")) {
      Next();
      ExpectKeyword("JOIN", "JOIN keyword expected after INNER keyword, instead found '");
    } else if (IsKeyword("LEFT") || IsKeyword("RIGHT")) {
      const bool left = IsKeyword("LEFT");
      join.type = left ? TJoinType::kLeftOuter : TJoinType::kRightOuter;
      Next();
      if (IsKeyword("OUTER")) Next();
      ExpectKeyword("JOIN",
                    left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                         : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
    } else {
      return;
    }
    TSourceTable table = ParseTableReference(
        AliasContext::kJoin, "Table name expected after JOIN keyword, instead found '",
        open_parentheses);
    // Records sources.size() taken before AddSource runs, which names the slot after the sources
    // already present.
    join.table = static_cast<int>(query.sources.size());
    AddSource(query, std::move(table));
    ExpectKeyword("ON", "ON keyword expected in JOIN clause, instead found '");
    join.condition = ParsePosition("JOIN clause", "JOIN clause is empty",
                                   kExpAllowExtended | kExpAllowParameters, Reach::kExpression);
    query.joins.push_back(std::move(join));
    // Closing parentheses are consumed only while some are open. A ')' with none open is left for
    // the caller, such as the one closing a parenthesized SELECT.
    while (*open_parentheses > 0 && IsSymbol(')')) {
      Next();
      --*open_parentheses;
    }
  }
}

void TStatementParser::ParseWhere(TDataQuery& query) {
  if (!IsKeyword("WHERE")) return;
  Next();
  // Only WHERE admits sub-selects (IN (SELECT ...)). HAVING admits aggregates, but not parameters
  // or extended forms.
  query.where = ParsePosition("WHERE clause", "WHERE clause is empty",
                              kExpAllowExtended | kExpAllowParameters | kExpAllowSubSelects,
                              Reach::kExpression);
}

// A GROUP BY or ORDER BY item: a column number, or [correlation.]column.
void TStatementParser::ParseItemReference(std::string_view missing, int& number,
                                          std::string& correlation, std::string& column) {
  // An integer token gives a column number and leaves correlation and column untouched. Values
  // above INT32_MAX raise instead of being cut. A name followed by '.' and another name is split,
  // so "t.a" gives correlation t and column a.
  if (parser_.TokenKind() == kTokenInteger) {
    const int64_t value = ExpectInteger(missing);
    if (value > INT32_MAX) RaiseFound(missing);
    number = static_cast<int>(value);
    return;
  }
  if (!parser_.IsName()) RaiseFound(missing);
  column.assign(parser_.TokenText());
  Next();
  if (IsSymbol('.')) {
    Next();
    if (!parser_.IsName()) RaiseFound(missing);
    correlation = std::move(column);
    column.assign(parser_.TokenText());
    Next();
  }
}

void TStatementParser::ParseGroupBy(TDataQuery& query) {
  if (!IsKeyword("GROUP")) return;
  Next();
  ExpectKeyword("BY", "BY keyword expected after GROUP keyword, instead found '");
  query.has_group_by = true;
  constexpr std::string_view kMissing =
      "Column name or column number expected in GROUP BY clause, instead found '";
  for (;;) {
    TGroupByField item;
    ParseItemReference(kMissing, item.number, item.correlation, item.column);
    query.group_by.push_back(std::move(item));
    if (!IsSymbol(',')) break;
    Next();
  }
}

void TStatementParser::ParseHaving(TDataQuery& query) {
  if (!IsKeyword("HAVING")) return;
  // Raises before consuming HAVING when no GROUP BY was parsed on this query.
  if (!query.has_group_by) Raise("A GROUP BY clause must exist in order to use the HAVING clause");
  Next();
  query.having = ParsePosition("HAVING clause", "HAVING clause is empty", kExpAllowAggregates,
                               Reach::kExpression);
}

void TStatementParser::ParseOrderBy(TDataQuery& query) {
  if (IsKeyword("ORDER")) {
    Next();
    ExpectKeyword("BY", "BY keyword expected after ORDER keyword, instead found '");
    constexpr std::string_view kMissing =
        "Column name or column number expected in ORDER BY clause, instead found '";
    for (;;) {
      TOrderByField item;
      ParseItemReference(kMissing, item.number, item.correlation, item.column);
      if (IsKeyword("ASC") || IsKeyword("ASCENDING")) {
        Next();
      } else if (IsKeyword("DESC") || IsKeyword("DESCENDING")) {
        item.descending = true;
        Next();
      }
      query.order_by.push_back(std::move(item));
      if (!IsSymbol(',')) break;
      Next();
    }
    // NOCASE follows the last item and applies to the whole ORDER BY list.
    if (IsKeyword("NOCASE")) {
      query.order_by_no_case = true;
      Next();
    }
  }
  // Runs even when no ORDER clause was just read. The first SELECT of a union is parsed with ORDER
  // BY allowed, so an ORDER BY directly followed by UNION is caught here. The union's own ORDER BY
  // is parsed after the last partner.
  if (!query.order_by.empty() && IsKeyword("UNION")) {
    Raise("You cannot use an ORDER BY clause within a UNIONed query");
  }
}

void TStatementParser::ParseTop(TDataQuery& query) {
  if (!IsKeyword("TOP")) return;
  Next();
  // has_top marks that TOP was given, whatever value top holds.
  query.top = ExpectInteger("Integer value expected after TOP keyword, instead found '");
  query.has_top = true;
}

void TStatementParser::ParseSelectOptions(TDataQuery& query) {
  if (IsKeyword("WITH")) {
    Next();
    ExpectKeyword("LOCKS", "LOCKS keyword expected after WITH keyword, instead found '");
    query.with_locks = true;
  }
  if (IsKeyword("LANGUAGE")) ParseLanguage(query.options);
  if (IsKeyword("ENCRYPTED")) {
    Next();
    ExpectKeyword("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
    // The token after WITH is taken as the password without checking its kind. encrypted is set
    // only for a nonempty password, and Next is skipped at the end of the text.
    query.options.password.assign(parser_.TokenText());
    query.options.encrypted = !query.options.password.empty();
    if (!parser_.AtEnd()) Next();
  }
  // NOJOINOPTIMIZE is checked last, so it must follow any LANGUAGE or ENCRYPTED option.
  if (IsKeyword("NOJOINOPTIMIZE")) {
    query.no_join_optimize = true;
    Next();
  }
}

}  // namespace ficha
