/*
 * Exercises the expression parser mostly through printed trees. Each case parses a text under
 * chosen permission flags and compares the printed tree, the token the parse stopped on, or the
 * exact error text. Later tests look at node fields, parameter and sub-select callbacks to a fake
 * owner, the current date and time, error codes and context, nesting limits, resuming in
 * mid-statement and the return of nodes to the shared pool. The parser stops at the first token
 * that cannot continue the expression instead of failing, and callers read the remaining tokens
 * themselves.
 */
#include "lib/expr/ExpressionParser.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ErrorCodes.h"
#include "lib/expr/ExpTokenStack.h"
#include "tests/lib/expr/ExpTestSupport.h"

namespace ficha {
namespace {

// One accepted text, with its printed tree and the token left current after the parse. An empty
// rest means the whole text was consumed.
struct ValidCase {
  const char* text;
  const char* tree;
  const char* rest;  // the token the parse stopped at
};

// Runs every case under the same flags, all permissions by default, and expects no error. The tree
// and rest strings must match exactly.
void CheckValid(const ValidCase* cases, size_t count, int flags = kAllFlags) {
  for (size_t i = 0; i < count; ++i) {
    const ValidCase& c = cases[i];
    SCOPED_TRACE(c.text);
    ParseOutcome out = ParseForTest(c.text, flags);
    // An empty error string means nothing was thrown.
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.tree, c.tree);
    EXPECT_EQ(out.rest, c.rest);
  }
}

// One rejected text, with the flags it is parsed under and the exact detail text expected. That
// text ends with the WHERE clause context that ParseForTest sets.
struct InvalidCase {
  const char* text;
  int flags;
  const char* message;
};

// Only the error text is compared, and tree and rest are ignored.
void CheckInvalid(const InvalidCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const InvalidCase& c = cases[i];
    SCOPED_TRACE(c.text);
    ParseOutcome out = ParseForTest(c.text, c.flags);
    EXPECT_EQ(out.error, c.message);
  }
}

// Binding runs from loosest to tightest: OR, AND, NOT, comparisons, then + - ||, then * /, then
// unary signs. Operators on the same level group to the left, and '||' shares the '+' level.
TEST(ExpressionParserTest, GrammarAndPrecedence) {
  // A comparison operator may be split by blanks, so '< >' and '> =' read as one operator. '!=' is
  // not an operator, and a second comparison stops the parse. In 'NOT NOT a' the second NOT is
  // taken as a column, because keywords are not reserved, and 'a' is left unread. An empty text
  // gives an empty tree with no error.
  const ValidCase cases[] = {
      {"pre_prefix like \"011%\" and pre_tipo <> \"F\"",
       "(AND (LIKE col:pre_prefix str:'011%') (<> col:pre_tipo str:'F'))", ""},
      {"a + b * c", "(+ col:a (* col:b col:c))", ""},
      {"a * b + c / d", "(+ (* col:a col:b) (/ col:c col:d))", ""},
      {"a - b - c", "(- (- col:a col:b) col:c)", ""},
      {"a / b * c", "(* (/ col:a col:b) col:c)", ""},
      {"a OR b AND c", "(OR col:a (AND col:b col:c))", ""},
      {"a AND b OR c AND d", "(OR (AND col:a col:b) (AND col:c col:d))", ""},
      {"a or b or c", "(OR (OR col:a col:b) col:c)", ""},
      {"NOT a = 1 AND b", "(AND (NOT (= col:a int:1)) col:b)", ""},
      {"(a OR b) AND c", "(AND (OR col:a col:b) col:c)", ""},
      {"((a))", "col:a", ""},
      {"a || b + 'x'", "(+ (|| col:a col:b) str:'x')", ""},
      {"-a * +b", "(* (-u col:a) (+u col:b))", ""},
      {"-(a - 1)", "(-u (- col:a int:1))", ""},
      {"a = b", "(= col:a col:b)", ""},
      {"a<>b", "(<> col:a col:b)", ""},
      {"a < > b", "(<> col:a col:b)", ""},
      {"a<b", "(< col:a col:b)", ""},
      {"a <= b", "(<= col:a col:b)", ""},
      {"a < = b", "(<= col:a col:b)", ""},
      {"a>b", "(> col:a col:b)", ""},
      {"a > = b", "(>= col:a col:b)", ""},
      {"a + 1 >= b * 2", "(>= (+ col:a int:1) (* col:b int:2))", ""},
      // Parsing stops before what cannot continue the expression.
      {"a = b = c", "(= col:a col:b)", "="},
      {"a != b", "col:a", "!"},
      {"a NOT b", "col:a", "NOT"},
      {"a + 1, b FROM t", "(+ col:a int:1)", ","},
      {"x alias", "col:x", "alias"},
      {"NOT NOT a", "(NOT col:NOT)", "a"},
      {"", "", ""},
      {",", "", ","},
      {")", "", ")"},
      // Keywords are not reserved and are matched without regard to case.
      {"a And b oR NoT c", "(OR (AND col:a col:b) (NOT col:c))", ""},
      {"DATE = 1", "(= col:DATE int:1)", ""},
      // Blanks and comments anywhere between tokens.
      {"\ta\r\n/* one */ = /* two *//**/1 /* end */", "(= col:a int:1)", ""},
      {"a/**/+/**/b", "(+ col:a col:b)", ""},
  };
  // All flags are allowed here, so only the grammar decides these outcomes.
  CheckValid(cases, std::size(cases));
}

