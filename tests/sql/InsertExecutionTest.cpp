// INSERT ... VALUES through the SQL executor: target columns, the value
// checks of preparation, conversion and assignment, NOAUTOINC.
#include <vector>

#include "tests/sql/ChangeTestSupport.h"

namespace ficha::testing {
namespace {

using InsertTest = ChangeTest;

// Both forms the utility uses are covered: positional VALUES with double-quoted strings and
// NOAUTOINC, and named columns with single-quoted literals. Run returns the number of rows
// inserted.
TEST_F(InsertTest, UtilityInsertsStoreEveryColumnInTableOrder) {
  CreatePrefixo();
  CreateDigito9();
  EXPECT_EQ(Run("INSERT INTO \"PREFIXO\" VALUES (\"01170\", \"C\", 16832, Null , Null) NOAUTOINC"),
            1);
  EXPECT_EQ(Run("INSERT INTO PREFIXO (PRE_PREFIX, PRE_TIPO, CID_CODIGO, PRE_DEGRAU, OPE_CODIGO) "
                "VALUES ('01191', 'C', 10011,'','')"),
            1);
  // An empty literal '' reaches the stored row as NULL, the same as Null.
  EXPECT_EQ(Rows("PREFIXO"),
            (std::vector<std::string>{"01170|C|16832|NULL|NULL", "01191|C|10011|NULL|NULL"}));
  // The timestamps are read when the statement is prepared; 0 goes into the
  // SMALLINT column.
  EXPECT_EQ(Run("INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('11', "
                "'2012-07-29 00:00:00','2012-10-29 00:00:00', 0)"),
            1);
  EXPECT_EQ(Run("INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('12', "
                "'2013-08-01 00:00:00','2013-11-25 00:00:00',1)"),
            1);
  // The timestamps come back without their seconds, so ":00" after the minutes is not part of the
  // expected text.
  EXPECT_EQ(Rows("DIGITO9"), (std::vector<std::string>{"11|2012-07-29 00:00|2012-10-29 00:00|0",
                                                       "12|2013-08-01 00:00|2013-11-25 00:00|1"}));
  // Check returns "" for a table that passes.
  EXPECT_EQ(Check("PREFIXO"), "");
  EXPECT_EQ(Check("DIGITO9"), "");
}

TEST_F(InsertTest, PreparationMessages) {
  CreatePrefixo();
  CreateDigito9();
  // QUATRO has four columns, so the first case's five values trip the count check even with
  // NOAUTOINC.
  Create("QUATRO",
         {{"A", kFldString, 5}, {"B", kFldString, 5}, {"C", kFldInteger}, {"D", kFldString, 5}});
  // Each case pairs a statement with the exact message its preparation must raise.
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"INSERT INTO \"QUATRO\" VALUES (\"01170\", \"C\", 16832, Null , Null) NOAUTOINC",
       "The number of values must match the number of table columns"},
      {"INSERT INTO PREFIXO (PRE_PREFIX, PRE_TIPO) VALUES ('1')",
       "The number of values must match the number of table columns"},
      {"INSERT INTO PREFIXO (PRE_PREFIX, PRE_NADA) VALUES ('1', '2')",
       "Invalid column name 'PRE_NADA' or table correlation name '' specified in table columns"},
      {"INSERT INTO PREFIXO P (X.PRE_PREFIX) VALUES ('1')",
       "Invalid column name 'PRE_PREFIX' or table correlation name 'X' specified in table "
       "columns"},
      {"INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA) VALUES ('11', '29/07/2012 00:00:00')",
       "Date, time, or timestamp expression expected, instead found '29/07/2012 00:00:00' in "
       "insert values"},
      {"INSERT INTO PREFIXO (PRE_PREFIX, CID_CODIGO) VALUES ('1', 'abc')",
       "Type mismatch between column 'CID_CODIGO' and constant 'abc' in insert values"},
      {"INSERT INTO DIGITO9 (DIG_DDD, DIG_STATUS) VALUES (11, 0)",
       "Type mismatch between column 'DIG_DDD' and constant '11' in insert values"},
  };
  // Every case must fail. The tables must stay empty afterwards, so a statement refused at
  // preparation stores nothing.
  for (const Case& c : cases) EXPECT_EQ(Error(c.sql), c.error) << c.sql;
  EXPECT_TRUE(Rows("PREFIXO").empty());
  EXPECT_TRUE(Rows("DIGITO9").empty());
}

