// Building the utility's SQL statements. Every change and look-up of the
// utility is a statement text with its values written into it; these put a
// value into a text so that the statement reads it back as that value.
#pragma once

#include <string>
#include <string_view>

namespace ficha {

class TFichaQuery;

// text with every `quote` doubled, for a place between two `quote`
// characters of a statement: DIAS D'AVILA between single quotes is
// written DIAS D''AVILA.
std::string InQuotes(std::string_view text, char quote);

// A number or boolean as read from a field's text (a NULL field reads as
// ""): "Null" for the empty text, else the text as it is.
std::string NumberOrNull(std::string_view text);

// The query's SQL text becomes the one line `text`.
void SetStatement(TFichaQuery& query, std::string_view text);

}  // namespace ficha
