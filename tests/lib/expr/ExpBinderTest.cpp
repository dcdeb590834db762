// Binding: column resolution, string constants taken for columns, the
// wrapping of lone booleans, string-to-temporal reading and every type
// message of the operators.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/lib/expr/ExpEvalTestSupport.h"

namespace ficha {
namespace {

using ExpBinderTest = ExpEvalFixture;

TEST_F(ExpBinderTest, UnknownColumn) {
  // A missing column is reported with the correlation name that was written; an unqualified name
  // shows it as empty quotes.
  ExpectCases({
      {"NOPE = 1",
       "error: Invalid column name 'NOPE' or table correlation name '' specified in WHERE "
       "clause"},
      {"p.NOPE = 1",
       "error: Invalid column name 'NOPE' or table correlation name 'p' specified in WHERE "
       "clause"},
  });
  // In filter mode the same binding error changes its code, names the table PEOPLE and says
  // "filter expression" in place of "WHERE clause".
  EvalOptions filter;
  filter.filter = true;
  try {
    BindText("NOPE = 1", filter);
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    // ErrorText is only the detail, while Message also carries the engine prefix, the error number
    // and the table, as the expected string shows.
    EXPECT_EQ(e.ErrorCode(), FICHA_INVALIDFILTER);
    EXPECT_EQ(e.ErrorTableName(), "PEOPLE");
    EXPECT_EQ(e.Message(),
              "Ficha Engine Error # 10051 Filter error for the table 'PEOPLE' - Invalid column "
              "name 'NOPE' or table correlation name '' specified in filter expression");
  }
}

// A statement whose nested queries deliver one column per comma-separated
// name before FROM, and always find a row for 10.
class ColumnCountingStatement : public FakeStatement {
 public:
  // Reports a column count for the sub-select by parsing its text, and does not read any real
  // query.
  class Query : public SubSelect {
   public:
    using SubSelect::SubSelect;
    // Counts commas only before the first "FROM": "SELECT a, b FROM t" cuts to "SELECT a, b " and
    // gives 1 + 1 = 2. Text with no FROM is counted in full, because find returns npos and substr
    // then keeps the whole string.
    int ColumnCount() const override {
      const std::string columns = text.substr(0, text.find("FROM"));
      return 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
    }
  };
  // The base statement parses the sub-select, and its text is then moved into a Query so
  // ColumnCount applies. The static_cast requires the base to return a SubSelect.
  std::unique_ptr<TExpSubSelect> ParseSubSelect(TExpressionParser& parser) override {
    std::unique_ptr<TExpSubSelect> read = FakeStatement::ParseSubSelect(parser);
    return std::make_unique<Query>(static_cast<SubSelect&>(*read).text);
  }
};

// Answers every sub-select lookup with a row only for a non-null value equal to 10, which matches
// the statement's comment.
class SubSelectReader : public TTestRecord {
 public:
  // The sub-select itself is ignored; only the tested value decides the answer.
  bool SubSelectHasRow(const TExpSubSelect&, const TExpValue& tested) override {
    return !tested.is_null && tested.i == 10;
  }
};

// Uses its own parser built on ColumnCountingStatement instead of the fixture, so that sub-selects
// parse into counted queries.
TEST(ExpBinderSubSelectTest, OneColumnOnly) {
  SubSelectReader rec;
  const int num = rec.AddField("NUM", kFldInteger);
  std::vector<uint8_t> record = rec.NewRecord();
  rec.SetInt(record, num, 10);
  // Binding errors come back as their text, and a successful bind is prepared and evaluated
  // against the record, where NUM is 10.
  auto eval = [&](const std::string& text) -> std::string {
    ColumnCountingStatement statement;
    TExpressionParser parser(&statement);
    parser.SetContext("WHERE clause");
    parser.LoadText(text);
    TExpTokenPtr root = parser.ParseExpression(kAllFlags);
    try {
      TExpBindSettings bind;
      bind.context = "WHERE clause";
      BindExpression(root, rec, bind);
    } catch (const EFichaEngineError& e) {
      return e.ErrorText();
    }
    TExpTokenPtr prepared = PrepareExpression(*root, &rec, TExpPrepareSettings{});
    TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault);
    return ExpTreeText(*evaluator.Evaluate(*prepared, record.data()));
  };
  // Two names before FROM give a count of 2, and binding refuses an IN sub-select with more than
  // one column.
  EXPECT_EQ(eval("NUM IN (SELECT a, b FROM t)"),
            "More than 1 column for sub-select  specified in WHERE clause");
  EXPECT_EQ(eval("NUM IN (SELECT a FROM t)"), "bool:True");
  EXPECT_EQ(eval("NUM NOT IN (SELECT a FROM t)"), "bool:False");
  // NUM + 1 is 11, and the reader has a row only for 10, so the result is False.
  EXPECT_EQ(eval("NUM + 1 IN (SELECT a FROM t)"), "bool:False");
}

// The message starts with "Invalid column name '", which is 21 characters, so the cut at 255 keeps
// 234 of the 300 X's and drops the rest, including the closing text.
TEST_F(ExpBinderTest, LongMessagesAreCutTo255Characters) {
  const std::string column(300, 'X');
  try {
    BindText(column + " = 1");
    FAIL() << "no error";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorText(), ("Invalid column name '" + column).substr(0, 255));
  }
}

