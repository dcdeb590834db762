// Evaluation against a record: the NULL rules, comparisons across types,
// arithmetic with its result types, overflow and division by zero, LIKE,
// IN and BETWEEN, AND and OR.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/expr/ExpLikeMatcher.h"
#include "tests/lib/expr/ExpEvalTestSupport.h"

namespace ficha {
namespace {

using ExpEvaluatorTest = ExpEvalFixture;

TEST_F(ExpEvaluatorTest, NullRules) {
  // EMPTY, a NULL string, equals the empty text. NULL = NULL is True, and comparisons with NULL
  // give True or False, never unknown, so NOT (NULLINT = 1) is True. Arithmetic with a NULL
  // operand gives null, while string concatenation drops a NULL side and gives a typed null only
  // when both sides are NULL.
  ExpectCases({
      {"EMPTY = ''", "bool:True"},
      {"EMPTY = \"\"", "bool:True"},
      {"NAME = ''", "bool:False"},
      {"EMPTY <> ''", "bool:False"},
      {"NAME <> ''", "bool:True"},
      {"NULL = NULL", "bool:True"},
      {"1 = NULL", "bool:False"},
      {"1 <> NULL", "bool:True"},
      {"NULLINT IS NULL", "bool:True"},
      {"NULLINT = NULL", "bool:True"},
      {"NUM IS NULL", "bool:False"},
      {"NUM IS NOT NULL", "bool:True"},
      {"NULLINT = 1", "bool:False"},
      {"NULLINT <> 1", "bool:True"},
      // Ordering: a NULL string is the empty text; other NULLs give False.
      {"'abc' > EMPTY", "bool:True"},
      {"EMPTY < 'a'", "bool:True"},
      {"NULLINT < 1", "bool:False"},
      {"NULLINT >= 1", "bool:False"},
      {"NULLINT <= NULLINT", "bool:True"},
      {"NULLINT < NULLINT", "bool:False"},
      {"NOT (NULLINT = 1)", "bool:True"},
      {"NOT IF(FLAG, NULL, NULL = 1)", "bool:True"},
      {"NULLINT + 1", "null"},
      {"NULLINT - 1", "null"},
      {"2 * NULLINT", "null"},
      {"NULLINT / 2", "null"},
      {"D - NULLINT", "null"},
      {"D + CAST(NULLINT AS INTEGER) IS NULL", "bool:True"},
      {"FLAG AND IF(FLAG, NULL, TRUE)", "bool:False"},
      {"IF(FLAG, NULL, TRUE) OR FLAG", "bool:True"},
      {"IF(FLAG, NULL, TRUE) OR NOT FLAG", "bool:False"},
      {"NOT IF(FLAG, NULL, TRUE)", "bool:True"},
      {"-NULLINT", "null"},
      {"+NULLINT", "null"},
      {"NAME + EMPTY", "str:'Smith'"},
      {"EMPTY + EMPTY", "null:str"},
  });
}

TEST_F(ExpEvaluatorTest, ComparisonsAcrossTypes) {
  // Integers compare with decimals by value, so NUM = 10.0 holds and NUM = 10.5 does not. A
  // constant beyond the 32-bit range still compares correctly. Strings compare by case, and a memo
  // compares with strings as text.
  ExpectCases({
      {"NUM = 10", "bool:True"},
      {"NUM < 10.5", "bool:True"},
      {"NUM = 10.0", "bool:True"},
      {"NUM = 10.5", "bool:False"},
      {"NUM > 9.99", "bool:True"},
      {"NUM < 2147483648", "bool:True"},
      {"SMALL < 0", "bool:True"},
      {"W = 7", "bool:True"},
      {"BIG > NUM", "bool:True"},
      {"BIG = 5000000000", "bool:True"},
      {"FLT = 2.5", "bool:True"},
      {"FLT < NUM", "bool:True"},
      {"AMOUNT = 12.34", "bool:True"},
      {"AMOUNT > 12", "bool:True"},
      {"AMOUNT < 12.345", "bool:True"},
      {"AMOUNT = 12.345", "bool:False"},
      {"D = '2013-08-01'", "bool:True"},
      {"TS > D", "bool:True"},
      {"D <= TS", "bool:True"},
      {"TS = '2013-08-01 10:30'", "bool:True"},
      {"TS <= '2013-08-01'", "bool:False"},
      {"T = '10:30'", "bool:True"},
      {"T < '10:30:00.001'", "bool:True"},
      {"FLAG = TRUE", "bool:True"},
      {"FLAG <> FALSE", "bool:True"},
      {"NAME = 'Smith'", "bool:True"},
      {"NAME < 'Smithy'", "bool:True"},
      {"NAME > 'Smit'", "bool:True"},
      {"NAME = 'smith'", "bool:False"},
      {"NOTES = 'memo text'", "bool:True"},
      {"NOTES > 'n'", "bool:False"},
      {"NOTES > NAME", "bool:True"},
      {"RAW = RAW", "bool:True"},
  });
}

// Every ordering operator on integer columns of each width, below, at and
// above the other side, against the answer of C++ itself.
TEST_F(ExpEvaluatorTest, IntegerComparisonsAtTheBoundary) {
  // Each operator is paired with the matching C++ comparison, which supplies the expected answer.
  const struct {
    const char* op;
    bool (*holds)(int64_t, int64_t);
  } ops[] = {
      {"=", [](int64_t a, int64_t b) { return a == b; }},
      {"<>", [](int64_t a, int64_t b) { return a != b; }},
      {">", [](int64_t a, int64_t b) { return a > b; }},
      {"<", [](int64_t a, int64_t b) { return a < b; }},
      {">=", [](int64_t a, int64_t b) { return a >= b; }},
      {"<=", [](int64_t a, int64_t b) { return a <= b; }},
  };
  // NUM = 10, SMALL = -3, W = 7, BIG = 5,000,000,000.
  const struct {
    const char* column;
    int64_t value;
  } columns[] = {{"NUM", 10}, {"SMALL", -3}, {"W", 7}, {"BIG", 5000000000}};
  // The case text is only a pointer, so the strings live in texts. The pointers are taken at the
  // end because pushing into texts can move the strings' buffers.
  std::vector<Case> cases;
  std::vector<std::string> texts;
  for (const auto& c : columns) {
    for (const auto& op : ops) {
      // Comparing with the value minus one, the value itself and the value plus one gives each
      // operator a case below, at and above the boundary.
      for (int64_t delta : {-1, 0, 1}) {
        const int64_t other = c.value + delta;
        // One form compares the column with a constant, for example "NUM < 11". The other computes
        // both sides, for example "NUM + 0 < NUM + 1", and both forms have the same expected
        // answer.
        texts.push_back(std::string(c.column) + " " + op.op + " " + std::to_string(other));
        texts.push_back(std::string(c.column) + " + 0 " + op.op + " " + c.column + " + " +
                        std::to_string(delta));
        // The two cases are pushed in the same order as the two texts, so index i of cases matches
        // index i of texts.
        for (int k = 0; k < 2; ++k)
          cases.push_back({nullptr, op.holds(c.value, other) ? "bool:True" : "bool:False"});
      }
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) cases[i].text = texts[i].c_str();
  ExpectCases(cases);
}

TEST_F(ExpEvaluatorTest, ArithmeticTypesAndValues) {
  // Integer division gives a float, so 10 / 4 is 2.5. BCD results print at the field's scale of 2,
  // so AMOUNT / 4 = 3.085 shows as 3.09 and NUM / AMOUNT = 0.8103 shows as 0.81. Time differences
  // are in milliseconds, so 1800000 is 30 minutes and T + 1000 adds one second.
  ExpectCases({
      {"10 / 4", "float:2.5"},
      {"NUM * 2", "int:20"},
      {"SMALL + W", "int:4"},
      {"NUM + BIG", "lint:5000000010"},
      {"NUM + FLT", "float:12.5"},
      {"AMOUNT + 1", "bcd:13.34"},
      {"AMOUNT * 2", "bcd:24.68"},
      {"AMOUNT / 4", "bcd:3.09"},
      {"AMOUNT - FLT", "float:9.84"},
      {"NUM / AMOUNT", "bcd:0.81"},
      {"PRICE * 2", "float:2.5"},
      {"-NUM", "int:-10"},
      {"+W", "word:7"},
      {"-AMOUNT", "bcd:-12.34"},
      {"-BIG", "lint:-5000000000"},
      {"D + 1", "date:2013-08-02"},
      {"1 + D", "date:2013-08-02"},
      {"D - 1", "date:2013-07-31"},
      {"D - CAST('2013-07-01' AS DATE)", "int:31"},
      {"T + 1000", "time:10:30:01"},
      {"T - T", "int:0"},
      {"T - CAST('10:00' AS TIME)", "int:1800000"},
      {"TS + 1", "ts:2013-08-02 10:30"},
      {"TS - 1", "ts:2013-07-31 10:30"},
      {"TS - D", "int:0"},
      {"TS - CAST('10:00' AS TIME)", "int:1800000"},
      {"TS - CAST('2013-08-01' AS TIMESTAMP)", "float:37800000"},
      {"NAME + ' Jr'", "str:'Smith Jr'"},
      {"NAME || CITY", "str:'SmithSao Paulo'"},
      {"NAME + NOTES", "memo:'Smithmemo text'"},
  });
}

TEST_F(ExpEvaluatorTest, DivisionByZeroIsNull) {
  // Division by zero gives null and never an error, for integer, float and BCD alike; W - 7 is 0.
  // A nonzero integer divisor gives a float: 10 / 7.
  ExpectCases({
      {"1 / 0", "null"},
      {"FLT / 0.0", "null"},
      {"NUM / 0", "null"},
      {"AMOUNT / 0", "null"},
      {"BIG / (W - 7)", "null"},
      {"10 / W", "float:1.42857142857143"},
  });
}

TEST_F(ExpEvaluatorTest, OverflowRaisesNamingTheExpression) {
  // W * 20000 is 140000, and times 20000 it is 2.8e9, past the 32-bit limit. SMALL * 20000 * 20000
  // is -1.2e9, which fits, so the result is just False. BIG * BIG overflows before the * 0 is
  // reached. -(10 - 2147483647 - 11) is 2147483648, one past the 32-bit maximum. Each message
  // prints the overflowing subexpression with its left nesting in parentheses.
  ExpectCases({
      {"NUM * 2147483647 > 0",
       "error: Arithmetic overflow in expression 'NUM * 2147483647' in WHERE clause"},
      {"W * 20000 * 20000 > 0",
       "error: Arithmetic overflow in expression '(W * 20000) * 20000' in WHERE clause"},
      {"SMALL * 20000 * 20000 > 0", "bool:False"},
      {"BIG * BIG * 0 > 0", "error: Arithmetic overflow in expression 'BIG * BIG' in WHERE clause"},
      {"BIG + 9223372036854775000 > 0",
       "error: Arithmetic overflow in expression 'BIG + 9223372036854775000' in WHERE clause"},
      {"-BIG - 9223372036854775000 < 0",
       "error: Arithmetic overflow in expression '-BIG - 9223372036854775000' in WHERE clause"},
      {"D + 2147483000 > D",
       "error: Arithmetic overflow in expression 'D + 2147483000' in WHERE clause"},
      {"AMOUNT * 1000000000000000 > 0",
       "error: Arithmetic overflow in expression 'AMOUNT * 1000000000000000' in WHERE clause"},
      {"-CAST(-9223372036854775807 - 1 AS LARGEINT) > 0",
       "error: Arithmetic overflow in expression '-CAST(-9223372036854775807 - 1)' in "
       "WHERE clause"},
      {"CAST(NUM * 10000 AS SMALLINT) > 0",
       "error: Arithmetic overflow in expression 'CAST(NUM * 10000)' in WHERE clause"},
      {"-CAST(-32768 AS SMALLINT) > 0",
       "error: Arithmetic overflow in expression '-CAST(-32768)' in WHERE clause"},
      {"-(NUM - 2147483647 - 11) > 0",
       "error: Arithmetic overflow in expression '-((NUM - 2147483647) - 11)' in WHERE clause"},
      // Floats take the IEEE result.
      {"FLT * 1E308 * 10", "float:INF"},
  });
  // A run-time overflow in filter mode carries the filter code and the table name that the
  // evaluator's error settings supply.
  EvalOptions filter;
  filter.filter = true;
  try {
    TExpTokenPtr prepared = PrepareText("NUM * 2147483647 > 0", filter);
    TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault, Errors(filter));
    evaluator.Test(*prepared, record.data());
    FAIL() << "no overflow";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_INVALIDFILTER);
    EXPECT_EQ(e.ErrorTableName(), "PEOPLE");
  }
}

TEST_F(ExpEvaluatorTest, LikeMatching) {
  // Only this test's record has CITY set to the six characters 011234; the fixture's other tests
  // keep Sao Paulo.
  rec.SetText(record, city, "011234");
  // Six underscores match the six characters and five do not. A pattern without wildcards tests
  // equality, not a prefix. A NULL value or an empty pattern makes LIKE False, and matching is
  // case-sensitive unless both sides go through UPPER.
  ExpectCases({
      {"CITY LIKE '011%'", "bool:True"},
      {"CITY LIKE '012%'", "bool:False"},
      {"CITY LIKE '%4'", "bool:True"},
      {"CITY LIKE '%1'", "bool:False"},
      {"CITY LIKE '0_1%'", "bool:True"},
      {"CITY LIKE '0_2%'", "bool:False"},
      {"CITY LIKE '%12%'", "bool:True"},
      {"CITY LIKE '%%'", "bool:True"},
      {"CITY LIKE '%'", "bool:True"},
      {"CITY LIKE '0%1%4'", "bool:True"},
      {"CITY LIKE '0%5'", "bool:False"},
      {"CITY LIKE '______'", "bool:True"},
      {"CITY LIKE '_____'", "bool:False"},
      {"CITY LIKE '011234'", "bool:True"},
      // No wildcard: equality, not a prefix test.
      {"CITY LIKE '0112'", "bool:False"},
      {"'abcd' LIKE 'abc'", "bool:False"},
      {"CITY NOT LIKE '0112'", "bool:True"},
      // A NULL value or pattern: LIKE is False and NOT LIKE True.
      {"EMPTY LIKE '%'", "bool:False"},
      {"EMPTY NOT LIKE '0%'", "bool:True"},
      {"CITY LIKE ''", "bool:False"},
      {"CITY NOT LIKE ''", "bool:True"},
      {"CITY NOT LIKE '0%'", "bool:False"},
      {"'Abc' LIKE 'a%'", "bool:False"},
      {"UPPER('Abc') LIKE UPPER('a%')", "bool:True"},
      {"UPPER(NAME) LIKE UPPER('sm%')", "bool:True"},
      {"NAME LIKE 'Sm_th'", "bool:True"},
      {"NAME LIKE NAME", "bool:True"},
      {"NAME LIKE CITY", "bool:False"},
  });
}

TEST_F(ExpEvaluatorTest, InAndBetween) {
  // NULLINT IN (1, NULL) is True because NULL equals NULL under these rules. BETWEEN includes both
  // ends. EMPTY, a NULL string, sorts as the empty text, so it lies between '' and 'a'.
  ExpectCases({
      {"NUM IN (1, 10, 20)", "bool:True"},
      {"NUM IN (1, 2)", "bool:False"},
      {"NUM NOT IN (1, 2)", "bool:True"},
      {"NUM IN (10.0)", "bool:True"},
      {"NULLINT IN (1, NULL)", "bool:True"},
      {"NULLINT IN (1, 2)", "bool:False"},
      {"NULLINT NOT IN (1, 2)", "bool:True"},
      {"NAME IN ('Jones', 'Smith')", "bool:True"},
      {"D IN ('2013-08-01')", "bool:True"},
      {"NUM BETWEEN 1 AND 10", "bool:True"},
      {"NUM BETWEEN 10.5 AND 20", "bool:False"},
      {"NUM NOT BETWEEN 11 AND 20", "bool:True"},
      {"D BETWEEN '2013-01-01' AND '2013-12-31'", "bool:True"},
      {"NAME BETWEEN 'S' AND 'T'", "bool:True"},
      {"NULLINT BETWEEN 1 AND 2", "bool:False"},
      {"NULLINT NOT BETWEEN 1 AND 2", "bool:True"},
      {"EMPTY BETWEEN '' AND 'a'", "bool:True"},
  });
}

// Counts the reads of each field, so a test can tell which operands ran.
class CountingReader : public TExpColumnReader {
 public:
  // Forwards every read to the wrapped record and counts it, so the values stay those of the
  // fixture.
  explicit CountingReader(TTestRecord& record) : record_(record) {}
  void ReadColumn(const TExpToken& column, const uint8_t* data, TExpValue* value) override {
    ++reads[column.column_name];
    record_.ReadColumn(column, data, value);
  }
  // Counts are kept by column name, so several nodes that read the same column add to one entry.
  std::map<std::string, int> reads;