TEST(ExpressionParserTest, ExtendedPredicates) {
  // IS NULL and IS NOT NULL become = and <> against a null constant, the same tree that 'x = NULL'
  // gives. BETWEEN takes the first AND as its own separator, so a later AND starts a boolean AND.
  // A sub-select inside IN prints as (SELECT), and the owner consumes its nested parentheses. A
  // leading NOT wraps the whole predicate, while NOT before LIKE, IN or BETWEEN builds the negated
  // predicate node.
  const ValidCase cases[] = {
      {"x IS NULL", "(= col:x null)", ""},
      {"x is not null", "(<> col:x null)", ""},
      {"x = NULL", "(= col:x null)", ""},
      {"x LIKE 'a%'", "(LIKE col:x str:'a%')", ""},
      {"x NOT LIKE 'a' || '%'", "(NOT LIKE col:x (|| str:'a' str:'%'))", ""},
      {"x BETWEEN 1 AND 2 + 3", "(BETWEEN col:x int:1 (+ int:2 int:3))", ""},
      {"x NOT BETWEEN a AND b AND c", "(AND (NOT BETWEEN col:x col:a col:b) col:c)", ""},
      {"x IN (1, 2, 3)", "(IN col:x int:1 int:2 int:3)", ""},
      {"x NOT IN ('a')", "(NOT IN col:x str:'a')", ""},
      {"x IN (SELECT a FROM t WHERE b IN (1))", "(IN col:x (SELECT))", ""},
      {"x NOT IN (SELECT a FROM t) OR y", "(OR (NOT IN col:x (SELECT)) col:y)", ""},
      {"NOT x LIKE 'a'", "(NOT (LIKE col:x str:'a'))", ""},
      {"x + 1 IN (2)", "(IN (+ col:x int:1) int:2)", ""},
  };
  CheckValid(cases, std::size(cases));
}

TEST(ExpressionParserTest, Literals) {
  // An integer literal is an int up to 2147483647, a lint up to 9223372036854775807 and a float
  // beyond that, and any dot or exponent makes a float. '#n' is the one-character string with that
  // code, and leading zeros are allowed. An empty literal in either quote is a string-typed null.
  // The CURRENT_* values come from the instant set in ParseForTest, and their empty parentheses
  // are optional and may hold blanks.
  const ValidCase cases[] = {
      {"#65", "str:'A'", ""},
      {"#0065 + #9", "(+ str:'A' str:'\t')", ""},
      {"2147483647", "int:2147483647", ""},
      {"2147483648", "lint:2147483648", ""},
      {"9223372036854775807", "lint:9223372036854775807", ""},
      {"9223372036854775808", "float:9.22337203685478E18", ""},
      {"1.5", "float:1.5", ""},
      {".5", "float:0.5", ""},
      {"1e3", "float:1000", ""},
      {"1E+3", "float:1000", ""},
      {"2.5e-1", "float:0.25", ""},
      {"1-2", "(- int:1 int:2)", ""},
      {"12abc", "int:12", "abc"},
      {"'abc'", "str:'abc'", ""},
      {"\"abc\"", "str:'abc'", ""},
      {"'it''s'", "str:'it''s'", ""},
      {"\"say \"\"hi\"\"\"", "str:'say \"hi\"'", ""},
      {"'say \"hi\"'", "str:'say \"hi\"'", ""},
      {"'two\nlines'", "str:'two\nlines'", ""},
      {"''", "null:str", ""},
      {"\"\"", "null:str", ""},
      {"TRUE", "bool:True", ""},
      {"false", "bool:False", ""},
      {"Null", "null", ""},
      {"CURRENT_DATE", "date:2013-08-01", ""},
      {"current_time()", "time:10:30", ""},
      {"CURRENT_TIMESTAMP ( )", "ts:2013-08-01 10:30", ""},
      {"?", "?", ""},
  };
  CheckValid(cases, std::size(cases));
}

TEST(ExpressionParserTest, ColumnReferences) {
  // A name may be bare, bracketed or quoted in either quote on each side of the '.' separator. The
  // column text joins table and column with a dot. A keyword after the dot, such as NULL, stays a
  // name, and '*' is accepted alone or after a table.
  const ValidCase cases[] = {
      {"[Order Date]", "col:Order Date", ""},
      {"\"ORDERS\".DATE", "col:ORDERS.DATE", ""},
      {"o.*", "col:o.*", ""},
      {"*", "col:*", ""},
      {"'t'.[x y]", "col:t.x y", ""},
      {"t.'x'", "col:t.x", ""},
      {"[t].\"x\"", "col:t.x", ""},
      {"t.NULL", "col:t.NULL", ""},
      {"a!$@b_1", "col:a!$@b_1", ""},
      {"_x", "col:_x", ""},
      {"\xC1rea", "col:\xC1rea", ""},
  };
  CheckValid(cases, std::size(cases));

  ParseOutcome out = ParseForTest("\"ORDERS\".DATE");
  // A parser with no owner and no permission flags still reads a qualified name. Blanks around the
  // dot are allowed, and quotes and brackets are stripped from the stored names.
  TExpressionParser parser;
  parser.LoadText("\"ORDERS\" . [Order Date]");
  TExpTokenPtr node = parser.ParseExpression(0);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->node_class, TExpNodeClass::kColumn);
  EXPECT_EQ(node->table_name, "ORDERS");
  EXPECT_EQ(node->column_name, "Order Date");
  // The node text is the stripped names joined by a dot, not the source spelling with its blanks.
  EXPECT_EQ(node->text, "ORDERS.Order Date");
}

