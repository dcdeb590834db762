// The built-in functions: per function a value, a NULL case and the type
// messages; CAST with the literal formats and conversions.
#include <gtest/gtest.h>

#include "lib/literal/Literal.h"
#include "tests/lib/expr/ExpEvalTestSupport.h"

namespace ficha {
namespace {

using ExpFunctionsTest = ExpEvalFixture;

// Cases read the fixture's record, where NAME holds 'Smith'. LENGTH of a NULL gives an untyped
// NULL, while POS and OCCURS give 0. A result with no characters comes out as a NULL string, as in
// SUBSTRING past the end, REPLACE to '' and TRIM of 'xxx'.
TEST_F(ExpFunctionsTest, StringFunctions) {
  // Two spaces on each side, so the three TRIM modes differ, and two lone 'a's, so OCCURS counts 2
  // and REPLACE rewrites both.
  rec.SetText(record, city, "  a,b,,a  ");
  // SUBSTRING counts from 1 and clips FOR at the end: FROM 3 of 'abcdef' is 'cdef', FROM 5 FOR 10
  // is 'ef'. REPLACE and OCCURS scan left to right without overlap: 'aa' in 'aaaaa' matches at 1
  // and 3, giving 2 and 'bba'.
  ExpectCases({
      {"UPPER(NAME)", "str:'SMITH'"},
      {"LOWER(NAME)", "str:'smith'"},
      {"UPPER(EMPTY)", "null:str"},
      {"LOWER(NOTES)", "str:'memo text'"},
      {"LOWER(EMPTY)", "null:str"},
      {"UPPER(NUM)",
       "error: Type mismatch between UPPER function and function argument in WHERE clause"},
      {"LOWER(D)",
       "error: Type mismatch between LOWER function and function argument in WHERE clause"},
      {"LENGTH(NAME)", "int:5"},
      {"LENGTH(EMPTY)", "null"},
      {"LENGTH(NUM)",
       "error: Type mismatch between LENGTH function and function argument in WHERE clause"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "str:'ab'"},
      {"SUBSTRING('abcdef' FROM 3)", "str:'cdef'"},
      {"SUBSTRING('abcdef' FROM 5 FOR 10)", "str:'ef'"},
      {"SUBSTRING('abc' FROM 5)", "null:str"},
      {"SUBSTRING('abc' FROM 1 FOR -1)", "null:str"},
      {"SUBSTRING('abc' FROM 2 FOR 0)", "null:str"},
      {"SUBSTRING(EMPTY FROM 1)", "null:str"},
      {"SUBSTRING(NUM FROM 1)",
       "error: Expression argument of SUBSTRING function must be a string or memo in WHERE clause"},
      {"SUBSTRING(NAME FROM 'a')",
       "error: FROM argument of SUBSTRING function must be an integer value in WHERE clause"},
      {"SUBSTRING(NAME FROM 1 FOR 1.5)",
       "error: FOR argument of SUBSTRING function must be an integer value in WHERE clause"},
      {"REPLACE('a' WITH 'xy' IN CITY)", "str:'  xy,b,,xy  '"},
      {"REPLACE('aa' WITH 'b' IN 'aaaaa')", "str:'bba'"},
      {"REPLACE('a' WITH 'a' IN 'banana')", "str:'banana'"},
      {"REPLACE('x' WITH 'y' IN EMPTY)", "null:str"},
      {"REPLACE('b' WITH '' IN 'b')", "null:str"},
      {"REPLACE('a' WITH 'b' IN NUM)",
       "error: IN argument of REPLACE function must be a string or memo in WHERE clause"},
      {"REPLACE(NUM WITH 'b' IN NAME)",
       "error: Type mismatch between REPLACE function and search string argument in WHERE clause"},
      {"REPLACE('a' WITH NUM IN NAME)",
       "error: Type mismatch between REPLACE function and replacement string argument in WHERE "
       "clause"},
      {"POS('i' IN NAME)", "int:3"},
      {"POS('z' IN NAME)", "int:0"},
      {"POS('a' IN EMPTY)", "int:0"},
      {"POS('a' IN NUM)",
       "error: Type mismatch between POS function and IN argument in WHERE clause"},
      {"POS(NUM IN NAME)",
       "error: Type mismatch between POS function and search string argument in WHERE clause"},
      {"OCCURS('a' IN CITY)", "int:2"},
      {"OCCURS('aa' IN 'aaaaa')", "int:2"},
      {"OCCURS('a' IN EMPTY)", "int:0"},
      {"OCCURS('a' IN NUM)",
       "error: Type mismatch between OCCURS function and IN argument in WHERE clause"},
      {"OCCURS(D IN NAME)",
       "error: Type mismatch between OCCURS function and search string argument in WHERE clause"},
      {"TRIM(BOTH ' ' FROM CITY)", "str:'a,b,,a'"},
      {"TRIM(LEADING ' ' FROM CITY)", "str:'a,b,,a  '"},
      {"TRIM(TRAILING ' ' FROM CITY)", "str:'  a,b,,a'"},
      {"TRIM(BOTH 'x' FROM 'xxx')", "null:str"},
      {"TRIM(BOTH ' ' FROM EMPTY)", "null:str"},
      {"TRIM(BOTH ' ' FROM NUM)",
       "error: FROM argument of TRIM function must be a string or memo in WHERE clause"},
      {"TRIM(BOTH 'ab' FROM NAME)",
       "error: Trim character argument of TRIM function must be a single character constant in "
       "WHERE clause"},
      {"TRIM(BOTH NAME FROM NAME)",
       "error: Trim character argument of TRIM function must be a single character constant in "
       "WHERE clause"},
  });
}

// The fixture's D is 2013-08-01, a Thursday and the 213th day (212 days in January to July, plus
// 1).
TEST_F(ExpFunctionsTest, ExtractParts) {
  // Weeks follow the expected numbers: 2010-01-03 falls in week 53. DAYOFWEEK gives 4 for
  // Thursday. A date has hour 0, and a bare time reports year 1899. Text constants are read as
  // dates or times, and unreadable text is refused before evaluation.
  ExpectCases({
      {"EXTRACT(YEAR FROM D)", "int:2013"},
      {"EXTRACT(MONTH FROM TS)", "int:8"},
      {"EXTRACT(DAY FROM '2013-08-01')", "int:1"},
      {"EXTRACT(WEEK FROM '2013-08-01')", "int:31"},
      {"EXTRACT(WEEK FROM '2010-01-03')", "int:53"},
      {"EXTRACT(DAYOFWEEK FROM D)", "int:4"},
      {"EXTRACT(DAYOFYEAR FROM D)", "int:213"},
      {"EXTRACT(HOUR FROM T)", "int:10"},
      {"EXTRACT(MINUTE FROM TS)", "int:30"},
      {"EXTRACT(SECOND FROM '10:30:45')", "int:45"},
      {"EXTRACT(HOUR FROM D)", "int:0"},
      {"EXTRACT(YEAR FROM T)", "int:1899"},
      {"EXTRACT(HOUR FROM '2013-08-01 22:15')", "int:22"},
      {"EXTRACT(YEAR FROM NULL)", "null"},
      {"EXTRACT(YEAR FROM NUM)",
       "error: FROM argument of EXTRACT function must be a date, time, or timestamp in WHERE "
       "clause"},
      {"EXTRACT(YEAR FROM 'soon')",
       "error: FROM argument of EXTRACT function must be a date, time, or timestamp in WHERE "
       "clause"},
  });
}

// A NULL condition, as in NULLINT = 1, takes the ELSE branch.
TEST_F(ExpFunctionsTest, ConditionalFunctions) {
  // Both the THEN/ELSE and the comma forms are accepted. The result stays an integer even when the
  // 2.5 branch is taken, so IF(FALSE, 1, 2.5) gives 2. Arguments that are all NULL, or whose types
  // cannot be joined, are refused. LIKE against an integer matches the whole text: NUM 10 is LIKE
  // 10 but not LIKE 1.
  ExpectCases({
      {"IF(FLAG THEN 'yes' ELSE 'no')", "str:'yes'"},
      {"IF(NUM > 20, 1, 2)", "int:2"},
      {"IF(NULLINT = 1, 1, 2)", "int:2"},
      {"IF(NUM LIKE 10, 1, 2)", "int:1"},
      {"IF(NUM LIKE 1, 1, 2)", "int:2"},
      {"IF(FLAG, NULL, 2)", "null"},
      {"IF(FLAG, 1, 2.5)", "int:1"},
      {"IF(FALSE, 1, 2.5)", "int:2"},
      {"IF(NUM, 1, 2)",
       "error: First expression argument of IF function must be a boolean type in WHERE clause"},
      {"IF(FLAG, NULL, NULL)",
       "error: At least one of the IF expression arguments in WHERE clause must be a non-NULL "
       "value"},
      {"IF(FLAG, 1, 'a')", "error: Type mismatch between IF expression arguments in WHERE clause"},
      {"IFNULL(NULLINT, 1, 2)", "int:1"},
      {"IFNULL(NUM THEN 1 ELSE 2)", "int:2"},
      {"IFNULL(EMPTY, 'none', NAME)", "str:'none'"},
      {"IFNULL(NUM, NULL, NULL)",
       "error: At least one of the IFNULL expression arguments in WHERE clause must be a non-NULL "
       "value"},
      {"IFNULL(NUM, D, 1)",
       "error: Type mismatch between IFNULL expression arguments in WHERE clause"},
      {"COALESCE(EMPTY, NAME)", "str:'Smith'"},
      {"COALESCE(NULLINT, NULL, NUM, 3)", "int:10"},
      {"COALESCE(NULLINT, NULLINT)", "null"},
      {"COALESCE(NULL, NULL)",
       "error: At least one of the COALESCE expression arguments in WHERE clause must be a "
       "non-NULL value"},
      {"COALESCE(NUM, NAME)",
       "error: Type mismatch between COALESCE expression arguments in WHERE clause"},
  });
}

// ABS keeps its argument's type: smallint, float or bcd.
TEST_F(ExpFunctionsTest, NumericFunctions) {
  // The most negative 64-bit value has no positive counterpart, so ABS of it reports overflow.
  // ROUND takes halves away from zero (2.5 to 3, -2.5 to -3). It accepts only float or BCD input
  // and constant places from 0 to 32.
  ExpectCases({
      {"ABS(SMALL)", "smallint:3"},
      {"ABS(-FLT)", "float:2.5"},
      {"ABS(-AMOUNT)", "bcd:12.34"},
      {"ABS(NULLINT)", "null"},
      {"ABS(-9223372036854775807 - 1) > 0",
       "error: Arithmetic overflow in expression 'ABS(-9223372036854775807 - 1)' in WHERE clause"},
      {"ABS(NAME)",
       "error: Expression argument of ABS function must be an integer, floating-point, or BCD type "
       "in WHERE clause"},
      {"ROUND(2.5)", "float:3"},
      {"ROUND(-2.5)", "float:-3"},
      {"ROUND(1.234 TO 2)", "float:1.23"},
      {"ROUND(1.235 TO 2)", "float:1.24"},
      {"ROUND(AMOUNT TO 1)", "bcd:12.3"},
      {"ROUND(AMOUNT)", "bcd:12"},
      {"ROUND(CAST(NULLINT AS FLOAT))", "null"},
      {"ROUND(1 TO 2)",
       "error: Expression argument of ROUND function must be a floating-point or BCD type in WHERE "
       "clause"},
      {"ROUND(FLT TO NUM)",
       "error: Decimal places argument of ROUND function must be an integer constant in WHERE "
       "clause"},
      {"ROUND(FLT TO 1.5)",
       "error: Decimal places argument of ROUND function must be an integer constant in WHERE "
       "clause"},
      {"ROUND(FLT TO 33)",
       "error: Decimal places argument of ROUND function must be an integer constant between 0 and "
       "32 in WHERE clause"},
  });
}

// With the fixture's record no table is known and no text is found, so the results are 0 and
// False. Table and search arguments must be string constants, and TEXTOCCURS needs a real column.
TEST_F(ExpFunctionsTest, TableFunctions) {
  // TEXTOCCURS yields a word-typed count, unlike LASTAUTOINC's int.
  ExpectCases({
      {"LASTAUTOINC('PEOPLE')", "int:0"},
      {"IDENT_CURRENT('PEOPLE')", "int:0"},
      {"LASTAUTOINC(NUM)",
       "error: Type mismatch between LASTAUTOINC function and table name function argument in "
       "WHERE clause"},
      {"IDENT_CURRENT(NAME)",
       "error: IDENT_CURRENT table name function argument must be a string constant in WHERE "
       "clause"},
      {"TEXTSEARCH('smith' IN NAME)", "bool:False"},
      {"TEXTOCCURS('smith' IN NOTES)", "word:0"},
      {"TEXTSEARCH(NUM IN NAME)",
       "error: Type mismatch between TEXTSEARCH function and search text function argument in "
       "WHERE clause"},
      {"TEXTSEARCH(NAME IN NAME)",
       "error: TEXTSEARCH search text function argument must be a string constant in WHERE clause"},
      {"TEXTOCCURS('a' IN 'b')",
       "error: TEXTOCCURS function column argument must be a valid column name in WHERE clause"},
      {"TEXTOCCURS('a' IN NUM)",
       "error: Type mismatch between TEXTOCCURS function and column function argument in WHERE "
       "clause"},
  });
}

// A resolver and reader that know a table and a text index.
class TableAwareRecord : public TTestRecord {
 public:
  // Only "PEOPLE" resolves, to the member source; any other name gets nullptr.
  TExpSource* ResolveTable(std::string_view name) override {
    return name == "PEOPLE" ? &people : nullptr;
  }
  // 41 for the PEOPLE source, 0 for any other source.
  int32_t LastAutoInc(TExpSource* source) override { return source == &people ? 41 : 0; }
  // Reports 2 only when the function's second argument is column NAME and the words are exactly
  // "smith", else 0. The record bytes are not read.
  int32_t TextOccurrences(const TExpToken& function, std::string_view words,
                          const uint8_t*) override {
    return function.args[1]->column_name == "NAME" && words == "smith" ? 2 : 0;
  }
  // Its address is the identity that ResolveTable hands out and LastAutoInc compares against.
  TExpSource people;
};

// Each result must come from the record's overrides, since the record holds no text set here.
TEST(ExpFunctionsSourcesTest, TableAndTextFunctionsAskTheCaller) {
  TableAwareRecord rec;
  // The only column, enough for TEXTSEARCH and TEXTOCCURS to name one.
  rec.AddField("NAME", kFldString, 21);
  const std::vector<uint8_t> record = rec.NewRecord();
  // Parse, bind to rec, prepare, then evaluate, in that order. Binding resolves column names that
  // the later steps use. Each call builds its own parser and evaluator.
  auto eval = [&](const std::string& text) {
    TExpressionParser parser;
    parser.LoadText(text);
    TExpTokenPtr root = parser.ParseExpression(kAllFlags);
    BindExpression(root, rec, TExpBindSettings{});
    TExpTokenPtr prepared = PrepareExpression(*root, &rec, TExpPrepareSettings{});
    TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault);
    return ExpTreeText(*evaluator.Evaluate(*prepared, record.data()));
  };
  // The 41 can only come from the override, by way of ResolveTable's PEOPLE source.
  EXPECT_EQ(eval("LASTAUTOINC('PEOPLE')"), "int:41");
  // An unresolved name gives 0 rather than an error.
  EXPECT_EQ(eval("IDENT_CURRENT('OTHER')"), "int:0");
  // True here, where TextOccurrences returns 2 for this column and word.
  EXPECT_EQ(eval("TEXTSEARCH('smith' IN NAME)"), "bool:True");
  EXPECT_EQ(eval("TEXTOCCURS('smith' IN NAME)"), "word:2");
  // The same column with another word gets 0 from the override.
  EXPECT_EQ(eval("TEXTOCCURS('jones' IN NAME)"), "word:0");
}

// CHAR(n) cuts the text to n characters: 'Smith' becomes 'Smi'. Floats print in shortest form,
// 1E-6 for 0.000001. Casting a float to an integer truncates toward zero, 2.9 to 2 and -2.9 to -2.
// DECIMAL(10,2) keeps two places, 1.23456 to 1.23.
TEST_F(ExpFunctionsTest, CastConversions) {
  // Unreadable text gives a "convert:" message rather than an "error:", even from a computed value
  // such as UPPER(NAME). 70000 exceeds the smallint range of -32768 to 32767 and overflows. Pairs
  // such as date to integer or float to boolean are refused at binding.
  ExpectCases({
      {"CAST(NUM AS CHAR(10))", "str:'10'"},
      {"CAST(NAME AS CHAR(3))", "str:'Smi'"},
      {"CAST(D AS VARCHAR(20))", "str:'2013-08-01'"},
      {"CAST(TS AS VARCHAR(20))", "str:'2013-08-01 10:30'"},
      {"CAST(T + 1005 AS VARCHAR(20))", "str:'10:30:01.5'"},
      {"CAST(T + 1500 AS VARCHAR(20))", "str:'10:30:01.500'"},
      {"CAST(FLAG AS VARCHAR(5))", "str:'True'"},
      {"CAST(FLT AS VARCHAR(20))", "str:'2.5'"},
      {"CAST(0.000001 AS VARCHAR(20))", "str:'1E-6'"},
      {"CAST(AMOUNT AS VARCHAR(20))", "str:'12.34'"},
      {"CAST(-BIG AS VARCHAR(20))", "str:'-5000000000'"},
      {"CAST('42' AS INTEGER)", "int:42"},
      {"CAST(' -7 ' AS SMALLINT)", "smallint:-7"},
      {"CAST('2.5e1' AS FLOAT)", "float:25"},
      {"CAST('1.23456' AS DECIMAL(10,2))", "bcd:1.23"},
      {"CAST('true' AS BOOLEAN)", "bool:True"},
      {"CAST(NUM AS BOOLEAN)", "bool:True"},
      {"CAST(FLAG AS SMALLINT)", "smallint:1"},
      {"CAST(2.9 AS INTEGER)", "int:2"},
      {"CAST(-2.9 AS INTEGER)", "int:-2"},
      {"CAST(AMOUNT AS INTEGER)", "int:12"},
      {"CAST(NUM AS DECIMAL(10,2))", "bcd:10"},
      {"CAST(TS AS DATE)", "date:2013-08-01"},
      {"CAST(TS AS TIME)", "time:10:30"},
      {"CAST(D AS TIMESTAMP)", "ts:2013-08-01 00:00"},
      {"CAST(NULL AS DATE)", "null"},
      {"CAST(EMPTY AS INTEGER)", "null"},
      {"CAST('x' AS INTEGER)", "convert: 'x' is not a valid integer value"},
      {"CAST('2013-02-30' AS DATE)", "convert: '2013-02-30' is not a valid date"},
      {"CAST('25:00' AS TIME)", "convert: '25:00' is not a valid time"},
      {"CAST('x y' AS TIMESTAMP)", "convert: 'x y' is not a valid date and time"},
      {"CAST(70000 AS SMALLINT)",
       "error: Arithmetic overflow in expression 'CAST(70000)' in WHERE clause"},
      {"CAST(D AS INTEGER)",
       "error: Type mismatch between column 'D' and AS argument in WHERE clause"},
      {"CAST(FLT AS BOOLEAN)",
       "error: Type mismatch between column 'FLT' and AS argument in WHERE clause"},
      {"CAST(T AS DATE)",
       "error: Type mismatch between column 'T' and AS argument in WHERE clause"},
      {"CAST(NUM AS TIME)",
       "error: Type mismatch between column 'NUM' and AS argument in WHERE clause"},
      {"CAST(UPPER(NAME) AS DATE)", "convert: 'SMITH' is not a valid date"},
  });
}

// Under ',' BCD prints with a comma and reads '1,5' as 1.5. The rendered value keeps '.', as in
// "bcd:1.5".
TEST_F(ExpFunctionsTest, BcdTextsUseTheRegionalDecimalSeparator) {
  SetDecimalSeparator(',');
  const std::string text = Eval("CAST(AMOUNT AS VARCHAR(20))");
  const std::string read = Eval("CAST('1,5' AS DECIMAL(10,2))");
  // Restored right after both evaluations and before any check, so later tests run with '.'.
  SetDecimalSeparator('.');
  EXPECT_EQ(text, "str:'12,34'");
  EXPECT_EQ(read, "bcd:1.5");
}

}  // namespace
}  // namespace ficha
