// Source tables of a query: binding against them, WHERE splitting, join
// order and the row combinations of the nested-loop walk, checked against
// combinations worked out by hand.
#include "sql/QuerySources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/EngineError.h"
#include "engine/data/DataFile.h"
#include "engine/session/DataTable.h"
#include "tests/sql/QueryFixture.h"

namespace ficha::testing {
namespace {

class QuerySourcesTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    CreateTestTable("CUST", {"ID:I", "NAME:S10", "CITY:I"}, {{"BYCITY", {3}}});
    InsertRows("CUST",
               {{"1", "Ana", "10"}, {"2", "Bia", "20"}, {"3", "Caio", "10"}, {"4", "Duda", ""}});
    CreateTestTable("ORD", {"ID:I", "CUST:I", "AMOUNT:I"}, {{"BYCUST", {2}}});
    InsertRows("ORD",
               {{"100", "1", "50"}, {"101", "1", "70"}, {"102", "3", "20"}, {"103", "9", "5"}});
    CreateTestTable("CITY", {"ID:I", "NAME:S10"});
    InsertRows("CITY", {{"10", "Rio"}, {"20", "Sao"}, {"30", "Bel"}});
  }

  // Opens the sources of text, binds and plans its conditions.
  TQuerySources& Plan(const std::string& text, TPlanOptions options = {}) {
    TDataQuery& query = Parse(text);
    sources_ = std::make_unique<TQuerySources>(*statement_, query);
    sources_->Open();
    sources_->BindConditions();
    sources_->Plan(query.where, options);
    return *sources_;
  }

  // The current combination: the first column of each source in written
  // order, "-" for the NULL row of an unmatched outer join.
  std::string Combination() {
    std::string out;
    for (int i = 0; i < sources_->Count(); ++i) {
      TSourceCursor& source = sources_->Source(i);
      if (i > 0) out += ",";
      out += source.null_row ? "-" : FieldText(*source.cursor, 1, source.record.data());
    }
    return out;
  }

  std::vector<std::string> Rows(const std::string& text, TPlanOptions options = {}) {
    Plan(text, options);
    std::vector<std::string> rows;
    const int64_t visited = sources_->ForEachRow([&] {
      rows.push_back(Combination());
      return TRowVisit::kNext;
    });
    EXPECT_EQ(visited, static_cast<int64_t>(rows.size()));
    return rows;
  }

  std::string ErrorOf(const std::string& text) {
    try {
      Rows(text);
    } catch (const EFichaEngineError& e) {
      return e.ErrorText() +
             (e.ErrorCode() == 11949 ? "" : " (" + std::to_string(e.ErrorCode()) + ")");
    }
    return "no error";
  }

  using Strings = std::vector<std::string>;

  // The rows of SELECT * FROM table with where, as the filter alone finds
  // them and as planned; range: the plan walks a range of the cursor's
  // index, building no record set.
  void ExpectRowsAndRange(const std::string& table, const std::string& where, const Strings& rows,
                          bool range) {
    SCOPED_TRACE(where);
    TPlanOptions as_filters;
    as_filters.conditions_as_filters = true;
    const std::string text = "SELECT * FROM " + table + " " + where;
    EXPECT_EQ(Rows(text, as_filters), rows);
    EXPECT_EQ(Rows(text), rows);
    TDataCursor& cursor = sources_->Cursor(0);
    EXPECT_EQ(cursor.RangeActive(), range);
    if (range) {
      EXPECT_EQ(cursor.SetBuildCount(), 0);
    }
  }

  std::unique_ptr<TQuerySources> sources_;
};

