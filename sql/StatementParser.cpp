// Statement dispatch, the shared pieces of the grammar (table references,
// expression positions, keywords) and the transaction statements.
#include "sql/StatementParser.h"

#include <charconv>
#include <string>

#include "common/AsciiCase.h"
#include "common/EngineError.h"
#include "engine/session/TableNames.h"

namespace ficha {

namespace {

// This phrase is set at the start of each statement and put back after every expression position.
// It is a string literal, so it outlives the parse as ParsePosition requires.
constexpr std::string_view kStatementContext = "SQL statement";

}  // namespace

// The query list owns each new query. The returned reference stays valid as the list grows,
// because the vector moves only the unique_ptrs, not the queries.
TDataQuery& TStatementParser::NewQuery() {
  queries_.push_back(std::make_unique<TDataQuery>());
  return *queries_.back();
}

void TStatementParser::Raise(std::string_view message) const { parser_.RaiseError(message); }

// Prefixes end with an opening quote, so the result quotes the token: for example, "... instead
// found '" and token FROM give "... instead found 'FROM'".
void TStatementParser::RaiseFound(std::string_view prefix) const {
  std::string message(prefix);
  message += parser_.TokenText();
  message += '\'';
  parser_.RaiseError(message);
}

void TStatementParser::ExpectKeyword(std::string_view keyword, std::string_view prefix) {
  if (!IsKeyword(keyword)) RaiseFound(prefix);
  Next();
}

void TStatementParser::ExpectSymbol(char c, std::string_view prefix) {
  if (!IsSymbol(c)) RaiseFound(prefix);
  Next();
}

// An integer token that from_chars cannot read to its end, or that is out of range for int64_t, is
// reported the same way as a token that is not an integer.
int64_t TStatementParser::ExpectInteger(std::string_view prefix) {
  if (parser_.TokenKind() != kTokenInteger) RaiseFound(prefix);
  const std::string_view text = parser_.TokenText();
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) RaiseFound(prefix);
  Next();
  return value;
}

// Peeks one token ahead without moving: the lexer state is saved, the next token is read, and the
// state is restored in every case. The method can be const only because parser_ is a reference.
bool TStatementParser::NextIsName() const {
  TExpressionParser& parser = parser_;
  const TExpLexer::State here = parser.SaveState();
  bool name = false;
  try {
    parser.NextToken();
    name = parser.IsName();
  } catch (const EFichaEngineError&) {
    // A bad token after this one is reported when it is read for real.
  }
  parser.RestoreState(here);
  return name;
}

// After the parse this puts back the statement phrase, not the caller's phrase, so a caller that
// runs inside another position has to restore its own phrase, as ParseSubSelect does.
TExpTokenPtr TStatementParser::ParsePosition(std::string_view context,
                                             std::string_view empty_message, int flags,
                                             Reach reach) {
  parser_.SetFixedContext(context);
  TExpTokenPtr node;
  switch (reach) {
    case Reach::kExpression:
      node = parser_.ParseExpression(flags);
      break;
    case Reach::kSum:
      node = parser_.ParseSum(flags);
      break;
    case Reach::kPrimary:
      node = parser_.ParsePrimary(flags);
      break;
  }
  if (!node) Raise(empty_message);
  parser_.SetFixedContext(kStatementContext);
  return node;
}

TExpTokenPtr TStatementParser::ParseColumnReference(std::string_view context,
                                                    std::string_view empty_message) {
  // The start is kept so that the error can quote all the text the primary covered, not just its
  // last token.
  const size_t start = parser_.TokenStart();
  TExpTokenPtr node = ParsePosition(context, empty_message, 0, Reach::kPrimary);
  if (node->IsColumn()) return node;
  // A string constant that is neither NULL nor a parameter is turned in place into a column named
  // by its text. Its type and size are cleared so that they are found when the statement runs; for
  // example, 'Name' becomes column Name.
  if (node->IsConstant() && node->type == kFldString && !node->is_null && !node->is_param) {
    node->node_class = TExpNodeClass::kColumn;
    node->column_name = node->text;
    node->type = kFldUnknown;
    node->size = 0;
    return node;
  }
  // Reached for any other primary, such as a number or a function call. Raise never returns, so no
  // value is needed after it.
  const std::string written = parser_.Text().substr(start, parser_.PreviousTokenEnd() - start);
  Raise("Column name expected, instead found '" + written + "'");
}