 private:
  TTestRecord& record_;
};

// AND and OR work out the right operand first and read the left one only when the right does not
// already decide the result. A False right side ends an AND and a True right side ends an OR,
// which leaves NAME unread.
TEST_F(ExpEvaluatorTest, AndOrEvaluateTheRightOperandFirst) {
  struct Case {
    const char* text;
    bool result;
    int left_reads;  // reads of NAME, the left operand
  };
  // In the last case the right side is False because NULLINT = 1 is False, so OR must read NAME.
  const Case cases[] = {
      {"NAME = 'x' AND NUM = 0", false, 0},   {"NAME = 'Smith' AND NUM = 10", true, 1},
      {"NAME = 'x' AND NUM = 10", false, 1},  {"NAME = 'x' OR NUM = 10", true, 0},
      {"NAME = 'Smith' OR NUM = 0", true, 1}, {"NAME = 'x' OR NULLINT = 1", false, 1},
  };
  for (const Case& c : cases) {
    TExpTokenPtr prepared = PrepareText(c.text);
    CountingReader reader(rec);
    TExpEvaluator evaluator(&reader, kLanguageAnsiStandard, kSortDefault);
    EXPECT_EQ(evaluator.Test(*prepared, record.data()), c.result) << c.text;
    EXPECT_EQ(reader.reads["NAME"], c.left_reads) << c.text;
  }
  // A failing right operand is reported even where the left one is False.
  EXPECT_EQ(Eval("NUM = 0 AND CAST(NAME AS INTEGER) = 1"),
            "convert: 'Smith' is not a valid integer value");
}

TEST(ExpLikeMatcherTest, CharactersCompareByTheLanguage) {
  // Under the ANSI language the accented E does not match E, while under portuguese it does; case
  // still counts, so evora does not match Ev%. A % in the value is an ordinary character for _, an
  // empty value fails _, and %% matches the empty text.
  const LanguageId portuguese = 0x0416;
  EXPECT_FALSE(LikeMatch(kLanguageAnsiStandard, kSortDefault, "\xC9vora", "Ev%"));
  EXPECT_TRUE(LikeMatch(portuguese, kSortDefault, "\xC9vora", "Ev%"));
  EXPECT_FALSE(LikeMatch(portuguese, kSortDefault, "evora", "Ev%"));
  EXPECT_TRUE(LikeMatch(portuguese, kSortDefault, "a%b", "a_b"));
  EXPECT_TRUE(LikeMatch(kLanguageAnsiStandard, kSortDefault, "aXbXc", "%b%c"));
  EXPECT_FALSE(LikeMatch(kLanguageAnsiStandard, kSortDefault, "", "_"));
  EXPECT_TRUE(LikeMatch(kLanguageAnsiStandard, kSortDefault, "", "%%"));
}

TEST_F(ExpEvaluatorTest, ColumnWithoutReaderIsAnInternalError) {
  TExpTokenPtr prepared = PrepareText("NUM = 1");
  // A column with no reader to fetch it is reported as an internal error under the ordinary SQL
  // parse code.
  TExpEvaluator evaluator(nullptr, kLanguageAnsiStandard, kSortDefault);
  try {
    evaluator.Test(*prepared, record.data());
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_SQLPARSE);
    EXPECT_EQ(e.ErrorText(), "Internal error: Column 'NUM' specified illegally");
  }
}