TEST(ExpressionParserTest, FunctionsAndAggregates) {
  // Function names match in any case and print in upper case. Arguments are split by each
  // function's own keywords (FROM, FOR, WITH, IN, TO, AS, THEN, ELSE) or by commas, and FOR and TO
  // may be left out. CAST prints its target as four numbers ending in size and scale. VARCHAR(10)
  // gets size 11, one more than its length, and NUMERIC(10, 2) gets 34 with scale 2, the size
  // SetBcd gives.
  const ValidCase cases[] = {
      {"UPPER(name)", "(UPPER col:name)", ""},
      {"lower ( name )", "(LOWER col:name)", ""},
      {"LENGTH(a || b)", "(LENGTH (|| col:a col:b))", ""},
      {"SUBSTRING(name FROM 2 FOR 3)", "(SUBSTRING col:name int:2 int:3)", ""},
      {"SUBSTRING(name FROM n + 1)", "(SUBSTRING col:name (+ col:n int:1))", ""},
      {"REPLACE('a' WITH 'b' IN name)", "(REPLACE str:'a' str:'b' col:name)", ""},
      {"POS('x' IN name)", "(POS str:'x' col:name)", ""},
      {"OCCURS('x' IN name)", "(OCCURS str:'x' col:name)", ""},
      {"CAST(x AS VARCHAR(10))", "(CAST col:x AS 1/0/11/0)", ""},
      {"CAST('1' AS numeric(10, 2))", "(CAST str:'1' AS 8/0/34/2)", ""},
      {"TRIM(LEADING '0' FROM n)", "(TRIM LEADING str:'0' col:n)", ""},
      {"trim(trailing #32 FROM n)", "(TRIM TRAILING str:' ' col:n)", ""},
      {"TRIM(BOTH 'x' FROM n || m)", "(TRIM BOTH str:'x' (|| col:n col:m))", ""},
      {"EXTRACT(YEAR FROM d)", "(EXTRACT YEAR col:d)", ""},
      {"EXTRACT(month FROM d)", "(EXTRACT MONTH col:d)", ""},
      {"EXTRACT(WEEK FROM d)", "(EXTRACT WEEK col:d)", ""},
      {"EXTRACT(DAY FROM d)", "(EXTRACT DAY col:d)", ""},
      {"EXTRACT(DAYOFWEEK FROM d)", "(EXTRACT DAYOFWEEK col:d)", ""},
      {"EXTRACT(DAYOFYEAR FROM d)", "(EXTRACT DAYOFYEAR col:d)", ""},
      {"EXTRACT(HOUR FROM t)", "(EXTRACT HOUR col:t)", ""},
      {"EXTRACT(MINUTE FROM t)", "(EXTRACT MINUTE col:t)", ""},
      {"EXTRACT(SECOND FROM '10:30:15')", "(EXTRACT SECOND str:'10:30:15')", ""},
      {"ABS(-1)", "(ABS (-u int:1))", ""},
      {"ROUND(x)", "(ROUND col:x)", ""},
      {"ROUND(x TO 2)", "(ROUND col:x int:2)", ""},
      {"IF(a = 1 THEN 'x' ELSE 'y')", "(IF (= col:a int:1) str:'x' str:'y')", ""},
      {"IF(a = 1, b > 2, c)", "(IF (= col:a int:1) (> col:b int:2) col:c)", ""},
      {"IFNULL(a THEN 0 ELSE a)", "(IFNULL col:a int:0 col:a)", ""},
      {"IFNULL(a, 0, a)", "(IFNULL col:a int:0 col:a)", ""},
      {"COALESCE(a)", "(COALESCE col:a)", ""},
      {"COALESCE(a, b, 'z')", "(COALESCE col:a col:b str:'z')", ""},
      {"TEXTSEARCH('a b' IN memo)", "(TEXTSEARCH str:'a b' col:memo)", ""},
      {"TEXTOCCURS('a' IN memo)", "(TEXTOCCURS str:'a' col:memo)", ""},
      {"LASTAUTOINC('PREFIXO')", "(LASTAUTOINC str:'PREFIXO')", ""},
      {"IDENT_CURRENT('t')", "(IDENT_CURRENT str:'t')", ""},
      {"COUNT(*)", "(COUNT col:*)", ""},
      {"MAX (pai_codigo)", "(MAX col:pai_codigo)", ""},
      {"min(a) + Sum(b * 2)", "(+ (MIN col:a) (SUM (* col:b int:2)))", ""},
      {"AVG(a)", "(AVG col:a)", ""},
      {"RUNSUM(a)", "(RUNSUM col:a)", ""},
      {"UPPER(LOWER(UPPER(x)))", "(UPPER (LOWER (UPPER col:x)))", ""},
  };
  CheckValid(cases, std::size(cases));
}

TEST(ExpressionParserTest, IfConditionAlwaysAllowsExtendedPredicates) {
  // The IF condition allows extended predicates even with flags 0, but its THEN and ELSE branches
  // keep the caller's flags.
  const ValidCase cases[] = {
      {"IF(a LIKE 'x%' THEN 1 ELSE 2)", "(IF (LIKE col:a str:'x%') int:1 int:2)", ""},
      {"IF(a IS NULL, 1, 2)", "(IF (= col:a null) int:1 int:2)", ""},
  };
  CheckValid(cases, std::size(cases), 0);
  // LIKE inside a branch therefore fails with the usual permission message.
  EXPECT_EQ(ParseForTest("IF(a = 1 THEN b LIKE 'x' ELSE 2)", 0).error,
            "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in "
            "WHERE clause");
}

