// Helpers shared by the expression tests: parse a text into its printed
// form, or into the detail text of the error it raises.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/expr/ExpressionParser.h"

namespace ficha {

constexpr int kAllFlags = kExpAllowAggregates | kExpAllowAllColumns | kExpAllowExtended |
                          kExpAllowParameters | kExpAllowSubSelects;

// A statement stand-in: keeps the parameters, and reads a sub-select as
// every token up to the parenthesis that closes it.
class FakeStatement : public TExpParserOwner {
 public:
  class SubSelect : public TExpSubSelect {
   public:
    explicit SubSelect(std::string text) : text(std::move(text)) {}
    std::string text;
  };

  void AddParameter(TExpToken* node) override { parameters.push_back(node); }

  std::unique_ptr<TExpSubSelect> ParseSubSelect(TExpressionParser& parser) override {
    std::string text;
    int depth = 0;
    while (!parser.AtEnd() && !(depth == 0 && parser.IsSymbol(')'))) {
      if (parser.IsSymbol('(')) ++depth;
      if (parser.IsSymbol(')')) --depth;
      if (!text.empty()) text += ' ';
      text += parser.TokenText();
      parser.NextToken();
    }
    return std::make_unique<SubSelect>(text);
  }

  std::vector<TExpToken*> parameters;
};

// What a parse gave: the printed tree ("" when nothing could be read), the
// current token after it, or the error's detail text.
struct ParseOutcome {
  std::string tree;
  std::string rest;
  std::string error;
};

inline ParseOutcome ParseForTest(TExpressionParser& parser, const std::string& text, int flags) {
  ParseOutcome out;
  try {
    parser.LoadText(text);
    TExpTokenPtr root = parser.ParseExpression(flags);
    if (root) out.tree = ExpTreeText(*root);
    out.rest = std::string(parser.TokenText());
  } catch (const EFichaEngineError& e) {
    out.error = e.ErrorText();
  }
  return out;
}

inline ParseOutcome ParseForTest(const std::string& text, int flags = kAllFlags) {
  FakeStatement owner;
  TExpressionParser parser(&owner);
  parser.SetContext("WHERE clause");
  parser.FixCurrentDateTime(LocalDateTime{735081, 37800000});  // 2013-08-01 10:30
  return ParseForTest(parser, text, flags);
}

}  // namespace ficha