// With strings_name_columns set, a quoted name may stand for a column. The cases show which side
// is read as the column when both sides could be one.
TEST_F(ExpBinderTest, StringConstantsNamingColumns) {
  EvalOptions names;
  names.strings_name_columns = true;
  ExpectCases(
      {
          // A quoted name compared with a text is the column.
          {"\"NAME\" = 'Smith'", "bool:True"},
          {"'NAME' = 'Smith'", "bool:True"},
          // Columns on both sides: the right one was meant as text.
          {"NAME <> \"F\"", "bool:True"},
          {"F = \"F\"", "bool:False"},
          {"F = 'X'", "bool:True"},
          // Where nothing else is a column the quoted name stands for one.
          {"\"NUM\" = 10", "bool:True"},
          {"\"F\" LIKE 'X%'", "bool:True"},
          {"'NUM' BETWEEN 1 AND 10", "bool:True"},
          {"UPPER(NAME) = UPPER(\"F\")", "bool:False"},
          {"'Smith' = NAME", "bool:True"},
          {"'*' = NAME", "bool:False"},
      },
      names);
  // Without the switch a quoted name is text.
  ExpectCases({{"'NAME' = 'NAME'", "bool:True"}, {"'F' = F", "bool:False"}});
}

// With wrap_booleans set, each boolean that stands alone as a condition is compared with TRUE. An
// operand that is already a comparison, such as FLAG = FALSE, is left as it is.
TEST_F(ExpBinderTest, LoneBooleansAreWrapped) {
  EvalOptions wrap;
  wrap.wrap_booleans = true;
  EXPECT_EQ(Prepared("FLAG", wrap), "(= col:FLAG bool:True)");
  EXPECT_EQ(Prepared("NOT FLAG", wrap), "(NOT (= col:FLAG bool:True))");
  EXPECT_EQ(Prepared("FLAG AND NUM = 1", wrap), "(AND (= col:FLAG bool:True) (= col:NUM int:1))");
  // "4/0/2/0" is the type, subtype, size and scale of a CAST to BOOLEAN, the same four values the
  // data type tests expect for BOOLEAN.
  EXPECT_EQ(Prepared("FLAG OR CAST(NUM AS BOOLEAN)", wrap),
            "(OR (= col:FLAG bool:True) (= (CAST col:NUM AS 4/0/2/0) bool:True))");
  EXPECT_EQ(Prepared("IF(FLAG, FLAG, FALSE)", wrap),
            "(= (IF col:FLAG col:FLAG bool:False) bool:True)");
  EXPECT_EQ(Prepared("FLAG = FALSE", wrap), "(= col:FLAG bool:False)");
  // Without the option the column is left bare.
  EXPECT_EQ(Prepared("FLAG"), "col:FLAG");
  // FLAG is set to 1 in the fixture, so the wrapped NOT gives False.
  EXPECT_EQ(Eval("NOT FLAG", wrap), "bool:False");
}

// TS is 2013-08-01 10:30, so a date alone reads as midnight and TS <= '2013-08-01' is False. A
// time cast to TIMESTAMP takes the date 1899-12-30. A string that does not read as a valid date or
// time, such as day-first order, month 13 or hour 25, is a binding error.
TEST_F(ExpBinderTest, StringsReadAsTemporalValues) {
  ExpectCases({
      {"TS <= '2013-08-01'", "bool:False"},
      {"TS >= '2013-08-01'", "bool:True"},
      {"TS = '2013-08-01 10:30:00'", "bool:True"},
      {"TS = '2013-08-01 10:30 AM'", "bool:True"},
      {"T = '10:30 AM'", "bool:True"},
      {"T < '10:30 PM'", "bool:True"},
      {"CAST('10:30 PM' AS TIME)", "time:22:30"},
      {"CAST('12:00 AM' AS TIME)", "time:00:00"},
      {"CAST('12:15 PM' AS TIME)", "time:12:15"},
      {"CAST('2012-07-29 00:00:00' AS TIMESTAMP)", "ts:2012-07-29 00:00"},
      {"CAST('10:30' AS TIMESTAMP)", "ts:1899-12-30 10:30"},
      {"D - '2013-07-31'", "int:1"},
      {"D = '29/07/2012'",
       "error: Date, time, or timestamp expression expected, instead found '29/07/2012' in "
       "WHERE clause"},
      {"'2013-13-01' < TS",
       "error: Date, time, or timestamp expression expected, instead found '2013-13-01' in "
       "WHERE clause"},
      {"T = '25:00'",
       "error: Date, time, or timestamp expression expected, instead found '25:00' in WHERE "
       "clause"},
  });
}

