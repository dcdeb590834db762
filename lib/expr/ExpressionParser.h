// TExpressionParser: the one expression language of cursor filters and of
// every expression inside an SQL statement.
//
// The parser is also the token stream of the SQL statement parser: the
// caller loads a text, reads tokens with the token operations, and hands the
// parser every expression position with ParseExpression (or ParseSum /
// ParsePrimary where the dialect asks for less). A parse starts at the
// current token and stops at the first token that cannot continue the
// expression, which is then the current token; TokenStart and
// PreviousTokenEnd delimit the text an expression was read from.
//
// Grammar, lowest precedence first (binary levels associate to the left):
//   or        and { OR and }
//   and       not { AND not }
//   not       [ NOT ] predicate                        (one NOT only)
//   predicate sum [ (= | <> | < | <= | > | >=) sum
//                 | [NOT] LIKE sum | [NOT] BETWEEN sum AND sum
//                 | [NOT] IN ( sum {, sum} ) | [NOT] IN ( SELECT ... )
//                 | IS [NOT] NULL ]                    (one comparison only)
//   sum       product { (+ | - | ||) product }
//   product   signed { (* | /) signed }
//   signed    [ + | - ] primary                        (one sign only)
//   primary   literal | column | ? | * | function | aggregate | ( or )
//
// Function syntax and the argument list of the node each builds (arguments
// are sums unless said otherwise):
//   UPPER(s) LOWER(s) LENGTH(s) ABS(e)            [s]
//   SUBSTRING(s FROM start [FOR n])               [s, start, n?]
//   REPLACE(find WITH repl IN s)                  [find, repl, s]
//   POS(find IN s)  OCCURS(find IN s)             [find, s]
//   TEXTSEARCH(words IN col) TEXTOCCURS(...)      [words, col]
//   CAST(e AS type)                               [e]; target type in the node
//   TRIM(LEADING|TRAILING|BOTH c FROM s)          [c (a primary), s]
//   EXTRACT(part FROM e)                          [e]; part in the code
//   ROUND(e [TO places])                          [e, places?]
//   IF(cond THEN a ELSE b), IF(cond, a, b)        [cond, a, b] (expressions;
//   IFNULL(e THEN a ELSE b), IFNULL(e, a, b)      [e, a, b]     cond always
//   COALESCE(e1 {, en})                           [e1 ...]      allows LIKE...)
//   LASTAUTOINC(t) IDENT_CURRENT(t)               [t]
//   SUM RUNSUM AVG MIN MAX COUNT ( sum )          [arg]
//   CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP [ () ]: constants of the
//   instant the first of them in the loaded text is parsed.
//
// Every error raises EFichaEngineError with the parser's error code (11949
// for SQL, 10051 for filters), its table name and the message as detail
// text; messages end with the context phrase. After an error the parser
// holds no partial state: the nodes built so far are given back as the
// exception unwinds.
//
// Beyond the dialect's own limits, a parse refuses primaries nested deeper
// than kMaxNesting and trees higher than kMaxHeight ("Expression is nested
// too deeply in " + context), so that no later walk over a tree can run out
// of stack.
//
// A parser belongs to one cursor or one statement and is used by one thread
// at a time; it is reused for each text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/expr/ExpLexer.h"
#include "lib/expr/ExpToken.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {

class TExpressionParser;

// What the parser asks of the object that owns it (the SQL statement; a
// cursor needs neither and passes no owner).
class TExpParserOwner {
 public:
  virtual ~TExpParserOwner() = default;

  // Called for every `?` in order of appearance. The node stays owned by the
  // tree; the owner keeps it in its parameter list.
  virtual void AddParameter(TExpToken* node) = 0;

  // Called with the current token SELECT inside `IN (`: parses the nested
  // query in place and leaves the parser on the token after it (the closing
  // parenthesis). Returns the query, which the sub-select node will own;
  // null means sub-selects are not supported here.
  virtual std::unique_ptr<TExpSubSelect> ParseSubSelect(TExpressionParser& parser) = 0;
};

class TExpressionParser {
 public:
  static constexpr int kMaxNesting = 128;
  static constexpr int kMaxHeight = 1024;
  static constexpr size_t kMaxContext = 255;

  // owner may be null; it is not owned and must outlive the parser's use.
  explicit TExpressionParser(TExpParserOwner* owner = nullptr);

  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // Error settings: the engine code (FICHA_SQLPARSE by default), the table
  // named in filter errors, and the context phrase (cut to 255 characters)
  // that ends every message, e.g. "WHERE clause". SetContext copies the
  // phrase; SetFixedContext only refers to it, which spares a copy per
  // clause to a statement parser that switches contexts many times.
  // REQUIRES (SetFixedContext): the phrase outlives the parser's use of it,
  // as a string literal does.
  void SetErrorCode(int code) { error_code_ = code; }
  void SetTableName(std::string_view name) { table_name_.assign(name); }
  void SetContext(std::string_view phrase);
  void SetFixedContext(std::string_view phrase) { context_ = phrase.substr(0, kMaxContext); }
  int ErrorCode() const { return error_code_; }
  const std::string& TableName() const { return table_name_; }
  std::string_view Context() const { return context_; }

