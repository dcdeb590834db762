// Building the utility's SQL texts: values are put into the statement text
// (never passed as parameters), so each one is made safe for the place it
// takes there.
#pragma once

#include <string>
#include <string_view>

namespace ficha {

class TFichaQuery;

// value enclosed in quote (' or "), every quote inside it doubled, so that
// the SQL engine reads back exactly value.
std::string Quoted(std::string_view value, char quote);

// A value that the statement takes unquoted (a number or boolean read from
// a field's text; a NULL field reads as ""): "Null" for an empty text, the
// text itself when it is a plain decimal number or True/False, else the
// text as a single-quoted string, which the engine converts to the column's
// type or rejects: never text pasted into the statement.
std::string NumberOrNull(std::string_view value);

// text with "9" inserted before its character at pos (appended when text is
// shorter).
std::string WithNine(std::string_view text, size_t pos);

// text without leading blanks / without blanks at either end.
std::string_view TrimLeft(std::string_view text);
std::string_view Trim(std::string_view text);

// text with every `quote` doubled, for a place between two `quote`
// characters of a statement: DIAS D'AVILA between single quotes is
// written DIAS D''AVILA.
std::string InQuotes(std::string_view text, char quote);

// The query's SQL text becomes the one line `text`.
void SetStatement(TFichaQuery& query, std::string_view text);

}  // namespace ficha
