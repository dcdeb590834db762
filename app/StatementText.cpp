#include "app/StatementText.h"

#include "components/FichaQuery.h"

namespace ficha {

std::string InQuotes(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

std::string NumberOrNull(std::string_view text) {
  return text.empty() ? std::string("Null") : std::string(text);
}

void SetStatement(TFichaQuery& query, std::string_view text) {
  query.SQL().Clear();
  query.SQL().Add(text);
}

}  // namespace ficha