// Covers three things on assignment: converting between types, cutting strings to their size, and
// refusing values outside a column's range.
TEST_F(InsertTest, AssignmentConvertsCutsAndRefusesOutOfRange) {
  Create("T", {{"S3", kFldString, 3},
               {"SI", kFldSmallInt},
               {"I", kFldInteger},
               {"F", kFldFloat},
               {"B", kFldBoolean},
               {"D", kFldDate},
               {"M", kFldBcd, 0, 0, 2},
               {"W", kFldWord}});
  // A case gives either a stored row or an error, never both. An empty error means the insert must
  // succeed.
  struct Case {
    const char* values;
    const char* row;    // the stored row, when the insert succeeds
    const char* error;  // else the message
  } cases[] = {
      {"'ABCDE', 1, 2, 3, TRUE, '2012-07-29', 1.5, 7", "ABC|1|2|3|True|2012-07-29|1.5|7", ""},
      // Cut to three characters first, then the trailing blank goes.
      {"'AB CD', Null, Null, Null, FALSE, Null, Null, Null",
       "AB|NULL|NULL|NULL|False|NULL|NULL|NULL", ""},
      // Floats and BCD values into integer columns: truncated toward zero.
      {"'x', 2.7, -2.7, 1, Null, Null, Null, 65535.9", "x|2|-2|1|NULL|NULL|NULL|65535", ""},
      {"'x', 40000, 1, 1, Null, Null, Null, Null", "",
       "Type mismatch between column SI and constant value 40000 in INSERT statement"},
      {"'x', -32769, 1, 1, Null, Null, Null, Null", "",
       "Type mismatch between column SI and constant value -32769 in INSERT statement"},
      {"'x', 1, 3e10, 1, Null, Null, Null, Null", "",
       "Type mismatch between column I and constant value 30000000000 in INSERT statement"},
      {"'x', 1, 1, 1, Null, Null, Null, -1", "",
       "Type mismatch between column W and constant value -1 in INSERT statement"},
  };
  // Only successful rows are collected. The final Rows comparison therefore proves that refused
  // inserts stored nothing and that stored rows keep insertion order.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string sql = std::string("INSERT INTO T VALUES (") + c.values + ")";
    EXPECT_EQ(Error(sql), c.error) << sql;
    // *c.error == 0 tests for an empty message.
    if (*c.error == 0) expected.push_back(c.row);
  }
  EXPECT_EQ(Rows("T"), expected);
  EXPECT_EQ(Check("T"), "");
}