TEST(ExpressionParserTest, ParseMessages) {
  constexpr int kAll = kAllFlags;
  // A lone '#' and a code too large for any integer give the same range message as 256. '1e400'
  // overflows a double and is rejected like a malformed number. Unary signs do not repeat, so '-
  // -1' fails at the second sign. At the end of the text the quoted token is empty. With flags 0,
  // '*', '?', extended predicates and aggregates are errors, and with only kExpAllowExtended set a
  // sub-select is also an error. 'o.*' under flags 0 fails as a name error, not with the '*'
  // message.
  const InvalidCase cases[] = {
      // Lexer.
      {"'abc", kAll, "Missing single quote after 'abc' in WHERE clause"},
      {"'it''s", kAll, "Missing single quote after 'it's' in WHERE clause"},
      {"a = \"abc", kAll, "Missing double quote after 'abc' in WHERE clause"},
      {"[abc", kAll, "Missing right bracket after 'abc' in WHERE clause"},
      {"a /* x", kAll, "Missing ending comment slash and asterisk in WHERE clause"},
      // Literals.
      {"#256", kAll,
       "Character constants (#) must be within the range of 0 to 255 in WHERE clause"},
      {"#", kAll, "Character constants (#) must be within the range of 0 to 255 in WHERE clause"},
      {"#99999999999999999999", kAll,
       "Character constants (#) must be within the range of 0 to 255 in WHERE clause"},
      {"1.2.3", kAll, "Constant '1.2.3' is not a valid number  in WHERE clause"},
      {"1e", kAll, "Constant '1e' is not a valid number  in WHERE clause"},
      {"1e400", kAll, "Constant '1e400' is not a valid number  in WHERE clause"},
      {"1E5E5", kAll, "Constant '1E5E5' is not a valid number  in WHERE clause"},
      // Operators and operands.
      {"- -1", kAll, "Unknown or unexpected symbol '-' found in WHERE clause"},
      {"+ +1", kAll, "Unknown or unexpected symbol '+' found in WHERE clause"},
      {"a +", kAll, "Unknown or unexpected symbol '' in WHERE clause"},
      {"a AND", kAll, "Unknown or unexpected symbol '' in WHERE clause"},
      {"a OR )", kAll, "Unknown or unexpected symbol ')' found in WHERE clause"},
      {"NOT", kAll, "Unknown or unexpected symbol '' in WHERE clause"},
      {"a = ,", kAll, "Unknown or unexpected symbol ',' found in WHERE clause"},
      {"a * ;", kAll, "Unknown or unexpected symbol ';' found in WHERE clause"},
      {"()", kAll, "Unknown or unexpected symbol ')' found in WHERE clause"},
      {"x | y", kAll,
       "Second concatenation symbol '|' expected after first concatentation symbol, instead "
       "found 'y' in WHERE clause"},
      {"(a", kAll, "Right parentheses expected, instead found '' in WHERE clause"},
      {"(a b)", kAll, "Right parentheses expected, instead found 'b' in WHERE clause"},
      // Names.
      {"o.(", kAll,
       "Symbol or string expression expected after table correlation name separator '.', "
       "instead found '(' in WHERE clause"},
      {"'o'.,", kAll,
       "Symbol or string expression expected after table correlation name separator '.', "
       "instead found ',' in WHERE clause"},
      {"o.*", 0,
       "Symbol or string expression expected after table correlation name separator '.', "
       "instead found '*' in WHERE clause"},
      {"foo(1)", kAll, "Unknown or unexpected function 'foo' found in WHERE clause"},
      {"*", 0, "* (all columns) symbol is not allowed in WHERE clause"},
      {"?", 0, "Parameters are not allowed in WHERE clause"},
      // Extended predicates.
      {"x LIKE 'a'", 0,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in WHERE "
       "clause"},
      {"x IS NULL", 0,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in WHERE "
       "clause"},
      {"x NOT IN (1)", 0,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in WHERE "
       "clause"},
      {"x IS 1", kAll, "Unknown or unexpected symbol '1' found in WHERE clause"},
      {"x IS NOT", kAll, "Unknown or unexpected symbol '' found in WHERE clause"},
      {"x LIKE", kAll, "Unknown or unexpected symbol '' in WHERE clause"},
      {"x BETWEEN 1 OR 2", kAll,
       "Expected AND operator in BETWEEN operator, instead found 'OR' in WHERE clause"},
      {"x NOT BETWEEN 1 2", kAll,
       "Expected AND operator in NOT BETWEEN operator, instead found '2' in WHERE clause"},
      {"x IN 1", kAll,
       "Expected left parentheses for IN operator, instead found '1' in WHERE clause"},
      {"x NOT IN 1", kAll,
       "Expected left parentheses for NOT IN operator, instead found '1' in WHERE clause"},
      {"x IN (1, 2", kAll,
       "Expected right parentheses after IN operator, instead found '' in WHERE clause"},
      {"x NOT IN (1 2)", kAll,
       "Expected right parentheses after NOT IN operator, instead found '2' in WHERE clause"},
      {"x IN ()", kAll,
       "You must provide at least one value as an operand of the IN operator  in WHERE clause"},
      {"x NOT IN ()", kAll,
       "You must provide at least one value as an operand of the NOT IN operator  in WHERE "
       "clause"},
      {"x IN (1,)", kAll, "Unknown or unexpected symbol ')' found in WHERE clause"},
      {"x IN (SELECT a FROM t", kAll,
       "Expected right parentheses for IN operator, instead found '' in WHERE clause"},
      {"x NOT IN (SELECT a FROM t", kAll,
       "Expected right parentheses for NOT IN operator, instead found '' in WHERE clause"},
      {"x IN (SELECT a FROM t)", kExpAllowExtended,
       "Sub-select queries are not allowed in WHERE clause"},
      // Aggregates and CURRENT_*.
      {"SUM(a)", 0, "Aggregate functions are not allowed in WHERE clause"},
      {"SUM a", kAll,
       "Left parentheses expected after aggregate function 'SUM', instead found 'a' in WHERE "
       "clause"},
      {"sum(a b", kAll,
       "Right parentheses expected after aggregate sum function argument, instead found 'b' in "
       "WHERE clause"},
      {"COUNT(*)", kExpAllowAggregates, "* (all columns) symbol is not allowed in WHERE clause"},
      {"CURRENT_DATE(1)", kAll,
       "Right parentheses expected after first CURRENT_DATE function parentheses, instead found "
       "'1' in WHERE clause"},
      {"current_time(", kAll,
       "Right parentheses expected after first CURRENT_TIME function parentheses, instead found "
       "'' in WHERE clause"},
      {"CURRENT_TIMESTAMP(x)", kAll,
       "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead "
       "found 'x' in WHERE clause"},
      // Function arguments.
      {"UPPER()", kAll, "Unknown or unexpected symbol ')' found in WHERE clause"},
      {"SUBSTRING(x 1)", kAll,
       "FROM keyword expected after first SUBSTRING function argument, instead found '1' in WHERE "
       "clause"},
      {"REPLACE(a b)", kAll,
       "WITH keyword expected after first REPLACE function argument, instead found 'b' in WHERE "
       "clause"},
      {"REPLACE(a WITH b c)", kAll,
       "IN keyword expected after second REPLACE function argument, instead found 'c' in WHERE "
       "clause"},
      {"POS(a b)", kAll,
       "IN keyword expected after first POS function argument, instead found 'b' in WHERE clause"},
      {"OCCURS(a b)", kAll,
       "IN keyword expected after first OCCURS function argument, instead found 'b' in WHERE "
       "clause"},
      {"TEXTSEARCH(a b)", kAll,
       "IN keyword expected after first TEXTSEARCH function argument, instead found 'b' in WHERE "
       "clause"},
      {"TEXTOCCURS(a b)", kAll,
       "IN keyword expected after first TEXTOCCURS function argument, instead found 'b' in WHERE "
       "clause"},
      {"CAST(a b)", kAll,
       "AS keyword expected after first CAST function argument, instead found 'b' in WHERE clause"},
      {"TRIM(x)", kAll,
       "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'x' in "
       "WHERE clause"},
      {"TRIM(LEADING 'a' b)", kAll,
       "FROM keyword expected after second TRIM function argument, instead found 'b' in WHERE "
       "clause"},
      {"EXTRACT(CENTURY FROM d)", kAll,
       "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected "
       "after EXTRACT keyword, instead found 'CENTURY' in WHERE clause"},
      {"EXTRACT(YEAR d)", kAll,
       "FROM keyword expected after second EXTRACT function argument, instead found 'd' in WHERE "
       "clause"},
      {"IF(a b)", kAll,
       "THEN keyword or comma expected after first IF function argument, instead found 'b' in "
       "WHERE clause"},
      {"IF(a THEN b c)", kAll,
       "ELSE keyword or comma expected after second IF function argument, instead found 'c' in "
       "WHERE clause"},
      {"IFNULL(a b)", kAll,
       "THEN keyword or comma expected after first IFNULL function argument, instead found 'b' "
       "in WHERE clause"},
      {"IFNULL(a, b c)", kAll,
       "ELSE keyword or comma expected after second IFNULL function argument, instead found 'c' "
       "in WHERE clause"},
      {"COALESCE()", kAll,
       "You must provide at least one value as an argument of the COALESCE operator  in WHERE "
       "clause"},
  };
  CheckInvalid(cases, std::size(cases));
}

