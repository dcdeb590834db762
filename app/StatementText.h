// Building the utility's SQL texts: values are put into the statement text
// (never passed as parameters), so each one is made safe for the place it
// takes there.
#pragma once

#include <string>
#include <string_view>

namespace ficha {

// value enclosed in quote (' or "), every quote inside it doubled, so that
// the SQL engine reads back exactly value.
std::string Quoted(std::string_view value, char quote);

// A value that the statement takes unquoted (a number read from a table):
// "Null" for an empty text, the text itself when it is a plain decimal
// number, else the text as a single-quoted string, which the engine converts
// to the column's type or rejects.
std::string NumberOrNull(std::string_view value);

// text with "9" inserted before its character at pos (appended when text is
// shorter).
std::string WithNine(std::string_view text, size_t pos);

// text without leading blanks / without blanks at either end.
std::string_view TrimLeft(std::string_view text);
std::string_view Trim(std::string_view text);

}  // namespace ficha
