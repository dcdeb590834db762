// The numeric codes of the expression language: node classes, operator and
// function codes, and the permission flags of a parse. The numbers are the
// system's own (callers and saved definitions compare them), so every
// enumerator carries its value explicitly.
#pragma once

#include <cstdint>

namespace ficha {

// What a TExpToken stands for.
enum class TExpNodeClass : uint8_t {
  kNone = 0,                // a reset node that nothing has been built into yet
  kUnary = 1,               // operand in `left`
  kBinary = 2,              // operands in `left` and `right`
  kStringCompare = 3,       // prepared = or <> on strings (built by Prepare)
  kColumn = 4,              // column reference, or `*` for all columns
  kConstant = 5,            // literal, parameter, or an evaluated value
  kSubSelect = 6,           // IN (SELECT ...): the nested query in `sub_select`
  kFunction = 10,           // built-in function or aggregate, arguments in `args`
  kExtendedPredicate = 12,  // LIKE, IN, BETWEEN: args[0] is the tested value
};

// Operator and function codes; both live in TExpToken::code.
enum class TExpCode : uint8_t {
  kNone = 0,
  // Operators.
  kIsNull = 1,     // unary form, built by callers (the parser stores = NULL)
  kIsNotNull = 2,  // unary form, built by callers (the parser stores <> NULL)
  kEqual = 3,
  kNotEqual = 4,
  kGreater = 5,
  kLess = 6,
  kGreaterOrEqual = 7,
  kLessOrEqual = 8,
  kNot = 9,
  kAnd = 10,
  kOr = 11,
  kNegate = 15,    // unary minus
  kPlusSign = 16,  // unary plus
  kAdd = 17,       // + and the concatenation ||
  kSubtract = 18,
  kMultiply = 19,
  kDivide = 20,
  kLike = 32,
  kNotLike = 43,
  kIn = 33,  // value list in args[1..]
  kNotIn = 44,
  kInSelect = 34,  // args[1] is the sub-select node
  kNotInSelect = 45,
  kBetween = 41,  // args[1] low, args[2] high
  kNotBetween = 42,
  // Aggregates.
  kSum = 23,
  kRunSum = 24,
  kCount = 25,
  kMin = 26,
  kMax = 27,
  kAvg = 28,
  // Functions.
  kUpper = 36,
  kLower = 37,
  kSubstring = 46,
  kReplace = 47,
  kPos = 48,
  kOccurs = 49,
  kTrimLeading = 50,
  kTrimTrailing = 51,
  kTrimBoth = 52,
  kLength = 53,
  kCast = 54,
  kExtractYear = 55,
  kExtractMonth = 56,
  kExtractWeek = 57,
  kExtractDay = 58,
  kExtractDayOfWeek = 59,
  kExtractDayOfYear = 60,
  kExtractHour = 61,
  kExtractMinute = 62,
  kExtractSecond = 63,
  kIf = 64,
  kCoalesce = 65,
  kIfNull = 66,
  kAbs = 67,
  kRound = 68,
  kTextSearch = 69,
  kTextOccurs = 70,
  kLastAutoInc = 71,
  kIdentCurrent = 72,
};

// Permission flags of TExpressionParser::ParseExpression (bitwise or).
constexpr int kExpAllowAggregates = 1;
constexpr int kExpAllowAllColumns = 2;  // the `*` symbol
constexpr int kExpAllowExtended = 4;    // LIKE, BETWEEN, IN, IS NULL
constexpr int kExpAllowParameters = 8;  // `?`
constexpr int kExpAllowSubSelects = 16;

// True for the six aggregate codes 23 to 28.
inline bool IsAggregateCode(TExpCode code) {
  return code >= TExpCode::kSum && code <= TExpCode::kAvg;
}

// True for = <> > < >= <=.
inline bool IsComparisonCode(TExpCode code) {
  return code >= TExpCode::kEqual && code <= TExpCode::kLessOrEqual;
}

// Whether comparison `code` holds between two values whose three-way
// comparison gave c (negative, zero or positive); false for other codes.
inline bool ComparisonHolds(TExpCode code, int c) {
  switch (code) {
    case TExpCode::kEqual:
      return c == 0;
    case TExpCode::kNotEqual:
      return c != 0;
    case TExpCode::kGreater:
      return c > 0;
    case TExpCode::kLess:
      return c < 0;
    case TExpCode::kGreaterOrEqual:
      return c >= 0;
    case TExpCode::kLessOrEqual:
      return c <= 0;
    default:
      return false;
  }
}

}  // namespace ficha
