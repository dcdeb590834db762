// The grammar of the data definition statements:
//   CREATE TABLE [IF NOT EXISTS] [MEMORY] name [\ name]
//     ( column-definition {, column-definition} [, primary-key] table-options )
//   CREATE [UNIQUE] [ASC|DESC] [NOCASE] INDEX [IF NOT EXISTS] name
//     ON [MEMORY] table [\ table] ( column {, column} ) [COMPRESS ...]
//   ALTER TABLE [MEMORY] name [\ name] change {, change} table-options [NOBACKUP]
//   DROP TABLE [IF EXISTS] [MEMORY] name [\ name]
//   DROP INDEX [IF EXISTS] [MEMORY] [database \] table . index
// A column definition is a name, a data type and, each optional and in this
// order, DESCRIPTION, NOT NULL, DEFAULT, MIN, MAX and CHARCASE.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/lang/LanguageTable.h"
#include "sql/StatementParser.h"

namespace ficha {

namespace {

// True for an empty name or one made only of spaces, tabs, carriage returns and line feeds; "  "
// counts as blank.
bool IsBlankName(std::string_view name) {
  return name.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// Consumes CREATE and dispatches on the next keyword without consuming it. An index statement may
// begin with UNIQUE, an order or NOCASE, because those modifiers come before INDEX, so
// ParseCreateIndex reads them itself.
void TStatementParser::ParseCreate(TDataQuery& query) {
  Next();
  if (IsKeyword("TABLE")) {
    query.kind = TStatementKind::kCreateTable;
    ParseCreateTable(query);
  } else if (IsKeyword("INDEX") || IsKeyword("UNIQUE") || IsKeyword("ASC") ||
             IsKeyword("ASCENDING") || IsKeyword("DESC") || IsKeyword("DESCENDING") ||
             IsKeyword("NOCASE")) {
    query.kind = TStatementKind::kCreateIndex;
    ParseCreateIndex(query);
  } else {
    RaiseFound(
        "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, "
        "instead found '");
  }
}

// Expects the current token to be IF or whatever follows the optional clause. Once IF is seen, NOT
// and EXISTS are both required, and anything else raises.
void TStatementParser::ParseIfNotExists(TDataQuery& query) {
  if (!IsKeyword("IF")) return;
  Next();
  ExpectKeyword("NOT", "NOT keyword expected after IF keyword, instead found '");
  ExpectKeyword("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
  query.if_not_exists = true;
}

// MEMORY is taken as the modifier only when a name follows it, so a table actually named MEMORY
// still parses as the name. In `db\orders` the first name moves to table_database and the second
// becomes table_name; without a backslash table_database stays as it was.
void TStatementParser::ParseDefinitionTarget(TDataQuery& query, std::string_view missing_message) {
  if (IsKeyword("MEMORY") && NextIsName()) {
    query.table_in_memory = true;
    Next();
  }
  if (!parser_.IsName()) RaiseFound(missing_message);
  query.table_name.assign(parser_.TokenText());
  Next();
  if (IsSymbol('\\')) {
    Next();
    if (!parser_.IsName()) RaiseFound(missing_message);
    // The moved-from table_name is overwritten by assign on the next line, so only its value
    // matters, not its state after the move.
    query.table_database = std::move(query.table_name);
    query.table_name.assign(parser_.TokenText());
    Next();
  }
}

void TStatementParser::ParseCreateTable(TDataQuery& query) {
  // Skips the TABLE keyword that ParseCreate left as the current token.
  Next();
  ParseIfNotExists(query);
  ParseDefinitionTarget(query, "Table name expected after CREATE TABLE keywords, instead found '");
  // A blank name makes files named by their extension alone, which no
  // listing shows.
  if (IsBlankName(query.table_name)) Raise("Table name is empty");
  ExpectSymbol('(', "Left parentheses expected before list of table columns, instead found '");
  // The column list ends at `)` or a primary key; the table options follow
  // the last column without a comma (after a comma LANGUAGE would be a
  // column name).
  while (!IsSymbol(')') && !AtPrimaryKeyStart()) {
    TCreateField field;
    ParseColumnDefinition(field, false);
    ParseColumnAttributes(field);
    query.fields.push_back(std::move(field));
    // Without a comma the list ends; a key written straight after a column, with no comma, is
    // still caught by the check below.
    if (!IsSymbol(',')) break;
    Next();
  }
  if (AtPrimaryKeyStart()) {
    TCreateIndex index;
    ParsePrimaryKey(index);
    query.indexes.push_back(std::move(index));
  }
  ParseTableOptions(query.options);
  ExpectSymbol(')', "Right parentheses expected after CREATE TABLE statement, instead found '");
}

// type_optional is true only for REDEFINE, where an existing column may keep its type.
void TStatementParser::ParseColumnDefinition(TCreateField& field, bool type_optional) {
  field.name = ParseColumnReference("table column", "Table column name is empty");
  parser_.ParseDataType(*field.name, type_optional);
}

// AT takes a 1-based column position: 0 or a negative value raises, and a value above INT32_MAX,
// such as 5000000000, is clamped to INT32_MAX.
void TStatementParser::ParseAtPosition(TCreateField& field) {
  if (!IsKeyword("AT")) return;
  Next();
  const int64_t position =
      ExpectInteger("Integer value expected after AT keyword, instead found '");
  if (position < 1) Raise("AT column position must be greater than or equal to 1");
  field.position = position > INT32_MAX ? INT32_MAX : static_cast<int>(position);
}

// Attributes are recognised only in this fixed order; one written out of order, such as NOT NULL
// after DEFAULT, is left as the current token for the caller. DESCRIPTION takes the next token's
// text whatever its kind and advances only when not at the end.
void TStatementParser::ParseColumnAttributes(TCreateField& field) {
  if (IsKeyword("DESCRIPTION")) {
    Next();
    field.description.assign(parser_.TokenText());
    field.has_description = true;
    if (!parser_.AtEnd()) Next();
  }
  if (IsKeyword("NOT")) {
    Next();
    ExpectKeyword("NULL", "NULL keyword expected after NOT keyword, instead found '");
    field.not_null = true;
  }
  if (IsKeyword("DEFAULT")) {
    Next();
    field.default_value =
        ParseLiteral("Default expression expected after DEFAULT keyword, instead found '");
  }
  if (IsKeyword("MIN") || IsKeyword("MINIMUM")) {
    Next();
    field.minimum =
        ParseLiteral("Minimum expression expected after MIN or MINIMUM keyword, instead found '");
  }
  if (IsKeyword("MAX") || IsKeyword("MAXIMUM")) {
    Next();
    field.maximum =
        ParseLiteral("Maximum expression expected after MAX or MAXIMUM keyword, instead found '");
  }
  if (IsKeyword("CHARCASE")) {
    Next();
    if (IsKeyword("UPPER")) {
      field.char_case = TCharCase::kUpper;
    } else if (IsKeyword("LOWER")) {
      field.char_case = TCharCase::kLower;
    } else if (IsKeyword("NOCHANGE")) {
      field.char_case = TCharCase::kNoChange;
    } else {
      RaiseFound(
          "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    }
    Next();
  }
}

// DEFAULT, MIN and MAX values are kept as text: a sign and the token.
std::string TStatementParser::ParseLiteral(std::string_view message) {
  // The result is the optional sign followed by the token text: `-5` gives "-5". A sign must be
  // followed by an integer or real, so `-CURRENT_DATE` raises; without a sign, a quoted string, a
  // number, a date/time keyword, TRUE or FALSE is accepted.
  std::string text;
  if (IsSymbol('+') || IsSymbol('-')) {
    text.assign(parser_.TokenText());
    Next();
    if (parser_.TokenKind() != kTokenInteger && parser_.TokenKind() != kTokenReal) {
      RaiseFound(message);
    }
  } else if (!(parser_.TokenKind() == kTokenInteger || parser_.TokenKind() == kTokenReal ||
               parser_.TokenKind() == kTokenSingleQuoted || IsKeyword("CURRENT_DATE") ||
               IsKeyword("CURRENT_TIME") || IsKeyword("CURRENT_TIMESTAMP") || IsKeyword("TRUE") ||
               IsKeyword("FALSE"))) {
    RaiseFound(message);
  }
  text += parser_.TokenText();
  Next();
  return text;
}

// Any of these keywords at the start of a column list entry is read as the start of a primary key
// rather than as a column name. The same check lets ALTER TABLE ADD or REDEFINE choose between a
// key and a column.
bool TStatementParser::AtPrimaryKeyStart() const {
  return IsKeyword("CONSTRAINT") || IsKeyword("PRIMARY") || IsKeyword("UNIQUE") ||
         IsKeyword("ASC") || IsKeyword("ASCENDING") || IsKeyword("DESC") ||
         IsKeyword("DESCENDING") || IsKeyword("NOCASE");
}

// A primary key is always marked unique. CONSTRAINT may be followed by an optional name, and a
// UNIQUE keyword is accepted and skipped because uniqueness is already set.
void TStatementParser::ParsePrimaryKey(TCreateIndex& index) {
  index.primary = true;
  index.unique = true;
  if (IsKeyword("CONSTRAINT")) {
    Next();
    if (parser_.IsName()) {
      index.name.assign(parser_.TokenText());
      Next();
    }
  }
  if (IsKeyword("UNIQUE")) Next();
  ParseIndexOrder(index);
  ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
  ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
  ParseIndexColumns(index, "Left parentheses expected, instead found '",
                    "Right parentheses expected, instead found '");
  ParseCompression(index);
}

// ASC leaves descending at its default; NOCASE is recognised only after the order keyword, if one
// is given.
void TStatementParser::ParseIndexOrder(TCreateIndex& index) {
  if (IsKeyword("ASC") || IsKeyword("ASCENDING")) {
    Next();
  } else if (IsKeyword("DESC") || IsKeyword("DESCENDING")) {
    index.descending = true;
    Next();
  }
  if (IsKeyword("NOCASE")) {
    index.no_case = true;
    Next();
  }
}

// At least one column is required, because the first name is read before any comma is checked.
void TStatementParser::ParseIndexColumns(TCreateIndex& index, std::string_view left_message,
                                         std::string_view right_message) {
  ExpectSymbol('(', left_message);
  for (;;) {
    index.columns.push_back(ParseIndexColumnName());
    if (!IsSymbol(',')) break;
    Next();
  }
  ExpectSymbol(')', right_message);
}

// COMPRESS must be followed by one of its four modes; without COMPRESS the index keeps its default
// compression.
void TStatementParser::ParseCompression(TCreateIndex& index) {
  if (!IsKeyword("COMPRESS")) return;
  Next();
  if (IsKeyword("FULL")) {
    index.compression = TIndexCompression::kFull;
  } else if (IsKeyword("DUPBYTE")) {
    index.compression = TIndexCompression::kDupByte;
  } else if (IsKeyword("TRAILBYTE")) {
    index.compression = TIndexCompression::kTrailByte;
  } else if (IsKeyword("NONE")) {
    index.compression = TIndexCompression::kNone;
  } else {
    RaiseFound(
        "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead "
        "found '");
  }
  Next();
}

// Called with LANGUAGE as the current token. The sort is reset to the default each time, so a
// LANGUAGE clause without SORT does not keep an earlier sort. A SORT name is looked up only among
// the sorts of the language just found, and an unknown language or sort raises with the given
// text.
void TStatementParser::ParseLanguage(TTableOptions& options) {
  Next();  // LANGUAGE
  const std::string language(parser_.TokenText());
  const int position = LanguagePositionByName(language);
  if (position < 0) {
    Raise("Invalid language constant '" + language + "' specified after LANGUAGE keyword");
  }
  Next();
  options.has_language = true;
  options.language_name = language;
  options.language_id = LanguageAt(position).id;
  options.sort_id = kSortDefault;
  options.sort_name.clear();
  if (!IsKeyword("SORT")) return;
  Next();
  const std::string sort(parser_.TokenText());
  SortId id = kSortDefault;
  if (!FindSortIdByName(position, sort, &id)) {
    Raise("Invalid sort constant '" + sort + "' specified after SORT keyword");
  }
  Next();
  options.sort_id = id;
  options.sort_name = sort;
}

// Called with TEXT as the current token. After the column list, STOP WORDS, SPACE CHARS and
// INCLUDE CHARS are each optional but recognised only in this order, and each value is parsed as
// an expression at sum reach.
void TStatementParser::ParseTextIndex(TTableOptions& options) {
  Next();  // TEXT
  ExpectKeyword("INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
  ExpectSymbol('(', "Left parentheses expected after TEXTINDEX keyword, instead found '");
  options.has_text_index = true;
  for (;;) {
    options.text_index_columns.push_back(ParseIndexColumnName());
    if (!IsSymbol(',')) break;
    Next();
  }
  ExpectSymbol(')', "Right parentheses expected after TEXT INDEX clause, instead found '");
  if (IsKeyword("STOP")) {
    Next();
    ExpectKeyword("WORDS", "WORDS keyword expected after STOP keyword, instead found '");
    options.stop_words = ParsePosition("stop words", "Stop words are empty", 0, Reach::kSum);
  }
  if (IsKeyword("SPACE")) {
    Next();
    ExpectKeyword("CHARS", "CHARS keyword expected after SPACE keyword, instead found '");
    options.space_chars = ParsePosition("character set", "Character set is empty", 0, Reach::kSum);
  }
  if (IsKeyword("INCLUDE")) {
    Next();
    ExpectKeyword("CHARS", "CHARS keyword expected after INCLUDE keyword, instead found '");
    options.include_chars =
        ParsePosition("character set", "Character set is empty", 0, Reach::kSum);
  }
}

void TStatementParser::ParseTableOptions(TTableOptions& options) {
  // The options are recognised only in this order: TEXT INDEX, DESCRIPTION, BLOB BLOCK SIZE,
  // LANGUAGE, ENCRYPTED WITH, USER versions and LAST AUTOINC. An option written out of order is
  // left as the current token for the caller.
  if (IsKeyword("TEXT")) ParseTextIndex(options);
  if (IsKeyword("DESCRIPTION")) {
    Next();
    options.description.assign(parser_.TokenText());
    options.has_description = true;
    if (!parser_.AtEnd()) Next();
  }
  if (IsKeyword("BLOB")) {
    Next();
    ExpectKeyword("BLOCK", "BLOCK keyword expected after BLOB keyword, instead found '");
    ExpectKeyword("SIZE", "SIZE keyword expected after BLOCK keyword, instead found '");
    const int64_t size =
        ExpectInteger("Integer value expected after SIZE keyword, instead found '");
    // A block size above INT32_MAX is clamped to INT32_MAX.
    options.blob_block_size = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  }
  if (IsKeyword("LANGUAGE")) ParseLanguage(options);
  if (IsKeyword("ENCRYPTED")) {
    Next();
    ExpectKeyword("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
    options.password.assign(parser_.TokenText());
    // The token text is taken as the password, and encrypted is set only when that text is
    // non-empty.
    options.encrypted = !options.password.empty();
    if (!parser_.AtEnd()) Next();
  }
  // At most two USER clauses are read, so MAJOR and MINOR can come in either order. A repeated one
  // overwrites the earlier value: USER MAJOR VERSION 1 USER MAJOR VERSION 2 leaves 2.
  for (int i = 0; i < 2 && IsKeyword("USER"); ++i) {
    Next();
    const bool major = IsKeyword("MAJOR");
    if (!major && !IsKeyword("MINOR")) {
      RaiseFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
    }
    Next();
    ExpectKeyword("VERSION", major
                                 ? "VERSION keyword expected after MAJOR keyword, instead found '"
                                 : "VERSION keyword expected after MINOR keyword, instead found '");
    const int64_t version =
        ExpectInteger("Integer value expected after VERSION keyword, instead found '");
    // The table header keeps a version in 16 bits.
    if (version < 0 || version > UINT16_MAX) {
      Raise(std::string(major ? "USER MAJOR VERSION" : "USER MINOR VERSION") +
            " must be from 0 to 65535, instead found '" + std::to_string(version) + "'");
    }
    const int32_t value = static_cast<int32_t>(version);
    if (major) {
      options.has_user_major = true;
      options.user_major = value;
    } else {
      options.has_user_minor = true;
      options.user_minor = value;
    }
  }
  if (IsKeyword("LAST")) {
    Next();
    ExpectKeyword("AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
    // The value is read as one primary expression and must be a non-null integer or large-integer
    // constant. Its range is checked only when the table is created.
    TExpTokenPtr value = ParsePosition("next auto-increment number",
                                       "Next auto-increment number is empty", 0, Reach::kPrimary);
    if (!value->IsConstant() || value->is_null ||
        (value->type != kFldInteger && value->type != kFldLargeInt)) {
      Raise("Integer constant expected after AUTOINC keyword, instead found '" + value->text + "'");
    }
    options.has_last_autoinc = true;
    options.last_autoinc =
        value->type == kFldInteger ? value->IntegerValue() : value->LargeIntValue();
  }
}

void TStatementParser::ParseCreateIndex(TDataQuery& query) {
  // ParseCreate did not advance, so the current token is UNIQUE, an order keyword, NOCASE or
  // INDEX.
  TCreateIndex index;
  if (IsKeyword("UNIQUE")) {
    index.unique = true;
    Next();
  }
  ParseIndexOrder(index);
  ExpectKeyword("INDEX", "INDEX keyword expected, instead found '");
  // IF NOT EXISTS comes after INDEX and before the index name.
  ParseIfNotExists(query);
  if (!parser_.IsName()) RaiseFound("Index name expected after INDEX keyword, instead found '");
  index.name.assign(parser_.TokenText());
  if (IsBlankName(index.name)) Raise("Index name is empty");
  Next();
  ExpectKeyword("ON", "ON keyword expected after index name, instead found '");
  ParseDefinitionTarget(query, "Table name expected after ON keyword, instead found '");
  ParseIndexColumns(index, "Left parentheses expected, instead found '",
                    "Right parentheses expected, instead found '");
  ParseCompression(index);
  // The name is copied into the query as well as the index pushed just below.
  query.index_name = index.name;
  query.indexes.push_back(std::move(index));
}

void TStatementParser::ParseAlterTable(TDataQuery& query) {
  // Skips ALTER; TABLE is then required.
  Next();
  if (!IsKeyword("TABLE")) RaiseFound("TABLE keyword expected, instead found '");
  query.kind = TStatementKind::kAlterTable;
  Next();
  ParseDefinitionTarget(query, "Table name expected after ALTER TABLE keywords, instead found '");
  // Changes are separated by commas, and the table options follow the last change without a comma.
  for (;;) {
    const bool add = IsKeyword("ADD");
    const bool redefine = IsKeyword("REDEFINE");
    if (add || redefine) {
      Next();
      const TAlterAction action = add ? TAlterAction::kAdd : TAlterAction::kRedefine;
      if (AtPrimaryKeyStart()) {
        TCreateIndex index;
        ParsePrimaryKey(index);
        index.action = action;
        query.indexes.push_back(std::move(index));
      } else {
        if (IsKeyword("COLUMN")) Next();
        TCreateField field;
        field.action = action;
        // For REDEFINE the type may be left out, so the existing column's type can be kept.
        ParseColumnDefinition(field, redefine);
        // After a REDEFINE column, any token that does not end the change and is not AT or a
        // column attribute starts a new name: `REDEFINE a b INTEGER` renames a to b, while
        // `REDEFINE a NOT NULL` keeps the name.
        if (redefine && !parser_.AtEnd() && !IsSymbol(';') && !IsSymbol(',') && !IsKeyword("AT") &&
            !IsKeyword("DESCRIPTION") && !IsKeyword("NOT") && !IsKeyword("DEFAULT") &&
            !IsKeyword("MIN") && !IsKeyword("MINIMUM") && !IsKeyword("MAX") &&
            !IsKeyword("MAXIMUM") && !IsKeyword("CHARCASE")) {
          field.new_name = ParseColumnReference("table column", "Table column name is empty");
          parser_.ParseDataType(*field.new_name, true);
        }
        // AT is accepted after ADD as well as REDEFINE and is read before the column attributes.
        ParseAtPosition(field);
        ParseColumnAttributes(field);
        query.fields.push_back(std::move(field));
      }
    } else if (IsKeyword("DROP")) {
      Next();
      // A dropped key may be written as DROP PRIMARY KEY or DROP CONSTRAINT [name] PRIMARY, and
      // KEY after PRIMARY is optional.
      if (IsKeyword("CONSTRAINT") || IsKeyword("PRIMARY")) {
        TCreateIndex index;
        index.primary = true;
        index.action = TAlterAction::kDrop;
        if (IsKeyword("CONSTRAINT")) {
          Next();
          if (parser_.IsName()) {
            index.name.assign(parser_.TokenText());
            Next();
          }
        }
        ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
        if (IsKeyword("KEY")) Next();
        query.indexes.push_back(std::move(index));
      } else {
        // Any other word after DROP is a column name, with COLUMN optional.
        if (IsKeyword("COLUMN")) Next();
        TCreateField field;
        field.action = TAlterAction::kDrop;
        field.name = ParseColumnReference("table column", "Table column name is empty");
        query.fields.push_back(std::move(field));
      }
    } else {
      RaiseFound("ADD, DROP, or REDEFINE keyword expected, instead found '");
    }
    if (!IsSymbol(',')) break;
    Next();
  }
  ParseTableOptions(query.options);
  // NOBACKUP is read only after the table options.
  if (IsKeyword("NOBACKUP")) {
    query.options.no_backup = true;
    Next();
  }
}

void TStatementParser::ParseDrop(TDataQuery& query) {
  // Skips DROP, then takes TABLE or INDEX as the statement kind.
  Next();
  const bool table = IsKeyword("TABLE");
  if (!table && !IsKeyword("INDEX")) {
    RaiseFound("TABLE or INDEX keyword expected, instead found '");
  }
  query.kind = table ? TStatementKind::kDropTable : TStatementKind::kDropIndex;
  Next();
  // Unlike CREATE, DROP has only IF EXISTS, with no NOT.
  if (IsKeyword("IF")) {
    Next();
    ExpectKeyword("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
    query.if_exists = true;
  }
  if (table) {
    ParseDefinitionTarget(query, "Table name expected after DROP TABLE keywords, instead found '");
  } else {
    ParseDropIndex(query);
  }
}

// [MEMORY] [database \] table . index, the last part read as one primary
// whose correlation part names the table.
void TStatementParser::ParseDropIndex(TDataQuery& query) {
  constexpr std::string_view kMissing =
      "Table name expected after DROP INDEX keywords, instead found '";
  // As in ParseDefinitionTarget, MEMORY counts as the modifier only when a name follows it.
  if (IsKeyword("MEMORY") && NextIsName()) {
    query.table_in_memory = true;
    Next();
  }
  if (!parser_.IsName()) RaiseFound(kMissing);
  {
    // One token of lookahead: if the first name is followed by a backslash, it names the database;
    // otherwise the lexer is rewound so that name is read again as the table part of
    // `table.index`.
    const TExpLexer::State here = parser_.SaveState();
    const std::string first(parser_.TokenText());
    Next();
    if (IsSymbol('\\')) {
      Next();
      query.table_database = first;
    } else {
      parser_.RestoreState(here);
    }
  }
  TExpTokenPtr target =
      ParsePosition("index name expression", "Index name expression is empty", 0, Reach::kPrimary);
  // The expression must be a column reference that has a table part. `db\orders.byDate` gives
  // database db, table orders and index byDate, while a bare `byDate` raises the missing-table
  // message.
  if (!target->IsColumn() || target->table_name.empty()) {
    Raise(std::string(kMissing) + target->text + "'");
  }
  query.table_name = target->table_name;
  query.index_name = target->column_name;
}

}  // namespace ficha
