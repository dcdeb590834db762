#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/expr/ExpressionParser.h"
#include "tests/fuzz/harness/FuzzTargets.h"

namespace ficha {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "expression parser fuzz: %s\n", what);
  std::abort();
}

// Parameters are only recorded; a sub-select is read as the balanced tokens
// up to its closing parenthesis, as the statement parser would leave it.
class FuzzOwner : public TExpParserOwner {
 public:
  void AddParameter(TExpToken* node) override {
    if (node == nullptr || !node->is_param) Fail("parameter node without its flag");
    ++parameters;
  }
  std::unique_ptr<TExpSubSelect> ParseSubSelect(TExpressionParser& parser) override {
    int depth = 0;
    while (!parser.AtEnd() && !(depth == 0 && parser.IsSymbol(')'))) {
      if (parser.IsSymbol('(')) ++depth;
      if (parser.IsSymbol(')')) --depth;
      parser.NextToken();
    }
    return std::make_unique<TExpSubSelect>();
  }
  int parameters = 0;
};

// Structural promises of ExpToken.h for a parsed tree.
int CheckTree(const TExpToken& node) {
  int below = 0;
  auto child = [&](const TExpTokenPtr& c) {
    if (!c) Fail("missing operand");
    below = std::max(below, CheckTree(*c));
  };
  switch (node.node_class) {
    case TExpNodeClass::kUnary:
      if (!node.left || node.right || !node.args.empty()) Fail("unary shape");
      break;
    case TExpNodeClass::kBinary:
      if (!node.left || !node.right || !node.args.empty()) Fail("binary shape");
      break;
    case TExpNodeClass::kExtendedPredicate:
      if (node.left || node.right || node.args.size() < 2) Fail("predicate shape");
      break;
    case TExpNodeClass::kFunction:
      if (node.left || node.right || node.args.empty()) Fail("function shape");
      break;
    case TExpNodeClass::kColumn:
    case TExpNodeClass::kConstant:
      if (node.left || node.right || !node.args.empty()) Fail("leaf shape");
      break;
    case TExpNodeClass::kSubSelect:
      if (!node.sub_select) Fail("sub-select without its query");
      break;
    default:
      Fail("node class");
  }
  if (node.left) child(node.left);
  if (node.right) child(node.right);
  for (const TExpTokenPtr& arg : node.args) child(arg);
  if (node.height != below + 1) Fail("height");
  if (node.height > TExpressionParser::kMaxHeight) Fail("height limit");
  return node.height;
}

}  // namespace

int FuzzExpressionParser(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int flags = data[0] & 31;
  const bool filter = (data[0] & 32) != 0;
  const bool data_types = (data[0] & 64) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  FuzzOwner owner;
  TExpressionParser parser(&owner);
  parser.SetErrorCode(filter ? FICHA_INVALIDFILTER : FICHA_SQLPARSE);
  parser.SetTableName(filter ? "FUZZ" : "");
  parser.SetContext(filter ? "filter expression" : "WHERE clause");
  try {
    parser.LoadText(text);
    while (!parser.AtEnd()) {
      const size_t start = parser.TokenStart();
      if (data_types) {
        TExpTokenPtr holder = TakeExpToken();
        if (parser.ParseDataType(*holder, true) && holder->type == kFldUnknown) {
          Fail("data type read without a type");
        }
      }
      TExpTokenPtr root = parser.ParseExpression(flags);
      if (root) {
        CheckTree(*root);
        if (ExpTreeText(*root).empty()) Fail("empty printed tree");
      } else if (!parser.AtEnd() && parser.TokenStart() == start) {
        parser.NextToken();  // what no expression begins with, as a statement would skip it
      }
      if (!parser.AtEnd() && parser.TokenStart() <= start) Fail("no progress");
    }
  } catch (const EFichaEngineError& e) {
    if (e.ErrorCode() != (filter ? FICHA_INVALIDFILTER : FICHA_SQLPARSE)) Fail("error code");
    if (e.ErrorText().empty() || e.ErrorText().size() > kMaxErrorContextText) Fail("message");
  }
  // Every node is back in the pool; freeing the spares lets a leak checker
  // that compares allocations with frees per run see a balanced run.
  ExpTokenPool().FreeSpares();
  return 0;
}

}  // namespace ficha
