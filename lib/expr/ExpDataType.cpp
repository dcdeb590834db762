// The SQL data type rule that CAST and the column definitions of CREATE
// TABLE and ALTER TABLE share: a type keyword and its arguments become a
// node's type, subtype, size and scale.
//
//   SMALLINT 5/2   WORD 12/2   INTEGER, INT 6/4   LARGEINT 18/8
//   AUTOINC 6 autoinc/4        DECIMAL, NUMERIC [(precision [, scale])] 8/34
//   FLOAT [(p [, s])] 7/8      MONEY 7 money/8
//   CHARACTER, CHAR, VARCHAR (length 1-250)                  1/length + 1
//   BYTES, VARBYTES, BINARY, VARBINARY (length 1-250)         9/length
//   DATE 2/4   TIME 10/4   TIMESTAMP 11/8   BOOLEAN, BOOL, BIT 4/2
//   BLOB [(size, kind)] 3, subtype kind + 21 (binary without arguments)
//   LONGVARBINARY 3 binary   LONGVARCHAR, MEMO 3 memo   GRAPHIC 3 graphic
// Blobs get size 0: their values are sized per value. The precision of
// DECIMAL and the arguments of FLOAT and the size of BLOB have no effect.
#include <array>
#include <string>

#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpressionParser.h"