TEST_F(QuerySourcesTest, SingleTableConditionsSelectTheRows) {
  struct Case {
    const char* where;
    Strings rows;
  };
  const Case cases[] = {
      {"", {"1", "2", "3", "4"}},
      {"WHERE CITY = 10", {"1", "3"}},
      {"WHERE CITY = 10 AND NAME LIKE 'C%'", {"3"}},
      {"WHERE NAME <> 'Ana' AND (ID = 1 OR ID > 2)", {"3", "4"}},
      {"WHERE NOT (CITY = 10 OR ID = 4)", {"2"}},
      {"WHERE CITY IS NULL", {"4"}},
      {"WHERE 20 = CITY", {"2"}},
      {"WHERE 1 = 0", {}},
      {"WHERE ID + 1 > 3", {"3", "4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(std::string("SELECT * FROM CUST ") + c.where), c.rows) << c.where;
  }
}

TEST_F(QuerySourcesTest, SingleTableConditionsTheIndexesCannotAnswerAreTestedPerRow) {
  Plan("SELECT * FROM CUST WHERE CITY = 10 AND NAME LIKE '%a%'");
  EXPECT_EQ(sources_->PerRowConditionCount(), 1);
  TPlanOptions as_filters;
  as_filters.conditions_as_filters = true;
  EXPECT_EQ(Rows("SELECT * FROM CUST WHERE CITY = 10 AND NAME LIKE '%n%'", as_filters),
            Strings({"1"}));
  EXPECT_EQ(sources_->PerRowConditionCount(), 0);
}

// A key fixed by equality is walked as a range of the cursor's index: the
// rows are those the filter passes, and no record set of the whole table is
// built for them.
TEST_F(QuerySourcesTest, EqualityOnTheWholeKeyWalksTheKeysRange) {
  struct Case {
    const char* where;
    Strings rows;
    bool range;  // answered by a range, not by the filter's record sets
  };
  const Case cases[] = {
      {"WHERE ID = 3", {"3"}, true},
      {"WHERE 2 = ID", {"2"}, true},
      {"WHERE ID = 9", {}, true},
      {"WHERE ID = 2 AND NAME = 'Bia'", {"2"}, true},
      {"WHERE ID = 3 AND NAME = 'Bia'", {}, true},
      {"WHERE ID = 3 AND CITY = 10", {"3"}, true},
      {"WHERE ID = 2.5", {}, false},
      {"WHERE ID = 2.0", {"2"}, true},
      {"WHERE ID = NULL", {}, false},
      {"WHERE CITY = 10", {"1", "3"}, false},
  };
  for (const Case& c : cases) ExpectRowsAndRange("CUST", c.where, c.rows, c.range);
  // The walk's visitor may delete the row it stands on.
  Plan("SELECT * FROM CUST WHERE ID = 2");
  int visits = 0;
  sources_->ForEachRow([&] {
    ++visits;
    sources_->Cursor(0).DeleteRecord(nullptr, true);
    return TRowVisit::kCurrentRemoved;
  });
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(Rows("SELECT * FROM CUST"), Strings({"1", "3", "4"}));
}

// A text key fixed by equality is walked as a range too: the rows equal to
// a text all share its key, and the range's rows are tested again. A text
// longer than the field, or NULL, is left to the filter.
TEST_F(QuerySourcesTest, EqualityOnATextKeyWalksTheKeysRange) {
  CreateTestTable("WORD", {"W:S6", "N:I"});
  InsertRows("WORD", {{"ab", "1"}, {"AB", "2"}, {"abcdef", "3"}, {"ab c", "4"}, {"", "5"}});
  struct Case {
    const char* where;
    Strings rows;
    bool range;
  };
  const Case cases[] = {
      {"WHERE W = 'ab'", {"ab"}, true},
      {"WHERE 'AB' = W", {"AB"}, true},
      {"WHERE W = 'abcdef'", {"abcdef"}, true},
      {"WHERE W = 'ab c'", {"ab c"}, true},
      {"WHERE W = 'ab' AND N = 2", {}, true},
      {"WHERE W = 'b'", {}, true},
      {"WHERE W = 'abcdefg'", {}, false},
      // The empty text is NULL, and equal to NULL, in this dialect.
      {"WHERE W = NULL", {"NULL"}, false},
      {"WHERE W = ''", {"NULL"}, false},
  };
  for (const Case& c : cases) ExpectRowsAndRange("WORD", c.where, c.rows, c.range);
}

// A LIKE 'text%' on the leading text field of the index the cursor walks is
// the run of keys beginning with the text (in letter case as written); the
// LIKE and every other condition are tested per row. A pattern that is no
// prefix, one longer than the field, or a whole text, is left to the filter.
TEST_F(QuerySourcesTest, PrefixLikeOnTheLeadingTextKeyWalksTheKeysRange) {
  CreateTestTable("WORD", {"W:S6", "N:I"});
  InsertRows("WORD", {{"ab", "1"},
                      {"AB", "2"},
                      {"abcdef", "3"},
                      {"ab c", "4"},
                      {"", "5"},
                      {"b", "6"},
                      {"aa", "7"}});
  struct Case {
    const char* where;
    Strings rows;
    bool range;
  };
  const Case cases[] = {
      {"WHERE W LIKE 'ab%'", {"ab", "ab c", "abcdef"}, true},
      {"WHERE W LIKE 'a%'", {"aa", "ab", "ab c", "abcdef"}, true},
      {"WHERE W LIKE 'AB%'", {"AB"}, true},
      {"WHERE W LIKE 'abcdef%'", {"abcdef"}, true},
      {"WHERE W LIKE 'abd%'", {}, true},
      {"WHERE W LIKE 'ab%' AND N > 1", {"ab c", "abcdef"}, true},
      {"WHERE N > 1 AND W LIKE 'ab%' AND W >= 'ab c'", {"ab c", "abcdef"}, true},
      {"WHERE W LIKE 'abcdefg%'", {}, false},
      {"WHERE W LIKE '%b%'", {"ab", "ab c", "abcdef", "b"}, false},
      {"WHERE W LIKE 'ab'", {"ab"}, false},
  };
  for (const Case& c : cases) ExpectRowsAndRange("WORD", c.where, c.rows, c.range);
}

// Constant bounds on the leading field of the index the cursor walks make a
// range of that index (every other condition is tested per row); a bound
// the field cannot hold exactly, or a comparison with anything read from a
// row, is left to the filter.
TEST_F(QuerySourcesTest, BoundsOnTheLeadingKeyFieldWalkARangeOfTheIndex) {
  InsertRows("CUST", {{"5", "Edu", "20"}, {"6", "Fabi", "30"}, {"7", "Gil", ""}});
  struct Case {
    const char* where;
    Strings rows;
    bool range;
  };
  const Case cases[] = {
      {"WHERE ID > 2", {"3", "4", "5", "6", "7"}, true},
      {"WHERE ID >= 2 AND ID < 4", {"2", "3"}, true},
      {"WHERE 5 < ID", {"6", "7"}, true},
      {"WHERE 5 >= ID AND ID >= 5", {"5"}, true},
      {"WHERE ID <= 2", {"1", "2"}, true},
      {"WHERE ID < 0", {}, true},
      {"WHERE ID > 9", {}, true},
      {"WHERE ID > 1 AND ID > 4", {"5", "6", "7"}, true},
      {"WHERE ID > 1 AND ID < 6.5", {"2", "3", "4", "5", "6"}, true},
      {"WHERE ID >= 2 AND NAME LIKE '%a%'", {"2", "3", "4", "6"}, true},
      {"WHERE ID > 2 AND CITY = 20", {"5"}, true},
      {"WHERE ID > 2.5", {"3", "4", "5", "6", "7"}, false},
      {"WHERE ID > NULL", {}, false},
      {"WHERE ID + 0 > 5", {"6", "7"}, false},
      {"WHERE ID > CITY", {}, false},
      {"WHERE CITY > 10", {"2", "5", "6"}, false},
      {"WHERE ID > 2 OR ID < 2", {"1", "3", "4", "5", "6", "7"}, false},
  };
  for (const Case& c : cases) ExpectRowsAndRange("CUST", c.where, c.rows, c.range);
  // The driving table of a join takes its range too; the combinations stay.
  const std::string join =
      "SELECT * FROM ORD INNER JOIN CUST ON ORD.CUST = CUST.ID WHERE ORD.ID >= 101";
  TPlanOptions as_filters;
  as_filters.conditions_as_filters = true;
  EXPECT_EQ(Rows(join, as_filters), Strings({"101,1", "102,3"}));
  EXPECT_EQ(Rows(join), Strings({"101,1", "102,3"}));
}

// The range answers a bound of an integer key exactly (a strict one as the
// next value inward, the NULL keys left out): such a comparison is not
// tested again per row. A strict bound at the edge of the type's range, a
// second bound on the same side, and the other conditions still are; the
// rows stay those the filter finds.
TEST_F(QuerySourcesTest, ExactBoundsOfAnIntegerKeyAreNotTestedAgainPerRow) {
  CreateTestTable("NUM", {"K:I", "V:I"});
  InsertRows(
      "NUM",
      {{"", "1"}, {"-2147483648", "1"}, {"-1", "2"}, {"0", "1"}, {"5", "2"}, {"2147483647", "1"}});
  struct Case {
    const char* where;
    Strings rows;
    int tested;  // conditions tested per row of the range
  };
  const Case cases[] = {
      {"WHERE K > 0", {"5", "2147483647"}, 0},
      {"WHERE K < 0", {"-2147483648", "-1"}, 0},
      {"WHERE K <= 5", {"-2147483648", "-1", "0", "5"}, 0},
      {"WHERE K >= 0 AND K < 5", {"0"}, 0},
      {"WHERE 0 > K", {"-2147483648", "-1"}, 0},
      {"WHERE K > -2147483648", {"-1", "0", "5", "2147483647"}, 0},
      {"WHERE K < 2147483647", {"-2147483648", "-1", "0", "5"}, 0},
      {"WHERE K > -1.0", {"0", "5", "2147483647"}, 0},
      {"WHERE K < -2147483648", {}, 1},
      {"WHERE K > 2147483647", {}, 1},
      {"WHERE K > 0 AND K > 3", {"5", "2147483647"}, 1},
      {"WHERE K < 5 AND V = 1", {"-2147483648", "0"}, 1},
  };
  for (const Case& c : cases) {
    ExpectRowsAndRange("NUM", c.where, c.rows, true);
    EXPECT_EQ(sources_->RangeConditionCount() + sources_->PerRowConditionCount(), c.tested)
        << c.where;
  }
}

// Without a primary index the rows come in record order; a unique index
// whose whole key is fixed finds the one row instead, and the next plan
// walks in record order again.
TEST_F(QuerySourcesTest, EqualityOnAUniqueKeyOfAnotherOrderFindsItsOneRow) {
  CreateTestTable("LOG", {"K:I", "A:I", "B:I"}, {{"BYK", {1}, true}, {"BYAB", {2, 3}}}, false);
  InsertRows("LOG", {{"5", "1", "1"}, {"3", "1", "2"}, {"9", "2", "1"}, {"1", "1", "1"}});
  struct Case {
    const char* where;
    Strings rows;
    bool range;
  };
  const Case cases[] = {
      {"WHERE K = 9", {"9"}, true},
      {"WHERE K = 9 AND A = 1", {}, true},
      {"WHERE K = 4", {}, true},
      {"WHERE A = 1 AND B = 1", {"5", "1"}, false},  // not unique: record order kept
      {"WHERE A = 1", {"5", "3", "1"}, false},
  };
  TPlanOptions as_filters;
  as_filters.conditions_as_filters = true;
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT * FROM LOG ") + c.where;
    EXPECT_EQ(Rows(text, as_filters), c.rows) << c.where;
    EXPECT_EQ(Rows(text), c.rows) << c.where;
    EXPECT_EQ(sources_->Cursor(0).RangeActive(), c.range) << c.where;
  }
  TDataQuery& query = Parse("SELECT * FROM LOG WHERE K = 3");
  sources_ = std::make_unique<TQuerySources>(*statement_, query);
  sources_->Open();
  sources_->BindConditions();
  TDataCursor& cursor = sources_->Cursor(0);
  EXPECT_TRUE(cursor.InRecordOrder());
  sources_->Plan(query.where, false);
  EXPECT_FALSE(cursor.InRecordOrder());
  EXPECT_EQ(cursor.SetBuildCount(), 0);
  TPlanOptions filters;
  filters.conditions_as_filters = true;
  sources_->Plan(query.where, filters);
  EXPECT_TRUE(cursor.InRecordOrder());
  EXPECT_FALSE(cursor.RangeActive());
}

// An equality on the one field of a unique index is looked up there, as
// the filter would answer it, also where the index folds letter case: the
// key found is tested again as written.
TEST_F(QuerySourcesTest, EqualityOnACaseFoldingUniqueKeyTestsTheRowFound) {
  CreateTestTable("TAG", {"N:I", "W:S6"}, {{"BYW", {2}, true, true}});
  InsertRows("TAG", {{"1", "AB"}, {"2", "cd"}, {"3", ""}});
  struct Case {
    const char* where;
    Strings rows;
    bool range;
  };
  const Case cases[] = {
      {"WHERE W = 'AB'", {"1"}, true},        {"WHERE W = 'ab'", {}, true},
      {"WHERE 'cd' = W", {"2"}, true},        {"WHERE W = 'Cd' AND N = 2", {}, true},
      {"WHERE W = 'cd' AND N = 1", {}, true}, {"WHERE W = 'abcdefg'", {}, false},
      {"WHERE W = NULL", {"3"}, false},
  };
  for (const Case& c : cases) ExpectRowsAndRange("TAG", c.where, c.rows, c.range);
}

TEST_F(QuerySourcesTest, JoinsYieldTheCombinationsWorkedOutByHand) {
  struct Case {
    const char* text;
    Strings rows;
  };
  const Case cases[] = {
      {"SELECT * FROM CUST C JOIN ORD O ON C.ID = O.CUST", {"1,100", "1,101", "3,102"}},
      {"SELECT * FROM CUST C INNER JOIN ORD O ON O.CUST = C.ID", {"1,100", "1,101", "3,102"}},
      {"SELECT * FROM CUST C, ORD O WHERE O.CUST = C.ID AND O.AMOUNT > 30", {"1,100", "1,101"}},
      {"SELECT * FROM CUST C, ORD O WHERE O.CUST < C.ID AND C.ID < 3", {"2,100", "2,101"}},
      {"SELECT * FROM CUST C, CITY Y WHERE C.ID = 2", {"2,10", "2,20", "2,30"}},
      {"SELECT * FROM CUST C LEFT OUTER JOIN ORD O ON C.ID = O.CUST",
       {"1,100", "1,101", "2,-", "3,102", "4,-"}},
      {"SELECT * FROM CUST C LEFT JOIN ORD O ON C.ID = O.CUST WHERE O.AMOUNT IS NULL",
       {"2,-", "4,-"}},
      // An ON condition on the outer join's target restricts its matches;
      // the other customers keep their NULL row.
      {"SELECT * FROM CUST C LEFT JOIN ORD O ON C.ID = O.CUST AND O.AMOUNT > 60",
       {"1,101", "2,-", "3,-", "4,-"}},
      {"SELECT * FROM CUST C LEFT JOIN ORD O ON C.ID = O.CUST WHERE O.AMOUNT > 60", {"1,101"}},
      {"SELECT * FROM ORD O RIGHT OUTER JOIN CUST C ON C.ID = O.CUST",
       {"100,1", "101,1", "-,2", "102,3", "-,4"}},
      {"SELECT * FROM CUST C JOIN ORD O ON C.ID = O.CUST JOIN CITY Y ON Y.ID = C.CITY",
       {"1,100,10", "1,101,10", "3,102,10"}},
      {"SELECT * FROM CUST C LEFT JOIN CITY Y ON Y.ID = C.CITY LEFT JOIN ORD O ON O.CUST = C.ID",
       {"1,10,100", "1,10,101", "2,20,-", "3,10,102", "4,-,-"}},
      {"SELECT * FROM CUST C, ORD O, CITY Y WHERE C.ID = O.CUST AND Y.ID = C.CITY AND "
       "(O.AMOUNT > 60 OR Y.NAME = 'Sao')",
       {"1,101,10"}},
      {"SELECT * FROM CUST A JOIN CUST B ON A.CITY = B.CITY WHERE A.ID < B.ID", {"1,3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << c.text;
}

TEST_F(QuerySourcesTest, TheSmallestFilteredTableDrivesTheJoin) {
  const char* text = "SELECT * FROM CUST C, ORD O WHERE C.ID = O.CUST AND O.ID = 102";
  EXPECT_EQ(Rows(text), Strings({"3,102"}));
  EXPECT_EQ(sources_->JoinOrder(), std::vector<int>({1, 0}));
  EXPECT_EQ(Rows(std::string(text) + " NOJOINOPTIMIZE"), Strings({"3,102"}));
  EXPECT_EQ(sources_->JoinOrder(), std::vector<int>({0, 1}));
  TPlanOptions keep;
  keep.keep_leading = true;
  EXPECT_EQ(Rows(text, keep), Strings({"3,102"}));
  EXPECT_EQ(sources_->JoinOrder(), std::vector<int>({0, 1}));
  // Ties keep the written order; outer joins are never reordered.
  Rows("SELECT * FROM CUST C, ORD O WHERE C.ID = O.CUST");
  EXPECT_EQ(sources_->JoinOrder(), std::vector<int>({0, 1}));
  Rows("SELECT * FROM CUST C LEFT JOIN ORD O ON C.ID = O.CUST WHERE O.ID = 102");
  EXPECT_EQ(sources_->JoinOrder(), std::vector<int>({0, 1}));
  // The re-rooted order follows the join conditions: CITY, then CUST, then ORD.
  EXPECT_EQ(Rows("SELECT * FROM ORD O, CUST C, CITY Y WHERE O.CUST = C.ID AND C.CITY = Y.ID "
                 "AND Y.NAME = 'Rio'"),
            Strings({"100,1,10", "101,1,10", "102,3,10"}));
  EXPECT_EQ(sources_->JoinOrder(), std::vector<int>({2, 1, 0}));
}

TEST_F(QuerySourcesTest, ConditionErrorsNameTheirCause) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"SELECT * FROM CUST C WHERE X.ID = 1",
       "Table correlation name 'X' referenced in WHERE clause is not defined in the FROM clause"},
      {"SELECT * FROM CUST C JOIN ORD O ON C.ID = X.CUST",
       "Table correlation name 'X' referenced in WHERE clause is not defined in the FROM clause"},
      {"SELECT * FROM CUST C, ORD O, CITY Y WHERE C.ID + O.ID = Y.ID",
       "The join condition cannot contain multiple table correlation names in either the left or "
       "right operand in WHERE or JOIN clause"},
      {"SELECT * FROM CUST WHERE ID + 1", "WHERE or JOIN clause must be a boolean expression"},
      {"SELECT * FROM CUST C JOIN ORD O ON C.ID",
       "WHERE or JOIN clause must be a boolean expression"},
      {"SELECT * FROM CUST WHERE ID = LASTAUTOINC('ORD')",
       "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions"},
      {"SELECT * FROM CUST WHERE NOPE = 1",
       "Invalid column name 'NOPE' or table correlation name '' specified in WHERE clause"},
      {"SELECT * FROM CUST C JOIN ORD O ON C.ID = O.CUST RIGHT OUTER JOIN CITY Y ON Y.ID = C.CITY",
       "Internal join error - table correlation name \"C\" cannot be the target of a RIGHT OUTER "
       "JOIN"},
      {"SELECT * FROM NOSUCH", "no error"},
  };
  for (const Case& c : cases) {
    if (std::string(c.error) == "no error") {
      EXPECT_NE(ErrorOf(c.text), "no error") << c.text;  // the engine's own open error
      continue;
    }
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
  }
}

TEST_F(QuerySourcesTest, ConditionsReadTablesAndSubSelectsThroughTheQuery) {
  // The last row identifier of CUST is 4.
  EXPECT_EQ(Rows("SELECT * FROM CUST WHERE ID < LASTAUTOINC('CUST') - 1"), Strings({"1", "2"}));
  EXPECT_EQ(Rows("SELECT * FROM CUST C WHERE ID = IDENT_CURRENT('C')"), Strings({"4"}));

  TDataQuery& query = Parse("SELECT * FROM CUST WHERE ID IN (SELECT CUST FROM ORD) AND ID < 3");
  sources_ = std::make_unique<TQuerySources>(*statement_, query);
  sources_->Open();
  sources_->BindConditions();
  sources_->Plan(query.where, false);
  std::vector<int64_t> tested;
  sources_->SetSubSelectTest([&](const TExpSubSelect&, const TExpValue& value) {
    tested.push_back(value.i);
    return value.i == 1 || value.i == 3;
  });
  std::vector<std::string> seen;
  sources_->ForEachRow([&] {
    seen.push_back(Combination());
    return TRowVisit::kNext;
  });
  EXPECT_EQ(seen, Strings({"1"}));
  EXPECT_EQ(tested, std::vector<int64_t>({1, 2}));
}

TEST_F(QuerySourcesTest, SelectColumnsBindAgainstEverySource) {
  TDataQuery& query = Parse("SELECT C.NAME, AMOUNT, C.AMOUNT, Z.ID FROM CUST C, ORD O");
  TQuerySources sources(*statement_, query);
  sources.Open();
  TExpBindSettings settings;
  settings.context = "source columns";
  settings.strings_may_name_columns = true;
  auto bind_error = [&](TExpTokenPtr& tree) -> std::string {
    try {
      sources.Bind(tree, settings);
    } catch (const EFichaEngineError& e) {
      return e.ErrorText();
    }
    return "";
  };
  EXPECT_EQ(bind_error(query.columns[0].expression), "");
  EXPECT_EQ(query.columns[0].expression->source, &sources.Source(0));
  EXPECT_EQ(bind_error(query.columns[1].expression), "");
  EXPECT_EQ(query.columns[1].expression->source, &sources.Source(1));
  EXPECT_EQ(query.columns[1].expression->field_number, 3);
  EXPECT_EQ(bind_error(query.columns[2].expression),
            "Invalid use of column correlation name 'C' for 'AMOUNT' specified in source columns");
  EXPECT_EQ(bind_error(query.columns[3].expression),
            "Invalid column name 'ID' or table correlation name 'Z' specified in source columns");
}

TEST_F(QuerySourcesTest, StringConstantsNameColumnsOnlyWhereNothingElseIsMeant) {
  CreateTestTable("PREFIXO", {"PRE_PREFIX:S10", "PRE_TIPO:S2", "F:S2"}, {}, false);
  InsertRows(
      "PREFIXO",
      {{"011234", "F", "M"}, {"011999", "M", "F"}, {"021000", "M", "M"}, {"011555", "F", "F"}});
  struct Case {
    const char* where;
    Strings rows;
  };
  const Case cases[] = {
      {"pre_tipo <> \"F\"", {"011999", "021000"}},
      {"pre_prefix like \"011%\" and pre_tipo <> \"F\"", {"011999"}},
      {"pre_prefix LIKE '011%'", {"011234", "011999", "011555"}},
      // A lone string that names a column is that column.
      {"\"PRE_TIPO\" = 'M'", {"011999", "021000"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rows(std::string("SELECT * FROM PREFIXO WHERE ") + c.where), c.rows) << c.where;
}

TEST_F(QuerySourcesTest, InnerCursorOfAJoinIsReadThroughItsIndex) {
  CreateTestTable("BIG", {"ID:I", "CUST:I", "OTHER:I"}, {{"BYCUST", {2}}});
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 3000; ++i)
    rows.push_back({std::to_string(i), std::to_string(i % 1000), std::to_string(i % 1000)});
  InsertRows("BIG", rows);
  struct Case {
    const char* text;
    bool indexed;
  };
  const Case cases[] = {{"SELECT * FROM CUST C, BIG B WHERE B.CUST = C.ID NOJOINOPTIMIZE", true},
                        {"SELECT * FROM CUST C, BIG B WHERE B.OTHER = C.ID NOJOINOPTIMIZE", false}};
  TPlanOptions filters_only;
  filters_only.use_lookups = false;
  for (const Case& c : cases) {
    // Through the per-row join filter, which the index answers...
    EXPECT_EQ(Rows(c.text, filters_only).size(), 12u) << c.text;  // three BIG rows per customer
    EXPECT_EQ(sources_->JoinFilterLevel(1),
              c.indexed ? TCursorFilter::kFullyOptimized : TCursorFilter::kNotOptimized)
        << c.text;
    // ...or through a range of that index, with the same rows.
    const Strings rows = Rows(c.text);
    EXPECT_EQ(rows, Rows(c.text, filters_only)) << c.text;
    Rows(c.text);
    EXPECT_EQ(sources_->JoinsThroughLookup(1), c.indexed) << c.text;
  }
}

TEST_F(QuerySourcesTest, IndexRangeLookupsYieldWhatPerRowJoinFiltersYield) {
  CreateTestTable("L", {"ID:I", "K:I", "S:S8"});
  CreateTestTable("R", {"ID:I", "K:I"});
  CreateTestTable("R3", {"S:S4", "ID:I"});
  const char* const texts[] = {"ab", "AB", "abc", "abcd", "abcdefg", "", "x"};
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 60; ++i)
    rows.push_back(
        {std::to_string(i), i % 9 == 0 ? "" : std::to_string((i * 7) % 40 - 3), texts[i % 7]});
  InsertRows("L", rows);
  rows.clear();
  for (int i = 1; i <= 30; ++i) rows.push_back({std::to_string(i), std::to_string(i % 4)});
  InsertRows("R", rows);
  InsertRows("R3", {{"ab", "1"}, {"AB", "2"}, {"abc", "3"}, {"x", "4"}, {"zz", "5"}});
  // Rows inserted out of key order: the secondary index keeps equal keys in
  // insertion order, the primary index in key order.
  CreateTestTable("S2", {"ID:I", "REF:I", "TAG:S4"}, {{"BYREF", {2}}, {"BYTAG", {3}}});
  InsertRows("S2", {{"50", "1", "ab"},
                    {"10", "1", "AB"},
                    {"30", "3", "ab"},
                    {"20", "1", ""},
                    {"40", "3", "x"},
                    {"60", "", "zz"}});
  CreateTestTable("S3", {"REF:I", "ID:I"}, {{"BYREF", {1}}}, false);
  InsertRows("S3", {{"3", "7"}, {"1", "5"}, {"3", "1"}, {"", "2"}});
  // A unique key that folds case: the key search finds "AB" for "ab", and
  // the per-row test turns it down.
  {
    TTableDefinition def;
    def.info.fields.push_back(MakeFieldDef(1, "S", kFldString, 4));
    def.info.fields.push_back(MakeFieldDef(2, "ID", kFldInteger));
    def.primary.field_count = 1;
    def.primary.field_numbers[0] = 1;
    def.primary.case_insensitive = true;
    CreateTestTableFiles(db_, "R4", std::move(def));
  }
  InsertRows("R4", {{"AB", "1"}, {"abc", "3"}, {"X", "4"}});
  struct Case {
    const char* text;
    int inner;        // the position joined through a lookup
    bool key_search;  // of the one row of a unique key
  };
  const Case cases[] = {
      {"SELECT * FROM L, R WHERE L.K = R.ID NOJOINOPTIMIZE", 1, true},
      {"SELECT * FROM L LEFT JOIN R ON R.ID = L.K", 1, true},
      {"SELECT * FROM L LEFT JOIN R ON R.ID = L.K AND R.K <> 2", 1, true},
      {"SELECT * FROM L, R WHERE R.ID = L.K / 2 NOJOINOPTIMIZE", 1, true},
      {"SELECT * FROM L JOIN R ON L.ID = R.ID + 0 WHERE R.K = 1 AND L.K > 3", 0, true},
      {"SELECT * FROM L, R WHERE L.ID = R.K + 5 AND R.K = 3", 0, true},
      {"SELECT * FROM L, R3 WHERE L.S = R3.S NOJOINOPTIMIZE", 1, true},
      {"SELECT * FROM L LEFT JOIN R3 ON R3.S = L.S", 1, true},
      {"SELECT * FROM L, R3 WHERE R3.S = L.S AND R3.ID < L.ID NOJOINOPTIMIZE", 1, true},
      {"SELECT * FROM L, S2 WHERE S2.REF = L.K NOJOINOPTIMIZE", 1, false},
      {"SELECT * FROM L LEFT JOIN S2 ON S2.REF = L.K AND S2.ID > 15", 1, false},
      {"SELECT * FROM L, S2 WHERE S2.TAG = L.S NOJOINOPTIMIZE", 1, false},
      {"SELECT * FROM L LEFT JOIN S3 ON S3.REF = L.K", 1, false},
      {"SELECT * FROM L, R4 WHERE L.S = R4.S NOJOINOPTIMIZE", 1, true},
      {"SELECT * FROM L LEFT JOIN R4 ON R4.S = L.S", 1, true},
  };
  TPlanOptions filters_only;
  filters_only.use_lookups = false;
  for (const Case& c : cases) {
    const Strings expected = Rows(c.text, filters_only);
    EXPECT_FALSE(sources_->JoinsThroughLookup(c.inner)) << c.text;
    EXPECT_EQ(Rows(c.text), expected) << c.text;
    EXPECT_TRUE(sources_->JoinsThroughLookup(c.inner)) << c.text;
    EXPECT_EQ(sources_->JoinsThroughKeySearch(c.inner), c.key_search) << c.text;
    EXPECT_FALSE(expected.empty()) << c.text;
  }
}

TEST_F(QuerySourcesTest, VisitorsStopTheWalkOrRemoveTheDrivingRow) {
  Plan("SELECT * FROM CUST C JOIN ORD O ON C.ID = O.CUST");
  std::vector<std::string> seen;
  EXPECT_EQ(sources_->ForEachRow([&] {
    seen.push_back(Combination());
    return seen.size() == 2 ? TRowVisit::kStop : TRowVisit::kNext;
  }),
            2);
  EXPECT_EQ(seen, Strings({"1,100", "1,101"}));

  // Removing the driving row drops its other combinations and goes on with
  // the row after it.
  Plan("SELECT * FROM CUST C JOIN ORD O ON C.ID = O.CUST");
  seen.clear();
  sources_->ForEachRow([&] {
    seen.push_back(Combination());
    sources_->Cursor(0).DeleteRecord(nullptr, true);
    return TRowVisit::kCurrentRemoved;
  });
  EXPECT_EQ(seen, Strings({"1,100", "3,102"}));
  EXPECT_EQ(Rows("SELECT * FROM CUST"), Strings({"2", "4"}));
}

TEST_F(QuerySourcesTest, ProgressCountsDrivingRowsAndMayStop) {
  session_.SetProgressSteps(4);
  Plan("SELECT * FROM CUST C LEFT JOIN ORD O ON C.ID = O.CUST");
  std::vector<int> reports;
  sources_->ForEachRow([] { return TRowVisit::kNext; },
                       [&](int percent) {
                         reports.push_back(percent);
                         return true;
                       });
  EXPECT_EQ(reports, std::vector<int>({25, 50, 75, 100}));

  reports.clear();
  int64_t visited = sources_->ForEachRow([] { return TRowVisit::kNext; },
                                         [&](int percent) {
                                           reports.push_back(percent);
                                           return percent < 50;
                                         });
  EXPECT_EQ(reports, std::vector<int>({25, 50}));
  EXPECT_EQ(visited, 2);  // the first customer's two orders

  session_.SetProgressSteps(1);
  reports.clear();
  sources_->ForEachRow([] { return TRowVisit::kStop; },
                       [&](int percent) {
                         reports.push_back(percent);
                         return true;
                       });
  EXPECT_EQ(reports, std::vector<int>({100}));
}

TEST_F(QuerySourcesTest, ColumnsReadTheCurrentCombination) {
  TDataQuery& query =
      Parse("SELECT C.NAME, O.AMOUNT + 1 FROM CUST C LEFT JOIN ORD O ON C.ID = O.CUST");
  sources_ = std::make_unique<TQuerySources>(*statement_, query);
  sources_->Open();
  sources_->BindConditions();
  TExpBindSettings settings;
  settings.context = "source columns";
  for (TResultField& column : query.columns) sources_->Bind(column.expression, settings);
  sources_->Plan(query.where, false);
  std::vector<std::string> seen;
  sources_->ForEachRow([&] {
    TExpTokenPtr name = sources_->Evaluator().Evaluate(*query.columns[0].expression, nullptr);
    TExpTokenPtr amount = sources_->Evaluator().Evaluate(*query.columns[1].expression, nullptr);
    seen.push_back(std::string(name->StringValue()) + ":" +
                   (amount->is_null ? "NULL" : std::to_string(amount->IntegerValue())));
    return TRowVisit::kNext;
  });
  EXPECT_EQ(seen, Strings({"Ana:51", "Ana:71", "Bia:NULL", "Caio:21", "Duda:NULL"}));
}

TEST_F(QuerySourcesTest, WithLocksHoldsEachTablesStatementReadLockOnce) {
  Plan("SELECT * FROM CUST A, CUST B, ORD O");
  sources_->LockSources();
  EXPECT_TRUE(sources_->Cursor(0).Table()->StatementReadLockHeld());
  EXPECT_TRUE(sources_->Cursor(2).Table()->StatementReadLockHeld());
  sources_->UnlockSources();
  EXPECT_FALSE(sources_->Cursor(0).Table()->StatementReadLockHeld());
  EXPECT_FALSE(sources_->Cursor(2).Table()->StatementReadLockHeld());
}

TEST_F(QuerySourcesTest, PlanningAgainGivesTheSameRows) {
  TDataQuery& query = Parse("SELECT * FROM CUST C, ORD O WHERE C.ID = O.CUST AND O.AMOUNT > 30");
  sources_ = std::make_unique<TQuerySources>(*statement_, query);
  sources_->Open();
  sources_->BindConditions();
  for (int round = 0; round < 2; ++round) {
    sources_->Plan(query.where, false);
    std::vector<std::string> seen;
    sources_->ForEachRow([&] {
      seen.push_back(Combination());
      return TRowVisit::kNext;
    });
    EXPECT_EQ(seen, Strings({"1,100", "1,101"})) << round;
  }
}

}  // namespace
}  // namespace ficha::testing
