/*
 * Recursive-descent parser that turns the lexer's tokens into a tree of expression nodes, one
 * method per precedence level from ParseOr down to ParsePrimary. Each level reads its operands
 * through the next lower level and folds repeated operators into left-leaning nodes, each sealed
 * with its height once built. All methods share the lexer's current token: a method starts on it
 * and leaves the first token it cannot use as the current one. NestingGuard bounds recursion
 * depth, Seal bounds tree height, and every error leaves through RaiseError with the parser's
 * code, table name and context.
 */
#include "lib/expr/ExpressionParser.h"

#include <algorithm>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/literal/Literal.h"

namespace ficha {

// Counts the primaries being parsed inside each other; every recursion of
// the grammar passes through ParsePrimary.
class TExpressionParser::NestingGuard {
 public:
  explicit NestingGuard(TExpressionParser& parser) : parser_(parser) {
    // The constructor undoes its own increment before raising, because no destructor runs for an
    // object whose constructor throws, and nesting_ would otherwise stay one too high.
    if (++parser_.nesting_ > kMaxNesting) {
      --parser_.nesting_;
      parser_.RaiseInContext("Expression is nested too deeply");
    }
  }
  ~NestingGuard() { --parser_.nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  TExpressionParser& parser_;
};

TExpressionParser::TExpressionParser(TExpParserOwner* owner)
    : owner_(owner), error_code_(FICHA_SQLPARSE), context_("SQL statement") {}

void TExpressionParser::SetContext(std::string_view phrase) {
  // The phrase is copied into owned_context_ first and context_ then views that copy, so the
  // caller's string may go away afterwards.
  owned_context_.assign(phrase.substr(0, kMaxContext));
  context_ = owned_context_;
}

void TExpressionParser::LoadText(std::string_view text) {
  lexer_.Load(text);
  // nesting_ and the cached instant are reset for each text while fixed_now_ is kept; reading the
  // first token makes the current token ready for the caller.
  nesting_ = 0;
  now_.reset();
  NextToken();
}

void TExpressionParser::NextToken() {
  // Every Raise call is [[noreturn]], so the error cases need no break and only kNone returns.
  switch (lexer_.Next()) {
    case TExpLexError::kNone:
      return;
    case TExpLexError::kUnterminatedComment:
      RaiseInContext("Missing ending comment slash and asterisk");
    case TExpLexError::kMissingSingleQuote:
      RaiseFound("Missing single quote after '");
    case TExpLexError::kMissingDoubleQuote:
      RaiseFound("Missing double quote after '");
    case TExpLexError::kMissingBracket:
      RaiseFound("Missing right bracket after '");
  }
}

void TExpressionParser::RaiseError(std::string_view message) const {
  RaiseEngineError(error_code_, table_name_, {}, {}, message);
}

void TExpressionParser::RaiseInContext(std::string_view prefix) const {
  std::string message(prefix);
  message += " in ";
  message += context_;
  RaiseError(message);
}

void TExpressionParser::RaiseFound(std::string_view prefix) const {
  std::string message(prefix);
  message += lexer_.Text();
  message += "' in ";
  message += context_;
  RaiseError(message);
}

void TExpressionParser::RaiseUnexpectedSymbol(bool found) const {
  std::string message = "Unknown or unexpected symbol '";
  message += lexer_.Text();
  // A stray character is "found in" the text; the end of the text is not.
  message += found || lexer_.Kind() > kTokenReal ? "' found in " : "' in ";
  message += context_;
  RaiseError(message);
}

// A non-null operand passes straight through; otherwise the message names the token that failed to
// start the operand.
TExpTokenPtr TExpressionParser::Require(TExpTokenPtr node) const {
  if (!node) RaiseUnexpectedSymbol();
  return node;
}

void TExpressionParser::Expect(char symbol, std::string_view prefix) {
  if (!lexer_.IsSymbol(symbol)) RaiseFound(prefix);
  NextToken();
}

void TExpressionParser::ExpectKeyword(std::string_view keyword, std::string_view prefix) {
  if (!lexer_.IsKeyword(keyword)) RaiseFound(prefix);
  NextToken();
}

void TExpressionParser::Seal(TExpToken& node) const {
  // The height is one more than the tallest child among left, right and args: children of heights
  // 2 and 3 give 4.
  int32_t below = 0;
  if (node.left) below = std::max(below, node.left->height);
  if (node.right) below = std::max(below, node.right->height);
  for (const TExpTokenPtr& arg : node.args) below = std::max(below, arg->height);
  node.height = below + 1;
  if (node.height > kMaxHeight) RaiseInContext("Expression is nested too deeply");
}

TExpTokenPtr TExpressionParser::MakeUnary(TExpCode code, std::string_view text,
                                          TExpTokenPtr operand) const {
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kUnary;
  node->code = code;
  node->text.assign(text);
  node->left = std::move(operand);
  // If Seal raises, the node already owns its operand, so both are given back together as the
  // exception unwinds.
  Seal(*node);
  return node;
}

TExpTokenPtr TExpressionParser::MakeBinary(TExpCode code, std::string_view text, TExpTokenPtr left,
                                           TExpTokenPtr right) const {
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kBinary;
  node->code = code;
  node->text.assign(text);
  node->left = std::move(left);
  node->right = std::move(right);
  Seal(*node);
  return node;
}

LocalDateTime TExpressionParser::Now() {
  // Without a fixed instant the clock is read once per text and reused, so CURRENT_DATE and
  // CURRENT_TIME in one text describe the same moment.
  if (fixed_now_) return *fixed_now_;
  if (!now_) now_ = CurrentLocalDateTime();
  return *now_;
}

TExpTokenPtr TExpressionParser::ParseExpression(int flags) { return ParseOr(flags); }

TExpTokenPtr TExpressionParser::ParseOr(int flags) {
  TExpTokenPtr left = ParseAnd(flags);
  // A null left operand means nothing was consumed, and the null goes up so the caller can report
  // an empty expression; after OR an operand is required instead.
  if (!left) return left;
  while (lexer_.IsKeyword("OR")) {
    NextToken();
    TExpTokenPtr right = Require(ParseAnd(flags));
    // Folding into left keeps OR left-associative: a OR b OR c becomes (a OR b) OR c.
    left = MakeBinary(TExpCode::kOr, "OR", std::move(left), std::move(right));
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseAnd(int flags) {
  TExpTokenPtr left = ParseNot(flags);
  if (!left) return left;
  while (lexer_.IsKeyword("AND")) {
    NextToken();
    TExpTokenPtr right = Require(ParseNot(flags));
    left = MakeBinary(TExpCode::kAnd, "AND", std::move(left), std::move(right));
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseNot(int flags) {
  // Only one NOT is read here, and its operand is a whole predicate, so NOT a = b negates the
  // comparison.
  if (!lexer_.IsKeyword("NOT")) return ParsePredicate(flags);
  NextToken();
  return MakeUnary(TExpCode::kNot, "NOT", Require(ParsePredicate(flags)));
}

TExpTokenPtr TExpressionParser::ParsePredicate(int flags) {
  TExpTokenPtr left = ParseSum(flags);
  if (!left) return left;

  // Comparisons: the two-character operators are two tokens, so blanks may
  // stand between their characters.
  TExpCode code = TExpCode::kNone;
  std::string_view text;
  // Each comparison character is its own token: in "a < = b" the '<' is consumed, then '=' is seen
  // next and the pair becomes <=.
  if (lexer_.IsSymbol('=')) {
    code = TExpCode::kEqual;
    text = "=";
    NextToken();
  } else if (lexer_.IsSymbol('<')) {
    NextToken();
    if (lexer_.IsSymbol('>')) {
      code = TExpCode::kNotEqual;
      text = "<>";
      NextToken();
    } else if (lexer_.IsSymbol('=')) {
      code = TExpCode::kLessOrEqual;
      text = "<=";
      NextToken();
    } else {
      code = TExpCode::kLess;
      text = "<";
    }
  } else if (lexer_.IsSymbol('>')) {
    NextToken();
    if (lexer_.IsSymbol('=')) {
      code = TExpCode::kGreaterOrEqual;
      text = ">=";
      NextToken();
    } else {
      code = TExpCode::kGreater;
      text = ">";
    }
  }
  if (code != TExpCode::kNone) {
    // Only one comparison is read: in a = b = c the predicate ends after b and the second = stays
    // current for the caller.
    TExpTokenPtr right = Require(ParseSum(flags));
    return MakeBinary(code, text, std::move(left), std::move(right));
  }

  // NOT belongs to the predicate only before LIKE, BETWEEN or IN; otherwise
  // the expression ends before it.
  if (lexer_.IsKeyword("NOT")) {
    // The lexer state is saved so that a NOT followed by anything other than LIKE, BETWEEN or IN
    // is put back and left current for the caller.
    TExpLexer::State before = lexer_.Save();
    NextToken();
    if (lexer_.IsKeyword("LIKE") || lexer_.IsKeyword("BETWEEN") || lexer_.IsKeyword("IN")) {
      return ParseExtended(std::move(left), true, flags);
    }
    lexer_.Restore(before);
    return left;
  }
  if (lexer_.IsKeyword("LIKE") || lexer_.IsKeyword("BETWEEN") || lexer_.IsKeyword("IN") ||
      lexer_.IsKeyword("IS")) {
    return ParseExtended(std::move(left), false, flags);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseExtended(TExpTokenPtr tested, bool negated, int flags) {
  // The permission is checked before IS or any other keyword is consumed.
  if ((flags & kExpAllowExtended) == 0) {
    RaiseInContext("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed");
  }
  if (lexer_.IsKeyword("IS")) {
    NextToken();
    bool is_not = false;
    if (lexer_.IsKeyword("NOT")) {
      is_not = true;
      NextToken();
    }
    if (!lexer_.IsKeyword("NULL")) RaiseUnexpectedSymbol(true);
    // IS NULL builds no predicate node: it becomes = or <> against an untyped NULL constant, which
    // the type rules accept beside any operand. The negated flag is not read on this path.
    TExpTokenPtr null_constant = TakeExpToken();
    null_constant->node_class = TExpNodeClass::kConstant;
    null_constant->text.assign(lexer_.Text());
    null_constant->SetNullValue(kFldUnknown);
    NextToken();
    return MakeBinary(is_not ? TExpCode::kNotEqual : TExpCode::kEqual, is_not ? "<>" : "=",
                      std::move(tested), std::move(null_constant));
  }

  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kExtendedPredicate;
  // args[0] is always the tested operand; LIKE adds the pattern, BETWEEN the low and high bounds,
  // IN the listed values or one sub-select node.
  node->args.push_back(std::move(tested));
  if (lexer_.IsKeyword("LIKE")) {
    node->code = negated ? TExpCode::kNotLike : TExpCode::kLike;
    node->text = negated ? "NOT LIKE" : "LIKE";
    NextToken();
    node->args.push_back(Require(ParseSum(flags)));
  } else if (lexer_.IsKeyword("BETWEEN")) {
    node->code = negated ? TExpCode::kNotBetween : TExpCode::kBetween;
    node->text = negated ? "NOT BETWEEN" : "BETWEEN";
    NextToken();
    node->args.push_back(Require(ParseSum(flags)));
    ExpectKeyword("AND", negated ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                                 : "Expected AND operator in BETWEEN operator, instead found '");
    node->args.push_back(Require(ParseSum(flags)));
  } else {
    node->text = negated ? "NOT IN" : "IN";
    NextToken();
    Expect('(', negated ? "Expected left parentheses for NOT IN operator, instead found '"
                        : "Expected left parentheses for IN operator, instead found '");
    if (lexer_.IsKeyword("SELECT")) {
      node->code = negated ? TExpCode::kNotInSelect : TExpCode::kInSelect;
      if ((flags & kExpAllowSubSelects) == 0) {
        RaiseInContext("Sub-select queries are not allowed");
      }
      TExpTokenPtr sub = TakeExpToken();
      sub->node_class = TExpNodeClass::kSubSelect;
      sub->text.assign(lexer_.Text());
      // The owner parses the nested query and leaves the closing parenthesis current; with no
      // owner, or a null result, the not-allowed message is raised.
      if (owner_ != nullptr) sub->sub_select = owner_->ParseSubSelect(*this);
      if (!sub->sub_select) RaiseInContext("Sub-select queries are not allowed");
      node->args.push_back(std::move(sub));
      Expect(')', negated ? "Expected right parentheses for NOT IN operator, instead found '"
                          : "Expected right parentheses for IN operator, instead found '");
    } else {
      node->code = negated ? TExpCode::kNotIn : TExpCode::kIn;
      // An empty list, IN (), is refused before any value is read.
      if (lexer_.IsSymbol(')')) {
        RaiseInContext(
            negated ? "You must provide at least one value as an operand of the NOT IN "
                      "operator "
                    : "You must provide at least one value as an operand of the IN operator ");
      }
      for (;;) {
        node->args.push_back(Require(ParseSum(flags)));
        if (!lexer_.IsSymbol(',')) break;
        NextToken();
      }
      Expect(')', negated ? "Expected right parentheses after NOT IN operator, instead found '"
                          : "Expected right parentheses after IN operator, instead found '");
    }
  }
  // The extended node's height covers all its args, including every IN-list value.
  Seal(*node);
  return node;
}

TExpTokenPtr TExpressionParser::ParseSum(int flags) {
  TExpTokenPtr left = ParseProduct(flags);
  if (!left) return left;
  for (;;) {
    TExpCode code;
    std::string_view text;
    if (lexer_.IsSymbol('+')) {
      code = TExpCode::kAdd;
      text = "+";
    } else if (lexer_.IsSymbol('-')) {
      code = TExpCode::kSubtract;
      text = "-";
    } else if (lexer_.IsSymbol('|')) {
      // The first '|' is consumed here and the second by the NextToken below, so "a || b" and "a |
      // | b" both become an addition with text "||".
      NextToken();
      if (!lexer_.IsSymbol('|')) {
        RaiseFound(
            "Second concatenation symbol '|' expected after first concatentation symbol, "
            "instead found '");
      }
      code = TExpCode::kAdd;
      text = "||";
    } else {
      return left;
    }
    NextToken();
    TExpTokenPtr right = Require(ParseProduct(flags));
    left = MakeBinary(code, text, std::move(left), std::move(right));
  }
}

TExpTokenPtr TExpressionParser::ParseProduct(int flags) {
  TExpTokenPtr left = ParseSigned(flags);
  if (!left) return left;
  for (;;) {
    TExpCode code;
    std::string_view text;
    if (lexer_.IsSymbol('*')) {
      code = TExpCode::kMultiply;
      text = "*";
    } else if (lexer_.IsSymbol('/')) {
      code = TExpCode::kDivide;
      text = "/";
    } else {
      return left;
    }
    NextToken();
    TExpTokenPtr right = Require(ParseSigned(flags));
    left = MakeBinary(code, text, std::move(left), std::move(right));
  }
}

TExpTokenPtr TExpressionParser::ParseSigned(int flags) {
  TExpCode code;
  std::string_view text;
  if (lexer_.IsSymbol('-')) {
    code = TExpCode::kNegate;
    text = "-";
  } else if (lexer_.IsSymbol('+')) {
    code = TExpCode::kPlusSign;
    text = "+";
  } else {
    return ParsePrimary(flags);
  }
  NextToken();
  // One sign only: in "- -1" the primary after the first '-' sees another '-', returns null, and
  // Require raises. The sign binds tighter than * and /, so -a * b is (-a) * b.
  return MakeUnary(code, text, Require(ParsePrimary(flags)));
}

TExpTokenPtr TExpressionParser::ParsePrimary(int flags) {
  // Every nested parenthesis passes through here once more: in a freshly loaded text, 127 nested
  // opening parentheses parse and a 128th raises.
  NestingGuard guard(*this);
  switch (lexer_.Kind()) {
    case kTokenEnd:
      return nullptr;
    case kTokenIdentifier: {
      bool matched = false;
      TExpTokenPtr node = ParseKeywordPrimary(flags, &matched);
      // ParseKeywordPrimary gets the identifier first; only when it reports no match is the
      // identifier read as a column name.
      if (matched) return node;
      return ParseName(flags);
    }
    case kTokenBracketName:
      return ParseName(flags);
    case kTokenSingleQuoted:
    case kTokenDoubleQuoted:
      return ParseStringConstant(flags);
    case kTokenCharConstant:
      return ParseCharConstant();
    case kTokenInteger:
    case kTokenReal:
      return ParseNumber();
    default:
      break;
  }
  if (lexer_.IsSymbol('?')) {
    if ((flags & kExpAllowParameters) == 0) RaiseInContext("Parameters are not allowed");
    // A parameter is a NULL constant of unknown type marked is_param, and the owner is told of it
    // in order of appearance.
    TExpTokenPtr node = TakeExpToken();
    node->node_class = TExpNodeClass::kConstant;
    node->text = "?";
    node->SetNullValue(kFldUnknown);
    node->is_param = true;
    NextToken();
    if (owner_ != nullptr) owner_->AddParameter(node.get());
    return node;
  }
  if (lexer_.IsSymbol('*')) {
    if ((flags & kExpAllowAllColumns) == 0) {
      RaiseInContext("* (all columns) symbol is not allowed");
    }
    TExpTokenPtr node = TakeExpToken();
    node->node_class = TExpNodeClass::kColumn;
    node->text = "*";
    node->column_name = "*";
    NextToken();
    return node;
  }
  if (lexer_.IsSymbol('(')) {
    NextToken();
    // The parentheses make no node of their own: (a) returns a's node, and a full or-expression
    // with the same flags is allowed inside.
    TExpTokenPtr inner = Require(ParseOr(flags));
    Expect(')', "Right parentheses expected, instead found '");
    return inner;
  }
  // Any other token cannot begin a primary, so null is returned with nothing consumed.
  return nullptr;
}

// A column reference: name, or correlation `.` name where each name is an
// identifier, a bracketed name or a quoted string.
TExpTokenPtr TExpressionParser::ParseName(int flags) {
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kColumn;
  // Only a plain identifier followed by ( is refused as an unknown function; a bracketed name
  // followed by ( stays a column and leaves ( current.
  const bool plain_identifier = lexer_.Kind() == kTokenIdentifier;
  node->column_name.assign(lexer_.Text());
  NextToken();
  if (lexer_.IsSymbol('.')) {
    // The first name becomes the table name, and the column is read after the dot.
    node->table_name = std::move(node->column_name);
    ParseAfterCorrelation(*node, flags);
    return node;
  }
  if (plain_identifier && lexer_.IsSymbol('(')) {
    RaiseError("Unknown or unexpected function '" + node->column_name + "' found in " +
               std::string(context_));
  }
  node->text = node->column_name;
  return node;
}

// The column after a correlation name: the current token is the `.`.
void TExpressionParser::ParseAfterCorrelation(TExpToken& node, int flags) {
  NextToken();
  if (lexer_.IsName()) {
    node.column_name.assign(lexer_.Text());
  } else if (lexer_.IsSymbol('*') && (flags & kExpAllowAllColumns) != 0) {
    node.column_name = "*";
  } else {
    RaiseFound(
        "Symbol or string expression expected after table correlation name separator '.', "
        "instead found '");
  }
  NextToken();
  // t . c gives table t, column c and the text "t.c"; t.* is accepted only with
  // kExpAllowAllColumns.
  node.text = node.table_name + "." + node.column_name;
}

TExpTokenPtr TExpressionParser::ParseStringConstant(int flags) {
  TExpTokenPtr node = TakeExpToken();
  node->text.assign(lexer_.Text());
  NextToken();
  // A quoted string followed by '.' names a table: 'orders'.id parses as column id of orders.
  if (lexer_.IsSymbol('.')) {
    // A quoted correlation name: parse the rest as a column reference.
    node->node_class = TExpNodeClass::kColumn;
    node->table_name = std::move(node->text);
    ParseAfterCorrelation(*node, flags);
    return node;
  }
  node->node_class = TExpNodeClass::kConstant;
  if (node->text.empty()) {
    node->SetNullValue(kFldString);  // '' and "" are NULL strings
  } else {
    node->SetString(node->text);
  }
  return node;
}

TExpTokenPtr TExpressionParser::ParseCharConstant() {
  // The text after its first character holds the decimal code: "#65" yields one character with
  // code 65. Stopping as soon as the code passes 255 keeps the running value small, so "#300" goes
  // 3, 30, 300 and raises. A bare "#" has no digits and raises too.
  std::string_view digits = lexer_.Text().substr(1);
  int code = 0;
  bool in_range = !digits.empty();
  for (char d : digits) {
    code = code * 10 + (d - '0');
    if (code > 255) {
      in_range = false;
      break;
    }
  }
  if (!in_range) RaiseInContext("Character constants (#) must be within the range of 0 to 255");
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kConstant;
  node->text.assign(lexer_.Text());
  const char c = static_cast<char>(code);
  node->SetString(std::string_view(&c, 1));
  NextToken();
  return node;
}

TExpTokenPtr TExpressionParser::ParseNumber() {
  std::string_view text = lexer_.Text();
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kConstant;
  node->text.assign(text);
  int32_t i32;
  int64_t i64;
  double f;
  // Integer tokens are tried as a 32-bit integer, then as a 64-bit one, and only then as a float;
  // real tokens go straight to the float parse.
  if (lexer_.Kind() == kTokenInteger && ParseIntegerLiteral(text, &i32)) {
    node->SetInteger(i32);
  } else if (lexer_.Kind() == kTokenInteger && ParseLargeIntLiteral(text, &i64)) {
    node->SetLargeInt(i64);
  } else if (ParseFloatLiteral(text, &f)) {
    node->SetFloat(f);
  } else {
    RaiseError("Constant '" + node->text + "' is not a valid number  in " + std::string(context_));
  }
  NextToken();
  return node;
}

TExpTokenPtr TExpressionParser::ParseCurrentDateTime(uint8_t value_type, std::string_view name) {
  TExpTokenPtr node = TakeExpToken();
  node->node_class = TExpNodeClass::kConstant;
  node->text.assign(lexer_.Text());
  NextToken();
  // The parentheses are optional, but an opening one must be followed directly by the closing one.
  if (lexer_.IsSymbol('(')) {
    NextToken();
    Expect(')', "Right parentheses expected after first " + std::string(name) +
                    " function parentheses, instead found '");
  }
  // All CURRENT_* constants of one text share this instant; a date keeps the day number, a time
  // the milliseconds of the day, and a timestamp both.
  const LocalDateTime now = Now();
  if (value_type == kFldDate) {
    node->SetDate(now.day_number);
  } else if (value_type == kFldTime) {
    node->SetTime(now.ms_of_day);
  } else {
    node->SetTimestamp(MakeTimestamp(now.day_number, now.ms_of_day));
  }
  return node;
}

}  // namespace ficha