// One accepted pair and one refused pair per operator, with the message.
TEST_F(ExpBinderTest, OperatorTypeRules) {
  // Each error names its operands as written: a column, a constant, an operator expression such as
  // '+', or a function such as 'UPPER'. Unary operators and LIKE, IN and BETWEEN use their own
  // form of the message.
  ExpectCases({
      {"NAME = NOTES", "bool:False"},
      {"NAME = NUM", "error: Type mismatch between column 'NAME' and column 'NUM' in WHERE clause"},
      {"NUM <> 'x'", "error: Type mismatch between column 'NUM' and constant 'x' in WHERE clause"},
      {"RAW = NULL", "bool:False"},
      {"RAW = 1", "error: Type mismatch between column 'RAW' and constant '1' in WHERE clause"},
      {"FLAG = 1", "error: Type mismatch between column 'FLAG' and constant '1' in WHERE clause"},
      {"T = D", "error: Type mismatch between column 'T' and column 'D' in WHERE clause"},
      {"FLAG < TRUE",
       "error: Type mismatch between column 'FLAG' and constant 'TRUE' in WHERE clause"},
      {"RAW > RAW", "error: Type mismatch between column 'RAW' and column 'RAW' in WHERE clause"},
      {"D > NUM", "error: Type mismatch between column 'D' and column 'NUM' in WHERE clause"},
      {"D <= T", "error: Type mismatch between column 'D' and column 'T' in WHERE clause"},
      {"NOTES >= RAW",
       "error: Type mismatch between column 'NOTES' and column 'RAW' in WHERE clause"},
      {"T >= NULL", "bool:False"},
      {"FLAG < NULL",
       "error: Type mismatch between column 'FLAG' and constant 'NULL' in WHERE clause"},
      {"FLAG AND NUM",
       "error: Type mismatch between column 'FLAG' and column 'NUM' in WHERE clause"},
      {"NUM OR FLAG",
       "error: Type mismatch between column 'NUM' and column 'FLAG' in WHERE clause"},
      {"NAME + NUM", "error: Type mismatch between column 'NAME' and column 'NUM' in WHERE clause"},
      {"D + D", "error: Type mismatch between column 'D' and column 'D' in WHERE clause"},
      {"D + FLT", "error: Type mismatch between column 'D' and column 'FLT' in WHERE clause"},
      {"FLT + D", "error: Type mismatch between column 'FLT' and column 'D' in WHERE clause"},
      {"D - T", "error: Type mismatch between column 'D' and column 'T' in WHERE clause"},
      {"T - D", "error: Type mismatch between column 'T' and column 'D' in WHERE clause"},
      {"NUM - D", "error: Type mismatch between column 'NUM' and column 'D' in WHERE clause"},
      {"NAME * 2", "error: Type mismatch between column 'NAME' and constant '2' in WHERE clause"},
      {"NUM / FLAG", "error: Type mismatch between column 'NUM' and column 'FLAG' in WHERE clause"},
      {"(NUM + 1) * NAME",
       "error: Type mismatch between expression '+' and column 'NAME' in WHERE clause"},
      {"UPPER(NAME) * 2",
       "error: Type mismatch between function 'UPPER' and constant '2' in WHERE clause"},
      {"NOT NUM", "error: Type mismatch between 'NOT' operator and 'NUM' in WHERE clause"},
      {"-NAME", "error: Type mismatch between '-' operator and 'NAME' in WHERE clause"},
      {"-W", "error: Type mismatch between '-' operator and 'W' in WHERE clause"},
      {"+FLAG", "error: Type mismatch between '+' operator and 'FLAG' in WHERE clause"},
      {"NAME LIKE NUM",
       "error: Type mismatch between LIKE operator and expression 'NUM' in WHERE clause"},
      {"NUM IN (1, 'a')",
       "error: Type mismatch between IN operator and expression 'a' in WHERE clause"},
      {"NUM NOT BETWEEN 1 AND D",
       "error: Type mismatch between NOT BETWEEN operator and expression 'D' in WHERE clause"},
      {"D IN ('2013-02-30')",
       "error: Date, time, or timestamp expression expected, instead found '2013-02-30' in "
       "WHERE clause"},
  });
}