namespace ficha {

namespace {

enum class Arguments { kNone, kLength, kDecimal, kFloat, kBlob };

struct DataTypeName {
  std::string_view name;
  uint8_t type;
  uint8_t subtype;
  Arguments arguments;
};

constexpr std::array<DataTypeName, 28> kDataTypes = {{
    {"SMALLINT", kFldSmallInt, kSubNone, Arguments::kNone},
    {"WORD", kFldWord, kSubNone, Arguments::kNone},
    {"INTEGER", kFldInteger, kSubNone, Arguments::kNone},
    {"INT", kFldInteger, kSubNone, Arguments::kNone},
    {"LARGEINT", kFldLargeInt, kSubNone, Arguments::kNone},
    {"AUTOINC", kFldInteger, kSubAutoInc, Arguments::kNone},
    {"DECIMAL", kFldBcd, kSubNone, Arguments::kDecimal},
    {"NUMERIC", kFldBcd, kSubNone, Arguments::kDecimal},
    {"FLOAT", kFldFloat, kSubNone, Arguments::kFloat},
    {"MONEY", kFldFloat, kSubMoney, Arguments::kNone},
    {"CHARACTER", kFldString, kSubNone, Arguments::kLength},
    {"CHAR", kFldString, kSubNone, Arguments::kLength},
    {"VARCHAR", kFldString, kSubNone, Arguments::kLength},
    {"BYTES", kFldBytes, kSubNone, Arguments::kLength},
    {"VARBYTES", kFldBytes, kSubNone, Arguments::kLength},
    {"BINARY", kFldBytes, kSubNone, Arguments::kLength},
    {"VARBINARY", kFldBytes, kSubNone, Arguments::kLength},
    {"DATE", kFldDate, kSubNone, Arguments::kNone},
    {"TIME", kFldTime, kSubNone, Arguments::kNone},
    {"TIMESTAMP", kFldTimestamp, kSubNone, Arguments::kNone},
    {"BOOLEAN", kFldBoolean, kSubNone, Arguments::kNone},
    {"BOOL", kFldBoolean, kSubNone, Arguments::kNone},
    {"BIT", kFldBoolean, kSubNone, Arguments::kNone},
    {"BLOB", kFldBlob, kSubBinary, Arguments::kBlob},
    {"LONGVARBINARY", kFldBlob, kSubBinary, Arguments::kNone},
    {"LONGVARCHAR", kFldBlob, kSubMemo, Arguments::kNone},
    {"MEMO", kFldBlob, kSubMemo, Arguments::kNone},
    {"GRAPHIC", kFldBlob, kSubGraphic, Arguments::kNone},
}};

}  // namespace

// Reads one argument as a sum; true with its value when it is an integer
// constant, with an optional sign.
bool TExpressionParser::IntegerArgument(int flags, int64_t* value) {
  TExpTokenPtr node = ParseSum(flags);
  if (!node) return false;
  bool negative = false;
  const TExpToken* operand = node.get();
  if (operand->node_class == TExpNodeClass::kUnary &&
      (operand->code == TExpCode::kNegate || operand->code == TExpCode::kPlusSign)) {
    negative = operand->code == TExpCode::kNegate;
    operand = operand->left.get();
  }
  if (!operand->IsConstant() || operand->is_null) return false;
  int64_t v;
  if (operand->type == kFldInteger) {
    v = operand->IntegerValue();
  } else if (operand->type == kFldLargeInt) {
    v = operand->LargeIntValue();
  } else {
    return false;
  }
  // The magnitude of a largeint constant is below 2^63, so its negation fits.
  *value = negative ? -v : v;
  return true;
}

void TExpressionParser::DataTypeParenthesis(char symbol, std::string_view prefix,
                                            std::string_view keyword, std::string_view suffix) {
  if (!lexer_.IsSymbol(symbol)) {
    std::string message(prefix);
    message.append(keyword).append(suffix);
    RaiseFound(message);
  }
  NextToken();
}

bool TExpressionParser::ParseDataType(TExpToken& node, bool accept_unknown) {
  const DataTypeName* found = nullptr;
  for (const DataTypeName& t : kDataTypes) {
    if (lexer_.IsKeyword(t.name)) {
      found = &t;
      break;
    }
  }
  if (found == nullptr) {
    if (accept_unknown) return false;
    RaiseFound("SQL data type keyword expected, instead found '");
  }
  const std::string keyword(lexer_.Text());
  NextToken();

  uint8_t subtype = found->subtype;
  int32_t size = FixedValueSize(found->type);
  int32_t scale = 0;
  int64_t value = 0;
  switch (found->arguments) {
    case Arguments::kNone:
      break;
    case Arguments::kLength:
      DataTypeParenthesis('(', "Left parentheses expected after ", keyword,
                          " data type, instead found '");
      if (!IntegerArgument(0, &value)) RaiseInContext("Length argument must be an integer");
      if (value < 1 || value > kMaxDeclaredFieldSize) {
        RaiseInContext(
            "Length argument must be an integer greater than 0 and less than or equal to 250");
      }
      size = static_cast<int32_t>(value) + (found->type == kFldString ? 1 : 0);
      DataTypeParenthesis(')', "Right parentheses expected after ", keyword,
                          " data type arguments, instead found '");
      break;
    case Arguments::kDecimal:
      if (!lexer_.IsSymbol('(')) break;
      NextToken();
      IntegerArgument(0, &value);  // the precision: BCD values always hold 32 digits
      if (lexer_.IsSymbol(',')) {
        NextToken();
        if (!IntegerArgument(0, &value)) RaiseInContext("Scale argument must be an integer");
        if (value < 0 || value > 4) {
          RaiseError(
              "Scale argument must be an integer less than or equal to 4 but greater than or "
              "equal to 0 for the BCD data type " +
              std::string(context_));
        }
        scale = static_cast<int32_t>(value);
      } else if (!lexer_.IsSymbol(')')) {
        DataTypeParenthesis(',', "Comma expected after first ", keyword,
                            " argument, instead found '");
      }
      DataTypeParenthesis(')', "Right parentheses expected after ", keyword,
                          " data type arguments, instead found '");
      break;
    case Arguments::kFloat:
      if (!lexer_.IsSymbol('(')) break;
      NextToken();
      IntegerArgument(0, &value);
      if (lexer_.IsSymbol(',')) {
        NextToken();
        IntegerArgument(0, &value);
      } else if (!lexer_.IsSymbol(')')) {
        RaiseFound("Comma expected after first FLOAT argument, instead found '");
      }
      if (!lexer_.IsSymbol(')')) {
        RaiseFound("Right parentheses expected after FLOAT data type arguments, instead found '");
      }
      NextToken();
      break;
    case Arguments::kBlob:
      if (!lexer_.IsSymbol('(')) break;
      NextToken();
      if (!IntegerArgument(0, &value))
        RaiseInContext("First BLOB type argument must be an integer");
      if (!lexer_.IsSymbol(','))
        RaiseFound("Comma expected after first BLOB argument, instead found '");
      NextToken();
      if (!IntegerArgument(0, &value)) RaiseInContext("BLOB type argument must be an integer");
      if (value != 1 && value != 2 && value != 3 && value != 5 && value != 7) {
        RaiseInContext("BLOB type argument must be an integer with a value of 1,2,3,5, or 7");
      }
      subtype = static_cast<uint8_t>(value + 21);
      if (!lexer_.IsSymbol(')')) {
        RaiseFound("Right parentheses expected after BLOB data type arguments, instead found '");
      }
      NextToken();
      break;
  }
  node.type = found->type;
  node.subtype = subtype;
  node.size = size;
  node.scale = scale;
  return true;
}

}  // namespace ficha
