/*
 * Tests how the expression parser reads an SQL data type name and its arguments into a node's
 * type, subtype, size and scale, and where it stops reading. ParseType runs ParseDataType on a
 * fresh node under the context "table column" and records either the four values and the next
 * token or the error text. The tests cover every accepted name, unknown names with and without
 * acceptance, each argument message, and the same rule used inside CAST in a WHERE clause.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/expr/ExpTokenStack.h"
#include "tests/lib/expr/ExpTestSupport.h"

namespace ficha {
namespace {

// The -1 defaults show fields that were never filled. The error stays empty unless parsing threw.
struct TypeOutcome {
  bool known = false;
  int type = -1, subtype = -1, size = -1, scale = -1;
  std::string rest;
  std::string error;
};

// Values already written before an exception stay in the outcome, but the tests only compare the
// error in that case.
TypeOutcome ParseType(const std::string& text, bool accept_unknown = false) {
  TExpressionParser parser;
  parser.SetContext("table column");
  TypeOutcome out;
  try {
    parser.LoadText(text);
    TExpTokenPtr node = TakeExpToken();
    // known is false only when accept_unknown lets an unrecognized name through without an error.
    out.known = parser.ParseDataType(*node, accept_unknown);
    out.type = node->type;
    out.subtype = node->subtype;
    out.size = node->size;
    out.scale = node->scale;
    // rest is the token at which parsing stopped, which shows how much of the text the data type
    // took.
    out.rest = std::string(parser.TokenText());
  } catch (const EFichaEngineError& e) {
    out.error = e.ErrorText();
  }
  return out;
}

// The numbers are type, subtype, size and scale. CHAR(n) and VARCHAR(n) get size n + 1, so
// CHAR(250) gives 251, while BYTES(n) and the binary types get size n. DECIMAL and NUMERIC always
// get size 34 and take scale from the second argument. FLOAT ignores its arguments.
TEST(ExpDataTypeTest, EveryTypeName) {
  struct Case {
    const char* text;
    int type, subtype, size, scale;
  };
  const Case cases[] = {
      {"SMALLINT", 5, 0, 2, 0},
      {"word", 12, 0, 2, 0},
      {"INTEGER", 6, 0, 4, 0},
      {"Int", 6, 0, 4, 0},
      {"LARGEINT", 18, 0, 8, 0},
      {"AUTOINC", 6, 29, 4, 0},
      {"DECIMAL", 8, 0, 34, 0},
      {"DECIMAL(10)", 8, 0, 34, 0},
      {"NUMERIC(10, 4)", 8, 0, 34, 4},
      {"decimal(20,0)", 8, 0, 34, 0},
      {"FLOAT", 7, 0, 8, 0},
      {"FLOAT(10)", 7, 0, 8, 0},
      {"FLOAT(10, 2)", 7, 0, 8, 0},
      {"MONEY", 7, 21, 8, 0},
      {"CHARACTER(1)", 1, 0, 2, 0},
      {"CHAR(250)", 1, 0, 251, 0},
      {"VARCHAR(3)", 1, 0, 4, 0},
      {"BYTES(10)", 9, 0, 10, 0},
      {"VARBYTES(1)", 9, 0, 1, 0},
      {"BINARY(250)", 9, 0, 250, 0},
      {"VARBINARY(7)", 9, 0, 7, 0},
      {"DATE", 2, 0, 4, 0},
      {"TIME", 10, 0, 4, 0},
      {"TIMESTAMP", 11, 0, 8, 0},
      {"BOOLEAN", 4, 0, 2, 0},
      {"BOOL", 4, 0, 2, 0},
      {"BIT", 4, 0, 2, 0},
      {"BLOB", 3, 23, 0, 0},
      {"BLOB(1, 1)", 3, 22, 0, 0},
      {"BLOB(1, 2)", 3, 23, 0, 0},
      {"BLOB(1, 3)", 3, 24, 0, 0},
      {"BLOB(512, 5)", 3, 26, 0, 0},
      {"BLOB(1, 7)", 3, 28, 0, 0},
      {"LONGVARBINARY", 3, 23, 0, 0},
      {"LONGVARCHAR", 3, 22, 0, 0},
      {"MEMO", 3, 22, 0, 0},
      {"GRAPHIC", 3, 26, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The trailing " NOT NULL" must be left in place, with rest at "NOT", which proves the parser
    // stops right after the type and its arguments.
    TypeOutcome out = ParseType(std::string(c.text) + " NOT NULL");
    EXPECT_EQ(out.error, "");
    EXPECT_TRUE(out.known);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.subtype, c.subtype);
    EXPECT_EQ(out.size, c.size);
    EXPECT_EQ(out.scale, c.scale);
    EXPECT_EQ(out.rest, "NOT");
  }
}

TEST(ExpDataTypeTest, UnknownNames) {
  // Without acceptance an unknown name is an error, even one close to a known name.
  TypeOutcome out = ParseType("VARCHAR2(10)");
  EXPECT_EQ(out.error, "SQL data type keyword expected, instead found 'VARCHAR2' in table column");
  // With acceptance the name is not consumed, so the caller can still read it as something other
  // than a type.
  out = ParseType("NEWNAME VARCHAR(10)", true);
  EXPECT_EQ(out.error, "");
  EXPECT_FALSE(out.known);
  EXPECT_EQ(out.type, kFldUnknown);
  EXPECT_EQ(out.rest, "NEWNAME");  // left for the caller
  // A quoted 'CHAR' is a string constant and not the keyword.
  EXPECT_EQ(ParseType("'CHAR'").error,
            "SQL data type keyword expected, instead found 'CHAR' in table column");
}

// Lengths must lie from 1 to 250, even when the number is too large for a 64-bit integer. DECIMAL
// scale must lie from 0 to 4. The BLOB subtype argument takes only 1, 2, 3, 5 or 7. A missing
// parenthesis or comma names the token found in its place, which is empty at the end of the text.
TEST(ExpDataTypeTest, ArgumentMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"CHAR", "Left parentheses expected after CHAR data type, instead found '' in table column"},
      {"varchar 10",
       "Left parentheses expected after varchar data type, instead found '10' in table column"},
      {"BYTES(10",
       "Right parentheses expected after BYTES data type arguments, instead found '' in table "
       "column"},
      {"CHAR(x)", "Length argument must be an integer in table column"},
      {"CHAR(1.5)", "Length argument must be an integer in table column"},
      {"CHAR()", "Length argument must be an integer in table column"},
      {"CHAR(0)",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in table "
       "column"},
      {"CHAR(-5)",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in table "
       "column"},
      {"BINARY(251)",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in table "
       "column"},
      {"CHAR(9223372036854775807)",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in table "
       "column"},
      {"DECIMAL(10 2)",
       "Comma expected after first DECIMAL argument, instead found '2' in table column"},
      {"NUMERIC(10, 2",
       "Right parentheses expected after NUMERIC data type arguments, instead found '' in table "
       "column"},
      {"DECIMAL(10, 'a')", "Scale argument must be an integer in table column"},
      {"DECIMAL(10, 5)",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "for the BCD data type table column"},
      {"DECIMAL(10, -1)",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "for the BCD data type table column"},
      {"float(1 2)",
       "Comma expected after first FLOAT argument, instead found '2' in table column"},
      {"FLOAT(1, 2 3)",
       "Right parentheses expected after FLOAT data type arguments, instead found '3' in table "
       "column"},
      {"BLOB('a', 1)", "First BLOB type argument must be an integer in table column"},
      {"BLOB(1 2)", "Comma expected after first BLOB argument, instead found '2' in table column"},
      {"BLOB(1, x)", "BLOB type argument must be an integer in table column"},
      {"BLOB(1, 4)",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in table column"},
      {"BLOB(1, 0)",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in table column"},
      {"BLOB(1, 2 3)",
       "Right parentheses expected after BLOB data type arguments, instead found '3' in table "
       "column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseType(c.text).error, c.message);
  }
}

// CAST reads its target through the same data type rule, so the same messages appear with the
// WHERE clause context. A MONEY target prints as 7/21/8/0, the MONEY row of the type table.
TEST(ExpDataTypeTest, CastUsesTheRule) {
  EXPECT_EQ(ParseForTest("CAST(a AS CHAR(0))").error,
            "Length argument must be an integer greater than 0 and less than or equal to 250 in "
            "WHERE clause");
  EXPECT_EQ(ParseForTest("CAST(a AS NOTATYPE)").error,
            "SQL data type keyword expected, instead found 'NOTATYPE' in WHERE clause");
  EXPECT_EQ(ParseForTest("CAST(a AS MONEY) * 2").tree, "(* (CAST col:a AS 7/21/8/0) int:2)");
}

}  // namespace
}  // namespace ficha