// Every function with a missing left and a missing right parenthesis.
TEST(ExpressionParserTest, FunctionParenthesisMessages) {
  // The wording of the right-parenthesis message differs by function (argument or arguments, and
  // COALESCE's own phrasing), so each row gives that prefix.
  struct Case {
    const char* name;
    const char* arguments;    // a valid argument list without parentheses
    const char* right_words;  // what the right-parenthesis message names
  };
  const Case cases[] = {
      {"LOWER", "a", "Right parentheses expected after LOWER function argument"},
      {"UPPER", "a", "Right parentheses expected after UPPER function argument"},
      {"LENGTH", "a", "Right parentheses expected after LENGTH function argument"},
      {"SUBSTRING", "a FROM 1 FOR 2",
       "Right parentheses expected after SUBSTRING function arguments"},
      {"REPLACE", "a WITH b IN c", "Right parentheses expected after REPLACE function arguments"},
      {"POS", "a IN b", "Right parentheses expected after POS function arguments"},
      {"OCCURS", "a IN b", "Right parentheses expected after OCCURS function arguments"},
      {"CAST", "a AS INTEGER", "Right parentheses expected after CAST function arguments"},
      {"TRIM", "BOTH 'a' FROM b", "Right parentheses expected after TRIM function arguments"},
      {"EXTRACT", "DAY FROM b", "Right parentheses expected after EXTRACT function arguments"},
      {"ABS", "a", "Right parentheses expected after ABS function argument"},
      {"ROUND", "a TO 2", "Right parentheses expected after ROUND function arguments"},
      {"IF", "a THEN b ELSE c", "Right parentheses expected after IF function arguments"},
      {"IFNULL", "a, b, c", "Right parentheses expected after IFNULL function arguments"},
      {"COALESCE", "a, b", "Expected right parentheses after COALESCE expression arguments"},
      {"TEXTSEARCH", "'a' IN b", "Right parentheses expected after TEXTSEARCH function argument"},
      {"TEXTOCCURS", "'a' IN b", "Right parentheses expected after TEXTOCCURS function argument"},
      {"LASTAUTOINC", "'t'", "Right parentheses expected after LASTAUTOINC function argument"},
      {"IDENT_CURRENT", "'t'", "Right parentheses expected after IDENT_CURRENT function argument"},
  };
  // Each function is parsed three ways: its name followed by something other than '(', valid
  // arguments with a stray token where ')' belongs, and the complete call, which must give a
  // non-empty tree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // The left-parenthesis message has the same form for every function and names it as a keyword.
    EXPECT_EQ(ParseForTest(name + " x").error, "Left parentheses expected after " + name +
                                                   " keyword, instead found 'x' in WHERE clause");
    EXPECT_EQ(ParseForTest(name + "(" + c.arguments + " x").error,
              std::string(c.right_words) + ", instead found 'x' in WHERE clause");
    ParseOutcome ok = ParseForTest(name + "(" + c.arguments + ")");
    EXPECT_EQ(ok.error, "");
    EXPECT_NE(ok.tree, "");
  }
}