  // Copies the text (up to its first zero byte), forgets the previous one
  // and reads the first token.
  void LoadText(std::string_view text);

  // Fixes the instant that CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP
  // read in every text parsed afterwards (tests; callers that need one clock
  // over several texts).
  void FixCurrentDateTime(const LocalDateTime& now) { fixed_now_ = now; }

  // An or-expression with the permission flags of ExpCodes.h. Null, with
  // nothing consumed, when the current token cannot begin an expression (the
  // caller raises its "... is empty" message).
  TExpTokenPtr ParseExpression(int flags);
  // A sum (no comparison, no predicate), or null as above.
  TExpTokenPtr ParseSum(int flags);
  // One primary, or null as above.
  TExpTokenPtr ParsePrimary(int flags);

  // Reads one SQL data type name with its arguments into node's type,
  // subtype, size and scale. With accept_unknown, a current token that names
  // no type is left unread and false is returned; else it raises "SQL data
  // type keyword expected, instead found '...".
  bool ParseDataType(TExpToken& node, bool accept_unknown);

  // Token operations.
  int TokenKind() const { return lexer_.Kind(); }
  std::string_view TokenText() const { return lexer_.Text(); }
  bool IsKeyword(std::string_view keyword) const { return lexer_.IsKeyword(keyword); }
  bool IsSymbol(char c) const { return lexer_.IsSymbol(c); }
  bool IsName() const { return lexer_.IsName(); }
  bool AtEnd() const { return lexer_.Kind() == kTokenEnd; }
  void NextToken();
  std::string PreviousTokenText() const { return lexer_.PreviousText(); }
  size_t TokenStart() const { return lexer_.TokenStart(); }
  size_t PreviousTokenEnd() const { return lexer_.PreviousEnd(); }
  const std::string& Text() const { return lexer_.Source(); }
  TExpLexer::State SaveState() const { return lexer_.Save(); }
  void RestoreState(const TExpLexer::State& state) { lexer_.Restore(state); }

  // Raises the parser's engine error with `message` as the detail text.
  [[noreturn]] void RaiseError(std::string_view message) const;
  // Raises prefix + " in " + context.
  [[noreturn]] void RaiseInContext(std::string_view prefix) const;
  // Raises prefix + current token text + "' in " + context; prefix ends in
  // "instead found '" or similar.
  [[noreturn]] void RaiseFound(std::string_view prefix) const;

 private:
  class NestingGuard;

  TExpTokenPtr ParseOr(int flags);
  TExpTokenPtr ParseAnd(int flags);
  TExpTokenPtr ParseNot(int flags);
  TExpTokenPtr ParsePredicate(int flags);
  TExpTokenPtr ParseExtended(TExpTokenPtr tested, bool negated, int flags);
  TExpTokenPtr ParseProduct(int flags);
  TExpTokenPtr ParseSigned(int flags);
  TExpTokenPtr ParseName(int flags);
  TExpTokenPtr ParseStringConstant(int flags);
  void ParseAfterCorrelation(TExpToken& node, int flags);
  TExpTokenPtr ParseCharConstant();
  TExpTokenPtr ParseNumber();
  TExpTokenPtr ParseKeywordPrimary(int flags, bool* matched);
  TExpTokenPtr ParseCurrentDateTime(uint8_t value_type, std::string_view name);
  TExpTokenPtr ParseAggregate(TExpCode code, int flags);
  TExpTokenPtr ParseFunction(TExpCode code, std::string_view name, int flags);
  void ParseFunctionArguments(TExpToken& node, std::string_view name, int flags);

  // The operand that must follow an operator or keyword: raises the
  // unknown-symbol message for the current token when there is none.
  TExpTokenPtr Require(TExpTokenPtr node) const;
  // "Unknown or unexpected symbol '" + token + "' found in " + context, with
  // " in " instead of " found in " for the end of the text unless `found`.
  [[noreturn]] void RaiseUnexpectedSymbol(bool found = false) const;
  void Expect(char symbol, std::string_view prefix);
  void ExpectKeyword(std::string_view keyword, std::string_view prefix);
  // Checks and records the height of a node just built over its operands.
  void Seal(TExpToken& node) const;
  TExpTokenPtr MakeUnary(TExpCode code, std::string_view text, TExpTokenPtr operand) const;
  TExpTokenPtr MakeBinary(TExpCode code, std::string_view text, TExpTokenPtr left,
                          TExpTokenPtr right) const;
  LocalDateTime Now();

  // Data types.
  bool IntegerArgument(int flags, int64_t* value);
  void DataTypeParenthesis(char symbol, std::string_view prefix, std::string_view keyword,
                           std::string_view suffix);

  TExpParserOwner* owner_;
  TExpLexer lexer_;
  int error_code_;
  std::string table_name_;
  std::string_view context_;  // owned_context_ or a fixed phrase
  std::string owned_context_;
  int nesting_ = 0;
  std::optional<LocalDateTime> now_;  // taken at the first CURRENT_* of a text
  std::optional<LocalDateTime> fixed_now_;
};

}  // namespace ficha
