// The keyword primaries of the expression language: constants, the
// CURRENT_* values, aggregates and the built-in functions with their
// argument syntax.
#include <array>
#include <string>

#include "common/AsciiCase.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpressionParser.h"

namespace ficha {

namespace {

// How ParseKeywordPrimary turns a recognised keyword into a node: a literal constant, a CURRENT_*
// value, an aggregate or a function with its own argument syntax.
enum class KeywordKind {
  kTrue,
  kFalse,
  kNull,
  kCurrentDate,
  kCurrentTime,
  kCurrentTimestamp,
  kAggregate,
  kFunction,
};

// name is stored in upper case, because FindKeyword upper-cases only the identifier. code is kNone
// for the literal and CURRENT_* kinds.
struct Keyword {
  std::string_view name;
  KeywordKind kind;
  TExpCode code;
};

// TRIM enters as kTrimBoth and EXTRACT as kExtractYear. ParseFunctionArguments replaces those
// codes once it reads the LEADING/TRAILING keyword or the date part.
constexpr std::array<Keyword, 31> kKeywords = {{
    {"TRUE", KeywordKind::kTrue, TExpCode::kNone},
    {"FALSE", KeywordKind::kFalse, TExpCode::kNone},
    {"NULL", KeywordKind::kNull, TExpCode::kNone},
    {"CURRENT_DATE", KeywordKind::kCurrentDate, TExpCode::kNone},
    {"CURRENT_TIME", KeywordKind::kCurrentTime, TExpCode::kNone},
    {"CURRENT_TIMESTAMP", KeywordKind::kCurrentTimestamp, TExpCode::kNone},
    {"SUM", KeywordKind::kAggregate, TExpCode::kSum},
    {"RUNSUM", KeywordKind::kAggregate, TExpCode::kRunSum},
    {"COUNT", KeywordKind::kAggregate, TExpCode::kCount},
    {"MIN", KeywordKind::kAggregate, TExpCode::kMin},
    {"MAX", KeywordKind::kAggregate, TExpCode::kMax},
    {"AVG", KeywordKind::kAggregate, TExpCode::kAvg},
    {"UPPER", KeywordKind::kFunction, TExpCode::kUpper},
    {"LOWER", KeywordKind::kFunction, TExpCode::kLower},
    {"LENGTH", KeywordKind::kFunction, TExpCode::kLength},
    {"SUBSTRING", KeywordKind::kFunction, TExpCode::kSubstring},
    {"REPLACE", KeywordKind::kFunction, TExpCode::kReplace},
    {"POS", KeywordKind::kFunction, TExpCode::kPos},
    {"OCCURS", KeywordKind::kFunction, TExpCode::kOccurs},
    {"CAST", KeywordKind::kFunction, TExpCode::kCast},
    {"TRIM", KeywordKind::kFunction, TExpCode::kTrimBoth},
    {"EXTRACT", KeywordKind::kFunction, TExpCode::kExtractYear},
    {"ABS", KeywordKind::kFunction, TExpCode::kAbs},
    {"ROUND", KeywordKind::kFunction, TExpCode::kRound},
    {"IF", KeywordKind::kFunction, TExpCode::kIf},
    {"IFNULL", KeywordKind::kFunction, TExpCode::kIfNull},
    {"COALESCE", KeywordKind::kFunction, TExpCode::kCoalesce},
    {"TEXTSEARCH", KeywordKind::kFunction, TExpCode::kTextSearch},
    {"TEXTOCCURS", KeywordKind::kFunction, TExpCode::kTextOccurs},
    {"LASTAUTOINC", KeywordKind::kFunction, TExpCode::kLastAutoInc},
    {"IDENT_CURRENT", KeywordKind::kFunction, TExpCode::kIdentCurrent},
}};

// The date part named by EXTRACT's first keyword, and the code that replaces kExtractYear on the
// node.
struct ExtractPart {
  std::string_view name;
  TExpCode code;
};

constexpr std::array<ExtractPart, 9> kExtractParts = {{
    {"YEAR", TExpCode::kExtractYear},
    {"MONTH", TExpCode::kExtractMonth},
    {"WEEK", TExpCode::kExtractWeek},
    {"DAY", TExpCode::kExtractDay},
    {"DAYOFWEEK", TExpCode::kExtractDayOfWeek},
    {"DAYOFYEAR", TExpCode::kExtractDayOfYear},
    {"HOUR", TExpCode::kExtractHour},
    {"MINUTE", TExpCode::kExtractMinute},
    {"SECOND", TExpCode::kExtractSecond},
}};

// Sizes the length groups as 0..17. FindKeyword rejects any longer identifier before indexing.
constexpr size_t kLongestKeyword = 17;  // CURRENT_TIMESTAMP
// Capacity of one length group. The fullest group, of length 3 (SUM, MIN, MAX, AVG, POS, ABS),
// holds 6.
constexpr size_t kMostOfOneLength = 12;

// The keywords grouped by length: every identifier of an expression asks,
// and most are told apart from every keyword by their length alone.
struct KeywordsOfLength {
  // Positions into kKeywords, kept in table order.
  std::array<uint8_t, kMostOfOneLength> index{};
  size_t count = 0;
};

// Runs at compile time. A name longer than kLongestKeyword, or more than kMostOfOneLength names of
// one length, indexes past an array, so the constant evaluation fails to compile.
constexpr std::array<KeywordsOfLength, kLongestKeyword + 1> GroupKeywords() {
  std::array<KeywordsOfLength, kLongestKeyword + 1> groups{};
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    KeywordsOfLength& group = groups[kKeywords[i].name.size()];
    group.index[group.count++] = static_cast<uint8_t>(i);
  }
  return groups;
}

constexpr std::array<KeywordsOfLength, kLongestKeyword + 1> kKeywordsByLength = GroupKeywords();

// The keyword an identifier spells, in any letter case; null for a name.
const Keyword* FindKeyword(std::string_view text) {
  // Bounds the group index as well as rejecting names no keyword can match.
  if (text.empty() || text.size() > kLongestKeyword) return nullptr;
  const KeywordsOfLength& group = kKeywordsByLength[text.size()];
  for (size_t g = 0; g < group.count; ++g) {
    const Keyword& k = kKeywords[group.index[g]];
    // Only keywords of the identifier's own length are compared, so reaching the end of text means
    // a full match. For example, "Round" (length 5) fails on its first letter against FALSE,
    // COUNT, UPPER and LOWER, then matches ROUND.
    size_t i = 0;
    while (i < text.size() && AsciiUpper(text[i]) == k.name[i]) ++i;
    if (i == text.size()) return &k;
  }
  return nullptr;
}

// Builds an error message prefix with one allocation.
std::string Concat(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

}  // namespace

// *matched tells the caller whether the current identifier is a keyword. When it is not, the
// result is null and the token is not consumed, so the caller can read it as a name.
TExpTokenPtr TExpressionParser::ParseKeywordPrimary(int flags, bool* matched) {
  const Keyword* found = lexer_.Kind() == kTokenIdentifier ? FindKeyword(lexer_.Text()) : nullptr;
  *matched = found != nullptr;
  if (found == nullptr) return nullptr;

  switch (found->kind) {
    case KeywordKind::kTrue:
    case KeywordKind::kFalse:
    case KeywordKind::kNull: {
      // The literal keeps its spelling as typed. NULL gets no type (kFldUnknown), which the
      // integer program treats as a NULL integer.
      TExpTokenPtr node = TakeExpToken();
      node->node_class = TExpNodeClass::kConstant;
      node->text.assign(lexer_.Text());
      if (found->kind == KeywordKind::kNull) {
        node->SetNullValue(kFldUnknown);
      } else {
        node->SetBoolean(found->kind == KeywordKind::kTrue);
      }
      NextToken();
      return node;
    }
    case KeywordKind::kCurrentDate:
      return ParseCurrentDateTime(kFldDate, found->name);
    case KeywordKind::kCurrentTime:
      return ParseCurrentDateTime(kFldTime, found->name);
    case KeywordKind::kCurrentTimestamp:
      return ParseCurrentDateTime(kFldTimestamp, found->name);
    case KeywordKind::kAggregate:
      return ParseAggregate(found->code, flags);
    case KeywordKind::kFunction:
      return ParseFunction(found->code, found->name, flags);
  }
  return nullptr;
}

// Raises an error unless the caller passed kExpAllowAggregates. Exactly one argument is read, by
// ParseSum with the same flags.
TExpTokenPtr TExpressionParser::ParseAggregate(TExpCode code, int flags) {
  if ((flags & kExpAllowAggregates) == 0) RaiseInContext("Aggregate functions are not allowed");
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kFunction;
  node->code = code;
  node->text.assign(lexer_.Text());
  NextToken();
  Expect('(', Concat("Left parentheses expected after aggregate function '", node->text,
                     "', instead found '"));
  node->args.push_back(Require(ParseSum(flags)));
  Expect(')', Concat("Right parentheses expected after aggregate ", node->text,
                     " function argument, instead found '"));
  Seal(*node);
  return node;
}

// name is the table's upper-case spelling and is used in messages, while node->text keeps the
// identifier as typed.
TExpTokenPtr TExpressionParser::ParseFunction(TExpCode code, std::string_view name, int flags) {
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kFunction;
  node->code = code;
  node->text.assign(lexer_.Text());
  NextToken();
  Expect('(', Concat("Left parentheses expected after ", name, " keyword, instead found '"));
  ParseFunctionArguments(*node, name, flags);
  Seal(*node);
  return node;
}

// Reads the arguments and the closing parenthesis; the current token is the
// first token after the opening parenthesis.
void TExpressionParser::ParseFunctionArguments(TExpToken& node, std::string_view name, int flags) {
  // sum reads an argument through ParseSum. expression reads a full condition through ParseOr,
  // adding extra flags; IF, IFNULL and COALESCE use it.
  auto sum = [&]() { node.args.push_back(Require(ParseSum(flags))); };
  auto expression = [&](int extra) { node.args.push_back(Require(ParseOr(flags | extra))); };
  // A singular prefix for one-argument forms and a plural one for the rest, built once for all
  // cases.
  const std::string one_argument =
      Concat("Right parentheses expected after ", name, " function argument, instead found '");
  const std::string arguments =
      Concat("Right parentheses expected after ", name, " function arguments, instead found '");

  switch (node.code) {
    case TExpCode::kUpper:
    case TExpCode::kLower:
    case TExpCode::kLength:
    case TExpCode::kAbs:
    case TExpCode::kLastAutoInc:
    case TExpCode::kIdentCurrent:
      sum();
      Expect(')', one_argument);
      return;
    case TExpCode::kSubstring:
      sum();
      ExpectKeyword(
          "FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
      sum();
      // FOR is optional, so a SUBSTRING node has two or three args.
      if (lexer_.IsKeyword("FOR")) {
        NextToken();
        sum();
      }
      Expect(')', arguments);
      return;
    case TExpCode::kReplace:
      sum();
      ExpectKeyword("WITH",
                    "WITH keyword expected after first REPLACE function argument, instead found '");
      sum();
      ExpectKeyword("IN",
                    "IN keyword expected after second REPLACE function argument, instead found '");
      sum();
      Expect(')', arguments);
      return;
    case TExpCode::kPos:
    case TExpCode::kOccurs:
    case TExpCode::kTextSearch:
    case TExpCode::kTextOccurs: {
      sum();
      ExpectKeyword("IN", Concat("IN keyword expected after first ", name,
                                 " function argument, instead found '"));
      sum();
      const bool text_search =
          node.code == TExpCode::kTextSearch || node.code == TExpCode::kTextOccurs;
      Expect(')', text_search ? one_argument : arguments);
      return;
    }
    case TExpCode::kCast:
      sum();
      ExpectKeyword("AS",
                    "AS keyword expected after first CAST function argument, instead found '");
      // The target type goes onto the node through ParseDataType, so args holds only the value
      // being cast.
      ParseDataType(node, false);
      Expect(')', arguments);
      return;
    case TExpCode::kTrimBoth:
      // One of the three keywords is required. LEADING or TRAILING rewrites the code, BOTH keeps
      // kTrimBoth, and NextToken consumes whichever was read.
      if (lexer_.IsKeyword("LEADING")) {
        node.code = TExpCode::kTrimLeading;
      } else if (lexer_.IsKeyword("TRAILING")) {
        node.code = TExpCode::kTrimTrailing;
      } else if (!lexer_.IsKeyword("BOTH")) {
        RaiseFound(
            "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
      }
      NextToken();
      // The trimmed characters are a single primary, not a sum. For example, TRIM(LEADING '0' FROM
      // CODE) gives args ['0', CODE] with code kTrimLeading.
      node.args.push_back(Require(ParsePrimary(flags)));
      ExpectKeyword("FROM",
                    "FROM keyword expected after second TRIM function argument, instead found '");
      sum();
      Expect(')', arguments);
      return;
    case TExpCode::kExtractYear: {
      const ExtractPart* part = nullptr;
      // The loop has no break, so if several parts matched, the last one in kExtractParts would
      // win.
      for (const ExtractPart& p : kExtractParts) {
        if (lexer_.IsKeyword(p.name)) part = &p;
      }
      if (part == nullptr) {
        RaiseFound(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword "
            "expected after EXTRACT keyword, instead found '");
      }
      // The part lives only in the code. EXTRACT(MONTH FROM D) becomes kExtractMonth with the
      // single arg D.
      node.code = part->code;
      NextToken();
      ExpectKeyword(
          "FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
      sum();
      Expect(')', arguments);
      return;
    }
    case TExpCode::kRound:
      sum();
      // The TO precision is optional, so ROUND has one or two args.
      if (lexer_.IsKeyword("TO")) {
        NextToken();
        sum();
      }
      Expect(')', arguments);
      return;
    case TExpCode::kIf:
    case TExpCode::kIfNull: {
      // The condition of IF may always use LIKE, BETWEEN, IN and IS NULL.
      expression(node.code == TExpCode::kIf ? kExpAllowExtended : 0);
      // THEN and a comma are interchangeable, as are ELSE and a comma. IF(X > 0 THEN 'a' ELSE 'b')
      // and IF(X > 0, 'a', 'b') give the same three args.
      if (!lexer_.IsKeyword("THEN") && !lexer_.IsSymbol(',')) {
        RaiseFound(Concat("THEN keyword or comma expected after first ", name,
                          " function argument, instead found '"));
      }
      NextToken();
      expression(0);
      if (!lexer_.IsKeyword("ELSE") && !lexer_.IsSymbol(',')) {
        RaiseFound(Concat("ELSE keyword or comma expected after second ", name,
                          " function argument, instead found '"));
      }
      NextToken();
      expression(0);
      Expect(')', arguments);
      return;
    }
    case TExpCode::kCoalesce:
      // An empty list is rejected before any argument is read. The loop then reads comma-separated
      // arguments, so COALESCE always has at least one.
      if (lexer_.IsSymbol(')')) {
        RaiseInContext(
            "You must provide at least one value as an argument of the COALESCE operator ");
      }
      for (;;) {
        expression(0);
        if (!lexer_.IsSymbol(',')) break;
        NextToken();
      }
      Expect(')',
             "Expected right parentheses after COALESCE expression arguments, instead found '");
      return;
    default:
      return;
  }
}

}  // namespace ficha