// Each '?' is handed to the owner's AddParameter as it is parsed, left to right. The stored
// pointers point into the returned tree, which owns the nodes.
TEST(ExpressionParserTest, ParametersReachTheOwnerInOrder) {
  FakeStatement owner;
  TExpressionParser parser(&owner);
  parser.LoadText("a = ? AND b IN (?, 1) AND c = ?");
  TExpTokenPtr root = parser.ParseExpression(kAllFlags);
  ASSERT_TRUE(root);
  ASSERT_EQ(owner.parameters.size(), 3u);
  // AND groups to the left, so root->left is the first AND. Its left is 'a = ?', and its right is
  // the IN node, whose args[0] is b and whose args[1] is the first list item.
  EXPECT_EQ(owner.parameters[0], root->left->left->right.get());
  EXPECT_EQ(owner.parameters[1], root->left->right->args[1].get());
  EXPECT_EQ(owner.parameters[2], root->right->right.get());
  for (TExpToken* p : owner.parameters) {
    // A parameter node has no type yet and is not treated as a null constant, unlike an empty
    // string literal.
    EXPECT_TRUE(p->is_param);
    EXPECT_EQ(p->type, kFldUnknown);
    EXPECT_FALSE(p->IsNullConstant());
  }
}

// For an IN list that opens with SELECT, the parser calls the owner's ParseSubSelect with itself.
// The owner consumes tokens up to the matching ')', and the parser then requires that ')' and
// carries on with the rest of the text.
TEST(ExpressionParserTest, SubSelectIsParsedInPlaceByTheOwner) {
  FakeStatement owner;
  TExpressionParser parser(&owner);
  parser.LoadText("x NOT IN (SELECT a FROM t WHERE f(1)) AND y = 2");
  TExpTokenPtr root = parser.ParseExpression(kAllFlags);
  ASSERT_TRUE(root);
  EXPECT_EQ(ExpTreeText(*root), "(AND (NOT IN col:x (SELECT)) (= col:y int:2))");
  // In an IN node, args[0] is the tested value and args[1] here is the sub-select node holding the
  // owner's object.
  const TExpToken& sub = *root->left->args[1];
  EXPECT_EQ(sub.node_class, TExpNodeClass::kSubSelect);
  auto* query = dynamic_cast<FakeStatement::SubSelect*>(sub.sub_select.get());
  ASSERT_NE(query, nullptr);
  // The fake owner joins token texts with single blanks, so 'f(1)' reads back spaced out.
  EXPECT_EQ(query->text, "SELECT a FROM t WHERE f ( 1 )");
  EXPECT_EQ(root->left->code, TExpCode::kNotInSelect);

  // Without an owner there is nothing to parse a sub-select with.
  TExpressionParser alone;
  // The context set here ends the message in place of WHERE clause.
  alone.SetContext("filter expression");
  alone.LoadText("x IN (SELECT a FROM t)");
  try {
    alone.ParseExpression(kAllFlags);
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorText(), "Sub-select queries are not allowed in filter expression");
  }
}

// Checks node fields after a parse: class and code for each operator, function text as written,
// and string constants sized with their terminator.
TEST(ExpressionParserTest, NodesCarryCodesClassesAndTexts) {
  TExpressionParser parser;
  parser.LoadText("upper(a) like 'x%' or not b <> -1");
  TExpTokenPtr root = parser.ParseExpression(kAllFlags);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->node_class, TExpNodeClass::kBinary);
  EXPECT_EQ(root->code, TExpCode::kOr);
  const TExpToken& like = *root->left;
  EXPECT_EQ(like.node_class, TExpNodeClass::kExtendedPredicate);
  EXPECT_EQ(like.code, TExpCode::kLike);
  EXPECT_EQ(like.text, "LIKE");
  const TExpToken& upper = *like.args[0];
  EXPECT_EQ(upper.node_class, TExpNodeClass::kFunction);
  EXPECT_EQ(upper.code, TExpCode::kUpper);
  EXPECT_EQ(upper.text, "upper");  // as written
  const TExpToken& pattern = *like.args[1];
  EXPECT_EQ(pattern.type, kFldString);
  // 'x%' has two characters, so size 3 includes the terminating zero.
  EXPECT_EQ(pattern.size, 3);
  EXPECT_EQ(pattern.StringValue(), "x%");
  EXPECT_EQ(pattern.text, "x%");
  const TExpToken& negation = *root->right;
  EXPECT_EQ(negation.code, TExpCode::kNot);
  EXPECT_EQ(negation.left->code, TExpCode::kNotEqual);
  // '-1' is a unary negate over the literal 1, not a negative constant.
  EXPECT_EQ(negation.left->right->code, TExpCode::kNegate);
  EXPECT_EQ(negation.left->right->left->IntegerValue(), 1);
  EXPECT_EQ(root->height, 5);  // OR, NOT, <>, -, 1

  // The same parser is reloaded for a second text. '+' groups to the left, so the last term is
  // root->right and the first sits three lefts down.
  parser.LoadText("2147483648 + 1.5 + #7 + ''");
  root = parser.ParseExpression(0);
  const TExpToken& empty = *root->right;
  // The empty literal is a null constant that still has string type and size 1.
  EXPECT_TRUE(empty.IsNullConstant());
  EXPECT_EQ(empty.type, kFldString);
  EXPECT_EQ(empty.size, 1);
  EXPECT_EQ(root->left->right->StringValue(), "\x07");
  // The text keeps the '#7' spelling while the value is the one character.
  EXPECT_EQ(root->left->right->text, "#7");
  EXPECT_EQ(root->left->left->right->FloatValue(), 1.5);
  EXPECT_EQ(root->left->left->left->LargeIntValue(), 2147483648LL);
  // 2147483648 is one past the int range, so it becomes an 8-byte large integer.
  EXPECT_EQ(root->left->left->left->size, 8);
}