// Parameters given as text are read by the literal formats. "2,5" is refused because only a point
// separates decimals, "SIM" because only TRUE and FALSE are read, and "29/07/2012" because of its
// date layout. "abcdef" is cut to the column's 4 characters.
TEST_F(InsertTest, ParameterTextsAreReadByTheLiteralFormats) {
  Create("T", {{"I", kFldInteger},
               {"F", kFldFloat},
               {"B", kFldBoolean},
               {"TS", kFldTimestamp},
               {"S", kFldString, 4}});
  struct Case {
    std::vector<const char*> texts;
    const char* row;
    const char* error;
  } cases[] = {
      {{"42", "2.5", "TRUE", "2012-07-29 10:20:30", "abcdef"},
       "42|2.5|True|2012-07-29 10:20:30|abcd",
       ""},
      {{"x1", "2.5", "TRUE", "2012-07-29", "a"},
       "",
       "Type mismatch between column I and constant value x1 in INSERT statement"},
      {{"1", "2,5", "TRUE", "2012-07-29", "a"},
       "",
       "Type mismatch between column F and constant value 2,5 in INSERT statement"},
      {{"1", "2", "SIM", "2012-07-29", "a"},
       "",
       "Type mismatch between column B and constant value SIM in INSERT statement"},
      {{"1", "2", "FALSE", "29/07/2012", "a"},
       "",
       "Type mismatch between column TS and constant value 29/07/2012 in INSERT statement"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // owned keeps the tokens alive while params only borrows their pointers, so owned must outlive
    // the Run call.
    std::vector<TExpTokenPtr> owned;
    std::vector<const TExpToken*> params;
    for (const char* text : c.texts) {
      owned.push_back(TakeExpToken());
      owned.back()->SetString(text);
      params.push_back(owned.back().get());
    }
    std::string error;
    // With parameters, a failure reaches the test as an EFichaEngineError rather than as returned
    // text, so its ErrorText is captured here.
    try {
      Run("INSERT INTO T VALUES (?, ?, ?, ?, ?)", params);
    } catch (const EFichaEngineError& e) {
      error = e.ErrorText();
    }
    // The first text labels the case, since each case differs from the others there.
    EXPECT_EQ(error, c.error) << c.texts[0];
    if (*c.error == 0) expected.push_back(c.row);
  }
  EXPECT_EQ(Rows("T"), expected);
}

// TELEFONE numbers its rows itself: the 1 given twice becomes 1 and then 2. Only NOAUTOINC keeps a
// given value, here 50.
TEST_F(InsertTest, AutoIncrementIsTheTablesUnlessNoAutoInc) {
  CreateTelefone();
  EXPECT_EQ(Run("INSERT INTO \"TELEFONE\" VALUES (1,7,\"01191234567\",\"C\",1)"), 1);
  EXPECT_EQ(Run("INSERT INTO \"TELEFONE\" VALUES (1,8,\"01199876543\",\"C\",0)"), 1);
  EXPECT_EQ(Run("INSERT INTO \"TELEFONE\" VALUES (50,9,\"0113\",\"F\",0) NOAUTOINC"), 1);
  EXPECT_EQ(Rows("TELEFONE"), (std::vector<std::string>{"1|7|01191234567|C|1",
                                                        "2|8|01199876543|C|0", "50|9|0113|F|0"}));
  // A number taken already is refused by the table's unique primary index.
  EXPECT_NE(Error("INSERT INTO TELEFONE VALUES (2,9,'x','F',0) NOAUTOINC").find("(code 9729)"),
            std::string::npos);
  // The refused row leaves the count at 3.
  EXPECT_EQ(Rows("TELEFONE").size(), 3u);
  EXPECT_EQ(Check("TELEFONE"), "");
}

// A memo column stores the text of a literal. An explicit Null and an omitted column both read
// back as NULL.
TEST_F(InsertTest, BlobColumnsTakeTheValuesBytes) {
  Create("NOTAS", {{"ID", kFldInteger}, {"TEXTO", kFldBlob, 0, kSubMemo}});
  Run("INSERT INTO NOTAS VALUES (1, 'primeira nota')");
  Run("INSERT INTO NOTAS VALUES (2, Null)");
  Run("INSERT INTO NOTAS (ID) VALUES (3)");
  EXPECT_EQ(Rows("NOTAS"), (std::vector<std::string>{"1|primeira nota", "2|NULL", "3|NULL"}));
  // Memo texts of a nested query go into memo and string columns.
  Create("COPIA",
         {{"ID", kFldInteger}, {"TEXTO", kFldBlob, 0, kSubMemo}, {"CURTO", kFldString, 8}});
  // Two rows have ID < 3. CURTO holds 8 characters, so "primeira nota" becomes "primeira", while
  // the memo copy keeps the full text.
  EXPECT_EQ(Run("INSERT INTO COPIA SELECT ID, TEXTO, TEXTO FROM NOTAS WHERE ID < 3"), 2);
  EXPECT_EQ(Rows("COPIA"), (std::vector<std::string>{"1|primeira nota|primeira", "2|NULL|NULL"}));
  EXPECT_EQ(Check("NOTAS"), "");
  EXPECT_EQ(Check("COPIA"), "");
}

// The second row repeats the key 0116. The first row must survive unchanged, still C and 1.
TEST_F(InsertTest, DuplicateKeyLeavesTheTableAsItWas) {
  CreatePrefixo();
  Run("INSERT INTO PREFIXO VALUES ('0116', 'C', 1, Null, Null)");
  const std::string error = Error("INSERT INTO PREFIXO VALUES ('0116', 'F', 2, Null, Null)");
  EXPECT_NE(error.find("(code 9729)"), std::string::npos) << error;
  EXPECT_EQ(Rows("PREFIXO"), (std::vector<std::string>{"0116|C|1|NULL|NULL"}));
  EXPECT_EQ(Check("PREFIXO"), "");
}

TEST_F(InsertTest, InsertSelectAddsTheNestedRows) {
  Create("ORIGEM", {{"K", kFldInteger}, {"NOME", kFldString, 10}, {"V", kFldFloat}});
  Create("DESTINO",
         {{"ID", kFldInteger, 0, kSubAutoInc}, {"NOME", kFldString, 4}, {"V", kFldSmallInt}}, {},
         1);
  for (int i = 1; i <= 5; ++i)
    Run("INSERT INTO ORIGEM VALUES (" + std::to_string(i) + ", 'nome" + std::to_string(i) + "', " +
        std::to_string(i) + ".75)");
  // Strings cut, floats truncated; the table numbers the rows.
  EXPECT_EQ(Run("INSERT INTO DESTINO (NOME, V) SELECT NOME, V FROM ORIGEM WHERE K >= 4"), 2);
  // NOAUTOINC keeps the selected K * 100, so the ID is 100 for K=1.
  EXPECT_EQ(Run("INSERT INTO DESTINO SELECT K * 100, NOME, K FROM ORIGEM WHERE K = 1 NOAUTOINC"),
            1);
  EXPECT_EQ(Rows("DESTINO"), (std::vector<std::string>{"1|nome|4", "2|nome|5", "100|nome|1"}));
  // A statement reading its own target sees none of its new rows.
  EXPECT_EQ(Run("INSERT INTO ORIGEM SELECT K + 10, NOME, V FROM ORIGEM"), 5);
  EXPECT_EQ(Rows("ORIGEM").size(), 10u);
  // One target column but two selected values: the count check fires.
  EXPECT_EQ(Error("INSERT INTO DESTINO (NOME) SELECT NOME, V FROM ORIGEM"),
            "The number of values must match the number of table columns");
  // Rows are read as K=1, 2, 3, giving 17500 and 27500, both of which fit a SMALLINT. K=3 gives
  // 37500, which is over 32767 and refused.
  EXPECT_EQ(Error("INSERT INTO DESTINO (NOME, V) SELECT NOME, V * 10000 FROM ORIGEM"),
            "Type mismatch between column V and constant value 37500 in INSERT statement");
  // The count is still 3, so the two rows that fit before the refusal are not kept either.
  EXPECT_EQ(Rows("DESTINO").size(), 3u);
  EXPECT_EQ(Check("DESTINO"), "");
  EXPECT_EQ(Check("ORIGEM"), "");
}

}  // namespace
}  // namespace ficha::testing