// Checks the type, subtype, size and scale that binding gives the root node, without evaluating
// anything.
TEST_F(ExpBinderTest, ResultTypes) {
  struct Case {
    const char* text;
    uint8_t type;
    uint8_t subtype;
    int32_t size;
    int32_t scale;
  };
  // The cases show these rules. Two 21-byte strings join into 41, one byte less than their sum. A
  // memo on either side gives a memo. SUM widens INTEGER to LARGEINT but leaves SMALLINT as
  // INTEGER. The money subtype stays with PRICE - NUM and NUM * PRICE but not with NUM - PRICE.
  const Case cases[] = {
      {"NAME + CITY", kFldString, 0, 41, 0},
      {"NAME + NOTES", kFldBlob, kSubMemo, 0, 0},
      {"SMALL + W", kFldInteger, 0, 4, 0},
      {"NUM * BIG", kFldLargeInt, 0, 8, 0},
      {"NUM / 2", kFldFloat, 0, 8, 0},
      {"NUM / AMOUNT", kFldBcd, 0, 34, 2},
      {"AMOUNT / FLT", kFldFloat, 0, 8, 0},
      {"PRICE - NUM", kFldFloat, kSubMoney, 8, 0},
      {"NUM * PRICE", kFldFloat, kSubMoney, 8, 0},
      {"NUM - PRICE", kFldFloat, 0, 8, 0},
      {"D - D", kFldInteger, 0, 4, 0},
      {"TS - TS", kFldFloat, 0, 8, 0},
      {"TS - T", kFldInteger, 0, 4, 0},
      {"T + NUM", kFldTime, 0, 4, 0},
      {"NUM = 1", kFldBoolean, 0, 2, 0},
      {"-AMOUNT", kFldBcd, 0, 34, 2},
      {"IF(FLAG, NAME, CITY)", kFldString, 0, 21, 0},
      {"COALESCE(NULL, NUM, 2)", kFldInteger, 0, 4, 0},
      {"SUM(SMALL)", kFldInteger, 0, 4, 0},
      {"SUM(NUM)", kFldLargeInt, 0, 8, 0},
      {"SUM(AMOUNT)", kFldBcd, 0, 34, 2},
      {"AVG(NUM)", kFldFloat, 0, 8, 0},
      {"AVG(D)", kFldDate, 0, 4, 0},
      {"MAX(TS)", kFldTimestamp, 0, 8, 0},
      {"COUNT(*)", kFldInteger, 0, 4, 0},
  };
  // Only the root node is checked; the types of inner nodes are not.
  for (const Case& c : cases) {
    TExpTokenPtr bound = BindText(c.text);
    EXPECT_EQ(bound->type, c.type) << c.text;
    EXPECT_EQ(bound->subtype, c.subtype) << c.text;
    EXPECT_EQ(bound->size, c.size) << c.text;
    EXPECT_EQ(bound->scale, c.scale) << c.text;
  }
}

// MAX, MIN and AVG also take dates and times, while SUM and RUNSUM take numbers only. A star
// argument fails both checks, as the SUM(*) and MIN(*) cases show.
TEST_F(ExpBinderTest, AggregateArguments) {
  ExpectCases({
      {"MAX(NAME) = 1",
       "error: MAX aggregate function must contain a numeric, date, time, or timestamp "
       "expression in WHERE clause"},
      {"MIN(FLAG) = 1",
       "error: MIN aggregate function must contain a numeric, date, time, or timestamp "
       "expression in WHERE clause"},
      {"AVG(NAME) = 1",
       "error: AVG aggregate function must contain a numeric, date, time, or timestamp "
       "expression in WHERE clause"},
      {"SUM(D) = 1",
       "error: SUM aggregate function must contain a numeric expression in WHERE clause"},
      {"RUNSUM(NAME) = 1",
       "error: RUNSUM aggregate function must contain a numeric expression in WHERE clause"},
      {"SUM(*) = 1",
       "error: SUM aggregate function must contain a numeric expression in WHERE clause"},
      {"MIN(*) = 1",
       "error: MIN aggregate function must contain a numeric, date, time, or timestamp "
       "expression in WHERE clause"},
      // An aggregate node yields its argument's value for the current row.
      {"SUM(NUM)", "int:10"},
      {"COUNT(*)", "int:1"},
      {"MAX(D)", "date:2013-08-01"},
  });
}

}  // namespace
}  // namespace ficha