// Without a set instant the parser reads the clock once per text, so every CURRENT_* in one text
// shares that instant. Reading the clock before and after the parse checks that the value is live.
TEST(ExpressionParserTest, CurrentValuesAreOneInstantPerText) {
  TExpressionParser parser;
  const LocalDateTime before = CurrentLocalDateTime();
  parser.LoadText("CURRENT_TIMESTAMP = CURRENT_TIMESTAMP AND CURRENT_DATE = CURRENT_TIME");
  TExpTokenPtr root = parser.ParseExpression(0);
  const LocalDateTime after = CurrentLocalDateTime();
  const TExpToken& ts1 = *root->left->left;
  const TExpToken& ts2 = *root->left->right;
  EXPECT_EQ(ts1.type, kFldTimestamp);
  EXPECT_EQ(ts1.FloatValue(), ts2.FloatValue());
  EXPECT_GE(ts1.FloatValue(), MakeTimestamp(before.day_number, before.ms_of_day));
  EXPECT_LE(ts1.FloatValue(), MakeTimestamp(after.day_number, after.ms_of_day));
  const TExpToken& date = *root->right->left;
  const TExpToken& time = *root->right->right;
  EXPECT_EQ(date.type, kFldDate);
  EXPECT_EQ(time.type, kFldTime);
  // CURRENT_DATE and CURRENT_TIME are the day and the millisecond-of-day parts of that same
  // instant, so putting them back together gives the timestamp exactly.
  EXPECT_EQ(MakeTimestamp(date.IntegerValue(), time.IntegerValue()), ts1.FloatValue());
}

// The error code, table name and context set before parsing all reach the thrown error. what()
// combines the code number, a filter-specific lead naming the table, and the detail text.
TEST(ExpressionParserTest, ErrorsCarryTheCodeAndTableOfTheCaller) {
  TExpressionParser parser;
  parser.SetErrorCode(FICHA_INVALIDFILTER);
  parser.SetTableName("PREFIXO");
  parser.SetContext("filter expression");
  parser.LoadText("pre_prefix = 'x");
  try {
    parser.ParseExpression(kExpAllowExtended);
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_INVALIDFILTER);
    EXPECT_EQ(e.ErrorTableName(), "PREFIXO");
    EXPECT_EQ(std::string(e.what()),
              "Ficha Engine Error # 10051 Filter error for the table 'PREFIXO' - Missing single "
              "quote after 'x' in filter expression");
  }

  TExpressionParser sql;
  // A context longer than 255 characters is cut when it is set.
  sql.SetContext(std::string(300, 'c'));
  EXPECT_EQ(sql.Context().size(), 255u);
  // A 400-character name before '(' makes the unknown-function message longer than 255 characters,
  // and the detail text is cut to 255 as well. Without SetErrorCode the code is FICHA_SQLPARSE.
  sql.LoadText("a = " + std::string(400, 'x') + "(");
  try {
    sql.ParseExpression(0);
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_SQLPARSE);
    EXPECT_EQ(e.ErrorText().size(), 255u);
    EXPECT_EQ(e.ErrorText().substr(0, 31), "Unknown or unexpected function ");
  }
}

// Parentheses, '+' chains, nested calls and unary signs over parentheses all count toward the
// nesting limit. Past it the parser throws the nesting message instead of recursing further, shown
// here with 100000 levels of each shape.
TEST(ExpressionParserTest, DeepNestingIsRefusedNotOverflowed) {
  const std::string message = "Expression is nested too deeply in WHERE clause";
  const int many = 100000;
  EXPECT_EQ(ParseForTest(std::string(many, '(') + "1" + std::string(many, ')')).error, message);
  // The limit is reached while opening, before the missing operand and closing parentheses are
  // noticed.
  EXPECT_EQ(ParseForTest(std::string(many, '(')).error, message);
  std::string chain = "1";
  // The chain has no parentheses, but its left-grouped tree grows one level per '+'.
  for (int i = 0; i < many; ++i) chain += "+1";
  EXPECT_EQ(ParseForTest(chain).error, message);
  std::string calls;
  for (int i = 0; i < many; ++i) calls += "UPPER(";
  EXPECT_EQ(ParseForTest(calls + "x").error, message);
  std::string negations;
  for (int i = 0; i < many; ++i) negations += "-(";
  EXPECT_EQ(ParseForTest(negations + "x").error, message);

  // What real statements nest stays well inside the limits.
  const int depth = TExpressionParser::kMaxNesting - 1;
  EXPECT_EQ(ParseForTest(std::string(depth, '(') + "a" + std::string(depth, ')')).tree, "col:a");
  std::string ors = "a = 1";
  // 500 chained ORs and a 5000-item IN list both parse without error. IN items are siblings, so
  // they add no depth.
  for (int i = 0; i < 500; ++i) ors += " OR a = " + std::to_string(i);
  EXPECT_EQ(ParseForTest(ors).error, "");
  std::string list = "a IN (0";
  for (int i = 1; i < 5000; ++i) list += ", " + std::to_string(i);
  EXPECT_EQ(ParseForTest(list + ")").error, "");
}

