// Preparation: constants evaluated once and converted to the compared
// column's type, the prepared string comparisons and the case-insensitive
// mark.
#include <gtest/gtest.h>

#include "tests/lib/expr/ExpEvalTestSupport.h"

namespace ficha {
namespace {

using ExpPrepareTest = ExpEvalFixture;

// A constant on the right is evaluated at prepare time and converted to the left column's type. '1
// + 1' against a float column becomes float 2, and a date string against a timestamp column
// becomes a timestamp at 00:00.
TEST_F(ExpPrepareTest, ConstantsAreFoldedAndConverted) {
  EXPECT_EQ(Prepared("FLT > 1 + 1"), "(> col:FLT float:2)");
  EXPECT_EQ(Prepared("SMALL = 2 * 3"), "(= col:SMALL smallint:6)");
  EXPECT_EQ(Prepared("BIG = 2"), "(= col:BIG lint:2)");
  EXPECT_EQ(Prepared("AMOUNT = 2"), "(= col:AMOUNT bcd:2)");
  EXPECT_EQ(Prepared("TS <= '2013-08-01'"), "(<= col:TS ts:2013-08-01 00:00)");
  // CURRENT_DATE is folded like any other constant and widened to a timestamp with no time of day.
  EXPECT_EQ(Prepared("TS > CURRENT_DATE"), "(> col:TS ts:2013-08-01 00:00)");
  EXPECT_EQ(Prepared("NAME = UPPER('a') + 'b'"), "(= col:NAME str:'Ab')");
  // Each item of an IN list is folded on its own.
  EXPECT_EQ(Prepared("NUM IN (1 + 1, 3)"), "(IN col:NUM int:2 int:3)");
  // Folding also reaches constants nested inside function arguments, while the column argument is
  // left as it is.
  EXPECT_EQ(Prepared("UPPER(SUBSTRING(NAME FROM 1 + 1))"), "(UPPER (SUBSTRING col:NAME int:2))");
  // Never converted where the value would change.
  EXPECT_EQ(Prepared("NUM < 2.5"), "(< col:NUM float:2.5)");
  // 2.0 converts to int because it is integral, whereas 2.5 above stays a float.
  EXPECT_EQ(Prepared("NUM = 2.0"), "(= col:NUM int:2)");
  // 70000 is outside the smallint range, so the constant keeps its int type.
  EXPECT_EQ(Prepared("SMALL < 70000"), "(< col:SMALL int:70000)");
  EXPECT_EQ(Prepared("AMOUNT = 1.234"), "(= col:AMOUNT float:1.234)");
  EXPECT_EQ(Prepared("D < CURRENT_TIMESTAMP"), "(< col:D ts:2013-08-01 10:30)");
  // Columns are never evaluated, and the left side is not folded.
  EXPECT_EQ(Prepared("NUM + 1 = 2"), "(= (+ col:NUM int:1) int:2)");
  // Only the right operand is folded, so a left side made only of constants stays unevaluated.
  EXPECT_EQ(Prepared("1 + 1 = NUM"), "(= (+ int:1 int:1) col:NUM)");
}

// When the float is not converted, the comparison must follow the exact values. Integer 2 is below
// 2.5 and not equal to it, and -3 is below -2.5; truncating 2.5 to 2 would make 'NUM < 2.5' false
// for 2.
TEST_F(ExpPrepareTest, IntegerColumnAgainstFloatConstant) {
  struct Case {
    int value;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {2, "NUM < 2.5", true},  {3, "NUM < 2.5", false},  {2, "NUM = 2.5", false},
      {3, "NUM > 2.5", true},  {2, "NUM > 2.5", false},  {2, "NUM <> 2.5", true},
      {2, "NUM <= 2.0", true}, {-3, "NUM < -2.5", true},
  };
  for (const Case& c : cases) {
    // The same record is reused, and each case overwrites only NUM before it evaluates.
    rec.SetInt(record, num, c.value);
    EXPECT_EQ(Eval(c.text), c.expected ? "bool:True" : "bool:False") << c.value << " " << c.text;
  }
}

// A LIKE pattern whose only wildcards are trailing percent signs becomes a prefix comparison
// carrying the prefix length. '011%' gives the string '011' with partial 3, and a run of trailing
// percents counts as one.
TEST_F(ExpPrepareTest, LikeBecomesAPrefixComparison) {
  EXPECT_EQ(Prepared("NAME LIKE '011%'"), "(STR= col:NAME str:'011' partial:3)");
  EXPECT_EQ(Prepared("NAME LIKE '011%%'"), "(STR= col:NAME str:'011' partial:3)");
  EXPECT_EQ(Prepared("NAME NOT LIKE '0%'"), "(STR<> col:NAME str:'0' partial:1)");
  EXPECT_EQ(Prepared("NAME LIKE 'abc'"), "(STR= col:NAME str:'abc')");
  // A leading percent, an underscore, a percent in the middle or a pattern of only '%' each keep
  // the general LIKE.
  EXPECT_EQ(Prepared("NAME LIKE '%1'"), "(LIKE col:NAME str:'%1')");
  EXPECT_EQ(Prepared("NAME LIKE '0_1%'"), "(LIKE col:NAME str:'0_1%')");
  EXPECT_EQ(Prepared("NAME LIKE 'a%b'"), "(LIKE col:NAME str:'a%b')");
  EXPECT_EQ(Prepared("NAME LIKE '%'"), "(LIKE col:NAME str:'%')");
  // An empty pattern is already the string-typed null constant, because an empty literal parses to
  // null.
  EXPECT_EQ(Prepared("NAME LIKE ''"), "(LIKE col:NAME null:str)");
  // With UPPER on both sides, the pattern is folded to upper case and the prefix comparison is
  // marked case-insensitive.
  EXPECT_EQ(Prepared("UPPER(NAME) LIKE UPPER('sm%')"),
            "(STR= (UPPER col:NAME) str:'SM' partial:2 ci)");
}

// With whole_strings_only off, a trailing star works as a prefix wildcard, like LIKE's percent.
TEST_F(ExpPrepareTest, StringComparisonsWithStarsAndCase) {
  EvalOptions filter;
  filter.whole_strings_only = false;
  EXPECT_EQ(Prepared("NAME = 'Sm*'", filter), "(STR= col:NAME str:'Sm' partial:2)");
  EXPECT_EQ(Prepared("NAME <> 'Sm**'", filter), "(STR<> col:NAME str:'Sm' partial:2)");
  EXPECT_EQ(Eval("NAME = 'Sm*'", filter), "bool:True");
  EXPECT_EQ(Eval("NAME = 'Sx*'", filter), "bool:False");
  // A leading or inner star does not qualify, so the node stays an ordinary equality with the
  // stars kept in the string.
  EXPECT_EQ(Prepared("NAME = '*m*'", filter), "(= col:NAME str:'*m*')");
  EXPECT_EQ(Prepared("NAME = 'S*m*'", filter), "(= col:NAME str:'S*m*')");
  // SQL compares whole strings: the star is an ordinary character.
  EXPECT_EQ(Prepared("NAME = 'Sm*'"), "(STR= col:NAME str:'Sm*')");
  // The same text that matched as a prefix above is now compared in full, and it fails.
  EXPECT_EQ(Eval("NAME = 'Sm*'"), "bool:False");
  EvalOptions insensitive;
  // Case-insensitive comparison adds the ci mark and leaves the constant's case as written.
  insensitive.case_insensitive = true;
  EXPECT_EQ(Prepared("NAME = 'smith'", insensitive), "(STR= col:NAME str:'smith' ci)");
  EXPECT_EQ(Eval("NAME = 'smith'", insensitive), "bool:True");
  EXPECT_EQ(Eval("NAME <> 'SMITH'", insensitive), "bool:False");
  // Under case-insensitivity an empty literal still matches an empty column and does not match a
  // non-empty one.
  EXPECT_EQ(Eval("EMPTY = ''", insensitive), "bool:True");
  EXPECT_EQ(Eval("NAME = ''", insensitive), "bool:False");
  insensitive.whole_strings_only = false;
  // The prefix and case options combine, so 'SM*' matches the row that 'Sm*' matched.
  EXPECT_EQ(Eval("NAME = 'SM*'", insensitive), "bool:True");
}

TEST_F(ExpPrepareTest, UpperOperandsMarkCaseInsensitive) {
  EXPECT_EQ(Prepared("UPPER(NAME) = UPPER('x')"), "(= (UPPER col:NAME) str:'X')");
  // The flag is read from the node itself, because the printed form of this '=' shows no ci.
  TExpTokenPtr marked = PrepareText("UPPER(NAME) = UPPER('x')");
  EXPECT_TRUE(marked->case_insensitive);
  // The mark is set only when the left side is UPPER over the column and every other operand is an
  // UPPER call. A bare constant in the list, a bare right side, or UPPER on a constant on the left
  // each leave it unset.
  EXPECT_TRUE(PrepareText("UPPER(NAME) IN (UPPER('a'), UPPER('b'))")->case_insensitive);
  EXPECT_TRUE(PrepareText("UPPER(NAME) BETWEEN UPPER('a') AND UPPER(CITY)")->case_insensitive);
  EXPECT_FALSE(PrepareText("UPPER(NAME) IN (UPPER('a'), 'b')")->case_insensitive);
  EXPECT_FALSE(PrepareText("UPPER(NAME) = 'X'")->case_insensitive);
  EXPECT_FALSE(PrepareText("UPPER('a') = UPPER(NAME)")->case_insensitive);
}

TEST_F(ExpPrepareTest, PreparedTreeIsACopy) {
  // Preparing leaves the bound tree unchanged and builds a separate tree. The bound tree can then
  // be dropped, and the prepared one still evaluates against the fixture record.
  TExpTokenPtr bound = BindText("NAME LIKE 'S%' AND NUM > 1 + 1");
  const std::string before = ExpTreeText(*bound);
  TExpTokenPtr prepared = PrepareExpression(*bound, &rec, TExpPrepareSettings{});
  EXPECT_EQ(ExpTreeText(*bound), before);
  bound.reset();  // the prepared tree lives on its own
  // The evaluator takes the record reader plus language and sort settings, and Test returns the
  // boolean result for one record's bytes.
  TExpEvaluator evaluator(&rec, kLanguageAnsiStandard, kSortDefault);
  EXPECT_TRUE(evaluator.Test(*prepared, record.data()));
}

}  // namespace
}  // namespace ficha
