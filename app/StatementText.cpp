/*
 * Turns values into SQL literal text: quoting with doubled quotes, unquoted numbers or Null,
 * trimming of blanks and control bytes, and inserting the digit 9 into a number. SetStatement then
 * replaces a query's text with that single line.
 */
#include "app/StatementText.h"

#include "components/FichaQuery.h"

namespace ficha {

std::string Quoted(std::string_view value, char quote) {
  return quote + InQuotes(value, quote) + quote;
}

namespace {

// Accepts an optional sign, then digits with at most one point, and needs at least one digit.
// "-12.5" and ".5" pass; "-", "1.2.3", "1e5" and the comma form "12,5" fail and are quoted by
// NumberOrNull.
bool IsPlainNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

}  // namespace

std::string NumberOrNull(std::string_view value) {
  if (value.empty()) return "Null";
  if (IsPlainNumber(value) || value == "True" || value == "False") return std::string(value);
  return Quoted(value, '\'');
}

std::string WithNine(std::string_view text, size_t pos) {
  // A pos past the end is clamped, so WithNine("123", 9) gives "1239".
  if (pos > text.size()) pos = text.size();
  std::string out(text.substr(0, pos));
  out += '9';
  out += text.substr(pos);
  return out;
}

std::string_view TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  return text.substr(i);
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  return text.substr(0, n);
}

std::string InQuotes(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

void SetStatement(TFichaQuery& query, std::string_view text) {
  query.SQL().Clear();
  query.SQL().Add(text);
}

}  // namespace ficha