// ParseExpression can start in the middle of a statement and leaves the first token it cannot use
// as current. TokenStart taken before and PreviousTokenEnd taken after bound the expression's
// source text.
TEST(ExpressionParserTest, CallerReadsWhereTheExpressionStopped) {
  TExpressionParser parser;
  parser.SetContext("source column expression");
  const std::string text = "SELECT a + 1 AS x, COUNT(*)\r\nFROM t";
  parser.LoadText(text);
  // IsKeyword tests only the current token, and NextToken must be called to move past it.
  ASSERT_TRUE(parser.IsKeyword("select"));
  parser.NextToken();
  size_t start = parser.TokenStart();
  TExpTokenPtr first = parser.ParseExpression(kAllFlags);
  ASSERT_TRUE(first);
  // PreviousTokenEnd is the end of '1', so the blank before AS is not included.
  EXPECT_EQ(text.substr(start, parser.PreviousTokenEnd() - start), "a + 1");
  EXPECT_TRUE(parser.IsKeyword("AS"));
  parser.NextToken();
  EXPECT_TRUE(parser.IsName());
  parser.NextToken();
  ASSERT_TRUE(parser.IsSymbol(','));
  parser.NextToken();
  start = parser.TokenStart();
  TExpTokenPtr second = parser.ParseExpression(kAllFlags);
  EXPECT_EQ(ExpTreeText(*second), "(COUNT col:*)");
  // The CR LF after the call is skipped and FROM is left as the current token.
  EXPECT_EQ(text.substr(start, parser.PreviousTokenEnd() - start), "COUNT(*)");
  EXPECT_TRUE(parser.IsKeyword("FROM"));
  EXPECT_EQ(parser.PreviousTokenText(), ")");
  parser.NextToken();
  EXPECT_EQ(parser.TokenText(), "t");
  parser.NextToken();
  EXPECT_TRUE(parser.AtEnd());

  // A primary alone, and a sum alone, as the statement parser asks for them.
  parser.LoadText("\"PRE_PREFIX\" VARCHAR(10)");
  // ParsePrimary reads a single operand. A double-quoted word with no '.' after it is a string
  // constant, not a column.
  TExpTokenPtr name = parser.ParsePrimary(0);
  EXPECT_EQ(ExpTreeText(*name), "str:'PRE_PREFIX'");
  EXPECT_TRUE(parser.IsKeyword("VARCHAR"));
  parser.LoadText("'a' + 'b' = 'c'");
  // ParseSum stops below the comparison level and leaves '=' current.
  EXPECT_EQ(ExpTreeText(*parser.ParseSum(0)), "(+ str:'a' str:'b')");
  EXPECT_TRUE(parser.IsSymbol('='));
}

// A failed parse leaves the parser usable: LoadText resets it, and the next text parses normally,
// checked three times over.
TEST(ExpressionParserTest, ParserIsReusedAcrossTextsAndErrors) {
  TExpressionParser parser;
  for (int i = 0; i < 3; ++i) {
    parser.LoadText("(((a");
    EXPECT_THROW(parser.ParseExpression(0), EFichaEngineError);
    parser.LoadText("b = 1");
    TExpTokenPtr root = parser.ParseExpression(0);
    EXPECT_EQ(ExpTreeText(*root), "(= col:b int:1)");
  }
  // A zero byte ends the text.
  parser.LoadText(std::string("a = 1\0garbage", 13));
  EXPECT_EQ(ExpTreeText(*parser.ParseExpression(0)), "(= col:a int:1)");
  EXPECT_TRUE(parser.AtEnd());
}

// Nodes come from a shared pool and go back to it when a tree is released, up to kMaxSpares spare
// nodes.
TEST(ExpressionParserTest, DroppedTreesGoBackToThePool) {
  TExpTokenStack& pool = ExpTokenPool();
  {
    TExpressionParser parser;
    parser.LoadText("a = 1 AND b IN (1, 2, 3) AND UPPER(c) LIKE 'x%'");
    TExpTokenPtr root = parser.ParseExpression(kAllFlags);
    ASSERT_TRUE(root);
    // The count is read while the tree is held, because earlier tests may have left spares in the
    // pool.
    const size_t spares_while_held = pool.SpareCount();
    root.reset();
    // Two ANDs, =, a, 1, IN, b, 1, 2, 3, LIKE, UPPER, c, 'x%'.
    EXPECT_EQ(pool.SpareCount(), std::min<size_t>(spares_while_held + 14, 256));
  }
  // A node taken from the pool is empty whatever it held before.
  TExpTokenPtr node = TakeExpToken();
  EXPECT_EQ(node->node_class, TExpNodeClass::kNone);
  EXPECT_TRUE(node->text.empty());
  EXPECT_FALSE(node->left);
  EXPECT_TRUE(node->args.empty());
  EXPECT_EQ(node->type, kFldUnknown);
  // A fresh node's height is 1, which counts only itself.
  EXPECT_EQ(node->height, 1);

  // The pool keeps at most 256 spares.
  std::vector<TExpTokenPtr> many;
  // 600 nodes is more than any pool can hold as spares, so clearing them leaves exactly the cap,
  // whatever was spare before.
  for (int i = 0; i < 600; ++i) many.push_back(TakeExpToken());
  many.clear();
  EXPECT_EQ(pool.SpareCount(), TExpTokenStack::kMaxSpares);

  // A failed parse gives back what it built.
  TExpressionParser parser;
  const size_t before = pool.SpareCount();
  parser.LoadText("a = 1 AND b = 2 AND (c");
  EXPECT_THROW(parser.ParseExpression(0), EFichaEngineError);
  // After the throw the spare count is back where it started, so the parser keeps none of the
  // nodes it built.
  EXPECT_EQ(pool.SpareCount(), before);
}

}  // namespace
}  // namespace ficha