TEST_F(ExpEvaluatorTest, StringComparisonsFollowTheLanguage) {
  // One prepared tree gives opposite results under two languages, so the ordering is chosen by the
  // evaluator and not fixed when the tree is prepared.
  rec.SetText(record, city, "\xC9vora");  // E acute
  TExpTokenPtr prepared = PrepareText("CITY > 'F'");
  TExpEvaluator ansi(&rec, kLanguageAnsiStandard, kSortDefault);
  EXPECT_TRUE(ansi.Test(*prepared, record.data()));  // byte 0xC9 sorts after F
  TExpEvaluator portuguese(&rec, 0x0416, kSortDefault);
  EXPECT_FALSE(portuguese.Test(*prepared, record.data()));  // E acute sorts as E
}

// Evaluating a bare column gives a constant node that keeps the column's type and its 21-byte size
// along with the text.
TEST_F(ExpEvaluatorTest, ResultNodeComesFromThePoolAndKeepsTheType) {
  TExpTokenPtr prepared = PrepareText("NAME");
  TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault);
  TExpTokenPtr value = evaluator.Evaluate(*prepared, record.data());
  EXPECT_EQ(value->node_class, TExpNodeClass::kConstant);
  EXPECT_EQ(value->type, kFldString);
  EXPECT_EQ(value->StringValue(), "Smith");
  EXPECT_EQ(value->size, 21);
}

}  // namespace
}  // namespace ficha
