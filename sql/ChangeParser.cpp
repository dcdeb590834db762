// The grammar of the data changes:
//   INSERT INTO table [( column {, column} )] (VALUES ( value {, value} ) | select)
//     [NOAUTOINC] [commit]
//   UPDATE table SET column = value {, column = value}
//     [FROM table [joins] {, ...}] [WHERE e] [NOAUTOINC] [commit] [NOJOINOPTIMIZE]
//   DELETE FROM table [joins] {, ...} [WHERE e] [commit] [NOJOINOPTIMIZE]
//   commit: COMMIT (INTERVAL n [FLUSH] | FLUSH)
#include "lib/expr/ExpTokenStack.h"
#include "sql/StatementParser.h"

namespace ficha {

// Next() first steps past the INSERT keyword. A '(' right after INTO is refused, because a table
// name must come first.
void TStatementParser::ParseInsert(TDataQuery& query) {
  Next();
  ExpectKeyword("INTO", "INTO keyword expected, instead found '");
  if (IsSymbol('(')) RaiseFound("Table name expected after INTO clause, instead found '");
  // The target becomes sources[0], which preparation opens as the INSERT target.
  AddSource(query, ParseTableReference(AliasContext::kInsertTarget,
                                       "Table name expected after INTO keyword, instead found '",
                                       nullptr));

  // A parenthesis opens the column list unless a SELECT follows it.
  bool column_list = false;
  // This looks one token past '(' and then restores the lexer, so the '(' stays unread. It is
  // later consumed either as the column list or by ParseSelect, for INSERT INTO t (SELECT ...).
  if (IsSymbol('(')) {
    const TExpLexer::State here = parser_.SaveState();
    Next();
    column_list = !IsKeyword("SELECT");
    parser_.RestoreState(here);
  }
  if (column_list) {
    Next();
    for (;;) {
      TUpdateField field;
      field.column = ParseColumnReference("table column", "Table column name is empty");
      query.update_fields.push_back(std::move(field));
      if (!IsSymbol(',')) break;
      Next();
    }
    ExpectSymbol(')', "Right parentheses expected after list of table columns, instead found '");
  } else {
    // Without a column list a single `*` field marked all_columns stands for every column;
    // ResolveTargetColumns expands it into the non-calculated fields.
    TUpdateField field;
    field.column = TakeExpToken();
    field.column->node_class = TExpNodeClass::kColumn;
    field.column->text = "*";
    field.column->column_name = "*";
    field.all_columns = true;
    query.update_fields.push_back(std::move(field));
  }

  if (IsKeyword("VALUES")) {
    Next();
    ExpectSymbol('(', "Left parentheses expected after VALUES keyword, instead found '");
    for (;;) {
      TUpdateValue value;
      value.value = ParsePosition("value expression", "Value expression is empty",
                                  kExpAllowParameters, Reach::kExpression);
      query.update_values.push_back(std::move(value));
      if (!IsSymbol(',')) break;
      Next();
    }
    ExpectSymbol(')', "Right parentheses expected after list of values, instead found '");
  } else if (IsKeyword("SELECT") || IsSymbol('(')) {
    TDataQuery& select = NewQuery();
    select.kind = TStatementKind::kSelect;
    ParseSelect(select, AliasContext::kInsertSelectFrom);
    query.insert_select = &select;
  } else {
    RaiseFound("VALUES or SELECT  keyword expected, instead found '");
  }
  // Trailing options are accepted only in this order: NOAUTOINC, then the commit clause.
  if (IsKeyword("NOAUTOINC")) {
    query.no_auto_inc = true;
    Next();
  }
  ParseCommitClause(query);
}

// Each SET pair pushes one field and one value together, so update_fields[i] and update_values[i]
// always belong to each other.
void TStatementParser::ParseUpdate(TDataQuery& query) {
  Next();
  AddSource(query, ParseTableReference(AliasContext::kUpdateTarget,
                                       "Table name expected, instead found '", nullptr));
  ExpectKeyword("SET", "SET keyword expected, instead found '");
  for (;;) {
    TUpdateField field;
    field.column = ParseColumnReference("table column", "Table column name is empty");
    query.update_fields.push_back(std::move(field));
    ExpectSymbol('=', "Assignment (=) operator expected after column name, instead found '");
    TUpdateValue value;
    value.value = ParsePosition("value expression", "Value expression is empty",
                                kExpAllowParameters, Reach::kExpression);
    query.update_values.push_back(std::move(value));
    if (!IsSymbol(',')) break;
    Next();
  }
  // FROM is optional. Its tables follow the target in sources, so the target stays sources[0].
  if (IsKeyword("FROM")) {
    Next();
    ParseFromList(query, AliasContext::kUpdateFrom,
                  "Table name expected after FROM keyword, instead found '", true);
  }
  ParseWhere(query);
  if (IsKeyword("NOAUTOINC")) {
    query.no_auto_inc = true;
    Next();
  }
  ParseCommitClause(query);
  // NOJOINOPTIMIZE is accepted only after the commit clause.
  if (IsKeyword("NOJOINOPTIMIZE")) {
    query.no_join_optimize = true;
    Next();
  }
}

// The first table of the FROM list is the one rows are deleted from, sources[0].
void TStatementParser::ParseDelete(TDataQuery& query) {
  Next();
  ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  ParseFromList(query, AliasContext::kDeleteFrom,
                "Table name expected after FROM keyword, instead found '", false);
  ParseWhere(query);
  ParseCommitClause(query);
  if (IsKeyword("NOJOINOPTIMIZE")) {
    query.no_join_optimize = true;
    Next();
  }
}

// Without COMMIT the query keeps its defaults. COMMIT must be followed by INTERVAL n, optionally
// with FLUSH, or by FLUSH alone. has_commit_interval tells an explicit interval from the default
// 0.
void TStatementParser::ParseCommitClause(TDataQuery& query) {
  if (!IsKeyword("COMMIT")) return;
  Next();
  if (IsKeyword("INTERVAL")) {
    Next();
    query.commit_interval =
        ExpectInteger("Integer value expected after INTERVAL keyword, instead found '");
    query.has_commit_interval = true;
    if (IsKeyword("FLUSH")) {
      query.commit_flush = true;
      Next();
    }
  } else if (IsKeyword("FLUSH")) {
    query.commit_flush = true;
    Next();
  } else {
    RaiseFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  }
}

}  // namespace ficha