std::string TStatementParser::ParseIndexColumnName() {
  TExpTokenPtr node = ParseColumnReference("index column", "Index column name is empty");
  // A qualified name such as t.Name is refused as an index column.
  if (!node->table_name.empty()) {
    Raise("Invalid use of table correlation name '" + node->table_name +
          "' specified in indexed columns");
  }
  return node->column_name;
}

// Decides whether the current word ends the table reference or is its bare alias. Each context
// lists the keywords that may follow a table there.
bool TStatementParser::EndsAlias(AliasContext context) const {
  static constexpr std::string_view kSelect[] = {
      "LEFT", "RIGHT", "INNER", "JOIN",      "WHERE",    "ORDER",          "GROUP", "HAVING",
      "TOP",  "RANGE", "WITH",  "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION"};
  static constexpr std::string_view kChangeFrom[] = {
      "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "NOAUTOINC"};
  auto any = [this](auto& words) {
    for (std::string_view w : words) {
      if (IsKeyword(w)) return true;
    }
    return false;
  };
  switch (context) {
    case AliasContext::kSelectFrom:
      return any(kSelect);
    case AliasContext::kInsertSelectFrom:
      // The FROM of an INSERT's SELECT may also be followed by the INSERT's own NOAUTOINC or
      // COMMIT clause.
      return any(kSelect) || IsKeyword("NOAUTOINC") || IsKeyword("COMMIT");
    case AliasContext::kJoin:
      return IsKeyword("ON");
    case AliasContext::kUpdateTarget:
      return IsKeyword("SET");
    case AliasContext::kUpdateFrom:
    case AliasContext::kDeleteFrom:
      // NOAUTOINC only follows an UPDATE, but is no table alias in a DELETE
      // either.
      return any(kChangeFrom);
    case AliasContext::kInsertTarget:
      return IsKeyword("VALUES") || IsKeyword("SELECT");
  }
  return false;
}

TSourceTable TStatementParser::ParseTableReference(AliasContext context,
                                                   std::string_view missing_message,
                                                   int* parentheses) {
  // Each opening parenthesis before the table adds one to the caller's counter, which the caller
  // matches against closing ones.
  if (parentheses != nullptr) {
    while (IsSymbol('(')) {
      Next();
      ++*parentheses;
    }
  }
  TSourceTable table;
  if (IsKeyword("MEMORY") && NextIsName()) {
    // MEMORY before a name is the in-memory flag, unless that name is a
    // keyword that ends the reference (then MEMORY is the table).
    const TExpLexer::State here = parser_.SaveState();
    Next();
    // With FROM MEMORY Orders, Orders does not end the reference, so MEMORY is consumed as the
    // flag and Orders is read as the table. With FROM MEMORY WHERE, the state is restored and
    // MEMORY itself is the table name.
    if (EndsAlias(context)) {
      parser_.RestoreState(here);
    } else {
      table.in_memory = true;
    }
  }
  if (!parser_.IsName()) RaiseFound(missing_message);
  table.name.assign(parser_.TokenText());
  Next();
  // A backslash splits database from table: Sales\Orders moves Sales into database and reads
  // Orders as the name.
  if (IsSymbol('\\')) {
    Next();
    if (!parser_.IsName()) RaiseFound(missing_message);
    table.database = std::move(table.name);
    table.name.assign(parser_.TokenText());
    Next();
  }
  // A name after AS is required. Without AS, a following name is an alias only if it is not a
  // keyword that ends the reference.
  if (IsKeyword("AS")) {
    Next();
    if (!parser_.IsName())
      RaiseFound("Symbol or string expected after AS keyword, instead found '");
    table.correlation.assign(parser_.TokenText());
    Next();
  } else if (parser_.IsName() && !EndsAlias(context)) {
    // FULL [OUTER] JOIN is refused where the joins are read, not taken as
    // an alias.
    bool full_join = false;
    // Looks one token further without consuming anything. FULL followed by OUTER or JOIN is left
    // for the join reader; FULL followed by anything else becomes the alias.
    if (IsKeyword("FULL")) {
      const TExpLexer::State here = parser_.SaveState();
      Next();
      full_join = IsKeyword("OUTER") || IsKeyword("JOIN");
      parser_.RestoreState(here);
    }
    if (!full_join) {
      table.correlation.assign(parser_.TokenText());
      Next();
    }
  }
  return table;
}

void TStatementParser::AddSource(TDataQuery& query, TSourceTable table) {
  // Names compare trimmed and without regard to ASCII case. A short FROM
  // list is checked name by name; a long one through a set of its names,
  // so that it is checked in linear time.
  constexpr size_t kPairwiseLimit = 16;
  const std::string_view name = TrimName(table.CorrelationName());
  bool duplicate = false;
  // Once a query's list has 16 sources, its set is built only on the first check and then grows by
  // one name per later call, through the insert below. This keeps the set in step with the list.
  if (query.sources.size() < kPairwiseLimit) {
    for (const TSourceTable& other : query.sources)
      duplicate = duplicate || EqualIgnoringCase(TrimName(other.CorrelationName()), name);
  } else {
    std::unordered_set<std::string>& taken = correlations_[&query];
    if (taken.empty()) {
      for (const TSourceTable& other : query.sources)
        taken.insert(AsciiUpperCopy(TrimName(other.CorrelationName())));
    }
    duplicate = !taken.insert(AsciiUpperCopy(name)).second;
  }
  if (duplicate) {
    Raise("Duplicate table correlation name '" + table.CorrelationName() +
          "' found in source tables");
  }
  table.position = static_cast<int>(query.sources.size());
  query.sources.push_back(std::move(table));
}

// The name sets are keyed by query address, so they are cleared first; a set left from an earlier
// statement then cannot match a new query that reuses an address.
void TStatementParser::ParseStatement(TDataQuery& master) {
  correlations_.clear();
  master.is_master = true;
  parser_.SetFixedContext(kStatementContext);
  if (IsKeyword("SELECT") || IsSymbol('(')) {
    master.kind = TStatementKind::kSelect;
    ParseSelect(master, AliasContext::kSelectFrom);
  } else if (IsKeyword("INSERT")) {
    master.kind = TStatementKind::kInsert;
    ParseInsert(master);
  } else if (IsKeyword("UPDATE")) {
    master.kind = TStatementKind::kUpdate;
    ParseUpdate(master);
  } else if (IsKeyword("DELETE")) {
    master.kind = TStatementKind::kDelete;
    ParseDelete(master);
  } else if (IsKeyword("CREATE")) {
    ParseCreate(master);
  } else if (IsKeyword("ALTER")) {
    ParseAlterTable(master);
  } else if (IsKeyword("DROP")) {
    ParseDrop(master);
  } else if (IsKeyword("START")) {
    master.kind = TStatementKind::kStartTransaction;
    Next();
    ExpectKeyword("TRANSACTION", "TRANSACTION keyword expected, instead found '");
  } else if (IsKeyword("ROLLBACK")) {
    master.kind = TStatementKind::kRollback;
    Next();
    if (IsKeyword("WORK")) Next();
  } else if (IsKeyword("COMMIT")) {
    master.kind = TStatementKind::kCommit;
    Next();
    if (IsKeyword("WORK")) Next();
    if (IsKeyword("FLUSH")) {
      master.commit_flush = true;
      Next();
    }
  } else {
    RaiseFound(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
        "found '");
  }
  // After a semicolon nothing more is checked here. Without one, any token left over is refused,
  // and the message names the statement kind.
  if (IsSymbol(';')) {
    Next();
  } else if (!parser_.AtEnd()) {
    RaiseFound("End of " + std::string(StatementKindName(master.kind)) +
               " statement expected, instead found '");
  }
}

// The depth is restored on both the normal path and the exception path, so an error inside a
// nested query does not leave the count raised for later parses.
TDataQuery& TStatementParser::ParseSubSelect() {
  if (sub_select_depth_ >= kMaxSubSelectDepth) {
    // With 32 sub-selects already open, the 33rd raises here, before any query object is created.
    parser_.RaiseInContext("Expression is nested too deeply");
  }
  // The caller's context phrase is that of the clause holding the IN.
  const std::string context(parser_.Context());
  ++sub_select_depth_;
  TDataQuery& query = NewQuery();
  query.kind = TStatementKind::kSelect;
  try {
    ParseSelect(query, AliasContext::kSelectFrom);
  } catch (...) {
    --sub_select_depth_;
    throw;
  }
  --sub_select_depth_;
  // The sub-select's clauses set their own phrases and then leave the statement phrase behind, so
  // the caller's phrase has to be put back.
  parser_.SetContext(context);
  return query;
}

}  // namespace ficha
