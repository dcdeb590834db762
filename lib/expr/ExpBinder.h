// Binding: gives a parsed expression tree its columns and types.
//
// The tree is walked depth first, each node after its operands: column
// names are resolved through the caller's resolver, string constants meeting
// a date, time or timestamp are read as such, every operator and function
// is checked against the type rules (ExpTypeRules.h) and gets its result
// type, size and scale. Every failure raises EFichaEngineError with the
// settings' error code, table name and the message (cut to 255 characters)
// as detail text; each message ends with the context phrase.
#pragma once

#include <string>

#include "common/ErrorCodes.h"
#include "lib/expr/ExpColumns.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

struct TExpBindSettings {
  int error_code = FICHA_SQLPARSE;  // FICHA_INVALIDFILTER for filters
  std::string table_name;           // named in filter errors
  std::string context = "SQL statement";
  // A string constant naming a column stands for that column, unless the
  // comparison or + it meets has columns on both sides.
  bool strings_may_name_columns = false;
  // A lone boolean column (or CAST, TEXTSEARCH, IF, IFNULL, COALESCE) under
  // nothing, NOT, AND or OR becomes `x = True`.
  bool wrap_lone_booleans = false;
};

// Binds the tree in `root` (which a rewrite may replace). resolver is not
// owned and is asked for every column except `*`.
void BindExpression(TExpTokenPtr& root, TExpColumnResolver& resolver,
                    const TExpBindSettings& settings);

// The word that names a node's kind in type messages: "expression",
// "column", "constant" or "function".
const char* ExpNodeKind(const TExpToken& node);

}  // namespace ficha
